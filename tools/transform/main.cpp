// pelro-transform: runs frames from files through the library, as a camera host would, and writes
// the results as raw words, 16-bit PGM or PNG and false-colour previews.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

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
#include "tools/transform/library_calls.h"
#include "tools/transform/library_results.h"
#include "tools/transform/progress.h"
#include "tools/transform/result_check.h"
#include "tools/transform/result_formats.h"
#include "tools/transform/result_writer.h"
#include "tools/transform/side_file_check.h"
#include "tools/transform/truth_comparison.h"

namespace {

namespace fs = std::filesystem;
using namespace pelro::transform;
using pelro::image_io::FrameSize;
using pelro::output_files::OutputSession;
using pelro::output_files::PendingFile;

using pelro::command_line::UsageError;
using pelro::output_files::stream_descriptor;
using Options = TransformOptions;

// stream_descriptor gives a descriptor number for a name that stands for an open stream, such as
// "-", and a negative number for an ordinary path.
bool is_stream(const fs::path& path) {
    return stream_descriptor(path.string()) >= 0;
}

// Every path the user gave, made absolute while the working directory is still the user's; "-"
// and the names of descriptors stay as they are.
void resolve_paths(Options& options) {
    for (fs::path& input : options.inputs) {
        if (input != "-") {
            input = fs::absolute(input);
        }
    }
    // The list holds pointers to the optionals, so the change reaches options itself and an option
    // that was not given stays unset.
    for (std::optional<fs::path>* path :
         {&options.out, &options.preview, &options.cloud, &options.intrinsics, &options.truth}) {
        if (*path && !is_stream(**path)) {
            **path = fs::absolute(**path);
        }
    }
    // lexically_normal works on the text alone, without looking at the disk: "/data/run/../cal"
    // becomes "/data/cal".
    options.side_folder = fs::absolute(options.side_folder).lexically_normal();
}

// Tells whether outputs are folders rather than single files. The list must not be empty, because
// front() is read when there are not several entries; check_options tests that first. With the
// error argument a path that does not exist counts as no folder instead of throwing here.
bool several_inputs(const Options& options) {
    std::error_code error;
    return options.inputs.size() > 1 || fs::is_directory(options.inputs.front(), error);
}

// Refuses option combinations that cannot work, before frames are looked for or outputs claimed.
// Later steps lean on it: claim_all and write_intrinsics dereference the format found from an
// extension without testing it again, so a check removed here must be replaced there.
void check_options(const Options& options) {
    if (options.inputs.empty()) {
        throw UsageError("no INPUT frame file or folder given");
    }
    if (!options.out && !options.preview && !options.cloud && !options.intrinsics) {
        throw UsageError(
            "nothing to write: give --out, --preview or both, --cloud or --intrinsics");
    }
    const bool folder = several_inputs(options);
    // The extension decides only for a single output file. With several inputs --out names a
    // folder, and a stream has no extension; claim_all falls back to raw words for both.
    if (options.out && !options.format && !folder && !is_stream(*options.out) &&
        !format_from_extension(*options.out)) {
        throw UsageError("cannot tell the format of '" + options.out->string() +
                         "': name it .raw, .pgm or .png, or give --format");
    }
    // Both outputs are built from the camera model that camera_of gives for the target's
    // calibration, so a target with Calibration::None is refused.
    for (const auto& [option, path] :
         {std::pair{"--cloud", &options.cloud}, std::pair{"--intrinsics", &options.intrinsics}}) {
        if (*path && options.target.calibration == Calibration::None) {
            throw UsageError(std::string(option) +
                             " needs a range or Z target (range, z, "
                             "range-dq, z-dq), not " +
                             label(options.target));
        }
    }
    // transform_frames compares the number of truth frames with the number of input frames before
    // it starts, and the standard input cannot tell its number in advance.
    if (options.truth && (folder || options.inputs.front() == "-")) {
        throw UsageError("--compare needs one INPUT file, not a folder, several files or -");
    }
    // With several inputs the cloud path is a folder and claim_all chooses PLY, so its extension
    // is not looked at.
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
    // Errors are gathered so that one run reports them all. print_error puts the program's name
    // before the first line only, so the separator carries it for the rest: two errors print as
    // two lines that both begin with "pelro-transform: ".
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

// What the run reads besides the frames: every side file, whichever the target reads (the
// library reads them at every initialisation, and another run may need them), and the truth.
// No output may replace any of them.
std::vector<fs::path> input_paths(const Options& options) {
    std::vector<fs::path> inputs = options.inputs;
    // The names are added without asking whether the files exist, so an output cannot take the
    // place of a side file that is absent now either.
    for (const char* side_file :
         {side_file_formats::kRangeCoefficientFileName, side_file_formats::kZCoefficientFileName,
          side_file_formats::kDqParamsFileName}) {
        inputs.push_back(options.side_folder / side_file);
    }
    if (options.truth) {
        inputs.push_back(*options.truth);
    }
    return inputs;
}

// An output of the run: where its files go, under which option, and the first and last file
// written, for the summary.
struct Output {
    OutputPlace place;
    std::string option;
    fs::path first{};
    fs::path last{};
    // Counts changes of path, not frames: 300 frames kept in one raw file count as 1, and 300 PNG
    // files as 300. While it is 0, first and last are empty.
    size_t files = 0;
};

// Claims every file `output` receives, before anything is written. The files of frames on the
// standard input are claimed as they come.
void claim_outputs(OutputSession& outputs, const Output& output, const InputFrames& input) {
    if (output.place.folder) {
        outputs.claim_folder(output.place.path, output.option);
    }
    for (const FrameFile& file : input.files) {
        fs::path previous;
        for (size_t index = 0; index < std::max<size_t>(file.frames, 1); ++index) {
            const fs::path path = output_path(output.place, file, index, file.frames > 1);
            if (file.frames == 0) {
                break;  // the standard input: not known yet
            }
            // Frames kept together give the same path one after another, and that path is claimed
            // once. Comparing with the previous path is enough because equal paths within a file
            // are neighbours.
            if (path != previous) {
                outputs.claim_file(path, output.option);
            }
            previous = path;
        }
    }
}

// Builds the mapping from result words to preview colours and colour-bar labels. label_factor is
// the value of one word in the bar's unit: a stripe number without calibration, metres otherwise.
// It must be set before the range below, which divides by it.
pelro::image_io::PreviewScale preview_scale(const Options& options) {
    pelro::image_io::PreviewScale scale;
    if (options.target.calibration == Calibration::None) {
        scale.label_factor = 1.0 / 64;  // column words are 64 x the projector stripe
    } else {
        scale.label_factor = pelro::image_io::metres_per_count(options.unit_mm);
        scale.label_unit = "m";
    }
    if (options.preview_range) {
        // Given in the colour bar's unit; the map works on words.
        auto word = [&](double value) {
            // Dividing by the factor turns a label back into a word: stripe 10 with a factor of
            // 1/64 gives 640. Rounding comes before the clamp, and the clamp before the cast,
            // because a value outside 0 to 65535 would otherwise wrap around in 16 bits.
            return static_cast<uint16_t>(
                std::clamp(std::lround(value / scale.label_factor), 0L, 65535L));
        };
        scale.nearest = word(options.preview_range->first);
        // Keeps the far end at least one word above the near end while there is room: if both ends
        // round to 640, farthest becomes 641. The inner min stops the sum at 65535 so that the
        // cast does not wrap to 0.
        scale.farthest =
            std::max<uint16_t>(word(options.preview_range->second),
                               static_cast<uint16_t>(std::min(scale.nearest + 1, 65535)));
    }
    return scale;
}

// Writes the pinhole part of the camera model in the format the file's extension names. It needs
// --intrinsics to be set and its path already claimed, both of which hold when transform_frames
// calls it.
void write_intrinsics(const Options& options, const pelro::point_cloud::CameraModel& camera,
                      OutputSession& outputs) {
    namespace pc = pelro::point_cloud;
    pc::PinholeIntrinsics pinhole{};
    try {
        // A camera that cannot be reduced to a pinhole is reported as a FileError, so the user
        // reads which output failed, and main ends with status 1.
        pinhole = pc::pinhole_part(camera);
    } catch (const std::invalid_argument& error) {
        throw FileError(std::string("cannot write the intrinsics: ") + error.what());
    }
    const fs::path& path = *options.intrinsics;
    std::string remark;
    // The distortion note is printed for either format, but only the YAML file also carries it;
    // the JSON call below takes no remark.
    if (pc::has_distortion(camera)) {
        remark = pc::distortion_note();
        print_error("note: " + remark);
    }
    // A range is the length of the slanted ray and Z only its part along the optical axis. For a
    // ray 60 degrees off the axis, a range of 2 m is a Z of 1 m, so mixing them up bends flat
    // surfaces.
    if (options.target.calibration == Calibration::Range) {
        print_error("note: " + label(options.target) +
                    " images hold range along the ray, but programs that back-project with "
                    "intrinsics take depth images as Z: use a Z target with them, or --cloud");
    }
    // The lookup is dereferenced untested because check_options has already refused an extension
    // it does not know.
    outputs.write_file(path, *intrinsics_format_from_extension(path) == IntrinsicsFormat::Open3dJson
                                 ? pc::open3d_intrinsics_bytes(options.size, pinhole)
                                 : pc::camera_info_yaml_bytes(options.size, pinhole, remark));
}

// What transform_frames measured, for print_summary. first_frame_seconds and frame_seconds are
// read from the same clock, so the second includes the first, while the initialisation is timed
// apart from both. comparison is set only when a truth file was given.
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

// The frames of every input file, as long as it looks like frames of the size given; a warning
// names the sizes that fit when it does not.
void warn_about_frame_sizes(const Options& options, const InputFrames& input) {
    for (const FrameFile& file : input.files) {
        // The standard input has no frames to look at yet; transform_frames gives the same warning
        // once its first frame has been read.
        if (file.path != "-") {
            const std::string warning = frame_size_warning(file, options.size, options.source.code);
            if (!warning.empty()) {
                print_error("warning: " + warning);
            }
        }
    }
}

// The outputs the options ask for, each claimed.
struct Outputs {
    // An unset output was not asked for, and the writing job skips it. cloud_format is set
    // whenever cloud is, so the job may dereference it after testing cloud alone.
    std::optional<Output> frames;
    std::optional<Output> cloud;
    std::optional<Output> preview;
    std::optional<CloudFormat> cloud_format;
    FrameFormat frame_format = FrameFormat::Raw;
};

// Settles format, place and naming of each output and claims its files, so that a clash between
// paths can show before the library does any work. It relies on input.several agreeing with
// several_inputs, under which check_options accepted the extensions.
Outputs claim_all(const Options& options, const InputFrames& input, OutputSession& session) {
    const bool folder = input.several;
    Outputs outputs;
    if (options.out) {
        // An explicit --format wins; otherwise a folder or a stream gets raw words, and a single
        // file follows its extension.
        outputs.frame_format = options.format ? *options.format
                               : folder || is_stream(*options.out)
                                   ? FrameFormat::Raw
                                   : *format_from_extension(*options.out);
        outputs.frames = Output{{*options.out, folder, extension_of(outputs.frame_format),
                                 outputs.frame_format == FrameFormat::Raw, ""},
                                "--out"};
        claim_outputs(session, *outputs.frames, input);
    }
    if (options.cloud) {
        outputs.cloud_format =
            folder ? CloudFormat::Ply : *cloud_format_from_extension(*options.cloud);
        outputs.cloud = Output{
            {*options.cloud, folder, extension_of(*outputs.cloud_format), false, ""}, "--cloud"};
        claim_outputs(session, *outputs.cloud, input);
    }
    if (options.preview) {
        // The "_preview" suffix keeps a preview apart from a PNG result of the same frame when
        // both go to one folder.
        outputs.preview =
            Output{{*options.preview, folder, extension_of(FrameFormat::Png), false, "_preview"},
                   "--preview"};
        claim_outputs(session, *outputs.preview, input);
    }
    if (options.intrinsics) {
        session.claim_file(*options.intrinsics, "--intrinsics");
    }
    return outputs;
}

// Where frame `index` of `file` goes for `output`, claimed (for the standard input, now) and
// remembered for the summary.
fs::path next_path(Output& output, OutputSession& session, const FrameFile& file, size_t index,
                   bool several) {
    const fs::path path = output_path(output.place, file, index, several);
    // Files known in advance were claimed by claim_all; only names that arise while the standard
    // input is read are still unclaimed here.
    if (!session.claimed(path)) {
        session.claim_file(path, output.option);
    }
    if (output.files == 0) {
        output.first = path;
    }
    // A repeated path is a further frame of the same file and is not counted again. The test must
    // come before last is overwritten.
    if (output.files == 0 || path != output.last) {
        ++output.files;
    }
    output.last = path;
    return path;
}

// Runs every frame through the library in input order and hands each result to the writer. Cheap
// checks come first: the truth's frame count, then the side files, then the pipeline, so a bad
// input stops the run before any frame is transformed. An exception on the way leaves without a
// summary, and the session is then not finished by run.
RunSummary transform_frames(const Options& options, const InputFrames& input,
                            OutputSession& session, Outputs& outputs) {
    std::optional<pelro::image_io::RawFrameReader> truth;
    RunSummary summary;
    if (options.truth) {
        truth.emplace(options.truth->string(), options.size);
        // Frames are compared by position, so differing counts would pair wrong frames or run out
        // of truth.
        if (truth->frame_count() != input.total_frames) {
            throw FileError("'" + options.truth->string() + "' holds " +
                            std::to_string(truth->frame_count()) + " frames, the input " +
                            std::to_string(input.total_frames) + ": give the truth of every frame");
        }
        summary.comparison.emplace();
    }

    // This must come before LibraryRun, so that a broken side file is reported with its line and
    // not as a failed initialisation.
    check_side_files_before_run(options);
    const auto initialisation_start = std::chrono::steady_clock::now();
    LibraryRun library(options.size,
                       CallContext{options.source, options.target, options.side_folder, ""});
    summary.initialisation_seconds = seconds_since(initialisation_start);
    std::optional<pelro::point_cloud::CameraModel> camera;
    // The same two options guard every later use of camera, which is therefore set wherever it is
    // dereferenced.
    if (options.cloud || options.intrinsics) {
        camera = camera_of(options.side_folder, options.target.calibration);
    }

    const bool terminal = isatty(fileno(stderr)) != 0;
    // The last argument switches the bar off when the error output is no terminal, with --quiet,
    // or for a single frame. The object is still needed then, because its clock supplies the frame
    // times.
    ProgressBar progress(stderr, input.total_frames,
                         terminal && !options.quiet && input.total_frames != 1);
    std::vector<uint16_t> frame;
    std::vector<uint16_t> result(options.size.pixels());
    std::vector<uint16_t> truth_frame;
    const auto scale = preview_scale(options);
    const auto texts = png_texts(options.target.calibration, options.unit_mm);
    // Raw output keeps the frames of one input file in one file, put in place after its last.
    // Everything written is written by `writer`, one frame behind the library.
    std::optional<PendingFile> raw_result;
    ResultWriter writer;
    for (const FrameFile& file : input.files) {
        pelro::image_io::RawFrameReader reader(file.path.string(), options.size);
        // For the standard input the number is not known yet, so this starts as false and is
        // corrected once the first frame has arrived.
        bool several = file.frames > 1;
        for (size_t index = 0; reader.read_next(frame); ++index) {
            const std::string name =
                file.path == "-" ? "the standard input" : "'" + file.path.string() + "'";
            const std::string frame_name = "frame " + std::to_string(index) + " of " + name;
            if (file.path == "-" && index == 0) {
                // more() tells whether another frame follows, which decides the naming, so it must
                // be asked before the first job is submitted with several.
                several = reader.more();
                const std::string warning =
                    frame_size_warning("the standard input", frame.data(), frame.size(),
                                       options.size, options.source.code);
                if (!warning.empty()) {
                    print_error("warning: " + warning);
                }
            }
            const pelro_frame_report report = library.transform(frame, result, frame_name);
            if (report.empty != 0 && !options.allow_empty) {
                // Waits for the jobs already submitted, which use local variables by reference,
                // before the exception leaves this function. The empty frame itself is never
                // submitted.
                writer.finish();  // the frames before it are whole
                const EmptyResult empty = empty_result_of(report, result.size());
                throw StatusError(
                    empty_result_message(
                        empty, frame_name,
                        empty_result_cause(options.target, options.side_folder, empty.saturated)),
                    kEmptyResultExitStatus);
            }
            // index, several and a copy of result are captured by value, because the loop changes
            // them while the job may still be waiting. The rest is captured by reference and must
            // outlive the writer; that is why raw_result, scale, texts and camera are declared
            // before it.
            writer.submit([&, index, several, words = result] {
                if (outputs.frames) {
                    const fs::path path = next_path(*outputs.frames, session, file, index, several);
                    const auto bytes = frame_bytes(outputs.frame_format, options.size, words, texts,
                                                   options.png_compression);
                    if (outputs.frames->place.frames_together) {
                        // The first frame of an input file opens the pending file, and later
                        // frames append to it until the commit job below closes it.
                        if (!raw_result) {
                            raw_result.emplace(session.begin_file(path));
                        }
                        raw_result->write(bytes);
                    } else {
                        session.write_file(path, bytes);
                    }
                }
                if (outputs.preview) {
                    session.write_file(
                        next_path(*outputs.preview, session, file, index, several),
                        pelro::image_io::preview_png_bytes(options.size, words.data(), scale,
                                                           options.png_compression));
                }
                if (outputs.cloud) {
                    // The cloud is computed inside the job from the copied words, so the loop does
                    // not wait for it.
                    const auto points = cloud_points(*camera, options.size, words.data(),
                                                     options.target.calibration, options.unit_mm);
                    session.write_file(next_path(*outputs.cloud, session, file, index, several),
                                       cloud_bytes(*outputs.cloud_format, options.size, points));
                }
            });
            if (truth) {
                // The return value can be ignored, since the frame counts were found equal before
                // the loop.
                truth->read_next(truth_frame);
                summary.comparison->add(result, truth_frame);
            }
            // The counter goes up before it is reported, so the test below is true exactly once,
            // after the first frame.
            progress.update(++summary.frames);
            if (summary.frames == 1) {
                summary.first_frame_seconds = progress.elapsed_seconds();
            }
        }
        // Goes through the writer like the frames, so that it runs behind the file's last one. The
        // reset lets the next input file begin a new pending file; without raw output the job does
        // nothing.
        writer.submit([&] {
            if (raw_result) {
                raw_result->commit();
                raw_result.reset();
            }
        });
    }
    // From here no job is left, so this thread may use outputs and session again. Taking the time
    // afterwards makes frame_seconds include the remaining writing.
    writer.finish();
    progress.finish();
    summary.frame_seconds = progress.elapsed_seconds();
    // The intrinsics are written after all frames, so a run that fails on a frame does not write
    // them.
    if (options.intrinsics) {
        write_intrinsics(options, *camera, session);
    }
    return summary;
}

// "/out/z_0000.png ... z_0299.png", or the one file; the standard output by its name.
std::string written_files(const Output& output) {
    auto name = [](const fs::path& path) {
        return path == "-" ? std::string("the standard output") : path.string();
    };
    // With one file, or several frames in one file, the first path says it all; print_summary does
    // not call this for an output without files.
    if (output.files <= 1) {
        return name(output.first);
    }
    // The folder is repeated only when it differs: files in /out/a and /out/b are both shown with
    // their full paths.
    const bool same_folder = output.first.parent_path() == output.last.parent_path();
    return name(output.first) + " ... " +
           (same_folder ? output.last.filename().string() : name(output.last)) + " (" +
           std::to_string(output.files) + " files)";
}

void print_summary(std::FILE* stream, const Options& options, const Outputs& outputs,
                   const RunSummary& summary) {
    std::fprintf(stream, "pelro-transform: %zu frame%s of %d x %d, %s -> %s\n", summary.frames,
                 summary.frames == 1 ? "" : "s", options.size.width, options.size.height,
                 label(options.source).c_str(), label(options.target).c_str());
    std::fprintf(stream, "  time:    %s\n",
                 timing_line(summary.initialisation_seconds, summary.frames,
                             summary.first_frame_seconds, summary.frame_seconds)
                     .c_str());
    for (const auto& [title, output] :
         {std::pair{"result: ", &outputs.frames}, std::pair{"preview:", &outputs.preview},
          std::pair{"cloud:  ", &outputs.cloud}}) {
        // A requested output that received no file gets no line, as first would be empty.
        if (*output && (*output)->files > 0) {
            std::fprintf(stream, "  %s %s\n", title, written_files(**output).c_str());
        }
    }
    if (options.intrinsics) {
        std::fprintf(stream, "  intrinsics: %s\n", options.intrinsics->string().c_str());
    }
    if (summary.comparison) {
        std::fprintf(stream, "  compared with %s: %s\n", options.truth->string().c_str(),
                     summary.comparison->summary(options.unit_mm).c_str());
    }
}

// Takes the options by value because it rewrites their paths. The order matters: paths are
// resolved before anything opens them, the options are checked before their values are relied on,
// and every output is claimed before the first frame is transformed.
int run(Options options) {
    resolve_paths(options);
    // --info returns before check_options, so it needs neither an input nor an output.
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
    const InputFrames input = find_input_frames(options.inputs, options.size);
    warn_about_frame_sizes(options, input);
    // The session learns the inputs before any claim, since the claims are what must be checked
    // against them.
    OutputSession session(input_paths(options));
    Outputs outputs = claim_all(options, input, session);
    const RunSummary summary = transform_frames(options, input, session, outputs);
    // Reached only when every frame went through without an exception; the summary is printed
    // after it, so it does not announce files of a run that failed here.
    session.finish();
    if (!options.quiet) {
        // Whenever the standard output carries frames, every other line goes to the error output.
        print_summary(session.writes_standard_output() ? stderr : stdout, options, outputs,
                      summary);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before the options are read, so that it is in force before any output file can
    // exist.
    pelro::output_files::clean_up_on_stop_signals();
    try {
        Options options;
        // False means that parsing has already done all that was asked, and the program ends with
        // success.
        if (!parse_transform_options(argc, argv, options)) {
            return 0;
        }
        return run(options);
    } catch (const UsageError& error) {
        print_error(std::string(error.what()) + " (see --help)");
        return pelro::command_line::kUsageExitStatus;
    } catch (const StatusError& error) {
        // StatusError derives from std::runtime_error, so its handler must stand before the one
        // for std::exception, or its own exit status would be lost and become 1.
        print_error(error.what());
        return error.status();
    } catch (const std::exception& error) {
        // File problems, and anything the library's set-up throws.
        print_error(error.what());
        return 1;
    }
}
