// The logging set-up: which logger a configuration file yields, where its lines go, and what
// reaches the caller when the logger cannot be built.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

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
    // 511 characters, the most the set-up's buffer holds, made of "./" before the file name.
    test_support::ScopedWorkingDirectory inside(folder.path());
    std::string path;
    for (int i = 0; i < 251; ++i)
        path += "./";
    path += "pelro.log";
    ASSERT_EQ(path.size(), 511u);
    const std::string ini = WriteEnabled("LoggerType=file\nLogPriority=6\nLogFilePath=" + path);
    CreateLogWrapper(ini.c_str())->Log(6, LOG_CAT_MARKER, "511");
    EXPECT_EQ(read_file(log_path), NativeLineEnds("511\n"));
}

// The only test that writes the default log file; it removes it again.
TEST_F(CreateLogWrapperTest, UnusableLogFilePathFallsBackToTheDefault) {
    // On POSIX the default lies in the user's state folder: this test's own.
    test_support::ScopedEnv state_home("XDG_STATE_HOME", folder.file("state").c_str());
    const fs::path default_log(DefaultLogPath());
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
        EXPECT_EQ(read_file(default_log.string()),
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

// A log file that cannot be written turns logging off and nothing else: the null logger is
// published, the file at the name is left as it was, and the description says why.
TEST_F(CreateLogWrapperTest, LogFileThatCannotBeOpenedGivesTheNullLogger) {
    struct Fault {
        const char* what;
        std::string path;
        const char* reason;
    };
    std::vector<Fault> faults = {
        {"missing folder", folder.file("no-such-folder/pelro.log"), "its folder does not exist"},
        {"a folder", folder.path().string(), "it is a folder"},
    };
    // Files planted at the log's name: a link to one of the user's files, a second name (hard
    // link) of one, a file that everyone may write, and on POSIX another user's file.
    write_file(folder.file("target.txt"), "not a log");
    if (test_support::make_symlink(folder.file("target.txt"), folder.file("link.log"))) {
#if defined(_WIN32)
        faults.push_back({"a link", folder.file("link.log"), "it is a link (a reparse point)"});
#else
        faults.push_back({"a link", folder.file("link.log"), "it is a symbolic link"});
#endif
    }
    fs::create_hard_link(folder.file("target.txt"), folder.file("second-name.log"));
    faults.push_back(
        {"a hard link", folder.file("second-name.log"), "it has more than one name (a hard link)"});
    write_file(folder.file("open.log"), "lines anyone may change");
    ASSERT_TRUE(test_support::let_everyone_write(folder.file("open.log")));
    faults.push_back({"a file that everyone may write", folder.file("open.log"),
                      "it belongs to another user, or others may write to it"});
#if !defined(_WIN32)
    write_file(folder.file("foreign.log"), "another user's lines");
    ASSERT_EQ(::chown(folder.file("foreign.log").c_str(), 65534, 65534), 0);  // nobody
    faults.push_back({"another user's file", folder.file("foreign.log"),
                      "it belongs to another user, or others may write to it"});
#endif
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        const std::string ini =
            WriteEnabled("LoggerType=file\nLogPriority=6\nLogFilePath=" + fault.path);
        const std::string described = DescribeLogging(ini.c_str());
        EXPECT_EQ(
            described.rfind(
                "off: the log file '" + fault.path + "' cannot be opened: " + fault.reason, 0),
            0u)
            << described;
        CLogWrapper* wrapper = CreateLogWrapper(ini.c_str());
        ASSERT_NE(wrapper, nullptr);
        EXPECT_EQ(wrapper, g_pLogWrapper);
        EXPECT_EQ(wrapper->m_LoggerType, LOGGER_TYPE_DUMMY);
        EXPECT_EQ(wrapper->Log(3, LOG_CAT_MARKER, "PELROTransfromInit fail \n"), 1);
        ReleaseLogWrapper();
    }
    EXPECT_EQ(read_file(folder.file("target.txt")), "not a log");
    EXPECT_EQ(read_file(folder.file("open.log")), "lines anyone may change");
#if !defined(_WIN32)
    EXPECT_EQ(read_file(folder.file("foreign.log")), "another user's lines");
#endif
    // A usable file afterwards gives the file logger as ever.
    const std::string fixed = WriteEnabled("LoggerType=file\nLogFilePath=" + log_path);
    EXPECT_EQ(DescribeLogging(fixed.c_str()),
              "file logger, writing '" + log_path + "', priority 0\n");
    EXPECT_EQ(CreateLogWrapper(fixed.c_str())->m_LoggerType, LOGGER_TYPE_FILE);
}

#if !defined(_WIN32)
// The logger's priority is read again through the registry; a store that another user owns is
// ignored there, and once the logger exists that is its first line, at level 3.
TEST_F(CreateLogWrapperTest, IgnoredConfigurationFilesAreLoggedAtLevelThree) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    registry.set_string(kConfigKey, "ConfigPath", folder.file("unused.ini"));
    ASSERT_EQ(::chown(registry.store_file().c_str(), 65534, 65534), 0);
    for (const char* priority : {"3", "2"}) {
        SCOPED_TRACE(priority);
        const std::string ini =
            WriteEnabled("LoggerType=file\nLogFilePath=" + log_path + "\nLogPriority=" + priority);
        CreateLogWrapper(ini.c_str());
        const std::string line = "ignored configuration file '" + registry.store_file() +
                                 "': it belongs to user 65534, not to this user (0)\n";
        EXPECT_EQ(read_file(log_path), std::string(priority) == "3" ? line + "\n" : "");
        ReleaseLogWrapper();
    }
}
#endif

