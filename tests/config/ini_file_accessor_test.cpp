// The INI reader against files written the way people write them, including the odd ones.
#include "config/ini_file_accessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "tests/support/test_support.h"

using test_support::TempDir;
using test_support::write_file;

namespace {

// Writes small INI texts to a temporary folder, loads them with CINIFileAccessor and compares what
// GetValue returns with the expected strings. A table pairs each text with its lookups, and one
// test gives every text a fresh reader, so no entry carries over between cases. Two further tests
// load several files into one reader: a successful load replaces the earlier entries and file
// name, while a failed one leaves both as they were. Trim is checked directly on strings, without
// a file.
struct Lookup {
    std::string section;
    std::string key;
    // A key with nothing after its equals sign gives the same empty string, so `Empty=` and a key
    // that is absent look alike here.
    std::string expected;  // empty: not found
};

// `what` labels a failure. `lookups` also holds names that must not be found, which shows that an
// entry did not land in a neighbouring section or under another spelling.
struct IniCase {
    const char* what;
    std::string contents;
    std::vector<Lookup> lookups;
};

// A name ends at the first closing bracket: `[Other]]x=y` opens "Other", and the rest, `]x=y`,
// must not become an assignment. A line splits at its first equals sign, so `Two==` gives the key
// "Two" and the value "=".
const IniCase kIniCases[] = {
    {"last line without a line feed",
     "[Logger]\nLoggerType=file\nLogPriority=6",
     {{"Logger", "LoggerType", "file"}, {"Logger", "LogPriority", "6"}}},
    {"assignments before any header have the empty section",
     "LoggerType=file\n[Logger]\nLogPriority=6\n",
     {{"", "LoggerType", "file"}, {"Logger", "LoggerType", ""}, {"", "LogPriority", ""}}},
    {"text after the closing bracket is dropped",
     "[Logger] ; the logging switches\nLoggerType=file\n[Other]]x=y\nA=1\n",
     {{"Logger", "LoggerType", "file"}, {"Other", "A", "1"}, {"Other", "]x", ""}}},
    {"spaces inside the brackets belong to the name",
     "[ Logger ]\nLoggerType=file\n",
     {{"Logger", "LoggerType", ""}, {" Logger ", "LoggerType", "file"}}},
    {"section and key names are case-sensitive",
     "[logger]\nLoggerType=file\n[Logger]\nloggertype=qel\n",
     {{"logger", "LoggerType", "file"},
      {"Logger", "LoggerType", ""},
      {"Logger", "loggertype", "qel"}}},
    {"spaces around the equals sign stay in key and value",
     "[Logger]\nLoggerType = file\n",
     {{"Logger", "LoggerType", ""}, {"Logger", "LoggerType ", " file"}}},
    {"further equals signs belong to the value; either side may be empty",
     "[Logger]\nLogFilePath=C:\\logs\\a=b.log\nTwo==\n=orphan\nEmpty=\n",
     {{"Logger", "LogFilePath", "C:\\logs\\a=b.log"},
      {"Logger", "Two", "="},
      {"Logger", "", "orphan"},
      {"Logger", "Empty", ""}}},
    {"lines are trimmed at both ends, CR LF included",
     "  [Logger]\t\r\n \t LoggerType=file \t\r\n\t\r\n   \nLogPriority=6\r\n",
     {{"Logger", "LoggerType", "file"}, {"Logger", "LogPriority", "6"}}},
    {"whole-line comments; a semicolon later in a line is text",
     "[Logger]\n;LoggerType=qel\n   ; LogPriority=7\nLoggerType=file\nLogFilePath=a.log ; note\n",
     {{"Logger", "LoggerType", "file"},
      {"Logger", ";LoggerType", ""},
      {"Logger", "LogPriority", ""},
      {"Logger", "LogFilePath", "a.log ; note"}}},
    {"the first assignment of a key wins",
     "[Logger]\nLogPriority=6\nLogPriority=3\n",
     {{"Logger", "LogPriority", "6"}}},
    {"a repeated section continues the first one",
     "[Logger]\nA=1\n[Other]\nA=2\n[Logger]\nA=3\nB=4\n",
     {{"Logger", "A", "1"}, {"Logger", "B", "4"}, {"Other", "A", "2"}, {"Other", "B", ""}}},
    {"a byte-order mark spoils the first header",
     "\xEF\xBB\xBF[Logger]\nLoggerType=file\n",
     {{"Logger", "LoggerType", ""}, {"", "LoggerType", "file"}}},
    {"a header without its bracket names the rest of the line",
     "[Logger]\nA=1\n[Other\nA=2\nB=3\n",
     {{"Logger", "A", "1"}, {"Other", "A", "2"}, {"Other", "B", "3"}, {"Logger", "B", ""}}},
    {"an empty pair of brackets returns to the empty section",
     "[Logger]\nA=1\n[]\nB=2\n[\nC=3\n",
     {{"Logger", "B", ""}, {"", "B", "2"}, {"", "C", "3"}}},
    {"lines without an equals sign are skipped",
     "[Logger]\njust some words\nA=1\n",
     {{"Logger", "A", "1"}, {"Logger", "just some words", ""}}},
    {"an empty file", "", {{"", "", ""}, {"Logger", "LoggerType", ""}}},
};

}  // namespace

