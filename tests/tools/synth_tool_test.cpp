// The pelro-synth command line: help, refusal of bad options with a one-line message and a non-zero
// exit, and the files it writes for the options given.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/common/image_io.h"
#include "tools/synth/ideal_rig.h"
#include "tools/synth/scene.h"
#include "tools/synth/side_files.h"

namespace {

using namespace pelro::synth;
using test_support::TempDir;

// Binary mode keeps the bytes as they are on every platform, which the comparisons of coefficient
// files need. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct RunResult {
    int exit_code;
    std::string out;
    std::string err;
};

// Runs the tool through the shell and waits for it. Both streams are redirected into `dir`, so
// that folder gains the files `stdout` and `stderr`, and a second run in the same folder replaces
// them. `arguments` goes into the command line as it stands, so callers put the quotes around
// paths themselves.
RunResult run_synth(const TempDir& dir, const std::string& arguments) {
    const std::string command = std::string("\"") + PELRO_SYNTH_EXECUTABLE + "\" " + arguments +
                                " >\"" + dir.file("stdout") + "\" 2>\"" + dir.file("stderr") + "\"";
    int status = std::system(command.c_str());
#if !defined(_WIN32)
    // On POSIX `std::system` returns a wait status, not the exit code, so the code has to be
    // extracted before a comparison with 1 or 2 means anything. An abnormal end becomes -1, which
    // matches no code expected here.
    status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return {status, read_file(dir.file("stdout")), read_file(dir.file("stderr"))};
}

TEST(SynthTool, HelpDescribesOptionsAndScenes) {
    TempDir dir;
    const RunResult result = run_synth(dir, "--help");
    EXPECT_EQ(result.exit_code, 0);
    // `rfind` with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(result.out.rfind("Usage: pelro-synth", 0), 0u);
    for (const char* word :
         {"--scene", "--width", "--height", "--focal", "--principal", "--baseline",
          "--column-scale", "--unit", "--out", "plane", "tilted", "sphere", "steps"}) {
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("frame.raw")));
}

TEST(SynthTool, BadOptionsGiveOneLineAndExitCodeTwo) {
    // Each message is a fragment to be found in the error line, not the whole line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--bogus", "unknown option '--bogus'"},
        {"--scene cube", "unknown scene 'cube'"},
        {"--width 0", "--width"},
        {"--height 12.5", "--height"},
        {"--focal abc", "--focal needs a number"},
        {"--column-scale inf", "--column-scale needs a number"},
        {"--principal 3", "--principal needs X,Y"},
        {"--baseline 0", "--baseline must not be 0"},
        {"--unit -1", "--unit must be above 0"},
        {"--scene", "--scene needs a value"},
    };
    for (const auto& [arguments, message] : cases) {
        TempDir dir;
        // The case's arguments come last, so that in the `--scene` case the option really ends the
        // command line and has no value to take.
        const RunResult result = run_synth(dir, "--out \"" + dir.file("out") + "\" " + arguments);
        EXPECT_EQ(result.exit_code, 2) << arguments;
        EXPECT_EQ(result.err.rfind("pelro-synth: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        // The first newline must also be the last character, which makes the output exactly one
        // line. Empty output would pass as well, since both sides are then `npos`; the prefix
        // check above rules that out.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << arguments;
    }
}

TEST(SynthTool, UnwritableOutputFolderGivesOneLineAndExitCodeOne) {
    TempDir dir;
    // The temporary stream is closed at the end of this statement, so the file exists with its
    // content before the tool starts.
    std::ofstream(dir.file("taken")) << "a file, not a folder";
    const RunResult result =
        run_synth(dir, "--width 8 --height 4 --out \"" + dir.file("taken") + "\"");
    // A failure while writing gives 1, distinct from the 2 for refused options.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("taken"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

// A truth clipped at 65535 would hide every error beyond it: such a scene is refused, with the
// largest distance the word holds, before any file is written.
TEST(SynthTool, SceneBeyondTheWordIsRefused) {
    // The limit is 65535 times the unit: 6553.5 mm at 0.1, and 655.35 mm at 0.01, which the
    // message shows rounded as 655.4. The second fragment starts after the scene's reach, so that
    // number is not checked.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--scene plane --distance 10000",
         "the plane scene reaches 12212.8 mm, beyond the 16-bit word at --unit 0.1 mm, which "
         "holds at most 6553.5 mm: give a larger --unit or a smaller --distance"},
        {"--scene sphere --unit 0.01",
         "beyond the 16-bit word at --unit 0.01 mm, which holds at most 655.4 mm: give a larger "
         "--unit"},
    };
    for (const auto& [arguments, message] : cases) {
        TempDir dir;
        const RunResult result = run_synth(dir, "--out \"" + dir.file("out") + "\" " + arguments);
        EXPECT_EQ(result.exit_code, 2) << arguments;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << arguments;
    }
    // The counterpart that must pass: half the refused distance halves the plane's reach to about
    // 6106 mm, below 6553.5 mm.
    TempDir dir;
    EXPECT_EQ(
        run_synth(dir, "--out \"" + dir.file("out") + "\" --scene plane --distance 5000").exit_code,
        0);
}

