// The pelro-transform command line: refusals of bad input with one line and their exit status,
// the guarantees about inputs and outputs, --info, the output formats read back, multi-frame files,
// folders and the progress bar.
#include <png.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/tools/tool_process.h"
#include "tools/common/image_io.h"
#include "tools/common/preview.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using tool_test::run_tool;
using tool_test::ToolRun;
using Frame = std::vector<uint16_t>;

// A small frame of the default rig's field of view: 160 x 120 with a quarter of the focal length.
const std::vector<std::string> kSmallRig = {"--width", "160",     "--height",
                                            "120",     "--focal", "142.5"};
// The size of a kSmallRig frame in the form --size takes. It has to be kept in step with kSmallRig
// and kSmallPixels: the tests pass this string for frames that scene() rendered from kSmallRig.
const std::string kSmallSize = "160x120";
// 19200 words. A frame of these is 38400 bytes on disk, the figure that comes back in several of
// the expected messages.
constexpr size_t kSmallPixels = 160 * 120;

// Each test gets a fresh object of this fixture from GoogleTest, and with it its own temporary
// folder. scene() renders the input there, transform() or transformed() runs the tool on it, and
// the test compares files or messages. The tools are started with that folder as working
// directory, so a relative name in a command and a path from file() meet in the same place.
class TransformTool : public testing::Test {
  protected:
    // The library looks up its logging set-up in the registry; give it an empty one.
    TransformTool() : m_Registry("PELRO_REGISTRY_STORE", m_Dir.file("registry").c_str()) {}

    // The path of `name` below the test's folder; nothing is created. With an empty name it stands
    // for the folder itself, which the tests use as the root of a snapshot and as a working
    // directory.
    std::string file(const std::string& name) const { return m_Dir.file(name); }

    // Runs the tool without judging the exit status, because many callers expect a refusal.
    // Whoever calls this has to check exit_status before relying on an output file.
    ToolRun transform(const std::vector<std::string>& arguments) const {
        return run_tool(PELRO_TRANSFORM_EXECUTABLE, arguments, m_Dir.path());
    }

    // A synthetic scene with its side files, in folder `name`.
    std::string scene(const std::string& name, const std::string& kind = "steps",
                      std::vector<std::string> extra = {}) const {
        // The small rig comes first and `extra` last, so a test can add switches such as
        // --plain-columns without repeating the size and focal length.
        std::vector<std::string> arguments = kSmallRig;
        arguments.insert(arguments.end(), {"--scene", kind, "--out", file(name)});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ToolRun run = run_tool(PELRO_SYNTH_EXECUTABLE, arguments, m_Dir.path());
        // EXPECT rather than ASSERT: GoogleTest's ASSERT macros return without a value and do not
        // compile in a function that returns one. A failed render is recorded here and the test
        // goes on with a folder that may lack its frame.
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return file(name);
    }

    // The result of one run with `arguments` plus --out, read back as raw words.
    Frame transformed(std::vector<std::string> arguments, const std::string& out_name) const {
        // --out and --quiet are added here, so callers pass neither. Without a --target the tool's
        // own choice applies.
        arguments.insert(arguments.end(), {"--out", file(out_name), "--quiet"});
        const ToolRun run = transform(arguments);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return pelro::image_io::read_raw16(file(out_name));
    }

  private:
    // Has to stay declared before m_Registry: members are initialised in the order of declaration,
    // and the constructor calls m_Dir.file() to initialise m_Registry. Destruction runs the other
    // way round, so the folder outlives the setting that points into it.
    TempDir m_Dir;
    test_support::ScopedEnv m_Registry;
};

