// A host whose very first call is a transform: the library finds its logging configuration at the
// default INI path and initialises with the call's own target type and size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/default_paths.h"
#include "tests/api/host_fixture.h"

namespace fs = std::filesystem;

namespace {

// Writes the INI file at the library's default path for the lifetime of the object, and removes
// it (and the folder, if it made it) afterwards.
class DefaultConfigFile {
  public:
    explicit DefaultConfigFile(const std::string& contents) {
        const fs::path folder = m_Path.parent_path();
        m_MadeFolder = fs::create_directories(folder);
        test_support::write_file(m_Path.string(), contents);
    }
    ~DefaultConfigFile() {
        std::error_code ignored;
        fs::remove(m_Path, ignored);
        if (m_MadeFolder)
            fs::remove(m_Path.parent_path(), ignored);
    }

  private:
    fs::path m_Path{DefaultConfigPath()};
    bool m_MadeFolder = false;
};

class FirstCall : public host_test::Host {};

}  // namespace

TEST_F(FirstCall, TransformInitialisesWithItsOwnTypeAndSizeAndProcessesTheFrame) {
    write_calibrations();
    write_dq_params("ShadowRegsDqScale 1\nShadowRegsDqDivShift 0\nShadowRegsMinWc 3\n");
    // No "ConfigPath" in the registry: the default file alone configures the logger.
    DefaultConfigFile config("[Logger]\nLoggerEnable=true\nLoggerType=FILE\nLogFilePath=" +
                             m_LogPath + "\nLogPriority=6\n");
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
