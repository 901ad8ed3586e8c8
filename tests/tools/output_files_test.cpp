// The tools' output files: written under a temporary name beside the final one, put in place whole,
// and on failure gone again together with the folders made for them, while an earlier result under
// the same name stays as it was.
#include <filesystem>
#include <stdexcept>
#include <string>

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

TEST(OutputFiles, AFileAppearsOnlyWhole) {
    TempDir dir;
    const fs::path target = dir.path() / "new" / "result.txt";
    OutputSession outputs({});
    outputs.claim_file(target, "--out");
    PendingFile file = outputs.begin_file(target);
    file.write([&](const std::string& path) {
        EXPECT_EQ(fs::path(path).parent_path(), target.parent_path());
        test_support::write_file(path, "first half");
    });
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(entries_in(target.parent_path()), 1u);
    file.commit();
    EXPECT_EQ(test_support::read_file(target.string()), "first half");
    EXPECT_EQ(entries_in(target.parent_path()), 1u);
    outputs.finish();
}

TEST(OutputFiles, AFailedWriteLeavesTheEarlierResultAndNoFolder) {
    TempDir dir;
    test_support::write_file(dir.file("old.txt"), "earlier result");
    {
        OutputSession outputs({});
        outputs.claim_file(dir.file("old.txt"), "--out");
        outputs.claim_file(dir.file("a/b/new.txt"), "--preview");
        EXPECT_THROW(outputs.write_file(dir.file("old.txt"),
                                        [](const std::string& path) {
                                            test_support::write_file(path, "half");
                                            throw std::runtime_error("cannot write '" + path +
                                                                     "': No space left on device");
                                        }),
                     OutputError);
        try {
            outputs.write_file(dir.file("a/b/new.txt"), [](const std::string& path) {
                test_support::write_file(path, "half");
                throw std::runtime_error("cannot write '" + path + "': Permission denied");
            });
            ADD_FAILURE() << "no error";
        } catch (const OutputError& error) {
            // The message names the file the user asked for, not the temporary one.
            EXPECT_EQ(std::string(error.what()),
                      "cannot write '" + dir.file("a/b/new.txt") + "': Permission denied");
        }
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
        outputs.write_file(dir.file("out/0.txt"),
                           [](const std::string& path) { test_support::write_file(path, "0"); });
        PendingFile unfinished = outputs.begin_file(dir.file("out/empty/1.txt"));
    }
    EXPECT_EQ(test_support::read_file(dir.file("out/0.txt")), "0");
    EXPECT_EQ(entries_in(dir.file("out")), 1u);
}

TEST(OutputFiles, UnclaimedFilesAreNotWritten) {
    TempDir dir;
    fs::create_directories(dir.file("in"));
    OutputSession outputs({dir.path() / "in"});
    EXPECT_THROW(outputs.begin_file(dir.file("x.txt")), OutputError);
    EXPECT_THROW(outputs.claim_file(dir.file("in/../in/x.txt"), "--out"), OutputError);
    EXPECT_FALSE(fs::exists(dir.file("x.txt")));
}

}  // namespace
