// The configuration object: loading by path or through the registry, and the three queries.
#include "config/user_control_windows.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "config/config.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

using test_support::TempDir;
using test_support::TempRegistry;
using test_support::write_file;

namespace {

constexpr char kConfigKey[] = "SOFTWARE\\Orvex\\PELRO";

// Each test has its own files and its own (empty) registry, so the user's settings never leak in.
class UserControl : public ::testing::Test {
  protected:
    std::string WriteIni(const std::string& name, const std::string& contents) {
        const std::string path = folder.file(name);
        write_file(path, contents);
        return path;
    }

    // Runs GetBool or GetInt on the keys of section "S": UC_OK and the expected number for each of
    // `values`; UC_ERR_NOT_FOUND for "Empty" and "Missing", leaving `out_when_not_found` in out.
    void ExpectValues(uint32_t (CUserControlWindows::*query)(const char*, const char*, int32_t*),
                      const std::vector<std::pair<const char*, int32_t>>& values,
                      int32_t out_when_not_found) {
        for (const auto& [key, expected] : values) {
            SCOPED_TRACE(key);
            int32_t out = 77;
            EXPECT_EQ((control.*query)("S", key, &out), UC_OK);
            EXPECT_EQ(out, expected);
        }
        for (const char* key : {"Empty", "Missing"}) {
            SCOPED_TRACE(key);
            int32_t out = 77;
            EXPECT_EQ((control.*query)("S", key, &out), UC_ERR_NOT_FOUND);
            EXPECT_EQ(out, out_when_not_found);
        }
    }

    TempDir folder;
    TempRegistry registry;
    CUserControlWindows control;
};

}  // namespace

TEST_F(UserControl, QueriesBeforeASuccessfulInitAreNotInitialized) {
    const std::string path = WriteIni("a.ini", "[Logger]\nLoggerType=file\nLogPriority=6\n");
    for (int attempt = 0; attempt < 2; ++attempt) {
        char buffer[8] = "keep";
        int32_t flag = 77, number = 77;
        EXPECT_EQ(control.GetString("Logger", "LoggerType", buffer, sizeof buffer),
                  UC_ERR_NOT_INITIALIZED);
        EXPECT_EQ(control.GetBool("Logger", "LoggerType", &flag), UC_ERR_NOT_INITIALIZED);
        EXPECT_EQ(control.GetInt("Logger", "LogPriority", &number), UC_ERR_NOT_INITIALIZED);
        EXPECT_STREQ(buffer, "keep");
        EXPECT_EQ(flag, 77);
        EXPECT_EQ(number, 77);
        // A failed Init does not count.
        EXPECT_EQ(control.Init(folder.file("missing.ini").c_str()), UC_ERR_FAILED);
    }
    ASSERT_EQ(control.Init(path.c_str()), UC_OK);
    int32_t number = 0;
    EXPECT_EQ(control.GetInt("Logger", "LogPriority", &number), UC_OK);
    EXPECT_EQ(number, 6);
}