TEST(CINIFileAccessor, ReadsSectionsAssignmentsAndComments) {
    TempDir folder;
    const std::string path = folder.file("controls.ini");
    for (const IniCase& ini : kIniCases) {
        SCOPED_TRACE(ini.what);
        write_file(path, ini.contents);
        CINIFileAccessor accessor;
        // Odd syntax is no error: even the empty file has to load with UC_OK. A failed load ends
        // the whole test, since the lookups would then say nothing about parsing.
        ASSERT_EQ(accessor.Load(path), UC_OK);
        for (const Lookup& lookup : ini.lookups)
            EXPECT_EQ(accessor.GetValue(lookup.section, lookup.key), lookup.expected)
                << "[" << lookup.section << "] " << lookup.key;
    }
}

// Both files hold LogPriority, but in different sections, so merged entries would show up as "6"
// under Logger.
TEST(CINIFileAccessor, SecondLoadForgetsTheFirst) {
    TempDir folder;
    write_file(folder.file("a.ini"), "[Logger]\nLoggerType=file\nLogPriority=6\n");
    write_file(folder.file("b.ini"), "[Other]\nLogPriority=3\n");

    CINIFileAccessor accessor;
    ASSERT_EQ(accessor.Load(folder.file("a.ini")), UC_OK);
    ASSERT_EQ(accessor.Load(folder.file("b.ini")), UC_OK);
    EXPECT_EQ(accessor.GetValue("Logger", "LoggerType"), "");
    EXPECT_EQ(accessor.GetValue("Logger", "LogPriority"), "");
    EXPECT_EQ(accessor.GetValue("Other", "LogPriority"), "3");
    EXPECT_EQ(accessor.FileName(), folder.file("b.ini"));
}

TEST(CINIFileAccessor, FileThatCannotBeOpenedChangesNothing) {
    TempDir folder;
    write_file(folder.file("a.ini"), "[Logger]\nLoggerType=file\n");

    CINIFileAccessor accessor;
    // The first failure meets a reader that has loaded nothing: the path that failed must not be
    // kept as its file name.
    EXPECT_EQ(accessor.Load(folder.file("missing.ini")), UC_ERR_FAILED);
    EXPECT_EQ(accessor.FileName(), "");
    ASSERT_EQ(accessor.Load(folder.file("a.ini")), UC_OK);
    // The second failure comes after a good load, whose entries and name must survive, so a reader
    // may not clear itself before the new file is open.
    EXPECT_EQ(accessor.Load(folder.file("missing.ini")), UC_ERR_FAILED);
    EXPECT_EQ(accessor.GetValue("Logger", "LoggerType"), "file");
    EXPECT_EQ(accessor.FileName(), folder.file("a.ini"));
}

TEST(CINIFileAccessor, TrimStripsBlanksAtBothEndsOnly) {
    // Each pair is the input and its trimmed form. Text made only of blanks becomes empty, and
    // blanks between other characters stay, as in "a = b".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {" \t\r\n", ""}, {"a", "a"}, {"\t a = b \r\n", "a = b"},
        {"\va\f", "\va\f"},  // only space, tab, line feed and carriage return count as blanks
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(CINIFileAccessor::Trim(text), trimmed);
}