#if !defined(_WIN32)
// Root owns everything it creates, so the owner rules are also tried as a second user: the probe
// runs the set-up as nobody, in a folder of nobody's, on files that nobody or root made.
TEST_F(CreateLogWrapperTest, AsAnotherUserOnlyOwnFilesAreUsed) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "running as a second user needs root and setpriv";
    constexpr uid_t kNobody = 65534;
    const fs::path home = folder.path() / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string probe =
        (fs::read_symlink("/proc/self/exe").parent_path() / "logging_probe").string();
    const auto file_of = [](const fs::path& path, uid_t owner, mode_t mode,
                            const std::string& text) {
        write_file(path.string(), text);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path.string();
    };
    const auto run_as_nobody = [&](const std::string& ini) {
        const std::string command = "env -i HOME=" + home.string() +
                                    " /usr/bin/setpriv --reuid=nobody --regid=nogroup "
                                    "--clear-groups " +
                                    probe + " " + ini + " 2>&1";
        std::string output;
        if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
                output += buffer;
            ::pclose(pipe);
        }
        return output;
    };
    const auto enabling = [](const fs::path& log) {
        return "[Logger]\nLoggerEnable=on\nLoggerType=file\nLogPriority=3\nLogFilePath=" +
               log.string() + "\n";
    };

    // Its own INI file: the log is made, nobody's and private.
    const fs::path own_log = home / "own.log";
    const std::string own_ini = file_of(home / "own.ini", kNobody, 0644, enabling(own_log));
    EXPECT_EQ(run_as_nobody(own_ini),
              "file logger, writing '" + own_log.string() + "', priority 3\nkind 0\n");
    EXPECT_EQ(read_file(own_log.string()), "probe \n\n");
    struct stat status {};
    ASSERT_EQ(::stat(own_log.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody);
    EXPECT_EQ(status.st_mode & 077, 0u);

    // Root's INI file is trusted, as ssh trusts root's files.
    const std::string root_ini = file_of(home / "root.ini", 0, 0644, enabling(own_log));
    EXPECT_EQ(run_as_nobody(root_ini).substr(0, 12), "file logger,");

    // An INI file of its own that others may write is ignored.
    const std::string open_ini = file_of(home / "open.ini", kNobody, 0666, enabling(own_log));
    EXPECT_EQ(run_as_nobody(open_ini),
              "off: the INI file '" + open_ini + "' cannot be read\nignored configuration file '" +
                  open_ini + "': other users may write to it (mode 0666)\nkind 2\n");

    // A log file that root planted, writable by all, and a read-only log of its own: logging off,
    // both left as they were.
    const std::string planted = file_of(home / "planted.log", 0, 0666, "root's lines");
    const std::string read_only = file_of(home / "read-only.log", kNobody, 0444, "kept");
    const struct {
        std::string log;
        const char* reason;
        const char* kept;
    } refused[] = {
        {planted, "it belongs to another user, or others may write to it", "root's lines"},
        {read_only, "this user may not write it", "kept"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.log);
        const std::string ini = file_of(home / "refused.ini", kNobody, 0600, enabling(r.log));
        EXPECT_EQ(run_as_nobody(ini),
                  "off: the log file '" + r.log + "' cannot be opened: " + r.reason + "\nkind 2\n");
        EXPECT_EQ(read_file(r.log), r.kept);
    }
}
#endif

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
