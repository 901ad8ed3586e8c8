// pelro-transform: runs frames from files through the library, as a camera host would, and writes
// the results as raw words, 16-bit PGM or PNG and false-colour previews.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "PELROFormatTransformer.h"
#include "pipeline/side_file_formats.h"
#include "tools/common/cloud_files.h"
#include "tools/common/command_line.h"
#include "tools/common/image_io.h"
#include "tools/common/point_cloud.h"
#include "tools/common/preview.h"
#include "tools/transform/command_line.h"
#include "tools/transform/frame_files.h"
#include "tools/transform/frame_types.h"
#include "tools/transform/info.h"
#include "tools/transform/library_results.h"
#include "tools/transform/progress.h"
#include "tools/transform/truth_comparison.h"

namespace {

namespace fs = std::filesystem;
using namespace pelro::transform;
using pelro::image_io::FrameSize;

using pelro::command_line::UsageError;
using Options = TransformOptions;

class LibraryError : public std::runtime_error {
  public:
    LibraryError(const std::string& message, int status)
        : std::runtime_error(message), m_Status(status) {}
    int status() const { return m_Status; }

  private:
    int m_Status;
};

// Every path the user gave, made absolute while the working directory is still the user's.
void resolve_paths(Options& options) {
    for (std::optional<fs::path>* path : {&options.input, &options.out, &options.preview,
                                          &options.cloud, &options.intrinsics, &options.truth}) {
        if (*path) {
            **path = fs::absolute(**path);
        }
    }
    options.side_folder = fs::absolute(options.side_folder).lexically_normal();
}

void check_options(const Options& options) {
    if (!options.input) {
        throw UsageError("no INPUT frame file or folder given");
    }
    if (!options.out && !options.preview && !options.cloud && !options.intrinsics) {
        throw UsageError(
            "nothing to write: give --out, --preview or both, --cloud or --intrinsics");
    }
    const bool folder = fs::is_directory(*options.input);
    if (options.out && !options.format && !folder && !format_from_extension(*options.out)) {
        throw UsageError("cannot tell the format of '" + options.out->string() +
                         "': name it .raw, .pgm or .png, or give --format");
    }
    for (const auto& [option, path] :
         {std::pair{"--cloud", &options.cloud}, std::pair{"--intrinsics", &options.intrinsics}}) {
        if (*path && options.target.calibration == Calibration::None) {
            throw UsageError(std::string(option) +
                             " needs a range or Z target (range, z, "
                             "range-dq, z-dq), not " +
                             label(options.target));
        }
    }
    if (options.cloud && !folder && !cloud_format_from_extension(*options.cloud)) {
        throw UsageError("--cloud: cannot tell the format of '" + options.cloud->string() +
                         "': name it .ply or .pcd");
    }
    if (options.intrinsics && !intrinsics_format_from_extension(*options.intrinsics)) {
        throw UsageError("--intrinsics: cannot tell the format of '" +
                         options.intrinsics->string() +
                         "': name it .json (Open3D) or .yaml (ROS camera_info)");
    }
}

void print_error(const std::string& message) {
    std::fprintf(stderr, "pelro-transform: %s\n", message.c_str());
}

// The DQ settings that surprise: a missing file, refused values, an output scale of 0.
void warn_about_dq_settings(const Options& options) {
    if (!options.target.filtered) {
        return;
    }
    const fs::path path = options.side_folder / side_file_formats::kDqParamsFileName;
    const auto file = side_file_formats::read_dq_params_file(path.string());
    if (!file) {
        print_error("note: no '" + path.string() +
                    "': the DQ filter runs with the library's defaults");
    }
    const side_file_formats::DqParamsReading params =
        file.value_or(side_file_formats::DqParamsReading{});
    for (int i = 0; i < side_file_formats::kDqParameterCount; ++i) {
        const side_file_formats::DqParameter& parameter = side_file_formats::kDqParameters[i];
        if (params.settings[i].refused) {
            print_error("note: the library refuses " + std::string(parameter.key) + " " +
                        std::to_string(params.settings[i].refused_value) + " in '" + path.string() +
                        "' and keeps " + std::to_string(params.values.*parameter.member));
        }
    }
    if (params.values.DQ_type != 0 && params.values.ShadowRegsDqScale == 0) {
        print_error(
            "note: ShadowRegsDqScale is 0, so every filtered pixel comes out 0; set it in "
            "DQ_params.txt (pelro-transform --info shows the settings)");
    }
}

OutputPlace place_for(const fs::path& path, bool folder, ImageFormat format, const char* suffix) {
    std::error_code error;
    fs::create_directories(folder ? path : path.parent_path(), error);
    if (error) {
        throw FileError("cannot create the folder for '" + path.string() + "': " + error.message());
    }
    return {path, folder, format, suffix};
}

pelro::image_io::PreviewScale preview_scale(const Options& options) {
    pelro::image_io::PreviewScale scale = options.preview_scale;
    if (options.target.calibration == Calibration::None) {
        scale.label_factor = 1.0 / 64;  // column words are 64 x the projector stripe
    } else {
        scale.label_factor = pelro::image_io::metres_per_count(options.unit_mm);
        scale.label_unit = "m";
    }
    return scale;
}

std::string decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// What a depth PNG says about its words, for the programs and people that open it.
std::vector<pelro::image_io::PngText> png_texts(const Options& options) {
    const std::string software = pelro::command_line::version_line("pelro-transform");
    if (options.target.calibration == Calibration::None) {
        return {{"Description", "decoded projector column words: 64 counts per stripe"},
                {"Software", software}};
    }
    const char* kind = options.target.calibration == Calibration::Z ? "Z" : "range";
    const std::string unit = decimal(options.unit_mm);
    const std::string per_metre = decimal(1 / pelro::image_io::metres_per_count(options.unit_mm));
    return {
        {"Description", std::string(kind) + " in counts of " + unit + " mm (" + per_metre +
                            " per metre); 0 no value, 65535 at or beyond the reach of the word"},
        {"depth_kind", options.target.calibration == Calibration::Z ? "z" : "range"},
        {"depth_unit_mm", unit},
        {"depth_scale", per_metre},
        {"Software", software}};
}

// The calibration the library runs with, as far as the camera goes.
pelro::point_cloud::CameraModel camera_of(const Options& options) {
    const fs::path path = options.side_folder / coefficient_file(options.target.calibration);
    const auto file = side_file_formats::read_coefficient_file(path.string());
    if (!file) {
        throw FileError("cannot read '" + path.string() + "' for the cloud or intrinsics");
    }
    return pelro::point_cloud::camera_model(file->values);
}

void write_intrinsics(const Options& options, const pelro::point_cloud::CameraModel& camera) {
    namespace pc = pelro::point_cloud;
    pc::PinholeIntrinsics pinhole{};
    try {
        pinhole = pc::pinhole_part(camera);
    } catch (const std::invalid_argument& error) {
        throw FileError(std::string("cannot write the intrinsics: ") + error.what());
    }
    const fs::path& path = *options.intrinsics;
    std::string remark;
    if (pc::has_distortion(camera)) {
        remark =
            "the calibration has distortion terms (d1..d5): this pinhole camera only approximates "
            "it; the tool's clouds carry the full model";
        print_error("note: " + remark);
    }
    if (options.target.calibration == Calibration::Range) {
        print_error("note: " + label(options.target) +
                    " images hold range along the ray, but programs that back-project with "
                    "intrinsics take depth images as Z: use a Z target with them, or --cloud");
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (*intrinsics_format_from_extension(path) == IntrinsicsFormat::Open3dJson) {
        pc::write_open3d_intrinsics(path.string(), options.size, pinhole);
    } else {
        pc::write_camera_info_yaml(path.string(), options.size, pinhole, remark);
    }
}

struct RunSummary {
    size_t frames = 0;
    double seconds = 0;
    std::optional<TruthComparison> comparison;
};

RunSummary transform_frames(const Options& options, const InputFrames& input) {
    const bool folder = input.from_folder;
    std::optional<OutputPlace> out;
    if (options.out) {
        const ImageFormat format = options.format ? *options.format
                                   : folder       ? ImageFormat::Raw
                                                  : *format_from_extension(*options.out);
        out = place_for(*options.out, folder, format, "");
        out->png_texts = png_texts(options);
    }
    std::optional<OutputPlace> cloud;
    if (options.cloud) {
        const ImageFormat format =
            folder ? ImageFormat::Ply : *cloud_format_from_extension(*options.cloud);
        cloud = place_for(*options.cloud, folder, format, "");
    }
    std::optional<OutputPlace> preview;
    if (options.preview) {
        preview = place_for(*options.preview, folder, ImageFormat::Png, "_preview");
    }
    std::optional<pelro::image_io::RawFrameReader> truth;
    RunSummary summary;
    if (options.truth) {
        if (folder) {
            throw UsageError("--compare needs a file INPUT, not a folder");
        }
        truth.emplace(options.truth->string(), options.size);
        if (truth->frame_count() != input.total_frames) {
            throw FileError("'" + options.truth->string() + "' holds " +
                            std::to_string(truth->frame_count()) + " frames, the input " +
                            std::to_string(input.total_frames) + ": give the truth of every frame");
        }
        summary.comparison.emplace();
    }

    std::error_code error;
    fs::current_path(options.side_folder, error);
    if (error) {
        throw FileError("cannot run in the side-file folder '" + options.side_folder.string() +
                        "': " + error.message() + "; check --side-files");
    }
    CallContext context{options.source, options.target, options.side_folder, ""};
    int init = etFailure;
    try {
        init = PELROTransfromInit(options.size.width, options.size.height, options.target.code);
    } catch (const std::exception& failure) {
        // The library's logging set-up reports a bad configuration by an exception.
        throw LibraryError(std::string("the library's logging set-up failed: ") + failure.what() +
                               "; check the \"Logger\" section of its INI file",
                           1);
    }
    if (init != etSuccess) {
        throw LibraryError(init_failure_message(init, context), exit_status_for(init));
    }
    warn_about_dq_settings(options);
    std::optional<pelro::point_cloud::CameraModel> camera;
    if (options.cloud || options.intrinsics) {
        camera = camera_of(options);
    }
    const auto depth_kind = options.target.calibration == Calibration::Z
                                ? pelro::point_cloud::DepthKind::Z
                                : pelro::point_cloud::DepthKind::Range;

    const bool terminal = isatty(fileno(stderr)) != 0;
    ProgressBar progress(stderr, input.total_frames,
                         terminal && !options.quiet && input.total_frames > 1);
    std::vector<uint16_t> frame;
    std::vector<uint16_t> result(options.size.pixels());
    std::vector<uint16_t> truth_frame;
    const auto scale = preview_scale(options);
    for (const FrameFile& file : input.files) {
        pelro::image_io::RawFrameReader reader(file.path.string(), options.size);
        for (size_t index = 0; reader.read_next(frame); ++index) {
            context.frame = "frame " + std::to_string(index) + " of '" + file.path.string() + "'";
            const int status =
                PELROTransfrom(options.source.code, options.target.code, options.size.width,
                               options.size.height, frame.data(), result.data());
            if (status != etSuccess) {
                throw LibraryError(transform_failure_message(status, context),
                                   exit_status_for(status));
            }
            if (out) {
                write_frame(*out, file, index, options.size, result);
            }
            if (preview) {
                pelro::image_io::write_preview_png(output_path(*preview, file, index).string(),
                                                   options.size, result.data(), scale);
            }
            if (cloud) {
                write_cloud(*cloud, file, index, options.size,
                            pelro::point_cloud::back_project(*camera, options.size, result.data(),
                                                             depth_kind, options.unit_mm));
            }
            if (truth) {
                truth->read_next(truth_frame);
                summary.comparison->add(result, truth_frame);
            }
            progress.update(++summary.frames);
        }
    }
    progress.finish();
    summary.seconds = progress.elapsed_seconds();
    if (options.intrinsics) {
        write_intrinsics(options, *camera);
    }
    return summary;
}

void print_summary(const Options& options, const InputFrames& input, const RunSummary& summary) {
    std::printf("pelro-transform: %zu frame%s of %d x %d, %s -> %s, %.1f frames/s\n",
                summary.frames, summary.frames == 1 ? "" : "s", options.size.width,
                options.size.height, label(options.source).c_str(), label(options.target).c_str(),
                summary.seconds > 0 ? summary.frames / summary.seconds : 0.0);
    const FrameFile& first = input.files.front();
    if (options.out) {
        std::printf(
            "  result:  %s%s\n", options.out->string().c_str(),
            input.from_folder || first.frames > 1 ? " (one file per frame or input file)" : "");
    }
    if (options.preview) {
        std::printf("  preview: %s%s\n", options.preview->string().c_str(),
                    input.from_folder || first.frames > 1 ? " (one file per frame)" : "");
    }
    if (options.cloud) {
        std::printf("  cloud:   %s%s\n", options.cloud->string().c_str(),
                    input.from_folder || first.frames > 1 ? " (one file per frame)" : "");
    }
    if (options.intrinsics) {
        std::printf("  intrinsics: %s\n", options.intrinsics->string().c_str());
    }
    if (summary.comparison) {
        std::printf("  compared with %s: %s\n", options.truth->string().c_str(),
                    summary.comparison->summary(options.unit_mm).c_str());
    }
}

int run(Options options) {
    resolve_paths(options);
    if (options.info) {
        print_opencl_info(std::cout);
        print_calibration_info(std::cout, options.side_folder, options.target);
        print_dq_info(std::cout, options.side_folder, options.target);
        return 0;
    }
    check_options(options);
    if (!fs::is_directory(options.side_folder)) {
        throw FileError("the side-file folder '" + options.side_folder.string() +
                        "' does not exist; check --side-files");
    }
    const InputFrames input = find_input_frames(*options.input, options.size);
    const RunSummary summary = transform_frames(options, input);
    if (!options.quiet) {
        print_summary(options, input, summary);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options options;
        if (!parse_transform_options(argc, argv, options)) {
            return 0;
        }
        return run(options);
    } catch (const UsageError& error) {
        print_error(std::string(error.what()) + " (see --help)");
        return pelro::command_line::kUsageExitStatus;
    } catch (const LibraryError& error) {
        print_error(error.what());
        return error.status();
    } catch (const std::exception& error) {
        // File problems, and anything the library's set-up throws.
        print_error(error.what());
        return 1;
    }
}