TEST_F(UserControl, GetStringNeedsRoomForTheTerminator) {
    ASSERT_EQ(control.Init(WriteIni("a.ini", "[S]\nFour=abcd\nFive=abcde\nEmpty=\n").c_str()),
              UC_OK);
    struct Case {
        const char* key;
        uint32_t size;
        uint32_t result;
        const char* buffer_after;
    } cases[] = {
        {"Four", 5, UC_OK, "abcd"},
        {"Four", 4, UC_ERR_BUFFER_TOO_SMALL, "untouched"},
        {"Five", 5, UC_ERR_BUFFER_TOO_SMALL, "untouched"},
        {"Five", 6, UC_OK, "abcde"},
        {"Five", 0, UC_ERR_BUFFER_TOO_SMALL, "untouched"},
        {"Empty", 16, UC_ERR_NOT_FOUND, "untouched"},
        {"Missing", 16, UC_ERR_NOT_FOUND, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " in " + std::to_string(c.size) + " bytes");
        char buffer[16] = "untouched";
        EXPECT_EQ(control.GetString("S", c.key, buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.buffer_after);
    }
}

TEST_F(UserControl, GetBoolAcceptsTrueAndOnInAnyCase) {
    ASSERT_EQ(control.Init(WriteIni("a.ini",
                                    "[S]\nA=TRUE\nB=On\nC=on\nD=true\nE=yes\nF=1\n"
                                    "G= on\nH=off\nI=onn\nEmpty=\n")
                               .c_str()),
              UC_OK);
    ExpectValues(
        &CUserControlWindows::GetBool,
        {{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}, {"E", 0}, {"F", 0}, {"G", 0}, {"H", 0}, {"I", 0}},
        77);
}

TEST_F(UserControl, GetIntReadsLikeAtoi) {
    ASSERT_EQ(control.Init(WriteIni("a.ini",
                                    "[S]\nA=12abc\nB=abc\nC=-1\nD= \t42\nE=+7\n"
                                    "F=2147483647\nG=99999999999\nH=-99999999999\nEmpty=\n")
                               .c_str()),
              UC_OK);
    ExpectValues(&CUserControlWindows::GetInt,
                 {{"A", 12},
                  {"B", 0},
                  {"C", -1},
                  {"D", 42},
                  {"E", 7},
                  {"F", INT32_MAX},
                  // Beyond 32 bits the value is held at the end of the range instead of wrapping.
                  {"G", INT32_MAX},
                  {"H", INT32_MIN}},
                 0);
}

TEST_F(UserControl, EveryInitReadsTheFileAgain) {
    const std::string a = WriteIni("a.ini", "[Logger]\nLogPriority=6\n");
    const std::string b = WriteIni("b.ini", "[Other]\nKey=b\n");
    int32_t number = 0;
    ASSERT_EQ(control.Init(a.c_str()), UC_OK);
    write_file(a, "[Logger]\nLogPriority=3\n");
    ASSERT_EQ(control.Init(a.c_str()), UC_OK);
    EXPECT_EQ(control.GetInt("Logger", "LogPriority", &number), UC_OK);
    EXPECT_EQ(number, 3);

    ASSERT_EQ(control.Init(b.c_str()), UC_OK);
    EXPECT_EQ(control.GetInt("Logger", "LogPriority", &number), UC_ERR_NOT_FOUND);

    // A file that cannot be read keeps the entries of the last one that could.
    EXPECT_EQ(control.Init(folder.file("missing.ini").c_str()), UC_ERR_FAILED);
    char buffer[4] = {};
    EXPECT_EQ(control.GetString("Other", "Key", buffer, sizeof buffer), UC_OK);
    EXPECT_STREQ(buffer, "b");
}

TEST_F(UserControl, PathsOfMoreThan519CharactersAreRefused) {
    // Relative paths padded with "./" reach the limit while naming real files. Cutting the longer
    // one short would name the shorter one.
    test_support::ScopedWorkingDirectory inside(folder.path());
    write_file("c.ini", "[S]\nKey=519\n");
    write_file("c.inix", "[S]\nKey=520\n");
    std::string longest;
    for (int i = 0; i < 257; ++i)
        longest += "./";
    longest += "c.ini";
    const std::string too_long = longest + "x";
    ASSERT_EQ(longest.size(), 519u);

    char buffer[8] = {};
    ASSERT_EQ(control.Init("c.inix"), UC_OK);
    EXPECT_EQ(control.Init(too_long.c_str()), UC_ERR_FAILED);
    EXPECT_EQ(control.Init((too_long + std::string(4096, '/')).c_str()), UC_ERR_FAILED);
    EXPECT_EQ(control.GetString("S", "Key", buffer, sizeof buffer), UC_OK);
    EXPECT_STREQ(buffer, "520");
#if !defined(_WIN32)  // Windows itself refuses relative paths this long
    EXPECT_EQ(control.Init(longest.c_str()), UC_OK);
    EXPECT_EQ(control.GetString("S", "Key", buffer, sizeof buffer), UC_OK);
    EXPECT_STREQ(buffer, "519");
#endif
}

TEST_F(UserControl, InitWithoutAPathLoadsTheFileTheRegistryNames) {
    registry.set_string(kConfigKey, "ConfigPath", WriteIni("a.ini", "[Logger]\nLogPriority=6\n"));
    ASSERT_EQ(control.Init(nullptr), UC_OK);
    int32_t number = 0;
    EXPECT_EQ(control.GetInt("Logger", "LogPriority", &number), UC_OK);
    EXPECT_EQ(number, 6);
}

// "ConfigPath" names its own file with characters of any script: POSIX file names are bytes, by
// convention UTF-8, as the store holds them; Windows opens the value's UTF-16 as it stands. Keeping
// one byte per unit would find "AR.ini".
TEST_F(UserControl, ConfigPathIsUtf8) {
    const struct {
        const char* name;
        int32_t priority;
    } cases[] = {
        {"\xC5\x81\xC5\x92.ini", 5},                      // U+0141 U+0152, two bytes each
        {"\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9.ini", 6},  // katakana, three bytes each
        {"\xF0\x9F\x93\xB7.ini", 7},                      // U+1F4F7, a surrogate pair in UTF-16
    };
    WriteIni("AR.ini", "[Logger]\nLogPriority=1\n");  // what keeping the low bytes would find
    for (const auto& c : cases) {
        SCOPED_TRACE(c.priority);
        // Joined as UTF-8 by hand: on Windows a path made from narrow text would pass it through
        // the ANSI code page.
        const std::string path = folder.path().u8string() + "/" + c.name;
        write_file(path, "[Logger]\nLogPriority=" + std::to_string(c.priority) + "\n");
        registry.set_string(kConfigKey, "ConfigPath", path);
        ASSERT_EQ(control.Init(nullptr), UC_OK);
        int32_t number = 0;
        EXPECT_EQ(control.GetInt("Logger", "LogPriority", &number), UC_OK);
        EXPECT_EQ(number, c.priority);
    }
    // 200 units fit the registry value's 520 bytes, but their 600 bytes of UTF-8 do not fit the
    // 519 of the path: refused, and nothing written past the buffer.
    std::string path = "/";
    for (int i = 0; i < 200; ++i)
        path += "\xE3\x82\xAB";
    registry.set_string(kConfigKey, "ConfigPath", path);
    EXPECT_EQ(control.Init(nullptr), UC_ERR_FAILED);
}

#if !defined(_WIN32)
// As ssh treats its files: an INI file or registry store that another user owns (root excepted)
// or that group or others may write names the log file for this user, so it is ignored, and the
// refusal is noted for the log.
TEST_F(UserControl, ConfigurationFilesOfOthersOrWritableByOthersAreIgnored) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const std::string ini = WriteIni("a.ini", "[Logger]\nLogPriority=6\n");
    const struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
        const char* refusal;  // null: read
    } cases[] = {
        {"own, 0644", 0, 0644, nullptr},
        {"own, 0600", 0, 0600, nullptr},
        {"another user's", 65534, 0644, "it belongs to user 65534, not to this user (0)"},
        {"writable by others", 0, 0666, "other users may write to it (mode 0666)"},
        {"writable by the group", 0, 0664, "other users may write to it (mode 0664)"},
    };
    for (const bool through_registry : {false, true}) {
        const std::string file = through_registry ? registry.store_file() : ini;
        registry.set_string(kConfigKey, "ConfigPath", ini);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(through_registry ? "registry store " : "INI file ") + c.what);
            ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
            platform::take_refusals();
            const uint32_t result =
                through_registry ? control.Init(nullptr) : control.Init(ini.c_str());
            const auto refusals = platform::take_refusals();
            if (c.refusal == nullptr) {
                EXPECT_EQ(result, UC_OK);
                EXPECT_TRUE(refusals.empty());
            } else {
                EXPECT_EQ(result, UC_ERR_FAILED);
                EXPECT_EQ(refusals, std::vector<std::string>{"ignored configuration file '" + file +
                                                             "': " + c.refusal + "\n"});
            }
        }
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    }
}
#endif

