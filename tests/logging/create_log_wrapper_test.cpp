// The logging set-up: which logger a configuration file yields, where its lines go, and what
// reaches the caller when the logger cannot be built.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "logging/logging.h"
#include "tests/logging/native_line_ends.h"
#include "tests/support/test_support.h"

using test_support::read_file;
using test_support::TempDir;
using test_support::TempRegistry;
using test_support::write_file;

namespace fs = std::filesystem;

namespace {

constexpr char kConfigKey[] = "SOFTWARE\\Orvex\\PELRO";

class CreateLogWrapperTest : public ::testing::Test {
  protected:
    void TearDown() override { ReleaseLogWrapper(); }

    // The library never destroys its logger; the tests do, so that the log file is closed before
    // its folder goes away.
    static void ReleaseLogWrapper() {
        if (g_pLogWrapper == nullptr)
            return;
        delete g_pLogWrapper->m_pLogger;
        delete g_pLogWrapper;
        g_pLogWrapper = nullptr;
    }

    std::string WriteIni(const std::string& contents, const std::string& name = "controls.ini") {
        const std::string path = folder.file(name);
        write_file(path, contents);
        return path;
    }

    // A configuration that enables logging with the given further lines in the section "Logger".
    std::string WriteEnabled(const std::string& lines, const std::string& name = "controls.ini") {
        return WriteIni("[Logger]\nLoggerEnable=on\n" + lines + "\n", name);
    }

    TempDir folder;
    TempRegistry registry;
    const std::string log_path = folder.file("pelro.log");
};

}  // namespace

TEST_F(CreateLogWrapperTest, OnOrTrueInAnyCaseEnablesLogging) {
    const std::pair<const char*, bool> values[] = {
        {"LoggerEnable=ON", true},
        {"LoggerEnable=On", true},
        {"LoggerEnable=True", true},
        {"LoggerEnable=tRUE", true},
        {"LoggerEnable=1", false},
        {"LoggerEnable=yes", false},
        {"LoggerEnable= on", false},
        {"LoggerEnable=on ;", false},
        {"LoggerEnable=off", false},
        {"LoggerEnable=", false},
        {"LoggerType=file", false},
        // The reader trims every line, so a space at the end of the line never reaches the value.
        {"LoggerEnable=on ", true},
    };
    for (const auto& [line, enabled] : values) {
        SCOPED_TRACE(line);
        std::error_code ignored;
        fs::remove(log_path, ignored);
        const std::string ini = WriteIni(std::string("[Logger]\n") + line +
                                         "\nLoggerType=file\nLogFilePath=" + log_path + "\n");
        CLogWrapper* wrapper = CreateLogWrapper(ini.c_str());
        ASSERT_NE(wrapper, nullptr);
        EXPECT_EQ(wrapper, g_pLogWrapper);
        EXPECT_EQ(wrapper->m_LoggerType, enabled ? LOGGER_TYPE_FILE : LOGGER_TYPE_DUMMY);
        EXPECT_EQ(fs::exists(log_path), enabled);
        ReleaseLogWrapper();
    }
}

TEST_F(CreateLogWrapperTest, LoggerTypeNamesARowInAnyCase) {
    const std::pair<const char*, int> types[] = {
        {"LoggerType=file", LOGGER_TYPE_FILE},
        {"LoggerType=File", LOGGER_TYPE_FILE},
        {"LoggerType=FILE", LOGGER_TYPE_FILE},
        {"LoggerType=fiLe", LOGGER_TYPE_FILE},
        {"LoggerType=files", LOGGER_TYPE_DUMMY},
        {"LoggerType= file", LOGGER_TYPE_DUMMY},
        {"LoggerType=dummy", LOGGER_TYPE_DUMMY},
        {"LoggerType=", LOGGER_TYPE_DUMMY},
        {"", LOGGER_TYPE_DUMMY},
    };
    for (const auto& [line, kind] : types) {
        SCOPED_TRACE(line);
        const std::string ini = WriteEnabled(std::string(line) + "\nLogFilePath=" + log_path);
        EXPECT_EQ(CreateLogWrapper(ini.c_str())->m_LoggerType, kind);
        ReleaseLogWrapper();
    }
}

// The tracing logger's own behaviour is tested with the tracing subsystem.
TEST_F(CreateLogWrapperTest, QelTypeInAnyCaseGivesTheTracingLogger) {
    for (const char* type : {"qel", "Qel", "QEL"}) {
        const std::string ini = WriteEnabled(std::string("LoggerType=") + type);
        EXPECT_EQ(CreateLogWrapper(ini.c_str())->m_LoggerType, LOGGER_TYPE_QEL);
        ReleaseLogWrapper();
    }
}

TEST_F(CreateLogWrapperTest, LongestLogFilePathIsUsedAsItStands) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows refuses relative paths of this length";
#else
    // 511 characters, the most the set-up's buffer holds, made of "./" before the file name.
    test_support::ScopedWorkingDirectory inside(folder.path());
    std::string path;
    for (int i = 0; i < 251; ++i)
        path += "./";
    path += "pelro.log";
    ASSERT_EQ(path.size(), 511u);
    const std::string ini = WriteEnabled("LoggerType=file\nLogPriority=6\nLogFilePath=" + path);
    CreateLogWrapper(ini.c_str())->Log(6, LOG_CAT_MARKER, "511");
    EXPECT_EQ(read_file(log_path), "511\n");
#endif
}