// Every option reaches the rig: the files equal what the library computes for the same rig.
TEST(SynthTool, WritesTheSideFilesFramesAndTruthOfTheRig) {
    TempDir dir;
    // Neither `new` nor `folder` exists yet, so the tool has to make both levels.
    const std::string out = dir.file("new/folder");
    const RunResult result =
        run_synth(dir,
                  "--scene steps --width 40 --height 30 --focal 36 --principal 19.5,15.25 "
                  "--baseline -50 --column-scale 30 --projector-centre 250 --unit 0.5 "
                  "--plain-columns --out \"" +
                      out + "\"");
    ASSERT_EQ(result.exit_code, 0) << result.err;

    // Repeats the values of the command line above one by one; a change to either has to be made
    // in both.
    IdealRig rig = default_rig(40, 30);
    rig.focal = 36;
    rig.principal_x = 19.5;
    rig.principal_y = 15.25;
    rig.baseline_mm = -50;
    rig.column_scale = 30;
    rig.projector_centre = 250;
    rig.unit_mm = 0.5;
    rig.column_word = ColumnWord::Plain;

    write_coefficient_file(dir.file("expected.bin"), ideal_coefficients(rig));
    const std::string coefficients = read_file(dir.file("expected.bin"));
    // The fixed size also ensures that the comparisons below are not between two empty reads.
    EXPECT_EQ(coefficients.size(), 240u);
    EXPECT_EQ(read_file(out + "/Rcoef.bin"), coefficients);
    EXPECT_EQ(read_file(out + "/Zcoef.bin"), coefficients);
    EXPECT_EQ(read_file(out + "/DQ_params.txt"), ideal_dq_params_text());

    const RenderedScene expected = render_scene(SceneKind::Steps, rig);
    EXPECT_EQ(pelro::image_io::read_raw16(out + "/frame.raw"), expected.raw);
    EXPECT_EQ(pelro::image_io::read_raw16(out + "/truth_z.raw"), expected.truth_z);
    EXPECT_EQ(pelro::image_io::read_raw16(out + "/truth_range.raw"), expected.truth_range);
    EXPECT_TRUE(std::filesystem::exists(out + "/truth_z.png"));

    const std::string scene = read_file(out + "/scene.txt");
    // The newline closes each value, so `width 40` cannot match a longer number such as 400.
    for (const char* line :
         {"scene steps\n", "width 40\n", "height 30\n", "unit_mm 0.5\n", "column_word plain\n"}) {
        EXPECT_NE(scene.find(line), std::string::npos) << line;
    }
}

TEST(SynthTool, DefaultsAreTheDocumentedRig) {
    TempDir dir;
    // The output folder is the existing temporary folder itself, so the results lie beside the
    // captured streams.
    ASSERT_EQ(run_synth(dir, "--out \"" + dir.path().string() + "\"").exit_code, 0);
    write_coefficient_file(dir.file("expected.bin"), ideal_coefficients(default_rig(640, 480)));
    EXPECT_EQ(read_file(dir.file("Rcoef.bin")), read_file(dir.file("expected.bin")));
    // One 16-bit word per pixel, 614400 bytes in all.
    EXPECT_EQ(std::filesystem::file_size(dir.file("frame.raw")), 640u * 480u * 2u);
    EXPECT_NE(read_file(dir.file("scene.txt")).find("scene sphere\n"), std::string::npos);
}

}  // namespace