// Files that someone else may have planted or may change are never read, on either system: a link
// to one of the user's files, a second name (hard link) of one, a file that everyone may write.
TEST_F(UserControl, LinksSecondNamesAndFilesOpenToEveryoneAreIgnored) {
    const std::string own = WriteIni("own.ini", "[Logger]\nLogPriority=6\n");
    namespace fs = std::filesystem;
    const bool linked = test_support::make_symlink(own, folder.file("link.ini"));
    WriteIni("first.ini", "[Logger]\nLogPriority=5\n");
    fs::create_hard_link(folder.file("first.ini"), folder.file("second.ini"));
    const std::string open = WriteIni("open.ini", "[Logger]\nLogPriority=4\n");
    ASSERT_TRUE(test_support::let_everyone_write(open));
    const struct {
        std::string path;
        const char* refusal;
    } cases[] = {
#if defined(_WIN32)
        {folder.file("link.ini"), "it is a link (a reparse point)"},
#else
        {folder.file("link.ini"), "it is a symbolic link"},
#endif
        {folder.file("second.ini"), "it has 2 names (hard links)"},
#if defined(_WIN32)
        {open, "S-1-1-0 may write to it"},  // Everyone
#else
        {open, "other users may write to it (mode 0666)"},
#endif
    };
    ASSERT_EQ(control.Init(own.c_str()), UC_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.path == folder.file("link.ini") && !linked)
            continue;  // no symbolic links under wine
        platform::take_refusals();
        EXPECT_EQ(control.Init(c.path.c_str()), UC_ERR_FAILED);
        EXPECT_EQ(platform::take_refusals(),
                  std::vector<std::string>{"ignored configuration file '" + c.path +
                                           "': " + c.refusal + "\n"});
        int32_t number = 0;  // the earlier file stays in force
        EXPECT_EQ(control.GetInt("Logger", "LogPriority", &number), UC_OK);
        EXPECT_EQ(number, 6);
    }
}

