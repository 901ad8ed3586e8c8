// pelro-transform in folders that another user can write: the victim (p21a) converts frames that
// come on its standard input while the attacker (p21b) plants links under the names a temporary
// could have, removes or replaces the temporary, or swaps the result's folder for a link. Every
// case asserts the exit status, the message and that no byte outside the result changed. Both
// users are made here with useradd and removed afterwards; without root the test is skipped.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/tools/tool_process.h"

namespace {

namespace fs = std::filesystem;
using tool_test::RunningTool;
using tool_test::ToolRun;
using tool_test::ToolUser;

constexpr const char* kVictim = "p21a";
constexpr const char* kAttacker = "p21b";
constexpr int kFrames = 12;

// The two users, made for the test and removed with it.
class TestUsers {
  public:
    // Empty when both users exist now; else why not.
    std::string make() {
        if (geteuid() != 0) {
            return "making the users " + std::string(kVictim) + " and " + kAttacker +
                   " with useradd needs root";
        }
        for (const char* name : {kVictim, kAttacker}) {
            remove(name);  // left over from an interrupted run
            const std::string command =
                "useradd --system --no-create-home --shell /usr/sbin/nologin " + std::string(name) +
                " >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) {
                return "useradd could not make the user " + std::string(name);
            }
            m_Made.push_back(name);
        }
        return "";
    }
    ~TestUsers() {
        for (const std::string& name : m_Made) {
            remove(name);
        }
    }

    static ToolUser user(const char* name) {
        const passwd* entry = getpwnam(name);
        return entry != nullptr ? ToolUser{entry->pw_uid, entry->pw_gid} : ToolUser{};
    }

  private:
    static void remove(const std::string& name) {
        const std::string command = "userdel " + name + " >/dev/null 2>&1";
        (void)std::system(command.c_str());
    }
    std::vector<std::string> m_Made;
};

// Runs `action` as `user` in a child process; true when it ran through.
bool as_user(const ToolUser& user, const std::function<void()>& action) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
            _exit(2);
        }
        try {
            action();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Everything below `root`: each entry with its kind, mode, owner and bytes or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        lstat(entry.path().c_str(), &status);
        std::string text = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid);
        if (S_ISLNK(status.st_mode)) {
            text += " link to " + fs::read_symlink(entry.path()).string();
        } else if (S_ISREG(status.st_mode)) {
            text += " " + test_support::read_file(entry.path().string());
        }
        tree[fs::relative(entry.path(), root).string()] = text;
    }
    return tree;
}

// The differences between two snapshots, leaving out `result`.
std::string changes(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after, const std::string& result) {
    std::string text;
    for (const auto& [name, contents] : after) {
        const auto earlier = before.find(name);
        if (name == result) {
            continue;
        }
        if (earlier == before.end()) {
            text += " new " + name;
        } else if (earlier->second != contents) {
            text += " changed " + name;
        }
    }
    for (const auto& [name, contents] : before) {
        if (after.count(name) == 0 && name != result) {
            text += " removed " + name;
        }
    }
    return text;
}

// The temporary of `name` in `folder`, once the run has made it.
fs::path wait_for_temporary(const fs::path& folder, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename().string().rfind("." + name + "~", 0) == 0) {
                return entry.path();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void own(const fs::path& path, const ToolUser& user) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
        lchown(entry.path().c_str(), user.uid, user.gid);
    }
    lchown(path.c_str(), user.uid, user.gid);
}

