// Where the library looks when nothing names a file: on POSIX the user's own folders, never a
// folder that other users can write to.
#include "config/default_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

using test_support::ScopedEnv;

#if defined(_WIN32)
TEST(DefaultPaths, WindowsKeepsTheCameraSoftwaresFolders) {
    EXPECT_EQ(DefaultConfigPath(), "C:\\TEMP\\DSLogger\\PELROControls.ini");
    EXPECT_EQ(DefaultLogPath(), "C:\\Temp\\PELRO_DS_DEF.log");
}
#else
TEST(DefaultPaths, LieInTheUsersConfigurationAndStateFolders) {
    const struct {
        const char* what;
        const char* config_home;
        const char* state_home;
        const char* home;
        std::string config, log;
    } cases[] = {
        {"XDG folders", "/x/config", "/x/state", "/home/u", "/x/config/pelro/PELROControls.ini",
         "/x/state/pelro/PELRO_DS_DEF.log"},
        {"home folder", nullptr, nullptr, "/home/u", "/home/u/.config/pelro/PELROControls.ini",
         "/home/u/.local/state/pelro/PELRO_DS_DEF.log"},
        // Relative and empty XDG values are to be ignored.
        {"relative XDG folders", "config", "", "/home/u", "/home/u/.config/pelro/PELROControls.ini",
         "/home/u/.local/state/pelro/PELRO_DS_DEF.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv config("XDG_CONFIG_HOME", c.config_home);
        ScopedEnv state("XDG_STATE_HOME", c.state_home);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DefaultConfigPath(), c.config);
        EXPECT_EQ(DefaultLogPath(), c.log);
    }
}

TEST(DefaultPaths, TheDefaultLogFolderIsMadePrivate) {
    test_support::TempDir folder;
    ScopedEnv state("XDG_STATE_HOME", folder.file("a/b").c_str());
    MakeDefaultLogFolder();
    const std::filesystem::path made = std::filesystem::path(DefaultLogPath()).parent_path();
    ASSERT_TRUE(std::filesystem::is_directory(made));
    for (const auto& path : {made, made.parent_path(), made.parent_path().parent_path()}) {
        using std::filesystem::perms;
        SCOPED_TRACE(path.string());
        EXPECT_EQ(std::filesystem::status(path).permissions() & perms::all, perms::owner_all);
    }
}
#endif