TEST_F(UserControl, RegistryFailureKeepsTheEarlierLoadAndSetsTheLastError) {
    ASSERT_EQ(control.Init(WriteIni("a.ini", "[Logger]\nLogPriority=6\n").c_str()), UC_OK);
    const auto expect_earlier_entries = [this] {
        int32_t number = 0;
        EXPECT_EQ(control.GetInt("Logger", "LogPriority", &number), UC_OK);
        EXPECT_EQ(number, 6);
    };

    // No key at all.
    platform::set_last_error(1234);
    EXPECT_EQ(control.Init(nullptr), UC_ERR_FAILED);
    EXPECT_EQ(platform::last_error(), platform::kErrorFileNotFound);
    expect_earlier_entries();

    // The key without the value.
    registry.set_string(kConfigKey, "OtherValue", folder.file("a.ini"));
    platform::set_last_error(1234);
    EXPECT_EQ(control.Init(nullptr), UC_ERR_FAILED);
    EXPECT_EQ(platform::last_error(), platform::kErrorFileNotFound);
    expect_earlier_entries();

    // A value whose data does not fit 520 bytes (300 units and the terminator).
    registry.set_string(kConfigKey, "ConfigPath", std::string(300, 'x'));
    platform::set_last_error(1234);
    EXPECT_EQ(control.Init(nullptr), UC_ERR_FAILED);
    EXPECT_EQ(platform::last_error(), platform::kErrorMoreData);
    expect_earlier_entries();
}

TEST_F(UserControl, RegistryNamingAMissingFileKeepsTheEarlierLoad) {
    ASSERT_EQ(control.Init(WriteIni("a.ini", "[Logger]\nLogPriority=6\n").c_str()), UC_OK);
    registry.set_string(kConfigKey, "ConfigPath", folder.file("missing.ini"));
    EXPECT_EQ(control.Init(nullptr), UC_ERR_FAILED);
    int32_t number = 0;
    EXPECT_EQ(control.GetInt("Logger", "LogPriority", &number), UC_OK);
    EXPECT_EQ(number, 6);
}

TEST(CDriverFactory, MakesOneInstanceForTheProcess) {
    IUserControl* first = CDriverFactory::CreateUserControl();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CDriverFactory::CreateUserControl(), first);
    int32_t number = 0;
    EXPECT_EQ(first->GetInt("Logger", "LogPriority", &number), UC_ERR_NOT_INITIALIZED);
}

TEST(CDriverFactory, RefusesAnUnknownPlatformBeforeTheInstanceExists) {
    try {
        CDriverFactory::CreateUserControl(PLATFORM_UNKNOWN);
        FAIL() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "CDriverFactory: Unsupported platform type (Unknown)");
    }
    IUserControl* instance = CDriverFactory::CreateUserControl();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(CDriverFactory::CreateUserControl(PLATFORM_UNKNOWN), instance);
}
