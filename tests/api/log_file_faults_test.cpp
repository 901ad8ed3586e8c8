// A log file that cannot be written never stops the camera: each fault initialises successfully,
// with logging off, and frames come out as ever. One process per fault, since the logger is made
// once per process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/api/host_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 37;
constexpr int kHeight = 9;

enum class Fault { MissingFolder, Folder, Link, HardLink, EveryoneMayWrite, AnotherUsersFile };

struct FaultCase {
    const char* name;
    Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class LogFileFaults : public host_test::Host, public ::testing::WithParamInterface<FaultCase> {
  protected:
    // The path that LogFilePath names for the fault, made ready in the host's folder. A file that
    // must still hold `kept_text` afterwards is remembered in m_Kept.
    std::string prepare(Fault fault) {
        switch (fault) {
            case Fault::MissingFolder:
                return folder("no-such-folder/pelro.log");
            case Fault::Folder:
                fs::create_directory(folder("a-folder"));
                return folder("a-folder");
            case Fault::Link:
                test_support::write_file(folder("target.txt"), kept_text);
                m_Given = test_support::make_symlink(folder("target.txt"), folder("link.log"));
                m_Kept = folder("target.txt");
                return folder("link.log");
            case Fault::HardLink:
                test_support::write_file(folder("target.txt"), kept_text);
                fs::create_hard_link(folder("target.txt"), folder("second-name.log"));
                m_Kept = folder("target.txt");
                return folder("second-name.log");
            case Fault::EveryoneMayWrite:
                test_support::write_file(folder("open.log"), kept_text);
                if (!test_support::let_everyone_write(folder("open.log")))
                    ADD_FAILURE() << "cannot let everyone write the file";
                m_Kept = folder("open.log");
                return m_Kept;
            case Fault::AnotherUsersFile:
                test_support::write_file(folder("foreign.log"), kept_text);
                m_Kept = folder("foreign.log");
                m_Given = test_support::give_to_another_user(m_Kept);
                return m_Kept;
        }
        return {};
    }

    const std::string kept_text = "not the library's";
    std::string m_Kept;
    bool m_Given = false;  // the link was made, the file given away
};

INSTANTIATE_TEST_SUITE_P(, LogFileFaults,
                         ::testing::Values(FaultCase{"MissingFolder", Fault::MissingFolder},
                                           FaultCase{"Folder", Fault::Folder},
                                           FaultCase{"Link", Fault::Link},
                                           FaultCase{"HardLink", Fault::HardLink},
                                           FaultCase{"EveryoneMayWrite", Fault::EveryoneMayWrite},
                                           FaultCase{"AnotherUsersFile", Fault::AnotherUsersFile}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(LogFileFaults, InitialisationSucceedsWithLoggingOff) {
    write_calibrations();
    write_dq_params("ShadowRegsDqScale 1\nShadowRegsDqDivShift 0\nShadowRegsMinWc 3\n");
    const std::string log_path = prepare(GetParam().fault);
    if (GetParam().fault == Fault::Link && !m_Given)
        GTEST_SKIP() << "this Windows cannot make symbolic links (wine implements no reparse "
                        "points)";
    if (GetParam().fault == Fault::AnotherUsersFile && !m_Given) {
#if defined(_WIN32)
        GTEST_SKIP() << "this Windows keeps no other owner for a file (wine reports the caller as "
                        "every file's owner; Windows needs the restore privilege for it)";
#else
        GTEST_SKIP() << "giving a file to another user needs root";
#endif
    }
    // The host's configuration, now naming the faulty log file.
    test_support::write_file(folder("PELROControls.ini"),
                             "[Logger]\nLoggerEnable=on\nLoggerType=file\nLogFilePath=" + log_path +
                                 "\nLogPriority=7\n");

    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 6), etSuccess);
    const auto input = host_test::random_raw_frame(kWidth, kHeight, 3);
    std::vector<uint16_t> output(input.size());
    ASSERT_EQ(PELROTransfrom(4, 6, kWidth, kHeight, input.data(), output.data()), etSuccess);
    EXPECT_EQ(output, host_test::model_output(4, 6, kWidth, kHeight, input));
    if (!m_Kept.empty()) {
        EXPECT_EQ(test_support::read_file(m_Kept), kept_text);
    }
    EXPECT_FALSE(fs::exists(m_LogPath));  // the fixture's own log file was never named
}
