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

#include "tools/common/image_io.h"
#include "tools/common/output_files.h"
#include "tools/common/preview.h"
#include "tools/synth/ideal_rig.h"
#include "tools/synth/scene.h"
#include "tools/synth/side_files.h"

namespace {

using namespace pelro::synth;

constexpr const char* kUsage = R"(Usage: pelro-synth [options]

Renders a synthetic scene as seen by an ideal camera-projector pair (pinhole camera without
distortion, projector of 512 stripes beside it on the camera's x axis, optical axes parallel) and
writes into the output folder:
  frame.raw         the raw camera frame: width x height little-endian 16-bit words, the projector
                    stripe as a 9-bit reflected Gray code in bits 0..8 (bit 0 most significant), the
                    jump code in bits 10..15 (0..4 the fifth of the pixel, 7 no lit surface)
  Rcoef.bin         calibration for range, 60 little-endian floats
  Zcoef.bin         calibration for Z (the same vector: only range reads the norm constant)
  DQ_params.txt     depth-quality filter settings that smooth surfaces and keep steps
  truth_z.raw       ground-truth Z, 16-bit words in units of --unit, 0 where the frame is invalid
  truth_range.raw   ground-truth range along the viewing ray, same unit
  truth_z.png       false-colour picture of the ground-truth Z, colour bar in millimetres
  scene.txt         the scene and rig parameters, one "key value" pair per line

Options:
  --scene NAME          plane, tilted, sphere or steps (default sphere)
  --width N             frame width in pixels (default 640)
  --height N            frame height in pixels (default 480)
  --focal PX            camera focal length in pixels (default 570)
  --principal X,Y       principal point in pixels, pixel edges at integers (default width/2,height/2)
  --baseline MM         projector offset along the camera's x axis, negative to the left (default 75)
  --column-scale S      projector stripes per unit of tangent, its focal length (default 400)
  --projector-centre C  projector stripe coordinate of its optical axis (default 256)
  --unit MM             millimetres per count of a range or Z word (default 0.1); a scene whose
                        range does not fit the 16-bit word at this unit is refused
  --distance MM         distance of the plane, and of the tilted plane on the axis (default 1000)
  --plain-columns       calibrate for column words that hold the plain stripe number (frames handed
                        in already decoded) instead of 64 x stripe from the raw frame's decode
  --out DIR             output folder, created if missing (default .); every file is written under
                        a temporary name and renamed into place when complete
  --help                show this text

Scenes: plane (fronto-parallel), tilted (30 degrees about the vertical, 15 about the horizontal
axis), sphere (radius 300 mm at 1 m before a wall at 1.8 m), steps (four steps at 1.6, 1.3, 1.0 and
0.7 m from left to right).
)";

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Options {
    SceneKind scene = SceneKind::SphereBeforeWall;
    IdealRig rig;
    SceneOptions scene_options;
    std::string out = ".";
    bool principal_given = false;
};

double parse_number(const std::string& option, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
        throw UsageError(option + " needs a number, not '" + text + "'");
    }
    return value;
}

enum class Allowed { Any, Positive, NonZero };

double parse_number(const std::string& option, const std::string& text, Allowed allowed) {
    const double value = parse_number(option, text);
    if (allowed == Allowed::Positive && !(value > 0.0)) {
        throw UsageError(option + " must be above 0, not '" + text + "'");
    }
    if (allowed == Allowed::NonZero && value == 0.0) {
        throw UsageError(option + " must not be 0");
    }
    return value;
}

int parse_size(const std::string& option, const std::string& text) {
    const double value = parse_number(option, text, Allowed::Positive);
    if (value != static_cast<int>(value) || value > 16384) {
        throw UsageError(option + " needs a whole number of pixels from 1 to 16384, not '" + text +
                         "'");
    }
    return static_cast<int>(value);
}

