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

}  // namespace
