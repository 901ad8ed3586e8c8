// The file logger against real files: the bytes it writes, its level filter, sharing the file with
// another process and with other threads.
#include "logging/file_logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "tests/logging/native_line_ends.h"
#include "tests/support/test_support.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#endif

using test_support::read_file;
using test_support::TempDir;
using test_support::TempRegistry;
using test_support::write_file;

namespace fs = std::filesystem;

namespace {

// Runs the log_reader helper built next to this test program; returns its exit code.
int RunLogReader(const std::string& log, const std::string& copy) {
#if defined(_WIN32)
    // A null module handle asks for the path of the running program, so the helper is found beside
    // the test binary whatever the current directory is.
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string reader = (fs::path(self).parent_path() / "log_reader.exe").string();
    // _spawnv joins its arguments with spaces; quotes keep paths with spaces whole.
    const std::string quoted[] = {"\"" + reader + "\"", "\"" + log + "\"", "\"" + copy + "\""};
    // These pointers borrow from quoted, which has to stay alive until the spawn returns; the null
    // entry ends the list.
    const char* argv[] = {quoted[0].c_str(), quoted[1].c_str(), quoted[2].c_str(), nullptr};
    // _P_WAIT blocks until the helper ends and makes its exit code the return value, or -1 if it
    // could not start, matching the POSIX branch. The path is passed unquoted here because this
    // argument names the file itself and is not joined into the command line.
    return static_cast<int>(_spawnv(_P_WAIT, reader.c_str(), argv));
#else
    const std::string reader =
        (fs::read_symlink("/proc/self/exe").parent_path() / "log_reader").string();
    // posix_spawn wants pointers to mutable characters, so args owns copies and argv points into
    // them. Nothing may be added to args once the pointers are taken.
    std::vector<std::string> args = {reader, log, copy};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, reader.c_str(), nullptr, nullptr, argv.data(), nullptr) != 0)
        return -1;
    int status = 0;
    // A child ended by a signal has no exit code. It is reported as -1, which cannot be mistaken
    // for one of the reader's own codes, 0 to 4.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
#endif
}

// Gives each test its own folder and log path. Tests that depend on the priority call Configure
// before they construct a FileLogger.
class FileLoggerTest : public ::testing::Test {
  protected:
    // Loads a configuration with this "Logger" section into the process-wide configuration object,
    // as the logging set-up does before it constructs the logger.
    void Configure(const std::string& logger_section) {
        const std::string ini = folder.file("controls.ini");
        write_file(ini, "[Logger]\n" + logger_section + "\n");
        // ASSERT_EQ needs a function returning void. On failure it leaves Configure alone; the
        // calling test is marked failed but its body goes on.
        ASSERT_EQ(CDriverFactory::CreateUserControl()->Init(ini.c_str()), UC_OK);
    }

    // Stays declared before log_path, whose initializer calls folder.file(); members are
    // initialised in declaration order.
    TempDir folder;
    TempRegistry registry;  // empty: the logger's own Init without a path fails
    const std::string log_path = folder.file("pelro.log");
};

}  // namespace

TEST_F(FileLoggerTest, WritesPrefixMessageAndLineEndForEachCategory) {
    Configure("LogPriority=6");
    FileLogger logger(log_path.c_str());
    CLogWrapper wrapper(&logger, LOGGER_TYPE_FILE);
    // The marker category adds no prefix. The message keeps its own line feed and the logger
    // appends another, hence the two in the expected text.
    EXPECT_EQ(wrapper.Log(6, LOG_CAT_MARKER, "test \n"), 1);
    EXPECT_EQ(wrapper.Log(6, LOG_CAT_TASK_START, "decode %d of %s", 3, "5"), 1);
    EXPECT_EQ(wrapper.Log(3, LOG_CAT_TASK_END, "decode"), 1);
    // A category other than the three named ones is still written, without a prefix.
    EXPECT_EQ(wrapper.Log(6, 2, "other category"), 1);
    EXPECT_EQ(read_file(log_path), NativeLineEnds("test \n\n"
                                                  "Task start:\tdecode 3 of 5\n"
                                                  "Task end:\tdecode\n"
                                                  "other category\n"));
}