Options parse_options(int argc, char** argv, bool& help) {
    Options options;
    struct NumberOption {
        const char* name;
        double* target;
        Allowed allowed;
    };
    const NumberOption numbers[] = {
        {"--focal", &options.rig.focal, Allowed::Positive},
        {"--baseline", &options.rig.baseline_mm, Allowed::NonZero},
        {"--column-scale", &options.rig.column_scale, Allowed::Positive},
        {"--projector-centre", &options.rig.projector_centre, Allowed::Any},
        {"--unit", &options.rig.unit_mm, Allowed::Positive},
        {"--distance", &options.scene_options.distance_mm, Allowed::Positive},
    };
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw UsageError(option + " needs a value");
            }
            return argv[++i];
        };
        const NumberOption* number = nullptr;
        for (const NumberOption& candidate : numbers) {
            if (option == candidate.name) {
                number = &candidate;
            }
        }
        if (number != nullptr) {
            *number->target = parse_number(option, value(), number->allowed);
        } else if (option == "--help" || option == "-h") {
            help = true;
        } else if (option == "--scene") {
            const std::string name = value();
            const auto kind = scene_from_name(name);
            if (!kind) {
                throw UsageError("unknown scene '" + name +
                                 "'; choose plane, tilted, sphere or steps");
            }
            options.scene = *kind;
        } else if (option == "--width") {
            options.rig.width = parse_size(option, value());
        } else if (option == "--height") {
            options.rig.height = parse_size(option, value());
        } else if (option == "--principal") {
            const std::string text = value();
            const size_t comma = text.find(',');
            if (comma == std::string::npos) {
                throw UsageError("--principal needs X,Y, not '" + text + "'");
            }
            options.rig.principal_x = parse_number(option, text.substr(0, comma));
            options.rig.principal_y = parse_number(option, text.substr(comma + 1));
            options.principal_given = true;
        } else if (option == "--plain-columns") {
            options.rig.column_word = ColumnWord::Plain;
        } else if (option == "--out") {
            options.out = value();
        } else {
            throw UsageError("unknown option '" + option + "'");
        }
    }
    if (!options.principal_given) {
        const IdealRig centred = default_rig(options.rig.width, options.rig.height);
        options.rig.principal_x = centred.principal_x;
        options.rig.principal_y = centred.principal_y;
    }
    return options;
}

std::string describe(const Options& options) {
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

// Scenes whose size follows --distance.
bool scene_follows_distance(SceneKind kind) {
    return kind == SceneKind::Plane || kind == SceneKind::TiltedPlane;
}

// A truth word clipped at 65535 would hide the error of every pixel beyond it: refuse the scene.
void check_depth_fits_word(const Options& options, const RenderedScene& frames) {
    const double unit_mm = options.rig.unit_mm;
    if (std::floor(frames.farthest_mm / unit_mm + 0.5) <= 65535.0) {
        return;
    }
    char text[320];
    std::snprintf(
        text, sizeof text,
        "the %s scene reaches %.1f mm, beyond the 16-bit word at --unit %g mm, which holds "
        "at most %.1f mm: give a larger --unit%s",
        scene_name(options.scene).c_str(), frames.farthest_mm, unit_mm, 65535.0 * unit_mm,
        scene_follows_distance(options.scene) ? " or a smaller --distance" : "");
    throw UsageError(text);
}

void write_outputs(const Options& options) {
    namespace fs = std::filesystem;
    const RenderedScene frames = render_scene(options.scene, options.rig, options.scene_options);
    check_depth_fits_word(options, frames);

    const fs::path out(options.out);
    pelro::output_files::OutputSession outputs({});
    outputs.claim_folder(out, "--out");
    const char* const names[] = {"Rcoef.bin", "Zcoef.bin",   "DQ_params.txt",   "scene.txt",
                                 "frame.raw", "truth_z.raw", "truth_range.raw", "truth_z.png"};
    for (const char* name : names) {
        outputs.claim_file(out / name, "--out");
    }
    auto write = [&](const char* name, const pelro::output_files::FileWriter& writer) {
        outputs.write_file(out / name, writer);
    };

    const auto coefficients = ideal_coefficients(options.rig);
    for (const char* name : {"Rcoef.bin", "Zcoef.bin"}) {
        write(name, [&](const std::string& path) { write_coefficient_file(path, coefficients); });
    }
    write("DQ_params.txt",
          [](const std::string& path) { write_text_file(path, ideal_dq_params_text()); });
    write("scene.txt", [&](const std::string& path) { write_text_file(path, describe(options)); });
    const std::pair<const char*, const std::vector<uint16_t>*> words[] = {
        {"frame.raw", &frames.raw},
        {"truth_z.raw", &frames.truth_z},
        {"truth_range.raw", &frames.truth_range}};
    for (const auto& [name, frame] : words) {
        write(name, [&](const std::string& path) {
            pelro::image_io::write_raw16(path, frame->data(), frame->size());
        });
    }
    write("truth_z.png", [&](const std::string& path) {
        pelro::image_io::write_preview_png(path, {options.rig.width, options.rig.height},
                                           frames.truth_z.data(), {0, 0, options.rig.unit_mm});
    });
    outputs.finish();
}

}  // namespace

int main(int argc, char** argv) {
    pelro::output_files::clean_up_on_stop_signals();
    try {
        bool help = false;
        const Options options = parse_options(argc, argv, help);
        if (help) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        write_outputs(options);
        std::printf("pelro-synth: %s scene, %d x %d, written to %s\n",
                    scene_name(options.scene).c_str(), options.rig.width, options.rig.height,
                    options.out.c_str());
        return 0;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "pelro-synth: %s (see --help)\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelro-synth: %s\n", error.what());
        return 1;
    }
}