// The only test that writes the default log file; it removes it again.
TEST_F(CreateLogWrapperTest, UnusableLogFilePathFallsBackToTheDefault) {
    const fs::path default_log(kDefaultLogPath);
    std::error_code ignored;
    const bool made_folder = fs::create_directories(default_log.parent_path(), ignored);
    const std::string lines[] = {
        "",              // no key
        "LogFilePath=",  // empty
        // 512 characters that would name this test's own log file if they were used.
        "LogFilePath=" + std::string(512 - log_path.size(), '/') + log_path,
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const std::string ini = WriteEnabled("LoggerType=file\nLogPriority=6\n" + line);
        CLogWrapper* wrapper = CreateLogWrapper(ini.c_str());
        ASSERT_EQ(wrapper->m_LoggerType, LOGGER_TYPE_FILE);
        wrapper->Log(6, LOG_CAT_MARKER, "PELROTransfromInit %d \n", static_cast<int>(line.size()));
        EXPECT_EQ(read_file(kDefaultLogPath),
                  NativeLineEnds("PELROTransfromInit " + std::to_string(line.size()) + " \n\n"));
        ReleaseLogWrapper();
    }
    EXPECT_FALSE(fs::exists(log_path));
    fs::remove(default_log, ignored);
    if (made_folder)
        fs::remove(default_log.parent_path(), ignored);
}

TEST_F(CreateLogWrapperTest, MissingOrUnreadableConfigurationGivesTheNullLogger) {
    const std::string garbage = folder.file("garbage.ini");
    test_support::write_binary(garbage, "\x00\xFF\x01[Logger\x00]\nLoggerEnable\x00=on", 30);
    const std::string missing = folder.file("missing.ini");
    const std::string directory = folder.path().string();
    const char* paths[] = {missing.c_str(), directory.c_str(), garbage.c_str(),
                           nullptr /* no registry value */};
    for (const char* path : paths) {
        SCOPED_TRACE(path != nullptr ? path : "registry");
        CLogWrapper* wrapper = CreateLogWrapper(path);
        ASSERT_EQ(wrapper, g_pLogWrapper);
        EXPECT_EQ(wrapper->m_LoggerType, LOGGER_TYPE_DUMMY);
        EXPECT_EQ(wrapper->Log(3, LOG_CAT_MARKER, "init_opencl failed %d\n", 1), 1);
        ReleaseLogWrapper();
    }
}

TEST_F(CreateLogWrapperTest, LoggerFailureReachesTheCallerAndPublishesNothing) {
    const std::string broken =
        WriteEnabled("LoggerType=file\nLogFilePath=" + folder.file("no-such-folder/pelro.log"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            CreateLogWrapper(broken.c_str());
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "FileLogger: m_OutputFile open failed.\n");
        }
        EXPECT_EQ(g_pLogWrapper, nullptr);
    }
    // The next run starts afresh.
    const std::string fixed = WriteEnabled("LoggerType=file\nLogFilePath=" + log_path);
    EXPECT_EQ(CreateLogWrapper(fixed.c_str())->m_LoggerType, LOGGER_TYPE_FILE);
}

TEST_F(CreateLogWrapperTest, EnablingFileWithPrioritySixLogsTheLibrarysLines) {
    const std::string settings = "LoggerType=file\nLogPriority=6\nLogFilePath=" + log_path;
    for (const bool through_registry : {false, true}) {
        SCOPED_TRACE(through_registry ? "through the registry" : "explicit path");
        const std::string ini = WriteEnabled(settings);
        if (through_registry)
            registry.set_string(kConfigKey, "ConfigPath", ini);
        CreateLogWrapper(through_registry ? nullptr : ini.c_str());
        ASSERT_NE(g_pLogWrapper, nullptr);
        EXPECT_EQ(g_pLogWrapper->Log(6, LOG_CAT_MARKER, "PELROTransfromInit width = %d \n", 640),
                  1);
        EXPECT_EQ(g_pLogWrapper->Log(3, LOG_CAT_MARKER, "init_opencl no device \n"), 1);
        EXPECT_EQ(g_pLogWrapper->Log(7, LOG_CAT_MARKER, "too detailed \n"), 0);
        EXPECT_EQ(read_file(log_path),
                  NativeLineEnds("PELROTransfromInit width = 640 \n\ninit_opencl no device \n\n"));
        ReleaseLogWrapper();
    }
}

TEST_F(CreateLogWrapperTest, WithoutLogPriorityTheLogStaysEmpty) {
    const std::string ini = WriteEnabled("LoggerType=file\nLogFilePath=" + log_path);
    CreateLogWrapper(ini.c_str());
    g_pLogWrapper->Log(3, LOG_CAT_MARKER, "init_opencl no device \n");
    g_pLogWrapper->Log(6, LOG_CAT_MARKER, "PELROTransfromInit ok \n");
    EXPECT_TRUE(fs::exists(log_path));
    EXPECT_EQ(read_file(log_path), "");
}

TEST_F(CreateLogWrapperTest, PriorityComesFromTheRegistryFileWhenThatLoads) {
    const std::string explicit_ini =
        WriteEnabled("LoggerType=file\nLogPriority=3\nLogFilePath=" + log_path);
    struct Case {
        const char* what;
        std::string registry_file;  // what "ConfigPath" names
        const char* expected;
    } cases[] = {
        {"registry file with priority 6", WriteIni("[Logger]\nLogPriority=6\n", "six.ini"),
         "error\ninfo\n"},
        {"registry file without priority", WriteIni("[Other]\nLogPriority=6\n", "bare.ini"), ""},
        {"registry file missing: the explicit file's 3", folder.file("missing.ini"), "error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry.set_string(kConfigKey, "ConfigPath", c.registry_file);
        CreateLogWrapper(explicit_ini.c_str());
        g_pLogWrapper->Log(3, LOG_CAT_MARKER, "error");
        g_pLogWrapper->Log(6, LOG_CAT_MARKER, "info");
        EXPECT_EQ(read_file(log_path), NativeLineEnds(c.expected));
        ReleaseLogWrapper();
    }
}
