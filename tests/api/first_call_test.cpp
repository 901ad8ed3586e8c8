// A host whose very first call is a transform: the library finds its logging configuration at the
// default INI path and initialises with the call's own target type and size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/api/host_fixture.h"

namespace fs = std::filesystem;

namespace {

class FirstCall : public host_test::Host {};

}  // namespace

TEST_F(FirstCall, TransformInitialisesWithItsOwnTypeAndSizeAndProcessesTheFrame) {
    write_calibrations();
    write_dq_params("ShadowRegsDqScale 1\nShadowRegsDqDivShift 0\nShadowRegsMinWc 3\n");
    // No "ConfigPath" in the registry: the default file alone configures the logger.
    host_test::DefaultConfigFile config(
        "[Logger]\nLoggerEnable=true\nLoggerType=FILE\nLogFilePath=" + m_LogPath +
        "\nLogPriority=6\n");
    constexpr int width = 21, height = 4;
    const auto input = host_test::random_raw_frame(width, height, 11);
    std::vector<uint16_t> output(input.size());

    ASSERT_EQ(PELROTransfrom(4, 6, width, height, input.data(), output.data()), etSuccess);
    const auto lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "test \n");
    EXPECT_EQ(lines[1], "init_opencl enter \n");
    EXPECT_EQ(lines.back().rfind("  DQ time = ", 0), 0u) << lines.back();
    EXPECT_EQ(output, host_test::model_output(4, 6, width, height, input));
}

#if defined(_WIN32)
// The camera software's fixed places lie in folders below C:\ that every signed-in user may change.
// A configuration file planted in the old default INI folder naming a file of this user's, and a
// second name of another of the user's files planted at the old default log's name, change no file:
// neither place is read or written by default any more, and the planted log name is refused even
// when a configuration names it.
TEST_F(FirstCall, FilesPlantedAtTheCameraSoftwaresFixedPlacesChangeNothing) {
    write_calibrations();
    write_dq_params("ShadowRegsDqScale 1\nShadowRegsDqDivShift 0\nShadowRegsMinWc 3\n");
    const std::string victim = folder("victim.txt");
    const std::string victim_text = "23 bytes of user data.\n";
    test_support::write_file(victim, victim_text);
    const std::string linked = folder("linked.txt");
    const std::string linked_text = "the other file's lines";
    test_support::write_file(linked, linked_text);

    const fs::path old_ini = "C:\\TEMP\\DSLogger\\PELROControls.ini";
    const fs::path old_log = "C:\\Temp\\PELRO_DS_DEF.log";
    fs::create_directories(old_ini.parent_path());
    test_support::write_file(
        old_ini.string(),
        "[Logger]\nLoggerEnable=on\nLoggerType=file\nLogFilePath=" + victim + "\nLogPriority=7\n");
    std::error_code ignored;
    fs::remove(old_log, ignored);
    fs::create_hard_link(linked, old_log);
    // The user's own default configuration turns the file logger on at the old log's name.
    host_test::DefaultConfigFile config("[Logger]\nLoggerEnable=on\nLoggerType=file\nLogFilePath=" +
                                        old_log.string() + "\nLogPriority=7\n");
    constexpr int width = 21, height = 4;
    const auto input = host_test::random_raw_frame(width, height, 5);
    std::vector<uint16_t> output(input.size());
    ASSERT_EQ(PELROTransfrom(4, 6, width, height, input.data(), output.data()), etSuccess);
    EXPECT_EQ(output, host_test::model_output(4, 6, width, height, input));

    EXPECT_EQ(test_support::read_file(victim), victim_text);
    EXPECT_EQ(test_support::read_file(linked), linked_text);
    EXPECT_EQ(test_support::read_file(old_log.string()), linked_text);
    fs::remove(old_log, ignored);
    fs::remove(old_ini, ignored);
}
#endif
