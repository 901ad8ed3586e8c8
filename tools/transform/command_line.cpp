/*
 * Turns the pelro-transform command line into a TransformOptions. Options that take a value are
 * first collected as optional text, then converted one after another once the parser has accepted
 * the line, while the flags are bound straight to the result. An option that was not given leaves
 * its field as the caller passed it, so the defaults live in TransformOptions. Text that cannot be
 * used raises a UsageError; since conversion goes field by field, the options may then be partly
 * filled and should not be used.
 */
#include "tools/transform/command_line.h"

#include <string>

#include "tools/common/command_line.h"

namespace pelro::transform {

namespace {

using command_line::UsageError;

// A raw string: line breaks and spaces are part of the text, so it has to be wrapped by hand. It
// starts right after the parenthesis to avoid a leading blank line.
constexpr const char* kUsage = R"(Usage: pelro-transform [options] INPUT...
       pelro-transform --info [--side-files DIR] [--target TYPE]

Runs frames through the PELROFormatTransformer library, as a camera host does, and writes the
results. INPUT is a raw file of width x height little-endian 16-bit words, holding one frame or
several back to back, a folder of such files (*.raw, taken in natural order: f2 before f10), or
- for frames on the standard input. With several INPUTs or a folder, each output is a folder and
each file in it is named after its input.
)";

// Starts with a line break, unlike kUsage, which sets it off from what is printed before it. The
// exit statuses and file rules are plain text, not derived from constants, so a change in that
// behaviour needs an edit here too. The last group adds 10 to the library's result: result 4 ends
// the run with status 14.
constexpr const char* kFooter = R"(
Values follow their option as --size 320x240 or --size=320x240.

Raw output keeps the frames of one input file together; PGM, PNG, previews and clouds are one file
per frame, numbered from 0 (_0000, _0001, ...) when an input file holds several. --out - writes the
frames to the standard output (the summary then goes to the error output); a device or pipe is
written in place, so a shell's >> appends. A progress bar with the frame rate and the time left
shows on a terminal. Depth PNG files carry their unit in a text chunk.

Clouds and intrinsics are in metres in the camera's optical frame (x right, y down, z forward), with
pixel centres at integer pixel coordinates; a .ply cloud holds the valid points only, a .pcd cloud
every pixel (NaN where there is no value).

The side files the target reads are checked first: a short coefficient file, a DQ parameter the
library would skip, refuse or read other than written, or a DQ target without "DQ_params.txt"
stops the run, told as "file:line: what is wrong".

The inputs are never written: an output that is, or lies inside, an input file or folder, or is
one of the side files, is refused. Every result is written under a temporary name of its own
beside its final one and renamed into place when complete; a failure, Ctrl-C or SIGTERM removes
the unfinished files and the folders the run created, when empty. Frames that do not look like
frames of --size get a warning that names the sizes that fit.

Exit status: 0 done; 1 an input, side or output file is missing, of the wrong size, broken, refused
or cannot be written; 2 bad command line; 3 a result frame came out empty; 10 + N the library
returned result N (12 etFailure: device or frame refused, 13 etUnsupportedTarget, 14
etFileNotFound: the calibration file is missing).
)";

// Shared by --source and --target: Type is deduced from the lookup function passed as `find`,
// which signals an unknown name with an empty optional. `kind` and `choices` serve only the error
// message, so the caller must keep `choices` in step with what `find` accepts.
template <typename Type>
Type parse_type(const char* option, const char* kind, const std::string& text,
                std::optional<Type> (*find)(const std::string&), const std::string& choices) {
    const std::optional<Type> type = find(text);
    if (!type) {
        throw UsageError(std::string(option) + ": unknown " + kind + " type '" + text +
                         "'; choose " + choices);
    }
    return *type;
}

}  // namespace