// A level is written when it is not above the priority: with LogPriority=5, levels 3 and 5 return
// 1 and reach the file, while 6 returns 0 and leaves nothing. Negative levels pass too. The last
// case has no LogPriority key at all and behaves like priority 0.
TEST_F(FileLoggerTest, DropsLevelsAboveTheConfiguredPriority) {
    struct Case {
        const char* setting;
        std::vector<std::pair<int, bool>> levels;  // level, written
    } cases[] = {
        {"LogPriority=6", {{3, true}, {6, true}, {7, false}, {-1, true}}},
        {"LogPriority=5", {{3, true}, {5, true}, {6, false}}},
        {"LogPriority=7", {{6, true}, {7, true}, {8, false}}},
        {"LogPriority=0", {{0, true}, {1, false}, {3, false}}},
        // Unusable settings leave the priority at 0.
        {"LogPriority=8", {{0, true}, {3, false}, {6, false}}},
        {"LogPriority=-1", {{0, true}, {3, false}, {6, false}}},
        {"LogPriority=", {{0, true}, {3, false}, {6, false}}},
        {"LogPriority=six", {{0, true}, {3, false}, {6, false}}},
        {"LoggerType=file", {{0, true}, {3, false}, {6, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // Each round loads its setting before constructing the logger. The rounds share one path,
        // and since construction empties the file, no lines carry over.
        Configure(c.setting);
        std::string expected;
        {
            FileLogger logger(log_path.c_str());
            CLogWrapper wrapper(&logger, LOGGER_TYPE_FILE);
            for (const auto& [level, written] : c.levels) {
                EXPECT_EQ(wrapper.Log(level, LOG_CAT_MARKER, "level %d", level), written ? 1 : 0)
                    << "level " << level;
                if (written)
                    expected += "level " + std::to_string(level) + "\n";
            }
        }
        EXPECT_EQ(read_file(log_path), NativeLineEnds(expected));
    }
}

// Construction alone empties the file: nothing is logged, and the read happens while the logger
// still exists.
TEST_F(FileLoggerTest, EmptiesAnExistingFile) {
    write_file(log_path, "yesterday's lines\n");
    FileLogger logger(log_path.c_str());
    EXPECT_EQ(read_file(log_path), "");
}

// The paths fail for different reasons, a missing parent folder, a directory and, outside Windows,
// a symbolic link, yet each must raise the same text, line feed included.
TEST_F(FileLoggerTest, RaisesItsTextWhenTheFileCannotBeOpened) {
    std::vector<std::string> paths = {folder.file("no-such-folder/pelro.log"),
                                      folder.path().string()};
#if !defined(_WIN32)
    // A link planted at the log's name is never followed.
    write_file(folder.file("target.txt"), "not a log");
    // The target exists and is an ordinary file, so the link itself is the only reason for the
    // open to fail.
    fs::create_symlink(folder.file("target.txt"), folder.file("link.log"));
    paths.push_back(folder.file("link.log"));
#endif
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        try {
            FileLogger logger(path.c_str());
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "FileLogger: m_OutputFile open failed.\n");
        }
    }
#if !defined(_WIN32)
    // The refusal must come before any truncation, so the link's target keeps its content.
    EXPECT_EQ(read_file(folder.file("target.txt")), "not a log");
#endif
}

TEST_F(FileLoggerTest, AnotherProcessReadsAndOpensTheFileWhileItIsHeld) {
    Configure("LogPriority=6");
    FileLogger logger(log_path.c_str());
    CLogWrapper wrapper(&logger, LOGGER_TYPE_FILE);
    wrapper.Log(6, LOG_CAT_MARKER, "PELROTransfromInit start \n");

    const std::string copy = folder.file("copy.log");
    // Exit code 0 means the helper could open the held log both for reading and for appending. Any
    // other code stops the test, as the copy would prove nothing.
    ASSERT_EQ(RunLogReader(log_path, copy), 0);
    // Every piece is flushed at once, so the other process already saw the whole line.
    EXPECT_EQ(read_file(copy), NativeLineEnds("PELROTransfromInit start \n\n"));

    // The helper's append handle has come and gone by now; the logger must carry on after its
    // first line.
    wrapper.Log(6, LOG_CAT_MARKER, "still writing");
    EXPECT_EQ(read_file(log_path), NativeLineEnds("PELROTransfromInit start \n\nstill writing\n"));
}

// On Windows a program that holds a file decides with its share mode whether others may open it.
// The logger asks for writing and shares everything itself: it opens the file beside a holder that
// shares reading and writing (which then reads what the logger writes), and fails with its text
// beside one that denies writing, leaving the file as it was.
TEST_F(FileLoggerTest, OpensBesideAHolderOnlyWhenItsShareModeAllowsWriting) {
#if !defined(_WIN32)
    GTEST_SKIP() << "share modes are a Windows matter: POSIX opens never deny each other";
#else
    Configure("LogPriority=6");
    const struct Case {
        const char* title;
        DWORD share_mode;
        bool opens;
    } cases[] = {
        {"nothing shared", 0, false},
        {"reading shared", FILE_SHARE_READ, false},
        {"reading and writing shared", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        write_file(log_path, "held");
        const HANDLE holder = CreateFileA(log_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          c.share_mode, nullptr, OPEN_EXISTING, 0, nullptr);
        // Stops here on failure, so the later ReadFile and CloseHandle never get an invalid
        // handle.
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        std::string held_reads;
        try {
            FileLogger logger(log_path.c_str());
            CLogWrapper wrapper(&logger, LOGGER_TYPE_FILE);
            wrapper.Log(6, LOG_CAT_MARKER, "beside a holder");
            char buffer[64] = {};
            DWORD count = 0;
            // The holder has read nothing yet, so its file position is still 0 and it sees the
            // logger's text from the start. The 17 bytes expected, CR LF included, fit the buffer.
            ReadFile(holder, buffer, sizeof buffer, &count, nullptr);
            held_reads.assign(buffer, count);
            EXPECT_TRUE(c.opens) << "opened";
        } catch (const std::exception& error) {
            EXPECT_FALSE(c.opens) << error.what();
            EXPECT_STREQ(error.what(), "FileLogger: m_OutputFile open failed.\n");
        }
        // Runs whether or not the constructor threw, and must precede read_file: while a holder
        // shares nothing, no other open succeeds.
        CloseHandle(holder);
        if (c.opens) {
            EXPECT_EQ(held_reads, NativeLineEnds("beside a holder\n"));
        } else {
            // A failed open must not have truncated the file.
            EXPECT_EQ(read_file(log_path), "held");
        }
    }
#endif
}

// Eight threads log 150 messages each through one wrapper, then the file is parsed piece by piece.
// Prefix, message and line end count as separate pieces, so pieces of different threads may
// alternate; only a break inside a piece fails the test.
TEST_F(FileLoggerTest, ConcurrentWritersNeverSplitAPiece) {
    Configure("LogPriority=6");
    constexpr int kThreads = 8;
    constexpr int kMessages = 150;
    const std::string padding(3000, 'x');  // longer than a stdio buffer
    const int categories[] = {LOG_CAT_TASK_START, LOG_CAT_TASK_END, LOG_CAT_MARKER};
    {
        FileLogger logger(log_path.c_str());
        CLogWrapper wrapper(&logger, LOGGER_TYPE_FILE);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            // Takes t by value because the loop changes it while threads run. The rest is captured
            // by reference, which holds because the threads are joined before logger and wrapper
            // go out of scope.
            writers.emplace_back([&, t] {
                for (int m = 0; m < kMessages; ++m)
                    wrapper.Log(6, categories[m % 3], "<%d %03d %s>", t, m, padding.c_str());
            });
        }
        for (std::thread& writer : writers)
            writer.join();
    }

    // The file must be a sequence of whole pieces: prefixes, messages and line ends.
    const std::string text = read_file(log_path);
    const std::string line_end = NativeLineEnds("\n");
    std::set<std::pair<int, int>> messages;
    int starts = 0, ends = 0, line_ends = 0;
    std::size_t at = 0;
    // Each turn recognises one whole piece at the current offset and steps over it; anything
    // unrecognised has to be a message.
    while (at < text.size()) {
        if (text.compare(at, line_end.size(), line_end) == 0) {
            ++line_ends;
            at += line_end.size();
        } else if (text.compare(at, 12, "Task start:\t") == 0) {
            ++starts;
            at += 12;
        } else if (text.compare(at, 10, "Task end:\t") == 0) {
            ++ends;
            at += 10;
        } else {
            int t = -1, m = -1;
            // Reads only the two numbers, with %3d taking at most three digits.
            ASSERT_EQ(std::sscanf(text.c_str() + at, "<%d %3d ", &t, &m), 2) << "split at " << at;
            // Rebuilds the message from its numbers to compare it in full: thread 2, message 7
            // gives "<2 007 " followed by the padding and ">".
            const std::string piece = "<" + std::to_string(t) + " " +
                                      std::string(m < 10    ? "00"
                                                  : m < 100 ? "0"
                                                            : "") +
                                      std::to_string(m) + " " + padding + ">";
            ASSERT_EQ(text.compare(at, piece.size(), piece), 0) << "split at " << at;
            // insert reports false for a pair already seen, so a message written twice fails here;
            // the size check below catches lost ones.
            EXPECT_TRUE(messages.insert({t, m}).second);
            at += piece.size();
        }
    }
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kMessages));
    EXPECT_EQ(line_ends, kThreads * kMessages);
    // Counts the m below 150 with m % 3 == 0: (150 + 2) / 3 = 50 per thread, 400 in all. The next
    // line does the same for remainder 1, where 151 / 3 also gives 50.
    EXPECT_EQ(starts, kThreads * ((kMessages + 2) / 3));
    EXPECT_EQ(ends, kThreads * ((kMessages + 1) / 3));
}
