// The tools' output files: written under a temporary name beside the final one, put in place whole,
// and on failure gone again together with the folders made for them, while an earlier result under
// the same name stays as it was.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/common/output_files.h"

namespace {

namespace fs = std::filesystem;
using pelro::output_files::OutputError;
using pelro::output_files::OutputSession;
using pelro::output_files::PendingFile;
using test_support::TempDir;

size_t entries_in(const fs::path& folder) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

using pelro::output_files::Bytes;

Bytes bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// The one entry of `folder` other than `except`.
fs::path only_other_entry(const fs::path& folder, const std::string& except = "") {
    fs::path found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != except) {
            EXPECT_TRUE(found.empty()) << found << " and " << entry.path();
            found = entry.path();
        }
    }
    return found;
}

TEST(OutputFiles, AFileAppearsOnlyWhole) {
    TempDir dir;
    const fs::path target = dir.path() / "new" / "result.txt";
    OutputSession outputs({});
    outputs.claim_file(target, "--out");
    PendingFile file = outputs.begin_file(target);
    file.write(bytes_of("first half, "));
    file.write(bytes_of("second half"));
    EXPECT_FALSE(fs::exists(target));
    // The temporary: hidden, beside the result, under a name of its own.
    const fs::path temporary = only_other_entry(target.parent_path());
    EXPECT_EQ(temporary.filename().string().rfind(".result.txt~", 0), 0u) << temporary;
    file.commit();
    EXPECT_EQ(test_support::read_file(target.string()), "first half, second half");
    EXPECT_EQ(entries_in(target.parent_path()), 1u);
    outputs.finish();
}

// A temporary that is gone before its file is complete fails the file; the earlier result stays
// and the folders made for the files go.
TEST(OutputFiles, ATemporaryRemovedMidwayFailsAndLeavesTheEarlierResult) {
    TempDir dir;
    test_support::write_file(dir.file("old.txt"), "earlier result");
    {
        OutputSession outputs({});
        outputs.claim_file(dir.file("old.txt"), "--out");
        outputs.claim_file(dir.file("a/b/new.txt"), "--preview");
        PendingFile old = outputs.begin_file(dir.file("old.txt"));
        old.write(bytes_of("half"));
        fs::remove(only_other_entry(dir.path(), "old.txt"));
        try {
            old.commit();
            ADD_FAILURE() << "no error";
        } catch (const OutputError& error) {
            EXPECT_NE(
                std::string(error.what())
                    .find("cannot put '" + dir.file("old.txt") + "' in place: its temporary file"),
                std::string::npos)
                << error.what();
            EXPECT_NE(std::string(error.what()).find("was removed during the run"),
                      std::string::npos)
                << error.what();
        }
        PendingFile fresh = outputs.begin_file(dir.file("a/b/new.txt"));
        fresh.write(bytes_of("half"));
        EXPECT_TRUE(fs::exists(dir.file("a/b")));
    }  // the run ends without finish(): a failure
    EXPECT_EQ(test_support::read_file(dir.file("old.txt")), "earlier result");
    EXPECT_FALSE(fs::exists(dir.file("a")));
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(OutputFiles, FoldersWithResultsStayAfterAFailure) {
    TempDir dir;
    {
        OutputSession outputs({});
        outputs.claim_file(dir.file("out/0.txt"), "--out");
        outputs.claim_file(dir.file("out/empty/1.txt"), "--out");
        outputs.write_file(dir.file("out/0.txt"), bytes_of("0"));
        PendingFile unfinished = outputs.begin_file(dir.file("out/empty/1.txt"));
    }
    EXPECT_EQ(test_support::read_file(dir.file("out/0.txt")), "0");
    EXPECT_EQ(entries_in(dir.file("out")), 1u);
}

// The names of descriptors, which are written in place.
TEST(OutputFiles, StreamNamesStandForTheirDescriptors) {
    const struct {
        const char* name;
        int descriptor;
    } cases[] = {{"-", 1},          {"/dev/stdout", 1},       {"/dev/stderr", 2},
                 {"/dev/fd/7", 7},  {"/proc/self/fd/12", 12}, {"/dev/fd/", -1},
                 {"/dev/fd/x", -1}, {"out.raw", -1},          {"/dev/full", -1},
                 {"./-", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(pelro::output_files::stream_descriptor(c.name), c.descriptor) << c.name;
    }
}

TEST(OutputFiles, UnclaimedFilesAreNotWritten) {
    TempDir dir;
    fs::create_directories(dir.file("in"));
    OutputSession outputs({dir.path() / "in"});
    EXPECT_THROW(outputs.begin_file(dir.file("x.txt")), OutputError);
    EXPECT_THROW(outputs.claim_file(dir.file("in/../in/x.txt"), "--out"), OutputError);
    EXPECT_FALSE(fs::exists(dir.file("x.txt")));
}

// A stop signal while several threads make folders and files: every folder left holds its result,
// whole, and no temporary is left, whichever thread the signal reaches and whatever the others
// are doing meanwhile. Each round is a child process that signals itself mid-run.
TEST(OutputFiles, AStopSignalLeavesNothingPartialFromAnyThread) {
    constexpr int kRounds = 12;
    constexpr int kThreads = 4;
    const Bytes content(16384, 'x');
    for (int round = 0; round < kRounds; ++round) {
        TempDir dir;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            pelro::output_files::clean_up_on_stop_signals();
            std::atomic<int> started{0};
            std::vector<std::thread> writers;
            for (int t = 0; t < kThreads; ++t) {
                writers.emplace_back([&, t] {
                    for (int n = 0;; ++n) {
                        const fs::path target = dir.path() / ("t" + std::to_string(t)) /
                                                ("n" + std::to_string(n)) / "f.bin";
                        OutputSession outputs({});
                        outputs.claim_file(target, "--out");
                        PendingFile file = outputs.begin_file(target);
                        file.write(content);
                        file.commit();
                        outputs.finish();
                        if (n == 8) {
                            ++started;
                        }
                    }
                });
            }
            while (started.load() < kThreads) {
                std::this_thread::yield();
            }
            kill(getpid(), round % 2 == 0 ? SIGTERM : SIGINT);
            for (;;) {
                pause();
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), round % 2 == 0 ? SIGTERM : SIGINT);
        size_t results = 0;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find('~'), std::string::npos)
                << "round " << round << ": " << entry.path();
            if (entry.is_directory() && name[0] == 'n') {
                EXPECT_EQ(entries_in(entry.path()), 1u)
                    << "round " << round << ": " << entry.path();
            } else if (entry.is_regular_file()) {
                EXPECT_EQ(name, "f.bin");
                EXPECT_EQ(fs::file_size(entry.path()), content.size()) << entry.path();
                ++results;
            }
        }
        EXPECT_GE(results, static_cast<size_t>(kThreads) * 9);
    }
}

}  // namespace
