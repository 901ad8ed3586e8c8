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
#include "tools/common/image_io.h"
#include "tools/common/preview.h"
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

constexpr const char* kUsage = R"(Usage: pelro-transform [options] INPUT
       pelro-transform --info [--side-files DIR] [--target TYPE]

Runs frames through the PELROFormatTransformer library, as a camera host does, and writes the
results. INPUT is a raw file of width x height little-endian 16-bit words, holding one frame or
several back to back, or a folder of such files (*.raw, taken in name order).

Options:
  --size WxH            frame size in pixels (default 640x480)
  --source TYPE         what the frames hold: raw (default), decoded, range, or a code (4, 5, 6, 0, 1)
  --target TYPE         what to make: column, range, z, range-dq, z-dq (default), or a code 0..8
  --side-files DIR      folder of the library's side files "Rcoef.bin", "Zcoef.bin" and
                        "DQ_params.txt" (default: the working directory); the library runs there
  --out PATH            the result frames: .raw (16-bit words), .pgm or .png (16-bit grey); for a
                        folder INPUT a folder, with one file per input file
  --format FORMAT       raw, pgm or png, when the extension of --out does not say (folders: raw)
  --preview PATH        false-colour picture of each result (PNG), with a colour bar; for a folder
                        INPUT a folder
  --preview-range N,F   words at the near and far end of the colour map (default: each frame's)
  --unit MM             millimetres per count of a range or Z word, for the preview's labels and
                        --compare (default 0.1)
  --compare TRUTH       a raw file with the ground truth of every frame: prints how far the result
                        lies from it
  --quiet               neither progress bar nor summary
  --info                print what the library would use: the OpenCL platform and device, the
                        calibration coefficients of the target type and the DQ parameters in force
  --help                show this text

Raw output keeps the frames of one input file together; PGM, PNG and previews are one file per
frame, numbered (_0000, _0001, ...) when an input file holds several. A progress bar with the frame
rate shows on a terminal.

Exit status: 0 done; 1 an input or output file is missing, of the wrong size or cannot be written;
2 bad command line; 10 + N the library returned result N (12 etFailure: device or frame refused,
13 etUnsupportedTarget, 14 etFileNotFound: the calibration file is missing).
)";

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class LibraryError : public std::runtime_error {
  public:
    LibraryError(const std::string& message, int status)
        : std::runtime_error(message), m_Status(status) {}
    int status() const { return m_Status; }

  private:
    int m_Status;
};

struct Options {
    FrameSize size{640, 480};
    SourceType source = *find_source_type("raw");
    TargetType target = *find_target_type("z-dq");
    std::optional<fs::path> input;
    fs::path side_folder = ".";
    std::optional<fs::path> out;
    std::optional<ImageFormat> format;
    std::optional<fs::path> preview;
    pelro::image_io::PreviewScale preview_scale;
    double unit_mm = 0.1;
    std::optional<fs::path> truth;
    bool quiet = false;
    bool info = false;
    bool help = false;
};

