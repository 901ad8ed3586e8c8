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
#include "tools/common/preview.h"
#include "tools/synth/command_line.h"
#include "tools/synth/ideal_rig.h"
#include "tools/synth/scene.h"
#include "tools/synth/side_files.h"

namespace {

using namespace pelro::synth;

std::string describe(const SynthOptions& options) {
    const IdealRig& rig = options.rig;
    std::ostringstream text;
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

void write_outputs(const SynthOptions& options) {
    namespace fs = std::filesystem;
    const fs::path out(options.out);
    std::error_code error;
    fs::create_directories(out, error);
    if (error) {
        throw std::runtime_error("cannot create the output folder '" + options.out +
                                 "': " + error.message());
    }
    auto file = [&out](const char* name) { return (out / name).string(); };

    const auto coefficients = ideal_coefficients(options.rig);
    write_coefficient_file(file(side_file_formats::kRangeCoefficientFileName), coefficients);
    write_coefficient_file(file(side_file_formats::kZCoefficientFileName), coefficients);
    write_text_file(file(side_file_formats::kDqParamsFileName), ideal_dq_params_text());
    write_text_file(file("scene.txt"), describe(options));

    const RenderedScene frames = render_scene(options.scene, options.rig, options.scene_options);
    pelro::image_io::write_raw16(file("frame.raw"), frames.raw.data(), frames.raw.size());
    pelro::image_io::write_raw16(file("truth_z.raw"), frames.truth_z.data(), frames.truth_z.size());
    pelro::image_io::write_raw16(file("truth_range.raw"), frames.truth_range.data(),
                                 frames.truth_range.size());
    pelro::image_io::write_preview_png(
        file("truth_z.png"), {options.rig.width, options.rig.height}, frames.truth_z.data(),
        {0, 0, pelro::image_io::metres_per_count(options.rig.unit_mm), "m"});
}

}  // namespace

int main(int argc, char** argv) {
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
        std::fprintf(stderr, "pelro-synth: %s (see --help)\n", error.what());
        return pelro::command_line::kUsageExitStatus;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelro-synth: %s\n", error.what());
        return 1;
    }
}
