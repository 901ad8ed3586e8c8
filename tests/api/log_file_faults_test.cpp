// A log file that cannot be written never stops the camera: each fault initialises successfully,
// with logging off, and frames come out as ever. One process per fault, since the logger is made
// once per process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "tests/api/host_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 37;
constexpr int kHeight = 9;

enum class Fault { MissingFolder, Folder, Link, AnotherUsersFile };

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
                fs::create_symlink(folder("target.txt"), folder("link.log"));
                m_Kept = folder("target.txt");
                return folder("link.log");
            case Fault::AnotherUsersFile:
                test_support::write_file(folder("foreign.log"), kept_text);
                m_Kept = folder("foreign.log");
#if !defined(_WIN32)
                if (::chown(m_Kept.c_str(), 65534, 65534) != 0)  // nobody
                    ADD_FAILURE() << "chown";
#endif
                return m_Kept;
        }
        return {};
    }

    const std::string kept_text = "not the library's";
    std::string m_Kept;
};

INSTANTIATE_TEST_SUITE_P(, LogFileFaults,
                         ::testing::Values(FaultCase{"MissingFolder", Fault::MissingFolder},
                                           FaultCase{"Folder", Fault::Folder},
                                           FaultCase{"Link", Fault::Link},
                                           FaultCase{"AnotherUsersFile", Fault::AnotherUsersFile}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(LogFileFaults, InitialisationSucceedsWithLoggingOff) {
#if defined(_WIN32)
    if (GetParam().fault == Fault::Link || GetParam().fault == Fault::AnotherUsersFile)
        GTEST_SKIP() << "links and file owners are refused on POSIX only";
#else
    if (GetParam().fault == Fault::AnotherUsersFile && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
#endif
    write_calibrations();
    write_dq_params("ShadowRegsDqScale 1\nShadowRegsDqDivShift 0\nShadowRegsMinWc 3\n");
    const std::string log_path = prepare(GetParam().fault);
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
