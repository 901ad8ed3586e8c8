/*
 * Turns the command line of pelro-synth into the scene, rig and output settings of a SynthOptions.
 * Options that need checking are first collected as optional text, then, once the whole line has
 * been parsed, converted and written in a fixed order: scene, frame size, numbers, column word,
 * principal point. An option that is absent leaves the value the caller passed in, except the
 * principal point, which is then recomputed from the frame size. Bad values end in a UsageError,
 * and settings written before the throw stay written.
 */
#include "tools/synth/command_line.h"

#include <optional>

#include "tools/common/command_line.h"

namespace pelro::synth {

namespace {

using command_line::UsageError;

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
)";

// The string starts with a line break, so a blank line stands before its first sentence.
constexpr const char* kFooter = R"(
Values follow their option as --unit 0.5 or --unit=0.5.

Scenes: plane (fronto-parallel), tilted (30 degrees about the vertical, 15 about the horizontal
axis), sphere (radius 300 mm at 1 m before a wall at 1.8 m), steps (four steps at 1.6, 1.3, 1.0 and
0.7 m from left to right).
)";

// The range check a numeric option gets after conversion: Any takes whatever number the conversion
// returns, NonZero still lets negative values through, as a baseline to the left needs.
enum class Allowed { Any, Positive, NonZero };

// Converts first and checks second, so text that the conversion refuses never reaches the range
// messages.
double parse_number(const std::string& option, const std::string& text, Allowed allowed) {
    const double value = command_line::number(option, text);
    // Written as a negation so that NaN, for which every comparison is false, is refused along
    // with 0 and negatives.
    if (allowed == Allowed::Positive && !(value > 0.0)) {
        throw UsageError(option + " must be above 0, not '" + text + "'");
    }
    if (allowed == Allowed::NonZero && value == 0.0) {
        throw UsageError(option + " must not be 0");
    }
    return value;
}

int parse_pixels(const std::string& option, const std::string& text) {
    const double value = parse_number(option, text, Allowed::Positive);
    if (value != static_cast<int>(value) || value > 16384) {
        throw UsageError(option + " needs a whole number of pixels from 1 to 16384, not '" + text +
                         "'");
    }
    return static_cast<int>(value);
}

}  // namespace

// Returns false when the parse says the program should not go on; the scene and rig are still as
// the caller passed them then. On true, the principal point matches the final frame size unless it
// was given.
bool parse_synth_options(int argc, char** argv, SynthOptions& options) {
    CLI::App app("", "pelro-synth");
    command_line::set_up(app, kUsage, kFooter);

    std::optional<std::string> scene, size, width, height, principal;
    // One row per plain numeric option, so that registration before the parse and conversion after
    // it run from the same table. A new number needs only a row here.
    struct NumberOption {
        const char* name;
        const char* value_name;
        // Points into the caller's options and is written only when text was filled, so the
        // defaults named in the descriptions are help text and set nothing.
        double* target;
        Allowed allowed;
        const char* description;
        std::optional<std::string> text;
    };
    NumberOption numbers[] = {
        {"--focal",
         "PX",
         &options.rig.focal,
         Allowed::Positive,
         "camera focal length in pixels (default 570)",
         {}},
        {"--baseline",
         "MM",
         &options.rig.baseline_mm,
         Allowed::NonZero,
         "projector offset along the camera's x axis in mm, negative to the left (default 75)",
         {}},
        {"--column-scale",
         "S",
         &options.rig.column_scale,
         Allowed::Positive,
         "projector stripes per unit of tangent, its focal length (default 400)",
         {}},
        {"--projector-centre",
         "C",
         &options.rig.projector_centre,
         Allowed::Any,
         "projector stripe coordinate of its optical axis (default 256)",
         {}},
        {"--unit",
         "MM",
         &options.rig.unit_mm,
         Allowed::Positive,
         "millimetres per count of a range or Z word (default 0.1); a scene whose range does "
         "not fit the 16-bit word at this unit is refused",
         {}},
        {"--distance",
         "MM",
         &options.scene_options.distance_mm,
         Allowed::Positive,
         "distance of the plane, and of the tilted plane on the axis, in mm (default 1000)",
         {}},
    };

    command_line::add_text(app, "--scene", "NAME", scene,
                           "plane, tilted, sphere or steps (default sphere)");
    // Kept so that --width and --height can each exclude it; those two may be combined, or one
    // given alone to change a single dimension.
    auto* size_option = command_line::add_text(app, "-s,--size", "WxH", size,
                                               "frame size WxH in pixels (default 640x480)");
    command_line::add_text(app, "--width", "N", width, "frame width in pixels (default 640)")
        ->excludes(size_option);
    command_line::add_text(app, "--height", "N", height, "frame height in pixels (default 480)")
        ->excludes(size_option);
    // Taken by reference because the parse fills the text of the array's own element, which is
    // read again after the parse; a copy would be gone by then.
    for (NumberOption& number : numbers) {
        command_line::add_text(app, number.name, number.value_name, number.text,
                               number.description);
    }
    command_line::add_text(app, "--principal", "X,Y", principal,
                           "principal point X,Y in pixels, pixel edges at integers (default the "
                           "middle of the frame)");
    bool plain_columns = false;
    app.add_flag("--plain-columns", plain_columns,
                 "calibrate for column words that hold the plain stripe number (frames handed in "
                 "already decoded) instead of 64 x stripe from the raw frame's decode");
    app.add_option("-o,--out", options.out,
                   "output folder, created if missing (default .); every file is written under "
                   "a temporary name and renamed into place when complete")
        ->type_name("DIR");
    app.add_flag("-q,--quiet", options.quiet, "no summary line");

    if (!command_line::parse(app, argc, argv)) {
        return false;
    }
    if (scene) {
        const auto kind = scene_from_name(*scene);
        if (!kind) {
            throw UsageError("unknown scene '" + *scene +
                             "'; choose plane, tilted, sphere or steps");
        }
        options.scene = *kind;
    }
    if (size) {
        const image_io::FrameSize frame = command_line::frame_size("--size", *size);
        options.rig.width = frame.width;
        options.rig.height = frame.height;
    }
    if (width) {
        options.rig.width = parse_pixels("--width", *width);
    }
    if (height) {
        options.rig.height = parse_pixels("--height", *height);
    }
    // Constness covers the row, not the double its target points to, so the write below is
    // allowed.
    for (const NumberOption& number : numbers) {
        if (number.text) {
            *number.target = parse_number(number.name, *number.text, number.allowed);
        }
    }
    if (plain_columns) {
        options.rig.column_word = ColumnWord::Plain;
    }
    // Has to follow the size options, since the default centre depends on the final width and
    // height: with --width 320 it is taken for a frame 320 wide, not for the default one.
    if (principal) {
        const size_t comma = principal->find(',');
        if (comma == std::string::npos) {
            throw UsageError("--principal needs X,Y, not '" + *principal + "'");
        }
        // Split at the first comma: "320,240" gives 320 and 240, and anything after a second comma
        // stays in the text converted for Y.
        options.rig.principal_x = command_line::number("--principal", principal->substr(0, comma));
        options.rig.principal_y = command_line::number("--principal", principal->substr(comma + 1));
    } else {
        const IdealRig centred = default_rig(options.rig.width, options.rig.height);
        options.rig.principal_x = centred.principal_x;
        options.rig.principal_y = centred.principal_y;
    }
    return true;
}

}  // namespace pelro::synth