TEST(TransformHostile, AnotherUserCannotSteerWhatTheRunWritesWhere) {
    TestUsers users;
    if (const std::string why = users.make(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::signal(SIGPIPE, SIG_IGN);  // a tool that refuses stops reading its input
    ToolUser victim = TestUsers::user(kVictim);
    const ToolUser attacker = TestUsers::user(kAttacker);
    // The victim runs the tool from the build tree, which a tree below a folder that other users
    // may not enter (a checkout in a private temporary folder) does not allow.
    if (!as_user(victim, [] {
            if (access(PELRO_TRANSFORM_EXECUTABLE, X_OK) != 0) {
                throw std::runtime_error("no access");
            }
        })) {
        GTEST_SKIP() << "the user " << kVictim << " cannot run " << PELRO_TRANSFORM_EXECUTABLE
                     << ": the build tree lies below a folder that other users may not enter";
    }

    test_support::TempDir dir;
    test_support::TempDir victim_state;  // the victim's home and kernel cache, apart from the trees
    const fs::path root = dir.path();
    const fs::path env = victim_state.path();
    fs::permissions(root, fs::perms(0755));
    const fs::path home = root / "victim";
    const fs::path scene = home / "scene";
    const fs::path keep = home / "keep";
    const fs::path shared = root / "shared";  // anyone may write, nothing sticks
    const fs::path sticky = root / "sticky";  // anyone may write, only owners remove
    for (const fs::path& folder : {home, keep, env / "home", env / "pocl"}) {
        fs::create_directories(folder);
    }
    const ToolRun synth =
        tool_test::run_tool(PELRO_SYNTH_EXECUTABLE,
                            {"--width", "160", "--height", "120", "--focal", "142.5", "--scene",
                             "sphere", "--out", scene.string(), "-q"},
                            root);
    ASSERT_EQ(synth.exit_status, 0) << synth.err;
    write_text(keep / "z.raw", "the victim's earlier recording");
    write_text(home / "precious.txt", "the victim's file");
    write_text(home / "private.raw", "an earlier private result");
    fs::permissions(home / "private.raw", fs::perms(0600));
    own(home, victim);
    own(env, victim);
    for (const auto& [folder, mode] : {std::pair{shared, 0777}, std::pair{sticky, 01777}}) {
        fs::create_directories(folder);
        chmod(folder.c_str(), static_cast<mode_t>(mode));
    }
    victim.environment = {{"HOME", (env / "home").string()},
                          {"POCL_CACHE_DIR", (env / "pocl").string()},
                          {"PELRO_REGISTRY_STORE", (env / "registry").string()},
                          {"XDG_CONFIG_HOME", (env / "home").string()}};
    const std::string frame = test_support::read_file((scene / "frame.raw").string());

    // One run of the victim: frames on its standard input, `during` done as the attacker once the
    // temporary of `result` exists.
    auto run = [&](std::vector<std::string> arguments, const fs::path& result,
                   const std::function<void(const fs::path&)>& during) {
        arguments.insert(arguments.begin(), "-");
        arguments.insert(arguments.end(),
                         {"--size", "160x120", "--side-files", scene.string(), "--quiet"});
        RunningTool tool(PELRO_TRANSFORM_EXECUTABLE, arguments, home, &victim, true);
        // Two frames: the tool reads one ahead to know whether the input holds more than one.
        tool.write_input(frame + frame);
        if (during) {
            const fs::path temporary =
                wait_for_temporary(result.parent_path(), result.filename().string());
            EXPECT_FALSE(temporary.empty()) << "no temporary of " << result;
            EXPECT_TRUE(as_user(attacker, [&] { during(temporary); }));
        }
        for (int i = 2; i < kFrames && tool.write_input(frame); ++i) {
        }
        return tool.wait();
    };
    const ToolRun reference = run({"-o", (home / "expected.raw").string()}, {}, nullptr);
    ASSERT_EQ(reference.exit_status, 0) << reference.err;
    const std::string expected = test_support::read_file((home / "expected.raw").string());
    ASSERT_EQ(expected.size(), kFrames * frame.size());

    // Links to the victim's file under the names the old temporaries had, for the next PIDs.
    auto plant_old_names = [&](const fs::path& folder) {
        return [=, &home] {
            std::ifstream last("/proc/sys/kernel/ns_last_pid");
            long pid = 0;
            last >> pid;
            for (long next = pid + 1; next < pid + 400; ++next) {
                fs::create_symlink(home / "precious.txt",
                                   folder / (".z.raw.partial-" + std::to_string(next) + "-1"));
            }
        };
    };
    const std::string another_user = "' of another user (uid " + std::to_string(attacker.uid) + ")";
    struct Case {
        const char* what;
        std::function<void()> plant;                  // as the attacker, before the run
        std::function<void(const fs::path&)> during;  // as the attacker, with the temporary
        std::vector<std::string> arguments;
        int exit_status;
        std::string message;  // empty: the run is silent
        fs::path result;      // where the result lies afterwards; empty: nowhere
        fs::path compared;    // the tree that keeps every byte but the result's
        mode_t mode = 0644;
    };
    const std::vector<Case> cases = {
        {"old temporary names planted in a sticky folder",
         plant_old_names(sticky),
         nullptr,
         {"-o", (sticky / "z.raw").string()},
         0,
         "",
         sticky / "z.raw",
         root},
        {"old temporary names planted in a shared folder",
         plant_old_names(shared),
         nullptr,
         {"-o", (shared / "z.raw").string()},
         0,
         "",
         shared / "z.raw",
         root},
        {"guessed temporary names planted",
         [&] {
             for (unsigned i = 0; i < 256; ++i) {
                 char name[64];
                 std::snprintf(name, sizeof name, ".z.raw~%016x", i * 0x01010101u);
                 fs::create_symlink(home / "precious.txt", shared / name);
             }
             fs::create_symlink(home / "precious.txt", shared / ".z.raw.tmp");
         },
         nullptr,
         {"-o", (shared / "z.raw").string()},
         0,
         "",
         shared / "z.raw",
         root},
        {"the attacker's link under the result's name",
         [&] { fs::create_symlink(home / "precious.txt", shared / "z.raw"); },
         nullptr,
         {"-o", (shared / "z.raw").string()},
         1,
         "--out '" + (shared / "z.raw").string() + "' leads through the link '" +
             (shared / "z.raw").string() + another_user,
         {},
         root},
        {"the attacker's link as the result's folder",
         [&] {
             fs::remove(shared / "out");  // the victim's, empty
             fs::create_symlink(keep, shared / "out");
         },
         nullptr,
         {"-o", (shared / "out/z.raw").string()},
         1,
         "leads through the link '" + (shared / "out").string() + another_user,
         {},
         root},
        {"the result's folder swapped for a link to the victim's folder mid-run",
         [&] {},
         [&](const fs::path&) {
             fs::rename(shared / "out", shared / "out.old");
             fs::create_symlink(keep, shared / "out");
         },
         {"-o", (shared / "out/z.raw").string()},
         0,
         "",
         shared / "out.old/z.raw",
         home},
        {"the temporary removed mid-run",
         [&] {},
         [&](const fs::path& temporary) { fs::remove(temporary); },
         {"-o", (shared / "z.raw").string()},
         1,
         "cannot put '" + (shared / "z.raw").string() + "' in place: its temporary file '.z.raw~",
         {},
         root},
        {"the temporary replaced mid-run",
         [&] {},
         [&](const fs::path& temporary) {
             fs::rename(temporary, shared / "stolen");
             write_text(temporary, "the attacker's file");
         },
         {"-o", (shared / "z.raw").string()},
         1,
         "was replaced by another file during the run",
         {},
         home},
        {"a name of 255 bytes",
         nullptr,
         nullptr,
         {"-o", (home / (std::string(251, 'n') + ".raw")).string()},
         0,
         "",
         home / (std::string(251, 'n') + ".raw"),
         root},
        {"a private result replaced",
         nullptr,
         nullptr,
         {"-o", (home / "private.raw").string()},
         0,
         "",
         home / "private.raw",
         root,
         0600},
        {"the range calibration of a Z run",
         nullptr,
         nullptr,
         {"-t", "z", "-o", (scene / "Rcoef.bin").string(), "--format", "raw"},
         1,
         "is the input '" + (scene / "Rcoef.bin").string() + "'",
         {},
         root},
        {"the Z calibration",
         nullptr,
         nullptr,
         {"-t", "range", "-o", (scene / "Zcoef.bin").string(), "--format", "raw"},
         1,
         "is the input '" + (scene / "Zcoef.bin").string() + "'",
         {},
         root},
        {"the DQ parameters of an unfiltered run",
         nullptr,
         nullptr,
         {"-t", "z", "-o", (scene / "DQ_params.txt").string(), "--format", "raw"},
         1,
         "is the input '" + (scene / "DQ_params.txt").string() + "'",
         {},
         root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& folder : {shared, sticky}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                fs::remove_all(entry.path());
            }
        }
        ASSERT_TRUE(as_user(victim, [&] { fs::create_directory(shared / "out"); }));
        if (c.plant) {
            ASSERT_TRUE(as_user(attacker, c.plant));
        }
        const auto before = snapshot(c.compared);
        // The temporary is watched for beside the name given to --out.
        const auto out = std::find(c.arguments.begin(), c.arguments.end(), "-o") + 1;
        const ToolRun result = run(c.arguments, *out, c.during);
        EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
        if (c.message.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        }
        const std::string result_name =
            c.result.empty() ? "" : fs::relative(c.result, c.compared).string();
        EXPECT_EQ(changes(before, snapshot(c.compared), result_name), "");
        if (!c.result.empty()) {
            EXPECT_TRUE(test_support::read_file(c.result.string()) == expected) << c.result;
            struct stat status {};
            lstat(c.result.c_str(), &status);
            EXPECT_EQ(status.st_mode & 07777, c.mode);
            EXPECT_EQ(status.st_uid, victim.uid);
        }
        // Nothing of the run is left behind anywhere.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.find("~") != std::string::npos && name[0] == '.' &&
                         entry.path().parent_path() != shared)
                << entry.path();
        }
    }
}

}  // namespace
