// pelro-synth: renders a known scene as the ideal camera-projector pair would see it and writes the
// raw frame together with the calibration and DQ side files the library reads, and the ground
// truth.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/side_file_formats.h"
#include "tools/common/command_line.h"
#include "tools/common/image_io.h"
#include "tools/common/output_files.h"
#include "tools/common/preview.h"
#include "tools/synth/command_line.h"
#include "tools/synth/ideal_rig.h"
#include "tools/synth/scene.h"
#include "tools/synth/side_files.h"

namespace {

using namespace pelro::synth;

// Builds the text of scene.txt, one "key value" line per setting, from the same options that
// render_scene and ideal_coefficients receive, so it matches the frames beside it. distance_mm is
// written for all four scenes, although the sphere and the steps do not read it.
std::string describe(const SynthOptions& options) {
    const IdealRig& rig = options.rig;
    std::ostringstream text;
    // Ten significant digits instead of the stream's default six: a focal length of 570.12345
    // would otherwise come out as 570.123.
    text.precision(10);
    text << "scene " << scene_name(options.scene) << "\n"
         << "width " << rig.width << "\n"
         << "height " << rig.height << "\n"
         << "unit_mm " << rig.unit_mm << "\n"
         << "focal " << rig.focal << "\n"
         << "principal_x " << rig.principal_x << "\n"
         << "principal_y " << rig.principal_y << "\n"
         << "baseline_mm " << rig.baseline_mm << "\n"
         << "column_scale " << rig.column_scale << "\n"
         << "projector_centre " << rig.projector_centre << "\n"
         << "column_word " << (rig.column_word == ColumnWord::Plain ? "plain" : "decoded") << "\n"
         << "distance_mm " << options.scene_options.distance_mm << "\n";
    return text.str();
}

// Scenes whose size follows --distance.
bool scene_follows_distance(SceneKind kind) {
    // Must agree with build_scene, where these two cases read distance_mm. The answer decides
    // whether the error message suggests a smaller --distance, which would change nothing for the
    // other scenes.
    return kind == SceneKind::Plane || kind == SceneKind::TiltedPlane;
}

// A truth word clipped at 65535 would hide the error of every pixel beyond it: refuse the scene.
void check_depth_fits_word(const SynthOptions& options, const RenderedScene& frames) {
    const double unit_mm = options.rig.unit_mm;
    // Rounds as to_word does, so the test matches what is stored: at 0.1 mm per count, 6553.54 mm
    // gives 65535 and passes, 6553.56 mm gives 65536 and is refused. The farthest range also
    // bounds the depths, since a range is never less than its Z. With no valid pixel farthest_mm
    // stays 0 and the scene passes.
    if (std::floor(frames.farthest_mm / unit_mm + 0.5) <= 65535.0) {
        return;
    }
    char text[320];
    std::snprintf(text, sizeof text,
                  "the %s scene reaches %.1f mm, beyond the 16-bit word at --unit %g mm, which "
                  "holds at most %.1f mm: give a larger --unit%s",
                  scene_name(options.scene).c_str(), frames.farthest_mm, unit_mm, 65535.0 * unit_mm,
                  scene_follows_distance(options.scene) ? " or a smaller --distance" : "");
    throw pelro::command_line::UsageError(text);
}

void write_outputs(const SynthOptions& options) {
    namespace fs = std::filesystem;
    const RenderedScene frames = render_scene(options.scene, options.rig, options.scene_options);
    // Runs before the output session exists, so a scene that is too deep is refused before a
    // folder or file is claimed.
    check_depth_fits_word(options, frames);

    const fs::path out(options.out);
    pelro::output_files::OutputSession outputs({});
    outputs.claim_folder(out, "--out");
    const char* const names[] = {side_file_formats::kRangeCoefficientFileName,
                                 side_file_formats::kZCoefficientFileName,
                                 side_file_formats::kDqParamsFileName,
                                 "scene.txt",
                                 "frame.raw",
                                 "truth_z.raw",
                                 "truth_range.raw",
                                 "truth_z.png"};
    // All eight names are claimed before the first write, so an objection to one comes before any
    // data is written. A new output needs an entry in this list as well as its write below.
    for (const char* name : names) {
        outputs.claim_file(out / name, "--out");
    }
    auto write = [&](const char* name, const pelro::output_files::Bytes& bytes) {
        outputs.write_file(out / name, bytes);
    };
    auto text = [](const std::string& contents) {
        return pelro::output_files::Bytes(contents.begin(), contents.end());
    };

    const auto coefficients =
        side_file_formats::coefficient_file_bytes(ideal_coefficients(options.rig));
    // One calibration vector serves both modes, so identical bytes go out under both names.
    for (const char* name :
         {side_file_formats::kRangeCoefficientFileName, side_file_formats::kZCoefficientFileName}) {
        write(name, {coefficients.begin(), coefficients.end()});
    }
    write(side_file_formats::kDqParamsFileName, text(ideal_dq_params_text()));
    write("scene.txt", text(describe(options)));
    const std::pair<const char*, const std::vector<uint16_t>*> words[] = {
        {"frame.raw", &frames.raw},
        {"truth_z.raw", &frames.truth_z},
        {"truth_range.raw", &frames.truth_range}};
    for (const auto& [name, frame] : words) {
        write(name, pelro::image_io::raw16_bytes(frame->data(), frame->size()));
    }
    // The frame holds counts, so the preview needs their size in metres: at 0.1 mm per count a
    // word of 10000 is 1 m.
    write("truth_z.png", pelro::image_io::preview_png_bytes(
                             {options.rig.width, options.rig.height}, frames.truth_z.data(),
                             {0, 0, pelro::image_io::metres_per_count(options.rig.unit_mm), "m"}));
    // Reached only when all the writes have returned; an exception from one of them skips it.
    outputs.finish();
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first so that it is in effect before any output is claimed.
    pelro::output_files::clean_up_on_stop_signals();
    try {
        SynthOptions options;
        if (!parse_synth_options(argc, argv, options)) {
            return 0;
        }
        write_outputs(options);
        if (!options.quiet) {
            std::printf("pelro-synth: %s scene, %d x %d, written to %s\n",
                        scene_name(options.scene).c_str(), options.rig.width, options.rig.height,
                        options.out.c_str());
        }
        return 0;
    } catch (const pelro::command_line::UsageError& error) {
        // Also reached from check_depth_fits_word, after rendering, because the cure is another
        // option value. The handler stands before the general one so that these errors keep their
        // own exit status and the hint to --help.
        std::fprintf(stderr, "pelro-synth: %s (see --help)\n", error.what());
        return pelro::command_line::kUsageExitStatus;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelro-synth: %s\n", error.what());
        return 1;
    }
}