bool parse_transform_options(int argc, char** argv, TransformOptions& options) {
    CLI::App app("", "pelro-transform");
    command_line::set_up(app, kUsage, kFooter);

    // Optional rather than plain strings, so that an option left out can be told from one given
    // with an empty value. They must outlive the parse call, because the table below holds
    // pointers to them.
    std::optional<std::string> size, source, target, side_files, out, format, png_compression,
        preview, preview_range, cloud, intrinsics, unit, compare;
    // Every value is taken as text here and read below, where each error names its option.
    const struct {
        // Short and long form separated by a comma, as CLI11 expects. The conversions below name
        // only the long form in their errors.
        const char* names;
        const char* value_name;
        std::optional<std::string>* text;
        // A std::string rather than a literal, because the text for --png-compression is put
        // together at run time from the default's constant. The other defaults are typed out in
        // their descriptions and must be changed by hand along with the real ones.
        std::string description;
    } values[] = {
        {"-s,--size", "WxH", &size, "frame size in pixels (default 640x480)"},
        {"--source", "TYPE", &source,
         "what the frames hold: raw (default), decoded, range, or a code (4, 5, 6, 0, 1)"},
        {"-t,--target", "TYPE", &target,
         "what to make: column, range, z, range-dq, z-dq (default), or a code 0..8"},
        {"--side-files", "DIR", &side_files,
         "folder of \"Rcoef.bin\", \"Zcoef.bin\" and \"DQ_params.txt\" (default: the working "
         "directory); the library runs there"},
        {"-o,--out", "PATH", &out,
         "the result frames: .raw (16-bit words), .pgm or .png (16-bit grey); for a folder "
         "INPUT a folder"},
        {"--format", "FORMAT", &format,
         "raw, pgm or png, when the extension of --out does not say (folders and -: raw)"},
        {"--png-compression", "0-9", &png_compression,
         "zlib level of PNG results and previews: 0 stored, 9 smallest (default " +
             std::to_string(image_io::kDefaultPngCompression) + ")"},
        {"--preview", "PATH", &preview,
         "false-colour picture of each result (PNG) with a colour bar; for a folder INPUT a "
         "folder"},
        {"--preview-range", "N,F", &preview_range,
         "near and far end of the colour map in the colour bar's unit: metres, or stripes for "
         "column (default: each frame's)"},
        {"--cloud", "PATH", &cloud,
         "the 3-D points of each range or Z result in metres: .ply (valid points) or .pcd "
         "(organised); for a folder INPUT a folder of .ply files"},
        {"--intrinsics", "PATH", &intrinsics,
         "the pinhole camera of the calibration in use: .json (Open3D) or .yaml (ROS "
         "camera_info)"},
        {"--unit", "MM", &unit,
         "millimetres per count of a range or Z word, for clouds, labels, PNG text and "
         "--compare (default 0.1)"},
        {"--compare", "TRUTH", &compare,
         "a raw file with the ground truth of every frame: prints how far the result lies "
         "from it"},
    };
    std::vector<std::string> inputs;
    // A name without dashes makes this a positional argument in CLI11, and the vector lets it take
    // several values.
    app.add_option("INPUT", inputs,
                   "raw frame files, folders of *.raw files, or - (standard input)");
    // Registers each row of the table. A new option with a value needs a variable, a row here and
    // a conversion after the parse.
    for (const auto& value : values) {
        command_line::add_text(app, value.names, value.value_name, *value.text, value.description);
    }
    // Flags have no text to convert, so they write directly into the caller's options.
    app.add_flag("--allow-empty", options.allow_empty,
                 "accept result frames that come out empty (every pixel 0 or 65535) although "
                 "their input has valid pixels");
    app.add_flag("-q,--quiet", options.quiet, "neither progress bar nor summary");
    app.add_flag("--info", options.info,
                 "print what the library would use: the OpenCL platform and device, the "
                 "calibration coefficients of the target type and the DQ parameters in force");

    // The text variables are filled by this call, so no conversion may move above it. On false the
    // function leaves before converting any of them.
    if (!command_line::parse(app, argc, argv)) {
        return false;
    }
    if (size) {
        options.size = command_line::frame_size("--size", *size);
    }
    if (source) {
        // The codes in this message are typed by hand, while the names come from
        // source_type_names(); a new source code has to be added here and in the help text.
        options.source = parse_type("--source", "source", *source, find_source_type,
                                    source_type_names() + " or a code 0, 1, 4, 5, 6");
    }
    if (target) {
        options.target = parse_type("--target", "target", *target, find_target_type,
                                    target_type_names() + " or a code 0 to 8");
    }
    if (format) {
        // Stored before it is tested, so an unknown name leaves the field empty when the error is
        // thrown. Without --format the field is untouched, and the extension of --out decides, as
        // the help says.
        options.format = format_from_name(*format);
        if (!options.format) {
            throw UsageError("--format: unknown format '" + *format + "'; choose raw, pgm or png");
        }
    }
    if (png_compression) {
        // The bounds come from image_io, so the accepted range follows the PNG writer's constants;
        // the "0-9" in the help is separate text.
        options.png_compression = static_cast<int>(command_line::whole_number(
            "--png-compression", *png_compression, image_io::kLowestPngCompression,
            image_io::kHighestPngCompression));
    }
    if (preview_range) {
        // Splits at the first comma: "0.5,2.5" becomes "0.5" and "2.5". Whatever follows that
        // comma, further commas included, goes to the second number.
        const size_t comma = preview_range->find(',');
        if (comma == std::string::npos) {
            throw UsageError("--preview-range needs two numbers as in '0.5,2.5', not '" +
                             *preview_range + "'");
        }
        const double nearest =
            command_line::number("--preview-range", preview_range->substr(0, comma));
        const double farthest =
            command_line::number("--preview-range", preview_range->substr(comma + 1));
        // The near end may be 0, but the far end must be strictly greater: "0,3" passes, while
        // "2,2" and "-1,2" are refused. Equal ends would leave the colour map no width.
        if (nearest < 0 || farthest <= nearest) {
            throw UsageError(
                "--preview-range needs a near end of 0 or more before a farther end, "
                "not '" +
                *preview_range + "'");
        }
        // Stored as typed, without applying --unit: the numbers are already in the colour bar's
        // unit, metres or stripes.
        options.preview_range = {nearest, farthest};
    }
    if (unit) {
        options.unit_mm = command_line::unit_mm("--unit", *unit);
    }
    if (side_files) {
        options.side_folder = *side_files;
    }
    // Copied in the order given. An empty list is not refused at this point, since the usage
    // allows --info without an INPUT.
    options.inputs.assign(inputs.begin(), inputs.end());
    // Pairs each path option with its field; note that --compare fills `truth`. The pairs hold
    // pointers, so the copies made by the loop still write to the caller's options. All five
    // fields must have the same type, or the braced list has no common element type.
    for (auto [text, path] :
         {std::pair{&out, &options.out}, std::pair{&preview, &options.preview},
          std::pair{&cloud, &options.cloud}, std::pair{&intrinsics, &options.intrinsics},
          std::pair{&compare, &options.truth}}) {
        // Tests whether the option was given, not whether its text is empty; a missing option
        // leaves the field alone.
        if (*text) {
            *path = **text;
        }
    }
    return true;
}

}  // namespace pelro::transform