long parse_integer(const std::string& option, const std::string& text, long low, long high) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
        throw UsageError(option + " needs a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

// "AxB" as two integers within [low, high].
std::pair<long, long> parse_pair(const std::string& option, const std::string& text,
                                 const std::string& separators, long low, long high) {
    const size_t split = text.find_first_of(separators);
    if (split == std::string::npos) {
        throw UsageError(option + " needs two numbers as in '640" + separators.substr(0, 1) +
                         "480', not '" + text + "'");
    }
    return {parse_integer(option, text.substr(0, split), low, high),
            parse_integer(option, text.substr(split + 1), low, high)};
}

// The command line, one word at a time.
class Arguments {
  public:
    Arguments(int argc, char** argv) : m_Words(argv + 1, argv + argc) {}
    bool done() const { return m_Next >= m_Words.size(); }
    std::string next() { return m_Words[m_Next++]; }
    // The word after `option`, which needs one.
    std::string value_of(const std::string& option) {
        if (done()) {
            throw UsageError(option + " needs a value");
        }
        return next();
    }

  private:
    std::vector<std::string> m_Words;
    size_t m_Next = 0;
};

template <typename Type>
Type parse_type(const char* kind, const std::string& text,
                std::optional<Type> (*find)(const std::string&), const std::string& choices) {
    const std::optional<Type> type = find(text);
    if (!type) {
        throw UsageError(std::string("unknown ") + kind + " type '" + text + "'; choose " +
                         choices);
    }
    return *type;
}

Options parse_options(int argc, char** argv) {
    Options options;
    Arguments arguments(argc, argv);
    while (!arguments.done()) {
        const std::string option = arguments.next();
        auto value = [&]() { return arguments.value_of(option); };
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--info") {
            options.info = true;
        } else if (option == "--quiet") {
            options.quiet = true;
        } else if (option == "--size") {
            const auto [width, height] = parse_pair(option, value(), "xX", 1, 16384);
            options.size = {static_cast<int>(width), static_cast<int>(height)};
        } else if (option == "--source") {
            options.source = parse_type("source", value(), find_source_type,
                                        source_type_names() + " or a code 0, 1, 4, 5, 6");
        } else if (option == "--target") {
            options.target = parse_type("target", value(), find_target_type,
                                        target_type_names() + " or a code 0 to 8");
        } else if (option == "--side-files") {
            options.side_folder = value();
        } else if (option == "--out") {
            options.out = value();
        } else if (option == "--format") {
            const std::string name = value();
            options.format = format_from_name(name);
            if (!options.format) {
                throw UsageError("unknown format '" + name + "'; choose raw, pgm or png");
            }
        } else if (option == "--preview") {
            options.preview = value();
        } else if (option == "--preview-range") {
            const auto [nearest, farthest] = parse_pair(option, value(), ",", 0, 65535);
            options.preview_scale.nearest = static_cast<uint16_t>(nearest);
            options.preview_scale.farthest = static_cast<uint16_t>(farthest);
        } else if (option == "--unit") {
            const std::string text = value();
            char* end = nullptr;
            options.unit_mm = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(options.unit_mm > 0 && options.unit_mm < 1e6)) {
                throw UsageError("--unit needs a number of millimetres above 0, not '" + text +
                                 "'");
            }
        } else if (option == "--compare") {
            options.truth = value();
        } else if (!option.empty() && option[0] == '-') {
            throw UsageError("unknown option '" + option + "'");
        } else if (options.input) {
            throw UsageError("one INPUT only: '" + options.input->string() + "' and '" + option +
                             "'");
        } else {
            options.input = option;
        }
    }
    return options;
}

// Every path the user gave, made absolute while the working directory is still the user's.
void resolve_paths(Options& options) {
    for (std::optional<fs::path>* path :
         {&options.input, &options.out, &options.preview, &options.truth}) {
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
    if (!options.out && !options.preview) {
        throw UsageError("nothing to write: give --out, --preview or both");
    }
    if (options.out && !options.format && !fs::is_directory(*options.input) &&
        !format_from_extension(*options.out)) {
        throw UsageError("cannot tell the format of '" + options.out->string() +
                         "': name it .raw, .pgm or .png, or give --format");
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
    // Column words are 64 x the projector stripe: label the bar with stripes.
    scale.label_factor =
        options.target.calibration == Calibration::None ? 1.0 / 64 : options.unit_mm;
    return scale;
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
            if (truth) {
                truth->read_next(truth_frame);
                summary.comparison->add(result, truth_frame);
            }
            progress.update(++summary.frames);
        }
    }
    progress.finish();
    summary.seconds = progress.elapsed_seconds();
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
    if (summary.comparison) {
        std::printf("  compared with %s: %s\n", options.truth->string().c_str(),
                    summary.comparison->summary(options.unit_mm).c_str());
    }
}

int run(Options options) {
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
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
        return run(parse_options(argc, argv));
    } catch (const UsageError& error) {
        print_error(std::string(error.what()) + " (see --help)");
        return 2;
    } catch (const LibraryError& error) {
        print_error(error.what());
        return error.status();
    } catch (const std::exception& error) {
        // File problems, and anything the library's set-up throws.
        print_error(error.what());
        return 1;
    }
}
