// pelro-transform: runs frames from files through the library, as a camera host would, and writes
// the results as raw words, 16-bit PGM or PNG and false-colour previews.
#include <cerrno>
#include <chrono>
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
#include "tools/common/output_files.h"
#include "tools/common/point_cloud.h"
#include "tools/common/preview.h"
#include "tools/transform/command_line.h"
#include "tools/transform/frame_files.h"
#include "tools/transform/frame_types.h"
#include "tools/transform/info.h"
#include "tools/transform/library_results.h"
#include "tools/transform/progress.h"
#include "tools/transform/result_check.h"
#include "tools/transform/side_file_check.h"
#include "tools/transform/truth_comparison.h"

namespace {

namespace fs = std::filesystem;
using namespace pelro::transform;
using pelro::image_io::FrameSize;
using pelro::output_files::OutputSession;
using pelro::output_files::PendingFile;

using pelro::command_line::UsageError;
using Options = TransformOptions;

// A failure with an exit status of its own: the library's results, an empty result frame.
class StatusError : public std::runtime_error {
  public:
    StatusError(const std::string& message, int status)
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

// The side files the target reads, checked before the library runs: the warnings are printed, the
// errors stop the run, each as "file:line: what is wrong".
void check_side_files_before_run(const Options& options) {
    std::string errors;
    for (const auto& problem : check_side_files(options.side_folder, options.target)) {
        const std::string text = side_file_formats::format_diagnostic(problem);
        if (problem.severity == side_file_formats::Severity::Warning) {
            print_error("warning: " + text);
        } else {
            errors += (errors.empty() ? "" : "\npelro-transform: ") + text;
        }
    }
    if (!errors.empty()) {
        throw FileError(errors);
    }
}

// What the library reads besides the frames: the calibration of the target type and the DQ
// parameters (read at every initialisation), which no output may replace.
std::vector<fs::path> input_paths(const Options& options) {
    std::vector<fs::path> inputs = {*options.input,
                                    options.side_folder / side_file_formats::kDqParamsFileName};
    if (const char* coefficients = coefficient_file(options.target.calibration)) {
        inputs.push_back(options.side_folder / coefficients);
    }
    if (options.truth) {
        inputs.push_back(*options.truth);
    }
    return inputs;
}

// Claims every file `place` receives, before anything is written.
void claim_outputs(OutputSession& outputs, const OutputPlace& place, const InputFrames& input,
                   const std::string& option) {
    if (place.folder) {
        outputs.claim_folder(place.path, option);
    }
    for (const FrameFile& file : input.files) {
        fs::path previous;
        for (size_t index = 0; index < file.frames; ++index) {
            const fs::path path = output_path(place, file, index);
            if (path != previous) {
                outputs.claim_file(path, option);
            }
            previous = path;
        }
    }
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

void write_intrinsics(const Options& options, const pelro::point_cloud::CameraModel& camera,
                      OutputSession& outputs) {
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
        remark = pc::distortion_note();
        print_error("note: " + remark);
    }
    if (options.target.calibration == Calibration::Range) {
        print_error("note: " + label(options.target) +
                    " images hold range along the ray, but programs that back-project with "
                    "intrinsics take depth images as Z: use a Z target with them, or --cloud");
    }
    outputs.write_file(path, [&](const std::string& file) {
        if (*intrinsics_format_from_extension(path) == IntrinsicsFormat::Open3dJson) {
            pc::write_open3d_intrinsics(file, options.size, pinhole);
        } else {
            pc::write_camera_info_yaml(file, options.size, pinhole, remark);
        }
    });
}

struct RunSummary {
    size_t frames = 0;
    double initialisation_seconds = 0;
    double first_frame_seconds = 0;
    double frame_seconds = 0;
    std::optional<TruthComparison> comparison;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

RunSummary transform_frames(const Options& options, const InputFrames& input,
                            OutputSession& outputs) {
    const bool folder = input.from_folder;
    std::optional<OutputPlace> out;
    if (options.out) {
        const ImageFormat format = options.format ? *options.format
                                   : folder       ? ImageFormat::Raw
                                                  : *format_from_extension(*options.out);
        out = OutputPlace{*options.out, folder, format, ""};
        out->png_texts = png_texts(options);
        claim_outputs(outputs, *out, input, "--out");
    }
    std::optional<OutputPlace> cloud;
    if (options.cloud) {
        const ImageFormat format =
            folder ? ImageFormat::Ply : *cloud_format_from_extension(*options.cloud);
        cloud = OutputPlace{*options.cloud, folder, format, ""};
        claim_outputs(outputs, *cloud, input, "--cloud");
    }
    std::optional<OutputPlace> preview;
    if (options.preview) {
        preview = OutputPlace{*options.preview, folder, ImageFormat::Png, "_preview"};
        claim_outputs(outputs, *preview, input, "--preview");
    }
    if (options.intrinsics) {
        outputs.claim_file(*options.intrinsics, "--intrinsics");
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

    check_side_files_before_run(options);
    std::error_code error;
    fs::current_path(options.side_folder, error);
    if (error) {
        throw FileError("cannot run in the side-file folder '" + options.side_folder.string() +
                        "': " + error.message() + "; check --side-files");
    }
    CallContext context{options.source, options.target, options.side_folder, ""};
    int init = etFailure;
    const auto initialisation_start = std::chrono::steady_clock::now();
    try {
        init = PELROTransfromInit(options.size.width, options.size.height, options.target.code);
    } catch (const std::exception& failure) {
        // The library's logging set-up reports a bad configuration by an exception.
        throw StatusError(std::string("the library's logging set-up failed: ") + failure.what() +
                              "; check the \"Logger\" section of its INI file",
                          1);
    }
    if (init != etSuccess) {
        throw StatusError(init_failure_message(init, context), exit_status_for(init));
    }
    summary.initialisation_seconds = seconds_since(initialisation_start);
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
    // Raw output keeps the frames of one input file in one file, put in place after its last.
    std::optional<PendingFile> raw_result;
    for (const FrameFile& file : input.files) {
        pelro::image_io::RawFrameReader reader(file.path.string(), options.size);
        for (size_t index = 0; reader.read_next(frame); ++index) {
            context.frame = "frame " + std::to_string(index) + " of '" + file.path.string() + "'";
            const int status =
                PELROTransfrom(options.source.code, options.target.code, options.size.width,
                               options.size.height, frame.data(), result.data());
            if (status != etSuccess) {
                throw StatusError(transform_failure_message(status, context),
                                  exit_status_for(status));
            }
            if (const auto empty = find_empty_result(options.source, frame, result);
                empty && !options.allow_empty) {
                throw StatusError(
                    empty_result_message(
                        *empty, context.frame,
                        empty_result_cause(options.target, options.side_folder, empty->saturated)),
                    kEmptyResultExitStatus);
            }
            auto write_result = [&](const std::string& path) {
                write_frame(*out, path, index, options.size, result);
            };
            if (out && out->format == ImageFormat::Raw) {
                if (index == 0) {
                    raw_result.emplace(outputs.begin_file(output_path(*out, file, index)));
                }
                raw_result->write(write_result);
                if (index + 1 == file.frames) {
                    raw_result->commit();
                }
            } else if (out) {
                outputs.write_file(output_path(*out, file, index), write_result);
            }
            if (preview) {
                outputs.write_file(output_path(*preview, file, index),
                                   [&](const std::string& path) {
                                       pelro::image_io::write_preview_png(path, options.size,
                                                                          result.data(), scale);
                                   });
            }
            if (cloud) {
                const auto points = pelro::point_cloud::back_project(
                    *camera, options.size, result.data(), depth_kind, options.unit_mm);
                outputs.write_file(output_path(*cloud, file, index), [&](const std::string& path) {
                    write_cloud(*cloud, path, options.size, points);
                });
            }
            if (truth) {
                truth->read_next(truth_frame);
                summary.comparison->add(result, truth_frame);
            }
            progress.update(++summary.frames);
            if (summary.frames == 1) {
                summary.first_frame_seconds = progress.elapsed_seconds();
            }
        }
    }
    progress.finish();
    summary.frame_seconds = progress.elapsed_seconds();
    if (options.intrinsics) {
        write_intrinsics(options, *camera, outputs);
    }
    return summary;
}

void print_summary(const Options& options, const InputFrames& input, const RunSummary& summary) {
    std::printf("pelro-transform: %zu frame%s of %d x %d, %s -> %s\n", summary.frames,
                summary.frames == 1 ? "" : "s", options.size.width, options.size.height,
                label(options.source).c_str(), label(options.target).c_str());
    std::printf("  time:    %s\n", timing_line(summary.initialisation_seconds, summary.frames,
                                               summary.first_frame_seconds, summary.frame_seconds)
                                       .c_str());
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
        print_logging_info(std::cout);
        return 0;
    }
    check_options(options);
    if (!fs::is_directory(options.side_folder)) {
        throw FileError("the side-file folder '" + options.side_folder.string() +
                        "' does not exist; check --side-files");
    }
    const InputFrames input = find_input_frames(*options.input, options.size);
    OutputSession outputs(input_paths(options));
    const RunSummary summary = transform_frames(options, input, outputs);
    outputs.finish();
    if (!options.quiet) {
        print_summary(options, input, summary);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    pelro::output_files::clean_up_on_stop_signals();
    try {
        Options options;
        if (!parse_transform_options(argc, argv, options)) {
            return 0;
        }
        return run(options);
    } catch (const UsageError& error) {
        print_error(std::string(error.what()) + " (see --help)");
        return pelro::command_line::kUsageExitStatus;
    } catch (const StatusError& error) {
        print_error(error.what());
        return error.status();
    } catch (const std::exception& error) {
        // File problems, and anything the library's set-up throws.
        print_error(error.what());
        return 1;
    }
}