// Checks a refusal in four parts: the exit status, the tool's name at the start, `message`
// somewhere in the text, and a single line. `message` may be a fragment, so a case can quote just
// the part that matters to it.
void expect_one_line_error(const ToolRun& run, int exit_status, const std::string& message) {
    EXPECT_EQ(run.exit_status, exit_status) << run.err;
    // rfind with position 0 can match at the very start alone, which makes it a "starts with"
    // test.
    EXPECT_EQ(run.err.rfind("pelro-transform: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    // The first newline has to be the last character, which demands a closing newline and rules
    // out a second line. For empty text both sides are npos and this check passes, so it is the
    // prefix check above that catches a silent failure.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

// Everything below `root`: each folder, each file with its bytes, each link with its target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by the path relative to `root`. The map is sorted, so the order in which the file
    // system lists its entries does not reach the comparison or the failure text.
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        // Links have to be asked about first, because is_directory() follows them and would record
        // a link to a folder as a plain folder. The iterator does not descend into linked folders
        // by default, so the files behind such a link appear once, under their real path.
        if (entry.is_symlink()) {
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = "folder";
        } else {
            // The bytes themselves are kept rather than a time stamp or a length, so a file
            // rewritten with other content of the same length still shows up. A hard link is
            // recorded like an ordinary file, with its bytes.
            tree[name] = test_support::read_file(entry.path().string());
        }
    }
    return tree;
}

// The names that differ between two snapshots, for a readable failure.
std::string changes(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
    // Stays empty when the snapshots agree, which is what callers compare with. The first loop
    // finds new and changed names; a removed name is missing from `after`, so it takes the second
    // loop over `before`.
    std::string text;
    for (const auto& [name, contents] : after) {
        const auto earlier = before.find(name);
        if (earlier == before.end()) {
            text += " new " + name;
        } else if (earlier->second != contents) {
            text += " changed " + name;
        }
    }
    for (const auto& [name, contents] : before) {
        if (after.count(name) == 0) {
            text += " removed " + name;
        }
    }
    return text;
}

// Reads a PNG through libpng's simplified interface as one 16-bit grey word per pixel. `width` and
// `height` are written on success alone, so callers that start them at 0 see a failed read as a
// size mismatch too. The callers that pass a preview use just its size, not the words.
std::vector<uint16_t> read_png16(const std::string& path, png_uint_32& width, png_uint_32& height) {
    // The braces zero the whole structure. libpng requires that, with the version set, before the
    // first call; leftover values in its internal pointer would be taken for an open image.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return {};
    }
    // A 16-bit file without gamma information is read as linear: the samples come back unchanged.
    image.format = PNG_FORMAT_LINEAR_Y;
    // PNG_IMAGE_SIZE counts bytes and depends on the format set just above, so that assignment has
    // to come first. For 160 x 120 linear grey it gives 38400, hence 19200 words.
    std::vector<uint16_t> words(PNG_IMAGE_SIZE(image) / 2);
    // No background is needed without an alpha channel to remove, a stride of 0 means tightly
    // packed rows, and the null colour map is right for a format that has none.
    if (!png_image_finish_read(&image, nullptr, words.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << image.message;
        return {};
    }
    width = image.width;
    height = image.height;
    return words;
}

// Binary PGM with maxval 65535: "P5 <width> <height> 65535" and one white-space byte, then
// big-endian words.
Frame read_pgm16(const std::string& path) {
    const std::string bytes = test_support::read_file(path);
    // Fixed to the size of kSmallRig, so this reader suits small-rig frames alone. The header is
    // 17 bytes long, and a complete file is 17 + 38400 = 38417 bytes.
    const std::string header = "P5\n160 120\n65535\n";
    EXPECT_EQ(bytes.compare(0, header.size(), header), 0) << bytes.substr(0, 20);
    Frame words((bytes.size() - header.size()) / 2);
    for (size_t i = 0; i < words.size(); ++i) {
        // The cast to unsigned char matters where plain char is signed: a low byte of 0xB8 would
        // become -72, and its sign bits would overwrite the high byte in the OR. With the cast,
        // the bytes 0x0B 0xB8 give 11 * 256 + 184 = 3000.
        const auto high = static_cast<unsigned char>(bytes[header.size() + 2 * i]);
        const auto low = static_cast<unsigned char>(bytes[header.size() + 2 * i + 1]);
        words[i] = static_cast<uint16_t>(high << 8 | low);
    }
    return words;
}

TEST_F(TransformTool, HelpListsTypesOptionsAndExitStatus) {
    const ToolRun run = transform({"--help"});
    EXPECT_EQ(run.exit_status, 0);
    // Each word is looked up on its own, so the layout and order of the help text can change
    // freely as long as the words stay.
    for (const char* word :
         {"Usage: pelro-transform", "--size", "--source", "--target", "--side-files", "--out",
          "--preview", "--info", "raw", "decoded", "column", "range-dq", "z-dq", "Exit status"}) {
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
}

// Every refusal is one line on the error output that names the problem and the way out, and an
// exit status of its kind; nothing is written.
TEST_F(TransformTool, BadInputGivesOneLineAndItsExitStatus) {
    const std::string side = scene("side");
    fs::create_directories(file("no_z"));
    // The folder gets the range calibration without Zcoef.bin, so that a Z target fails on the
    // missing file and not on a missing folder, which is a case of its own.
    fs::copy_file(side + "/Rcoef.bin", file("no_z/Rcoef.bin"));
    fs::create_directories(file("empty_folder"));
    const std::string frame = side + "/frame.raw";
    const std::string one_and_a_half = file("one_and_a_half.raw");
    const std::string frame_bytes = test_support::read_file(frame);
    // One whole frame of 38400 bytes plus 1000 more. Frames are counted from 0, so the message
    // speaks of 1000 bytes into frame 1.
    test_support::write_file(one_and_a_half, frame_bytes + frame_bytes.substr(0, 1000));
    const std::string two_frames = file("two.raw");
    test_support::write_file(two_frames, frame_bytes + frame_bytes);
    const std::string out = file("out.raw");
    // Checked in natural order, f2 before f10: the first file told is f2.
    fs::create_directories(file("numbered"));
    test_support::write_file(file("numbered/f10.raw"), frame_bytes.substr(0, 1000));
    test_support::write_file(file("numbered/f2.raw"), frame_bytes.substr(0, 1000));

    // The expected status tells the kinds of refusal apart: 1 for files that are missing or do not
    // fit, 2 for a command line the tool cannot accept, and 10 plus the library's error code where
    // the library's own rules decide, as 13 for etUnsupportedTarget (3) and 14 for etFileNotFound
    // (4).
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exit_status;
        std::string message;
    };
    // The sizes are chosen against the 38400 bytes of the frame. 320 x 240 needs 320 * 240 * 2 =
    // 153600, more than the file holds. 100 x 100 needs 20000, which leaves 18400 over after one
    // frame.
    const std::vector<Case> cases = {
        {"truncated input",
         {one_and_a_half, "--size", kSmallSize, "--out", out},
         1,
         "ends 1000 bytes into frame 1 of 160 x 120 (38400 bytes each): the file is truncated, "
         "or --size is wrong"},
        {"wrong size",
         {frame, "--size", "320x240", "--out", out},
         1,
         "less than one 320 x 240 frame of 153600 bytes: give the frame size with --size"},
        {"size not a multiple", {frame, "--size", "100x100", "--out", out}, 1, "--size is wrong"},
        {"unknown source type",
         {frame, "--source", "cooked", "--out", out},
         2,
         "unknown source type 'cooked'; choose raw, decoded, range"},
        {"unknown target code",
         {frame, "--target", "9", "--out", out},
         2,
         "unknown target type '9'; choose column, range, z, range-dq, z-dq"},
        {"source code outside the library's",
         {frame, "--source", "2", "--out", out},
         2,
         "unknown source type '2'"},
        {"bad size", {frame, "--size", "160", "--out", out}, 2, "--size needs two numbers"},
        {"unknown option", {frame, "--bogus"}, 2, "unknown option '--bogus'"},
        {"nothing to write", {frame}, 2, "nothing to write: give --out, --preview or both"},
        {"unknown output format",
         {frame, "--out", file("out.tiff")},
         2,
         "name it .raw, .pgm or .png, or give --format"},
        {"missing input", {file("nothing.raw"), "--out", out}, 1, "does not exist"},
        {"folder files in natural order",
         {file("numbered"), "--size", kSmallSize, "--out", file("o")},
         1,
         "'" + file("numbered/f2.raw") + "' holds 1000 bytes, less than one 160 x 120 frame"},
        {"folder without frames",
         {file("empty_folder"), "--out", file("o")},
         1,
         "holds no frame files: name them *.raw"},
        {"missing side-file folder",
         {frame, "--side-files", file("nowhere"), "--out", out},
         1,
         "does not exist; check --side-files"},
        {"missing calibration",
         {frame, "--size", kSmallSize, "--side-files", file("no_z"), "--target", "z", "--out", out},
         14,
         "cannot open Zcoef.bin in '" + file("no_z") +
             "' (etFileNotFound, 4): target z (1) "
             "needs it; point --side-files at the folder that holds the calibration"},
        {"target the source does not give",
         {frame, "--size", kSmallSize, "--side-files", side, "--source", "range", "--target",
          "range", "--out", out},
         13,
         "the library makes no range (0) image from range (0) frames (etUnsupportedTarget, 3); "
         "from range (0) frames choose --target range-dq, z-dq"},
        {"truth of another length",
         {frame, "--size", kSmallSize, "--side-files", side, "--out", out, "--compare", two_frames},
         1,
         "holds 2 frames, the input 1: give the truth of every frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = transform(c.arguments);
        expect_one_line_error(run, c.exit_status, c.message);
        // The cases share this output name and none may create it, so a file left by one case
        // would also fail the ones after it.
        EXPECT_FALSE(fs::exists(out));
    }
}

// The tool never writes over what it reads and never leaves anything behind when it refuses: every
// refusal keeps every byte below the test folder as it was (inputs, an earlier result) and creates
// no file or folder, not even the new folders its outputs would have gone to.
TEST_F(TransformTool, RefusalsChangeNothing) {
    // The set-up builds other names for the same input, folders with one defect each, and an
    // earlier result. It has to be finished before the loop takes its snapshots, or its own files
    // would count as changes.
    const std::string side = scene("side");
    const std::string frame = side + "/frame.raw";
    fs::create_symlink(frame, file("link.raw"));
    // A hard link has no target to resolve, so comparing resolved paths cannot recognise it as the
    // input. The case passes when the tool recognises that both names lead to the same file.
    fs::create_hard_link(frame, file("hard.raw"));
    fs::create_directories(file("in"));
    fs::copy_file(frame, file("in/f2.raw"));
    fs::copy_file(frame, file("in/f10.raw"));
    fs::create_directory_symlink(file("in"), file("in_link"));
    fs::create_directories(file("a_folder"));
    // Not a real PNG: the text just has to survive the run that fails with an empty result.
    test_support::write_file(file("old.png"), "an earlier result");
    fs::create_directories(file("zero_scale"));
    fs::copy_file(side + "/Zcoef.bin", file("zero_scale/Zcoef.bin"));
    // A scale of 0 is a valid value, so the side files pass the checks and the run gets as far as
    // computing a frame. The refusal then rests on the result, which is why its cases expect
    // status 3 and not 1.
    test_support::write_file(file("zero_scale/DQ_params.txt"), "ShadowRegsDqScale 0\n");
    const std::string zcoef = test_support::read_file(side + "/Zcoef.bin");
    // Makes a folder with a Zcoef.bin and, unless `dq_params` is null, a DQ_params.txt. Null
    // stands for a missing file, which is a different case from an empty one. The returned path is
    // used both as an argument and as the start of the expected message.
    auto side_folder = [&](const std::string& name, const std::string& coefficients,
                           const char* dq_params) {
        fs::create_directories(file(name));
        test_support::write_file(file(name + "/Zcoef.bin"), coefficients);
        if (dq_params != nullptr) {
            test_support::write_file(file(name + "/DQ_params.txt"), dq_params);
        }
        return file(name);
    };
    const std::string dq_params = test_support::read_file(side + "/DQ_params.txt");
    // 100 bytes are 25 floats of 4 bytes, the count the message has to name against the 60
    // expected. The DQ parameters are those of the scene, so the coefficients are the single
    // defect.
    const std::string short_coefficients =
        side_folder("short_coefficients", zcoef.substr(0, 100), dq_params.c_str());
    const std::string broken_line =
        side_folder("broken_line", zcoef, "DQ_type 1\nShadowRegsDqScale one\n");
    const std::string refused_value =
        side_folder("refused_value", zcoef, "ShadowRegsDqScale 4\nShadowRegsDqKr -3\n");
    const std::string no_dq_params = side_folder("no_dq_params", zcoef, nullptr);
    // If a refused run made even the outer folder, the snapshot would show it as new.
    const std::string fresh = file("new/deeper/z.png");  // in folders that do not exist yet

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exit_status;
        std::string message;
    };
    const std::string is_input = "is the input '" + frame + "'";
    // No case names a target, so the tool's default with the DQ filter applies, and that is what
    // brings DQ_params.txt into the checks. Options that are the same for the cases are added in
    // the loop.
    const std::vector<Case> cases = {
        {"the input as --out", {frame, "--out", frame}, 1, "--out '" + frame + "' " + is_input},
        {"the input spelt another way",
         {frame, "--out", "./side/../side/./frame.raw", "--format", "png"},
         1,
         is_input},
        {"a link to the input", {frame, "--out", file("link.raw")}, 1, is_input},
        {"a second name of the input", {frame, "--out", file("hard.raw")}, 1, is_input},
        {"the input as --preview", {frame, "--out", fresh, "--preview", frame}, 1, is_input},
        {"a side file as --out",
         {frame, "--out", side + "/Zcoef.bin", "--format", "raw"},
         1,
         "is the input '" + side + "/Zcoef.bin'"},
        {"the truth as --out",
         {frame, "--out", side + "/truth_z.raw", "--compare", side + "/truth_z.raw"},
         1,
         "is the input '" + side + "/truth_z.raw'"},
        {"the input folder as --out",
         {file("in"), "--out", file("in")},
         1,
         "--out '" + file("in") + "' is the input folder '" + file("in") + "'"},
        {"a folder inside the input folder",
         {file("in"), "--out", fresh, "--preview", file("in_link/previews")},
         1,
         "--preview '" + file("in_link/previews") + "' lies inside the input folder '" +
             file("in") + "'"},
        {"a cloud folder inside the input folder",
         {file("in"), "--cloud", file("in/clouds")},
         1,
         "--cloud '" + file("in/clouds") + "' lies inside the input folder"},
        {"intrinsics inside the input folder",
         {file("in"), "--out", fresh, "--intrinsics", file("in/camera.json")},
         1,
         "--intrinsics '" + file("in/camera.json") + "' lies inside the input folder"},
        {"a folder as --out",
         {frame, "--out", file("a_folder"), "--format", "png"},
         1,
         "--out '" + file("a_folder") + "' is a folder: name a file"},
        {"one name for two outputs",
         {frame, "--out", fresh, "--preview", fresh},
         1,
         "--preview '" + fresh + "' is written by --out already"},
        {"a short coefficient file",
         {frame, "--side-files", short_coefficients, "--out", fresh},
         1,
         short_coefficients +
             "/Zcoef.bin: holds only 25 of 60 floats (100 bytes): the library takes the rest as "
             "0"},
        {"a broken parameter line",
         {frame, "--side-files", broken_line, "--out", fresh},
         1,
         broken_line +
             "/DQ_params.txt:2: reading stops at 'ShadowRegsDqScale': its value is no integer"},
        {"a value the library refuses",
         {frame, "--side-files", refused_value, "--out", fresh},
         1,
         refused_value +
             "/DQ_params.txt:2: ShadowRegsDqKr -3 is refused by the library, allowed 0..32767; 12 "
             "stays"},
        {"no parameters for a DQ target",
         {frame, "--side-files", no_dq_params, "--out", fresh},
         1,
         no_dq_params +
             "/DQ_params.txt: is missing: the DQ filter would run with the library's defaults, "
             "whose ShadowRegsDqScale of 0 makes every filtered pixel 0"},
        {"an empty result",
         {frame, "--side-files", file("zero_scale"), "--out", fresh},
         3,
         "frame 0 of '" + frame +
             "' comes out empty: every pixel is 0 though 18360 of its input pixels hold a value; "
             "ShadowRegsDqScale is 0 in '" +
             file("zero_scale/DQ_params.txt") + "', so the DQ filter multiplies every value by 0"},
        {"an empty result over an earlier one",
         {frame, "--side-files", file("zero_scale"), "--out", file("old.png")},
         3,
         "--allow-empty accepts such frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--size", kSmallSize, "--quiet"});
        // A case that brings its own side files keeps them; the others get the scene's good ones,
        // so that missing calibration cannot be the reason for their refusal.
        if (std::find(arguments.begin(), arguments.end(), "--side-files") == arguments.end()) {
            arguments.insert(arguments.end(), {"--side-files", side});
        }
        // Taken anew for each case, so a change is blamed on the case that made it and not on the
        // ones that follow.
        const auto before = snapshot(file(""));
        const ToolRun run = transform(arguments);
        expect_one_line_error(run, c.exit_status, c.message);
        // Compared as text with the empty string, so a failure prints the names that changed
        // instead of the contents of two whole trees.
        EXPECT_EQ(changes(before, snapshot(file(""))), "");
    }

    // --allow-empty takes the empty frame as a result.
    const ToolRun run = transform({frame, "--size", kSmallSize, "--side-files", file("zero_scale"),
                                   "--out", file("empty.raw"), "--allow-empty", "--quiet"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The accepted result has the full 19200 words, each 0, and not an empty file.
    EXPECT_EQ(pelro::image_io::read_raw16(file("empty.raw")), Frame(kSmallPixels, 0));
}

// A full disk fails the run with the system's reason, for raw words, PNG and previews.
TEST_F(TransformTool, FullDiskNamesTheReason) {
    const std::string side = scene("side");
    // /dev/full is a Linux device that can be opened but fails each write with "no space left".
    // The name tells the tool no format, so the --out cases state one with --format.
    const std::vector<std::vector<std::string>> outputs = {
        {"--out", "/dev/full", "--format", "raw"},
        {"--out", "/dev/full", "--format", "png"},
        {"--preview", "/dev/full"},
    };
    for (const std::vector<std::string>& output : outputs) {
        SCOPED_TRACE(output[1] + " " + output.back());
        std::vector<std::string> arguments = {side + "/frame.raw", "--size", kSmallSize,
                                              "--side-files", side};
        arguments.insert(arguments.end(), output.begin(), output.end());
        expect_one_line_error(transform(arguments), 1, "cannot write '/dev/full': ");
        // The tool runs a second time to look for the system's reason. The line above checks the
        // prefix and the path; this one checks what follows the colon.
        EXPECT_NE(transform(arguments).err.find("No space left on device"), std::string::npos);
    }
}

// SIGTERM in the middle of a long run: the raw result, which holds every frame, never appears
// under its name and the folder made for it is gone; the previews put in place before the signal
// are whole; no temporary file is left anywhere and the inputs are as they were.
TEST_F(TransformTool, StopSignalLeavesNothingPartial) {
    const std::string side = scene("side", "sphere");
    const std::string frame = test_support::read_file(side + "/frame.raw");
    // 1000 frames of 38400 bytes make an input of 38.4 MB, meant to keep the tool busy long enough
    // for the signal to arrive in the middle. A smaller count risks that the run ends first.
    constexpr int kFrames = 1000;
    std::string frames;
    for (int i = 0; i < kFrames; ++i) {
        frames += frame;
    }
    test_support::write_file(file("long.raw"), frames);
    fs::create_directories(file("previews"));
    // The previews folder exists by now and so belongs to the "before" state. The new/deeper
    // folders do not, so they have to be gone again after the signal.
    const auto before = snapshot(file(""));

    tool_test::RunningTool tool(
        PELRO_TRANSFORM_EXECUTABLE,
        {file("long.raw"), "--size", kSmallSize, "--side-files", side, "--out",
         file("new/deeper/all.raw"), "--preview", file("previews/p.png"), "--quiet"},
        file(""));
    // Counts names that begin with "p_", the numbered form p.png takes for a multi-frame input.
    // The count is repeated while the tool runs, so it may be out of date as soon as it returns;
    // the test needs no more than a lower bound.
    auto previews = [&]() {  // those put in place, not those being written
        return std::count_if(fs::directory_iterator(file("previews")), fs::directory_iterator(),
                             [](const fs::directory_entry& entry) {
                                 return entry.path().filename().string().rfind("p_", 0) == 0;
                             });
    };
    // The wait ends with three previews, the end of the tool, or two minutes, whichever comes
    // first. The deadline keeps a tool that hangs without output from blocking the test for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (previews() < 3 && !tool.finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // GoogleTest evaluates the streamed part on failure alone, so wait() is not called here while
    // the tool is still running.
    ASSERT_FALSE(tool.finished()) << "the run ended before the signal: " << tool.wait().err;
    tool.send(SIGTERM);
    const ToolRun run = tool.wait();
    // The tool has to end by the signal itself, not by an exit status of its own, so that a shell
    // or a script that started it can tell it was stopped.
    EXPECT_EQ(run.signal, SIGTERM) << run.exit_status << " " << run.err;

    auto after = snapshot(file(""));
    size_t whole_previews = 0;
    // Takes the finished previews out of the snapshot and checks each one on the way, so that
    // whatever is left can be compared with the state before. erase() returns the next entry,
    // which is why the iterator is not advanced in that branch.
    for (auto entry = after.begin(); entry != after.end();) {
        if (entry->first.rfind("previews/p_", 0) == 0) {
            png_uint_32 width = 0;
            png_uint_32 height = 0;
            // Decodes the whole image, and read_png16 records a failure for a file that was cut
            // short. The file name alone would not show that.
            read_png16(file(entry->first), width, height);
            EXPECT_EQ(width, 160u + pelro::image_io::kColourBarPanelWidth) << entry->first;
            ++whole_previews;
            entry = after.erase(entry);
        } else {
            ++entry;
        }
    }
    EXPECT_GE(whole_previews, 3u);
    // Fewer previews than frames shows that the signal did interrupt the work. Otherwise a run
    // that had finished would make the test pass without testing anything.
    EXPECT_LT(whole_previews, static_cast<size_t>(kFrames));
    EXPECT_EQ(changes(before, after), "");
}

// --info names every coefficient the range kernel reads, with its value, and the DQ parameters in
// force, and says what the library would refuse.
TEST_F(TransformTool, InfoShowsDeviceCoefficientsAndDqParameters) {
    const std::string side = scene("side");
    const ToolRun run = transform({"--info", "--side-files", side, "--target", "range-dq"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("OpenCL\n  platform 0: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the library uses: platform 0, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Calibration: " + side + "/Rcoef.bin, for target range-dq (5)"),
              std::string::npos)
        << run.out;
    // Together with the loops below this lists 44 names: 8 here, then d0 to d5, p1 to p8, f0 to
    // f11, dp1 to dp5 and ip0 to ip4.
    std::vector<std::string> names = {"a", "a1", "b", "c", "q", "o2", "o3", "o4"};
    for (int i = 0; i <= 5; ++i) {
        names.push_back("d" + std::to_string(i));
    }
    for (int i = 1; i <= 8; ++i) {
        names.push_back("p" + std::to_string(i));
    }
    for (int i = 0; i <= 11; ++i) {
        names.push_back("f" + std::to_string(i));
    }
    for (int i = 1; i <= 5; ++i) {
        names.push_back("dp" + std::to_string(i));
    }
    for (int i = 0; i <= 4; ++i) {
        names.push_back("ip" + std::to_string(i));
    }
    for (const std::string& name : names) {
        // The spaces on both sides make it a search for whole names: "p1" must not be satisfied by
        // "dp1" or "ip1", nor "a" by a letter inside a word.
        EXPECT_NE(run.out.find(" " + name + " "), std::string::npos) << name;
    }
    // The ideal rig's triangulation: p2 is the baseline in counts, p5 and p6 -1 and 1.
    EXPECT_NE(run.out.find(" p2 750 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" p5 -1 p6 1 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("DQ parameters: " + side + "/DQ_params.txt\n"), std::string::npos);
    // The last column says where the value comes from: "file" here, "default" in the next test.
    EXPECT_NE(run.out.find("  ShadowRegsDqScale             4  file"), std::string::npos)
        << run.out;
}

TEST_F(TransformTool, InfoShowsDefaultsMissingFilesAndRefusedValues) {
    fs::create_directories(file("bare"));
    ToolRun run = transform({"--info", "--side-files", file("bare")});
    // A missing calibration is part of the report and no failure of --info, which exits with 0
    // although a transform with the same folder would be refused.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("Calibration: " + file("bare") +
                           "/Zcoef.bin is missing: the library "
                           "refuses target z-dq (6) with etFileNotFound (4)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("DQ parameters: defaults (no " + file("bare") + "/DQ_params.txt)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  ShadowRegsDqKr               12  default\n"), std::string::npos);
    EXPECT_NE(run.out.find("  ShadowRegsDqScale             0  default every filtered pixel"),
              std::string::npos)
        << run.out;

    // Three lines for three outcomes: a value out of range, a key that is not known, and a value
    // that is accepted but shown differently.
    test_support::write_file(file("bare/DQ_params.txt"),
                             "ShadowRegsDqKr -3\nShadowRegsDqBypass 1\nRegsDqShift 65535\n");
    run = transform({"--info", "--side-files", file("bare"), "--target", "column"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The folder still has no Zcoef.bin. With the column target that is no longer worth a
    // complaint, as this target needs no coefficients.
    EXPECT_NE(run.out.find("target column (4) reads no coefficient file"), std::string::npos);
    EXPECT_NE(run.out.find("  ShadowRegsDqKr               12  default [the file's -3 is refused "
                           "by the library, allowed 0..32767; 12 stays]"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("key 'ShadowRegsDqBypass' is not one the library knows"),
              std::string::npos)
        << run.out;
    // 65535 is accepted and shown as -1: the same 16 bits read as a signed number, 65535 - 65536 =
    // -1.
    EXPECT_NE(run.out.find("  RegsDqShift                  -1  file"), std::string::npos);
}

// The route for frames decoded elsewhere: the stripe number and jump code of the raw route's
// decode, packed as the camera's decoder does, give the same depth with the calibration for plain
// stripes.
TEST_F(TransformTool, DecodedFramesGiveTheDepthOfRawFrames) {
    const std::string side = scene("side", "sphere");
    const std::string plain = scene("plain", "sphere", {"--plain-columns"});
    const std::string raw_frame = side + "/frame.raw";
    const Frame columns = transformed(
        {raw_frame, "--size", kSmallSize, "--side-files", side, "--target", "column"}, "c.raw");
    const Frame raw = pelro::image_io::read_raw16(raw_frame);
    // ASSERT, because the loop below indexes both frames by the size of one.
    ASSERT_EQ(columns.size(), raw.size());
    Frame decoded(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // Puts the stripe number in the low 10 bits and keeps the top 6 bits of the raw word. The
        // division drops the fraction of a stripe, and as 65535 / 64 is 1023 the number cannot run
        // into the upper bits. For example, column 12800 and raw word 3127 give 12800 / 64 = 200
        // and 3127 >> 10 = 3, so 3 * 1024 + 200 = 3272.
        decoded[i] = static_cast<uint16_t>(columns[i] / 64 | (raw[i] >> 10) << 10);
    }
    pelro::image_io::write_raw16(file("decoded.raw"), decoded.data(), decoded.size());

    const Frame from_raw = transformed(
        {raw_frame, "--size", kSmallSize, "--side-files", side, "--target", "z-dq"}, "r.raw");
    const Frame from_decoded =
        transformed({file("decoded.raw"), "--size", kSmallSize, "--side-files", plain, "--source",
                     "decoded", "--target", "z-dq"},
                    "d.raw");
    ASSERT_EQ(from_decoded.size(), from_raw.size());
    int largest_difference = 0;
    for (size_t i = 0; i < from_raw.size(); ++i) {
        // Both words are promoted to int before the subtraction, so a difference below 0 does not
        // wrap round.
        largest_difference = std::max(largest_difference, std::abs(from_raw[i] - from_decoded[i]));
    }
    // The two calibrations round their column scale differently: a count at the most, before and
    // after the weighted mean.
    EXPECT_LE(largest_difference, 2);
    // Two frames of zeros would agree perfectly, so the share of zeros is bounded as well: some
    // pixels have no value, but fewer than 4800 of the 19200.
    EXPECT_GT(std::count(from_decoded.begin(), from_decoded.end(), 0), 0);
    EXPECT_LT(std::count(from_decoded.begin(), from_decoded.end(), 0),
              static_cast<long>(kSmallPixels / 4));
}

// The side files are checked only for what the target reads, and what the library merely ignores
// is a warning: the run goes on.
TEST_F(TransformTool, SideFileWarningsDoNotStopTheRun) {
    const std::string side = scene("side");
    fs::create_directories(file("odd"));
    fs::copy_file(side + "/Zcoef.bin", file("odd/Zcoef.bin"));
    // In place of the one key no kernel reads, so that the result stays that of the scene.
    std::string dq_params = test_support::read_file(side + "/DQ_params.txt");
    const std::string unused = "ShadowRegsDqBypas 0\n";
    // Has to be an ASSERT: with the line missing, find() gives npos and replace() would throw. It
    // also reports a change in the file pelro-synth writes at the place where this test depends on
    // it.
    ASSERT_NE(dq_params.find(unused), std::string::npos);
    dq_params.replace(dq_params.find(unused), unused.size(), "Comment 1\n");
    test_support::write_file(file("odd/DQ_params.txt"), dq_params);
    ToolRun result = transform({side + "/frame.raw", "--size", kSmallSize, "--side-files",
                                file("odd"), "--out", file("z.raw"), "--quiet"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The whole error output is compared, not a part of it, so a second warning would fail the
    // test too.
    EXPECT_EQ(result.err, "pelro-transform: warning: " + file("odd/DQ_params.txt") +
                              ":6: key 'Comment' is not one the library knows: ignored\n");
    EXPECT_EQ(pelro::image_io::read_raw16(file("z.raw")),
              transformed({side + "/frame.raw", "--size", kSmallSize, "--side-files", side},
                          "z_side.raw"));

    // Without the DQ filter "DQ_params.txt" does not matter.
    fs::remove(file("odd/DQ_params.txt"));
    // The folder now holds Zcoef.bin and nothing else. The empty error output below shows that the
    // missing parameters are not even warned about for an unfiltered target.
    result = transform({side + "/frame.raw", "--size", kSmallSize, "--side-files", file("odd"),
                        "--target", "z", "--out", file("z_unfiltered.raw"), "--quiet"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// The same result as raw words, 16-bit PGM and 16-bit PNG (read back with libpng), and a preview of
// the frame with its colour bar.
TEST_F(TransformTool, PgmAndPngHoldTheRawResult) {
    const std::string side = scene("side");
    // One argument list serves the runs for the three formats, so they differ in their outputs
    // alone.
    const std::vector<std::string> run = {
        side + "/frame.raw", "--size", kSmallSize, "--side-files", side, "--target", "z"};
    const Frame raw = transformed(run, "z.raw");
    ASSERT_EQ(raw.size(), kSmallPixels);
    // Makes sure there is something to compare: more than half of the pixels carry a depth, so the
    // equalities below cannot hold between blank frames.
    EXPECT_GT(std::count_if(raw.begin(), raw.end(), [](uint16_t w) { return w > 0; }),
              static_cast<long>(kSmallPixels / 2));

    std::vector<std::string> arguments = run;
    arguments.insert(arguments.end(), {"--out", file("z.png"), "--preview", file("preview.png")});
    ToolRun result = transform(arguments);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    EXPECT_EQ(read_png16(file("z.png"), width, height), raw);
    EXPECT_EQ(width, 160u);
    EXPECT_EQ(height, 120u);
    read_png16(file("preview.png"), width, height);
    // The panel with the colour bar is added at the side of the image, so the width grows and the
    // height stays that of the frame.
    EXPECT_EQ(width, 160u + pelro::image_io::kColourBarPanelWidth);
    EXPECT_EQ(height, 120u);

    arguments = run;
    // The extension .out says nothing about the format, so the result shows that --format decides.
    arguments.insert(arguments.end(), {"--out", file("z.out"), "--format", "pgm"});
    result = transform(arguments);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_pgm16(file("z.out")), raw);
}

// Frames back to back in one file give the frames of separate runs: raw output in one file, PNG
// output one numbered file per frame.
TEST_F(TransformTool, MultiFrameFileGivesTheFramesOfSingleRuns) {
    const std::vector<std::string> kinds = {"plane", "sphere", "steps"};
    std::string frames;
    Frame expected;
    for (const std::string& kind : kinds) {
        const std::string folder = scene(kind, kind);
        // Frame files have no header, so joining their bytes is all it takes to make a multi-frame
        // file.
        frames += test_support::read_file(folder + "/frame.raw");
        const Frame single = transformed({folder + "/frame.raw", "--size", kSmallSize,
                                          "--side-files", folder, "--target", "range-dq"},
                                         kind + ".raw");
        expected.insert(expected.end(), single.begin(), single.end());
    }
    test_support::write_file(file("three.raw"), frames);
    // The joined run has a single set of side files, the plane's, while each single run used those
    // of its own scene. The comparison therefore also relies on the scenes sharing one calibration
    // and one set of DQ parameters.
    const std::vector<std::string> run = {file("three.raw"), "--size",   kSmallSize, "--side-files",
                                          file("plane"),     "--target", "range-dq"};
    EXPECT_EQ(transformed(run, "three_out.raw"), expected);

    std::vector<std::string> arguments = run;
    // The folder png does not exist yet; the tool has to make it.
    arguments.insert(arguments.end(), {"--out", file("png/three.png")});
    const ToolRun result = transform(arguments);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(result.out.find("3 frames of 160 x 120, raw (4) -> range-dq (5)"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n  time:    initialisation "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" s, 3 frames "), std::string::npos) << result.out;
    for (size_t i = 0; i < kinds.size(); ++i) {
        png_uint_32 width = 0;
        png_uint_32 height = 0;
        // The number has four digits and starts at 0: three_0000.png to three_0002.png. Writing
        // "000" in front of the index is enough for fewer than ten frames.
        const Frame frame =
            read_png16(file("png/three_000" + std::to_string(i) + ".png"), width, height);
        // Frame i starts at word i * 19200 of the joined result. The range is that of `frame`, so
        // an empty one would count as equal, but read_png16 has recorded a failure by then.
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), expected.begin() + i * kSmallPixels))
            << kinds[i];
    }
    // With several frames the given name is just the pattern for the numbered ones and is not
    // itself written.
    EXPECT_FALSE(fs::exists(file("png/three.png")));
}

// A folder of frame files, in name order, other files left alone: one result and one preview per
// file, named after it.
TEST_F(TransformTool, FolderInputGivesOneResultPerFrameFile) {
    const std::string plane = scene("plane", "plane");
    const std::string sphere = scene("sphere", "sphere");
    fs::create_directories(file("in"));
    fs::copy_file(plane + "/frame.raw", file("in/b_plane.raw"));
    fs::copy_file(sphere + "/frame.raw", file("in/a_sphere.raw"));
    test_support::write_file(file("in/notes.txt"), "not a frame");
    const ToolRun run =
        transform({file("in"), "--size", kSmallSize, "--side-files", plane, "--target", "z-dq",
                   "--out", file("out"), "--preview", file("out"), "--quiet"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    for (const auto& [name, folder] :
         {std::pair{"b_plane", plane}, std::pair{"a_sphere", sphere}}) {
        // The single runs use the plane's side files for the sphere as well, since the folder run
        // has one calibration for its whole input. This way the two can differ in nothing but how
        // the frames were passed.
        const Frame single = transformed({folder + "/frame.raw", "--size", kSmallSize,
                                          "--side-files", plane, "--target", "z-dq"},
                                         std::string(name) + "_single.raw");
        EXPECT_EQ(pelro::image_io::read_raw16(file("out/" + std::string(name) + ".raw")), single)
            << name;
        EXPECT_TRUE(fs::exists(file("out/" + std::string(name) + "_preview.png"))) << name;
    }
    // Two results and two previews. A fifth entry would mean that notes.txt was taken for a frame
    // or that a temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file("out")), fs::directory_iterator()), 4);
}

// The shell's conventions, run through a real shell: frames on a pipe in and out, "-" for both,
// ">>" appending through /dev/stdout and "-", the summary on the error output whenever the
// standard output carries frames, several inputs and a glob into one folder, and a short last
// frame on the pipe refused with its length.
TEST_F(TransformTool, ShellPipelinesAndSeveralInputs) {
    const std::string side = scene("side", "sphere");
    const std::string frame = test_support::read_file(side + "/frame.raw");
    test_support::write_file(file("rec.raw"), frame + frame + frame);
    fs::create_directories(file("in"));
    test_support::write_file(file("in/a.raw"), frame);
    test_support::write_file(file("in/b.raw"), frame + frame);
    // Goes into the shell's command line without quotes, so it relies on paths that hold no spaces
    // or characters special to the shell.
    const std::string tool =
        std::string(PELRO_TRANSFORM_EXECUTABLE) + " --size " + kSmallSize + " --side-files " + side;
    // Checks that the reference has its three frames before the pipelines are compared with it; a
    // short reference would make the later failures misleading.
    ASSERT_EQ(
        transformed({file("rec.raw"), "--size", kSmallSize, "--side-files", side}, "expected.raw")
            .size(),
        3 * kSmallPixels);
    const std::string expected = test_support::read_file(file("expected.raw"));
    // Runs in the test's folder, so the commands can use plain names such as rec.raw for files
    // that were made through file().
    auto shell = [&](const std::string& command) {
        return run_tool("/bin/sh", {"-c", command}, file(""));
    };

    // The exit status of a pipeline is that of its last command, here cmp, which returns 0 and
    // prints nothing when the bytes are the same. A failure of the tool shows up as missing bytes.
    const ToolRun piped = shell("cat rec.raw | " + tool + " - -o - | cmp - expected.raw");
    EXPECT_EQ(piped.exit_status, 0) << piped.out << piped.err;
    EXPECT_EQ(piped.out, "");
    EXPECT_NE(piped.err.find("pelro-transform: 3 frames of 160 x 120"), std::string::npos)
        << piped.err;
    EXPECT_NE(piped.err.find("result:  the standard output"), std::string::npos) << piped.err;

    const ToolRun appended = shell(tool + " rec.raw -o /dev/stdout -q >> all.raw && " + tool +
                                   " - -o - -q < rec.raw >> all.raw");
    EXPECT_EQ(appended.exit_status, 0) << appended.err;
    // Either command appends the three frames, so the file holds the expected bytes twice, 230400
    // in total. EXPECT_TRUE keeps a failure from printing that much binary data.
    EXPECT_TRUE(test_support::read_file(file("all.raw")) == expected + expected);

    const ToolRun several = shell(tool + " in/*.raw rec.raw -o out --preview previews");
    EXPECT_EQ(several.exit_status, 0) << several.err;
    // b.raw holds the same frame twice, so its result is the first two frames of the reference.
    // The input's frame size can be used as the length because results also have 2 bytes per
    // pixel.
    EXPECT_TRUE(test_support::read_file(file("out/b.raw")) == expected.substr(0, 2 * frame.size()));
    EXPECT_TRUE(test_support::read_file(file("out/rec.raw")) == expected);
    // A file with one frame gives a preview without a number, and files with more frames number
    // theirs from 0. That makes 1 + 2 + 3 = 6 previews, the count the summary has to show.
    for (const char* preview :
         {"a_preview.png", "b_preview_0000.png", "b_preview_0001.png", "rec_preview_0002.png"}) {
        EXPECT_TRUE(fs::exists(file("previews/") + preview)) << preview;
    }
    EXPECT_NE(several.out.find("result:  " + file("out/a.raw") + " ... rec.raw (3 files)"),
              std::string::npos)
        << several.out;
    EXPECT_NE(several.out.find("preview: " + file("previews/a_preview.png") +
                               " ... rec_preview_0002.png (6 files)"),
              std::string::npos)
        << several.out;

    // 40000 bytes are one frame of 38400 and 1600 bytes of the next. The length of a pipe is not
    // known beforehand, so the shortage comes to light when frame 1 is read.
    const ToolRun short_frame =
        shell("head -c 40000 rec.raw | " + tool + " - -o short.raw > /dev/null");
    EXPECT_EQ(short_frame.exit_status, 1);
    EXPECT_NE(short_frame.err.find("cannot read frame 1 of the standard input: the input ends "
                                   "1600 bytes into it, short of the 38400 bytes"),
              std::string::npos)
        << short_frame.err;
    // Frame 0 was complete, but a result that lacks the rest of its input must not appear under
    // its name.
    EXPECT_FALSE(fs::exists(file("short.raw")));
    EXPECT_EQ(shell(tool + " rec.raw -o - -q > /dev/null").exit_status, 0);
    // "-" has to mean the standard output and must not end up as a file of that name.
    EXPECT_FALSE(fs::exists(file("-")));
}

// A --size that the file's length allows but its columns do not confirm is warned about, naming
// the size that fits; the right size given explicitly stays silent.
TEST_F(TransformTool, SizeThatDoesNotFitTheContentIsWarnedAbout) {
    // No size or focal length is given, so the scene has the synthesiser's default size, 640 x
    // 480.
    const std::vector<std::string> rig = {"--scene", "steps", "--out", file("side"), "-q"};
    ASSERT_EQ(run_tool(PELRO_SYNTH_EXECUTABLE, rig, file("")).exit_status, 0);
    const std::string frame = file("side/frame.raw");
    // The wrong sizes are picked so that the length check lets them through. The file has 640 *
    // 480 * 2 = 614400 bytes, which is four whole frames of 320 x 240 or one of 1280 x 240, so the
    // content alone can show the mistake.
    const struct {
        const char* size;
        bool warned;
    } cases[] = {{"640x480", false}, {"320x240", true}, {"1280x240", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const ToolRun run = transform({frame, "--size", c.size, "--side-files", file("side"),
                                       "--target", "column", "--out", file("out.raw"), "-q"});
        // A warning is not a refusal: the run with the doubtful size still succeeds, as the user
        // may know better.
        EXPECT_EQ(run.exit_status, 0) << run.err;
        if (c.warned) {
            EXPECT_NE(
                run.err.find("pelro-transform: warning: '" + frame +
                             "' does not look like frames of " +
                             std::string(c.size).replace(std::string(c.size).find('x'), 1, " x ")),
                std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("looks right: --size 640x480\n"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

// On a terminal a multi-frame run shows the bar with the frame rate; on a pipe it stays silent.
TEST_F(TransformTool, ProgressBarOnlyOnATerminal) {
    const std::string side = scene("side");
    const std::string frame = test_support::read_file(side + "/frame.raw");
    test_support::write_file(file("three.raw"), frame + frame + frame);
    const std::vector<std::string> arguments = {file("three.raw"), "--size", kSmallSize,
                                                "--side-files",    side,     "--target",
                                                "column",          "--out",  file("out.raw")};
    // Run with a terminal as its output, since the tool decides by that whether to draw the bar.
    // The arguments are the same as in the run on a pipe below.
    const ToolRun on_terminal =
        tool_test::run_tool_on_terminal(PELRO_TRANSFORM_EXECUTABLE, arguments, side);
    EXPECT_EQ(on_terminal.exit_status, 0) << on_terminal.out;
    EXPECT_NE(on_terminal.out.find("\r[##############################] 3/3 frames"),
              std::string::npos)
        << on_terminal.out;
    // A terminal turns the newline the tool writes into "\r\n", so the text is looked for in that
    // form. It closes the bar's line, so that later output starts on a new one.
    EXPECT_NE(on_terminal.out.find(" frames/s, 0:00 elapsed, 0:00 left\r\n"), std::string::npos)
        << on_terminal.out;

    const ToolRun on_pipe = transform(arguments);
    EXPECT_EQ(on_pipe.exit_status, 0) << on_pipe.err;
    // With no bar and no warnings the error output is empty, while the summary goes to the
    // standard output as usual.
    EXPECT_EQ(on_pipe.err, "");
    EXPECT_NE(on_pipe.out.find("3 frames of 160 x 120, raw (4) -> column (4)"), std::string::npos);
}

}  // namespace

// Both tools read --opt value, --opt=value and the short forms alike, and say their version.
TEST_F(TransformTool, OptionsTakeBothSpellingsAndShortForms) {
    const std::string side = scene("side");
    const std::string frame = side + "/frame.raw";
    // The spelling with spaces is the reference for the other two, which have to give the same
    // words.
    const Frame spaced = transformed(
        {frame, "--size", kSmallSize, "--side-files", side, "--target", "z-dq"}, "spaced.raw");
    const Frame joined = transformed(
        {frame, "--size=" + kSmallSize, "--side-files=" + side, "--target=z-dq"}, "joined.raw");
    const ToolRun short_forms = transform({frame, "-s", kSmallSize, "--side-files", side, "-t",
                                           "z-dq", "-o", file("short.raw"), "-q"});
    ASSERT_EQ(short_forms.exit_status, 0) << short_forms.err;
    EXPECT_EQ(short_forms.out, "");
    EXPECT_EQ(joined, spaced);
    EXPECT_EQ(pelro::image_io::read_raw16(file("short.raw")), spaced);
    // Guards the comparisons above: three frames of zeros would be equal as well.
    EXPECT_TRUE(std::any_of(spaced.begin(), spaced.end(), [](uint16_t word) { return word > 0; }));

    // pelro-synth: --size WxH is --width and --height in one.
    const ToolRun by_size =
        run_tool(PELRO_SYNTH_EXECUTABLE,
                 {"--size=160x120", "--focal=142.5", "--scene=steps", "-o", file("by_size"), "-q"},
                 file(""));
    ASSERT_EQ(by_size.exit_status, 0) << by_size.err;
    EXPECT_EQ(by_size.out, "");
    // The other frame was rendered with separate --width and --height, so equal bytes show that
    // both ways describe the same rig.
    EXPECT_TRUE(test_support::read_file(file("by_size/frame.raw")) ==
                test_support::read_file(side + "/frame.raw"));

    for (const std::string tool : {PELRO_TRANSFORM_EXECUTABLE, PELRO_SYNTH_EXECUTABLE}) {
        const ToolRun version = run_tool(tool, {"--version"}, file(""));
        EXPECT_EQ(version.exit_status, 0);
        // The name is taken from the executable's path, so one expectation serves both tools.
        EXPECT_EQ(version.out, fs::path(tool).filename().string() + " 1.0.0\n");
    }
}

// Clouds and intrinsics need a depth target and a format the tool knows; bad values name the
// option and what it takes.
TEST_F(TransformTool, CloudAndIntrinsicsRefusalsNameTheOption) {
    const std::string side = scene("side");
    const std::string frame = side + "/frame.raw";
    // No field for the exit status: these are errors of the command line, and each case expects 2.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--target", "column", "--cloud", file("c.ply")},
         "--cloud needs a range or Z target (range, z, range-dq, z-dq), not column (4)"},
        {{"--target", "column", "--intrinsics", file("c.json")}, "--intrinsics needs a range or Z"},
        {{"--cloud", file("c.xyz")}, "--cloud: cannot tell the format of"},
        {{"--intrinsics", file("c.txt")}, "name it .json (Open3D) or .yaml (ROS camera_info)"},
        {{"--target=cube", "--cloud", file("c.ply")},
         "--target: unknown target type 'cube'; choose column, range, z, range-dq, z-dq"},
        {{"--unit=0", "--cloud", file("c.ply")}, "--unit must be above 0"},
        {{"--cloud"}, "--cloud needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {frame, "--size", kSmallSize, "--side-files", side};
        // The arguments of the case have to go last. The case with a bare --cloud needs it to be
        // the final word, or the next option would follow where its value is missing.
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.message);
        expect_one_line_error(transform(arguments), 2, c.message);
    }
    // c.ply and c.json have extensions the tool knows, so the refusals for them come from the
    // target, the unit or the missing value and still must not leave a file.
    EXPECT_FALSE(fs::exists(file("c.ply")));
    EXPECT_FALSE(fs::exists(file("c.json")));
}

// A multi-frame file gives one cloud per frame, numbered like the PNG files; the intrinsics are
// written once.
TEST_F(TransformTool, MultiFrameFileGivesOneCloudPerFrame) {
    const std::string side = scene("side", "sphere");
    const std::string frame = test_support::read_file(side + "/frame.raw");
    // The same frame twice, so the two clouds can be compared byte for byte and no second scene is
    // needed.
    test_support::write_file(file("two.raw"), frame + frame);
    const ToolRun run = transform({file("two.raw"), "--size", kSmallSize, "--side-files", side,
                                   "--target", "z", "--cloud", file("clouds/c.pcd"), "--intrinsics",
                                   file("clouds/camera.json"), "--quiet"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no distortion in the ideal calibration, so no note
    const std::string first = test_support::read_file(file("clouds/c_0000.pcd"));
    EXPECT_EQ(first, test_support::read_file(file("clouds/c_0001.pcd")));
    EXPECT_NE(first.find("\nWIDTH 160\nHEIGHT 120\n"), std::string::npos);
    // 160 * 120 = 19200 points: one for each pixel, including those without a depth, so that the
    // cloud keeps the rows and columns of the image.
    EXPECT_NE(first.find("\nPOINTS 19200\nDATA binary\n"), std::string::npos);
    // The first 12 is the length of "DATA binary\n", so the left side counts the bytes after the
    // header. The second is the size of a point, which makes 12 * 19200 = 230400 bytes with
    // nothing before or after the points.
    EXPECT_EQ(first.size() - first.find("DATA binary\n") - 12, 12 * kSmallPixels);
    EXPECT_TRUE(fs::exists(file("clouds/camera.json")));
    // Two clouds and one camera.json: the intrinsics hold for the whole run and are not numbered
    // per frame.
    EXPECT_EQ(std::distance(fs::directory_iterator(file("clouds")), fs::directory_iterator()), 3);
}

// --info says whether the library will log, and if not, why: a log file that cannot be opened
// only turns logging off, so it is shown rather than blamed on OpenCL.
TEST_F(TransformTool, InfoSaysWhetherLoggingIsOnAndWhyNot) {
    fs::create_directories(file("bare"));
    ToolRun run = transform({"--info", "--side-files", file("bare")});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("Logging (PELROTransfromInit): off: no INI file: the registry value "
                           "\"ConfigPath\""),
              std::string::npos)
        << run.out;

    // The folder in this path is left out on purpose; it is the reason the message has to give.
    const std::string log = file("no-such-folder/pelro.log");
    test_support::write_file(
        file("controls.ini"),
        "[Logger]\nLoggerEnable=on\nLoggerType=file\nLogFilePath=" + log + "\n");
    // This is the path the fixture's constructor put into PELRO_REGISTRY_STORE. The file may be
    // written this late because the tool reads it in a process of its own, started afterwards.
    test_support::write_file(
        file("registry"), "[SOFTWARE\\Orvex\\PELRO]\nConfigPath=sz:" + file("controls.ini") + "\n");
    run = transform({"--info", "--side-files", file("bare")});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("Logging (PELROTransfromInit): off: the log file '" + log +
                           "' cannot be opened: its folder does not exist\n"),
              std::string::npos)
        << run.out;
    // Asking for information must not create the folder it reports as missing.
    EXPECT_FALSE(fs::exists(file("no-such-folder")));
}

// --info names what keeps the OpenCL runtime from giving a device, rather than only reporting none:
// here a kernel cache folder that cannot be made.
TEST_F(TransformTool, InfoNamesWhatStandsInTheRuntimesWay) {
    fs::create_directories(file("bare"));
    // An ordinary file in the place of a folder: nothing can be created below it, whatever rights
    // the user has. A folder without write permission would not stop a test that runs as root.
    test_support::write_file(file("a-file"), "");
    const std::string cache = file("a-file") + "/cache";
    // The tool inherits the variable as a child process. The setting is tied to this object and so
    // is limited to this test.
    const test_support::ScopedEnv unusable("POCL_CACHE_DIR", cache.c_str());
    const ToolRun run = transform({"--info", "--side-files", file("bare")});
    // Even without a usable device --info succeeds, because explaining that state is its purpose.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("the library finds no GPU or CPU device on platform 0 and cannot "
                           "initialise (POCL_CACHE_DIR names '" +
                           cache + "', where the OpenCL runtime cannot keep its kernel cache)\n"),
              std::string::npos)
        << run.out;
}
