// Where the library looks when nothing names a file: the user's own folders, never a folder that
// other users can write to.
#include "config/default_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

#include "tests/support/test_support.h"

using test_support::ScopedEnv;

#if defined(_WIN32)
// %LOCALAPPDATA%\pelro for both files, made for the user, SYSTEM and the administrators alone; the
// camera software's folders below C:\ (open to every signed-in user) are not used.
TEST(DefaultPaths, LieInTheUsersLocalApplicationDataFolder) {
    const char* local = std::getenv("LOCALAPPDATA");
    ASSERT_NE(local, nullptr);
    const std::string folder = std::string(local) + "\\pelro";
    EXPECT_EQ(DefaultConfigPath(), folder + "\\PELROControls.ini");
    EXPECT_EQ(DefaultLogPath(), folder + "\\PELRO_DS_DEF.log");
    ASSERT_TRUE(MakeDefaultLogFolder());
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(platform::private_folder_refusal(folder), "");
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

// A default folder that someone else could have made or may change is refused, with a line for the
// log, and no default file in it is used.
TEST(DefaultPaths, FoldersOfOthersLinksAndOpenFoldersAreRefused) {
    test_support::TempDir base;
    const std::string open = base.file("open");
    std::filesystem::create_directory(open);
    ASSERT_TRUE(test_support::let_everyone_write(open));
#if defined(_WIN32)
    EXPECT_EQ(platform::private_folder_refusal(open), "S-1-1-0 may write to it");  // Everyone
#else
    EXPECT_EQ(platform::private_folder_refusal(open), "other users may write to it (mode 0777)");
#endif
    const std::string own = base.file("own");
    ASSERT_TRUE(platform::make_private_folder(own));
    EXPECT_EQ(platform::private_folder_refusal(own), "");
    EXPECT_EQ(platform::private_folder_refusal(base.file("missing")), "");
    if (test_support::make_symlink(own, base.file("link"))) {
#if defined(_WIN32)
        EXPECT_EQ(platform::private_folder_refusal(base.file("link")),
                  "it is a link (a reparse point)");
#else
        EXPECT_EQ(platform::private_folder_refusal(base.file("link")), "it is a symbolic link");
#endif
    }
#if !defined(_WIN32)
    // The defaults themselves: a link planted as the configuration folder, an open state folder.
    const struct {
        const char* what;
        std::string planted;
        const char* refusal;
    } cases[] = {
        {"a link", base.file("config/pelro"), "it is a symbolic link"},
        {"an open folder", base.file("state/pelro"), "other users may write to it (mode 0777)"},
    };
    std::filesystem::create_directories(base.file("config"));
    std::filesystem::create_directory_symlink(own, cases[0].planted);
    std::filesystem::create_directories(cases[1].planted);
    ASSERT_TRUE(test_support::let_everyone_write(cases[1].planted));
    ScopedEnv config("XDG_CONFIG_HOME", base.file("config").c_str());
    ScopedEnv state("XDG_STATE_HOME", base.file("state").c_str());
    platform::take_refusals();
    EXPECT_EQ(DefaultConfigPath(), "");
    EXPECT_FALSE(MakeDefaultLogFolder());
    EXPECT_EQ(platform::take_refusals(),
              (std::vector<std::string>{
                  "ignored folder '" + cases[0].planted + "': " + cases[0].refusal + "\n",
                  "ignored folder '" + cases[1].planted + "': " + cases[1].refusal + "\n"}));
#endif
}
