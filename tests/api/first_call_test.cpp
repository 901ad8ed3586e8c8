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
