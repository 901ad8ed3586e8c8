// The side-file formats: the DQ parameter text and the coefficient bytes as the library reads them,
// the diagnostics that say where the library would read a file differently than it is written, and
// the two tables (DQ parameters, coefficient layout).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "pipeline/side_file_formats.h"
#include "tests/support/test_support.h"

using namespace side_file_formats;
using test_support::TempDir;

namespace {

// Goes through the kDqParameters table and its member pointers, so the vector is in table order
// and a field missing from the table would go uncompared by these tests.
std::vector<int16_t> values_of(const DQ_params& params) {
    std::vector<int16_t> values;
    for (const DqParameter& parameter : kDqParameters) {
        values.push_back(params.*parameter.member);
    }
    return values;
}

// The notes --info prints: every diagnostic but the refusals, which stand beside their parameter.
std::string notes_of(const DqParamsReading& reading) {
    // A refusal is left out here, so a case whose values are only refused still counts as having
    // no notes.
    std::string notes;
    for (const Diagnostic& diagnostic : reading.diagnostics) {
        if (diagnostic.problem != Problem::ValueRefused) {
            notes += diagnostic.message + "\n";
        }
    }
    return notes;
}

// load_dq_params takes no path, so a test writes the file under this exact name and then makes the
// directory current.
std::string dq_file_in(const TempDir& dir) {
    return dir.file(kDqParamsFileName);
}

}  // namespace

// The one place the tests spell the defaults out, in field order.
TEST(DqParamsFormat, DefaultsAndDumpLines) {
    EXPECT_EQ(values_of(default_dq_params()),
              (std::vector<int16_t>{1, 0, 12, 0, 0, 0, 4, 2, 15, 2, 0}));
    // Empty text is a valid reading: the defaults and no diagnostics, unlike a missing file, which
    // gives no reading at all.
    const DqParamsReading empty = parse_dq_params("");
    EXPECT_EQ(values_of(empty.values), values_of(default_dq_params()));
    EXPECT_TRUE(empty.diagnostics.empty());
    for (const DqParameter& parameter : kDqParameters) {
        EXPECT_EQ(std::string(parameter.dump_format), std::string(parameter.field) + " = %d\n");
    }
    // Entry 5 is where key and field differ: the file has to use the key, while the dump line
    // prints the field name.
    EXPECT_STREQ(kDqParameters[5].key, "ShadowRegsDqBypas");
    EXPECT_STREQ(kDqParameters[5].field, "ShadowRegsDqBypass");
}

// What the module reads from a file is what the library's initialisation puts in force, and the
// notes say why a file reads otherwise than it looks.
TEST(DqParamsFormat, ValuesAreTheLibrarys) {
    struct Case {
        const char* what;
        std::string text;
        std::string note;  // a note expected among the diagnostics, or empty for none
    };
    // Eleven pairs that repeat one known key use up the limit, because repeats count too. The
    // twelfth pair, which sets ShadowRegsDqScale to 3, then has no effect and is named in the
    // note.
    std::string twelve;
    for (int i = 0; i < 11; ++i) {
        twelve += "ShadowRegsMinWc " + std::to_string(i) + "\n";
    }
    twelve += "ShadowRegsDqScale 3\n";
    // Worked values: 65535 has all of its low 16 bits set, which is -1 as int16_t, and 4294967297
    // is 2^32 + 1, so its low 16 bits are 1. The text with the NUL byte passes its length, 12,
    // because a std::string built from a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"every key",
         "DQ_type 0\nShadowRegsMinDen 8190\nShadowRegsDqKr 2\nShadowRegsDqSigmaJ 2\n"
         "ShadowRegsSpatWeight 1\nShadowRegsDqBypas 1\nRegsDqShift 0\n"
         "ShadowRegsDqInconfMode 0\nShadowRegsMinWc 15\nShadowRegsDqDivShift 3\n"
         "ShadowRegsDqScale 4\n",
         ""},
        {"empty file", "", ""},
        {"pairs on one line, tabs", "ShadowRegsDqKr\t7   RegsDqShift 3 ShadowRegsDqScale +2", ""},
        {"twelfth pair", twelve, "only the first 11 pairs; 'ShadowRegsDqScale'"},
        {"field name spelled out", "ShadowRegsDqBypass 1\nShadowRegsDqScale 5\n",
         "key 'ShadowRegsDqBypass' is not one the library knows"},
        {"value no number", "ShadowRegsDqKr 5\nRegsDqShift four\nShadowRegsDqScale 4\n",
         "reading stops at 'RegsDqShift'"},
        {"key without value", "ShadowRegsDqScale", "reading stops at 'ShadowRegsDqScale'"},
        {"sign without digits", "RegsDqShift - 3\n", "reading stops at 'RegsDqShift'"},
        {"wraps to 16 bits", "RegsDqShift 65535\nShadowRegsMinDen 4294967297\n",
         "RegsDqShift 65535 keeps its low 16 bits: -1"},
        {"value runs into the next key", "RegsDqShift 7ShadowRegsDqScale 3\n",
         "the value of 'RegsDqShift' is read as 7 and the text right after it as the next key"},
        {"same key twice", "ShadowRegsDqKr 5\nShadowRegsDqKr 6\n", ""},
        {"refused values", "ShadowRegsDqKr -1\nShadowRegsSpatWeight 4\nShadowRegsDqScale -2\n", ""},
        {"refused after a good value", "ShadowRegsDqKr 3\nShadowRegsDqKr -1\n", ""},
        {"key over 39 characters", std::string(45, 'K') + " 3\nShadowRegsDqScale 6\n",
         "is not one the library knows"},
        {"key cut at a NUL byte", std::string("DQ_type\0x 0\n", 12), ""},
        {"carriage returns", "DQ_type 0\r\nShadowRegsDqScale 2\r\n", ""},
    };
    // Each text is read three ways: by the library into its global context, by the module from the
    // file, and by the module from memory. All three must agree on the values, and the module's
    // two readings also on the notes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test_support::write_file(dq_file_in(dir), c.text);
        {
            test_support::ScopedWorkingDirectory in(dir.path());
            // The load reports success for every one of these texts, even where reading stops
            // early or a value is refused, so its return value can't reveal a misread file.
            EXPECT_EQ(load_dq_params(), 0);
        }
        const std::optional<DqParamsReading> file = read_dq_params_file(dq_file_in(dir));
        ASSERT_TRUE(file);
        // The global context outlives each case, so this also needs the load to start again from
        // the defaults: the empty file comes right after the case that sets every key.
        EXPECT_EQ(values_of(file->values), values_of(g_PipelineContext.DQ_params_obj));
        const DqParamsReading text = parse_dq_params(c.text);
        EXPECT_EQ(values_of(text.values), values_of(file->values));
        EXPECT_EQ(notes_of(text), notes_of(*file));
        // An empty note demands that there are no notes at all, while a given one only has to
        // occur somewhere among them.
        if (c.note.empty()) {
            EXPECT_EQ(notes_of(*file), "");
        } else {
            EXPECT_NE(notes_of(*file).find(c.note), std::string::npos) << notes_of(*file);
        }
    }
}

TEST(DqParamsFormat, RefusedValuesAreReportedWithTheValueInForce) {
    const DqParamsReading reading =
        parse_dq_params("ShadowRegsDqKr 3\nShadowRegsDqKr -1\nShadowRegsSpatWeight 4\n");
    // Settings are indexed like kDqParameters, so 2 is ShadowRegsDqKr. The 3 is accepted and the
    // -1 after it refused: the value stays 3, still marked as coming from the file, with -1 kept
    // as the refused value.
    const DqSetting& kr = reading.settings[2];
    EXPECT_TRUE(kr.refused && kr.from_file);
    EXPECT_EQ(reading.values.ShadowRegsDqKr, 3);
    EXPECT_EQ(kr.refused_value, -1);
    // Here no good value came before the refused 4, so the default 0 stays and from_file is false.
    const DqSetting& spatial = reading.settings[4];
    EXPECT_TRUE(spatial.refused);
    EXPECT_FALSE(spatial.from_file);
    EXPECT_EQ(reading.values.ShadowRegsSpatWeight, 0);
    EXPECT_EQ(spatial.refused_value, 4);
    // The refusals are also listed in file order, each with its table index, the refused value and
    // the value that stayed in force.
    ASSERT_EQ(reading.refusals.size(), 2u);
    EXPECT_EQ(reading.refusals[0].parameter, 2);
    EXPECT_EQ(reading.refusals[0].value, -1);
    EXPECT_EQ(reading.refusals[0].kept, 3);
    // A later good value clears the refusal.
    EXPECT_FALSE(parse_dq_params("ShadowRegsDqKr -1\nShadowRegsDqKr 4\n").settings[2].refused);
}

TEST(DqParamsFormat, MissingFileIsNoReading) {
    TempDir dir;
    {
        test_support::ScopedWorkingDirectory in(dir.path());
        // A missing file makes the load return 4, whereas an empty file loads with 0.
        EXPECT_EQ(load_dq_params(), 4);
    }
    EXPECT_FALSE(read_dq_params_file(dq_file_in(dir)));
    // A default-constructed reading has to equal what the failed load leaves in the global
    // context, so a caller without a file can use it as the values in force.
    EXPECT_EQ(values_of(DqParamsReading{}.values), values_of(g_PipelineContext.DQ_params_obj));
}

// Each diagnostic names the line of the token it is about, and whether the library skips or
// misreads it (error) or just ignores it (warning).
TEST(DqParamsFormat, DiagnosticsCarryLineSeverityAndProblem) {
    struct Expected {
        int line;
        Severity severity;
        Problem problem;
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<Expected> diagnostics;
    };
    std::string eleven;
    for (int i = 0; i < 11; ++i) {
        eleven += "ShadowRegsMinWc 1\n";
    }
    // The order within a case matters, as the diagnostics are compared by position: a wrapped
    // value comes before the unknown key of the same pair. With no number, the line is that of the
    // offending token, so 'x' gives 4 and not its key's 3. In '3x 4' the value is 3 and 'x'
    // becomes a key with value 4. A key of 39 characters is merely unknown, one of 40 is too long.
    const std::vector<Case> cases = {
        {"clean", "DQ_type 0\nShadowRegsDqScale 4\n", {}},
        {"unknown key",
         "DQ_type 0\nShadowRegsDqBypass 1\n",
         {{2, Severity::Warning, Problem::UnknownKey}}},
        {"no number",
         "DQ_type 0\n\nRegsDqShift\nx\n",
         {{4, Severity::Error, Problem::ValueNotANumber}}},
        {"wrapped and unknown",
         "Nope 70000\n",
         {{1, Severity::Error, Problem::ValueWrapped},
          {1, Severity::Warning, Problem::UnknownKey}}},
        {"refused", "\n\nShadowRegsDqScale -1\n", {{3, Severity::Error, Problem::ValueRefused}}},
        {"too long",
         "\n" + std::string(40, 'k') + " 1\n",
         {{2, Severity::Error, Problem::KeyTooLong}}},
        {"39 characters are a key",
         std::string(39, 'k') + " 1\n",
         {{1, Severity::Warning, Problem::UnknownKey}}},
        {"beyond the pairs",
         eleven + "\nDQ_type 0\n",
         {{13, Severity::Error, Problem::PairsBeyondLimit}}},
        {"runs into text",
         "RegsDqShift 3x 4\n",
         {{1, Severity::Error, Problem::ValueRunsIntoText},
          {1, Severity::Warning, Problem::UnknownKey}}},
        {"edge of 16 bits",
         "ShadowRegsMinDen -32768\nShadowRegsMinWc 32767\nRegsDqShift -32769\n",
         {{3, Severity::Error, Problem::ValueWrapped}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DqParamsReading reading = parse_dq_params(c.text, "side/DQ_params.txt");
        // Has to be an ASSERT: the loop below indexes the reading's diagnostics by the expected
        // count and would run past the end of a shorter list.
        ASSERT_EQ(reading.diagnostics.size(), c.diagnostics.size());
        for (size_t i = 0; i < c.diagnostics.size(); ++i) {
            const Diagnostic& d = reading.diagnostics[i];
            EXPECT_EQ(d.file, "side/DQ_params.txt");
            EXPECT_EQ(d.line, c.diagnostics[i].line) << d.message;
            EXPECT_EQ(d.severity, c.diagnostics[i].severity) << d.message;
            EXPECT_EQ(d.problem, c.diagnostics[i].problem) << d.message;
        }
    }
    // Without a second argument the diagnostics carry the plain name DQ_params.txt. The 12 that
    // stays is the default, since no earlier pair set this key.
    const DqParamsReading refused = parse_dq_params("\nShadowRegsDqKr -3\n");
    EXPECT_EQ(format_diagnostic(refused.diagnostics.at(0)),
              "DQ_params.txt:2: ShadowRegsDqKr -3 is refused by the library, allowed 0..32767; 12 "
              "stays");
}

// The library reads the file as a stream and the tools read text: on random token soup both give
// the same values and the same diagnostics.
TEST(DqParamsFormat, StreamAndTextReadAlike) {
    // The mix covers known and unknown keys, a lone sign, digits running into a letter, numbers
    // too big for 16 and for 32 bits, several kinds of white space, and a key of 41 characters,
    // over the limit of 39.
    const std::vector<std::string> tokens = {"DQ_type",
                                             "ShadowRegsDqKr",
                                             "ShadowRegsSpatWeight",
                                             "ShadowRegsDqBypas",
                                             "RegsDqShift",
                                             "Unknown",
                                             "12",
                                             "-7",
                                             "+3",
                                             "65536",
                                             "x",
                                             "4y",
                                             "-",
                                             "99999999999",
                                             " ",
                                             "\n",
                                             "\t",
                                             "\r\n",
                                             "\v",
                                             std::string(41, 'q')};
    TempDir dir;
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library.
    std::mt19937 random(5);
    std::uniform_int_distribution<size_t> pick(0, tokens.size() - 1);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        // Between 0 and 59 tokens, so an empty file can come up as well.
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) {
            text += tokens[pick(random)];
            // About half of the tokens get no space after them and fuse with the next: '12'
            // followed by 'x' becomes '12x', a value that runs into text.
            if (random() % 2 == 0) {
                text += ' ';
            }
        }
        SCOPED_TRACE(text);
        test_support::write_file(dq_file_in(dir), text);
        // Binary mode keeps the "\r\n" tokens as they were written; a text stream could translate
        // them, and the two readings would then see different input.
        std::FILE* file = std::fopen(dq_file_in(dir).c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // read_dq_params works on a stream the caller has opened and leaves closing it to the
        // caller.
        const DqParamsReading streamed = read_dq_params(file);
        std::fclose(file);
        const DqParamsReading parsed = parse_dq_params(text);
        EXPECT_EQ(values_of(streamed.values), values_of(parsed.values));
        ASSERT_EQ(streamed.diagnostics.size(), parsed.diagnostics.size());
        for (size_t i = 0; i < parsed.diagnostics.size(); ++i) {
            // Comparing the formatted text covers file name, line and message in one go.
            EXPECT_EQ(format_diagnostic(streamed.diagnostics[i]),
                      format_diagnostic(parsed.diagnostics[i]));
        }
    }
}

// Full, short and over-long coefficient files read as the library reads them.
TEST(CoefficientFormat, ValuesAreTheLibrarys) {
    // One exact file, one with a float too many and one that is too short, against the 60 floats
    // the library takes.
    for (const size_t floats : {60u, 61u, 7u}) {
        SCOPED_TRACE(floats);
        TempDir dir;
        std::vector<float> values(floats);
        for (size_t i = 0; i < floats; ++i) {
            // A half-integer times a power of two is exact in a float and never 0: entry 0 is
            // -20.5 / 16 = -1.28125. An entry filled with 0 for a short file therefore can't pass
            // for one that was read.
            values[i] = std::ldexp(static_cast<float>(i) - 20.5f, static_cast<int>(i % 9) - 4);
        }
        test_support::write_binary(dir.file("Zcoef.bin"), values.data(), floats * sizeof(float));
        {
            test_support::ScopedWorkingDirectory in(dir.path());
            ASSERT_EQ(load_coefficients(6), 0);
        }
        const std::optional<CoefficientReading> file =
            read_coefficient_file(dir.file(kZCoefficientFileName));
        ASSERT_TRUE(file);
        // The count is capped: 61 floats in the file give 60, while 7 give 7.
        EXPECT_EQ(file->floats_read, std::min<int>(static_cast<int>(floats), COEF_FILE_COUNT));
        // Only a short file gets a diagnostic; the extra float of the long one is ignored without
        // a word.
        EXPECT_EQ(file->diagnostics.empty(), floats >= 60u);
        // All 60 entries are compared even for 7 floats. The round before left the global array
        // full of nonzero values, so the load must clear the tail and not just overwrite the
        // start.
        for (int i = 0; i < COEF_FILE_COUNT; ++i) {
            EXPECT_EQ(file->values[i], g_PipelineContext.coef[i]) << i;
        }
    }
    // No file means no reading, while zero bytes handed to parse_coefficients are a reading with 0
    // floats.
    TempDir empty;
    EXPECT_FALSE(read_coefficient_file(empty.file(kRangeCoefficientFileName)));
}

TEST(CoefficientFormat, BytesRoundTripAndShortFilesSaySo) {
    std::array<float, COEF_FILE_COUNT> values{};
    for (int i = 0; i < COEF_FILE_COUNT; ++i) {
        // Even entries are powers of two and odd ones negative fractions, many of them, like -1/6
        // at entry 5, with no exact float, so sign, exponent and mantissa bits all take part in
        // the round trip.
        values[i] = i % 2 ? -1.0f / (i + 1) : std::ldexp(1.0f, i - 30);
    }
    // Negative zero equals 0.0f under ==, so only the memcmp below can tell whether its sign bit
    // survives.
    values[7] = -0.0f;
    // A float takes 4 bytes, so entry 2, which is 2^(2 - 30), sits in bytes 8 to 11.
    const auto bytes = coefficient_file_bytes(values);
    // 2^-28 is 0x31800000, stored lowest byte first.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 8, bytes.begin() + 12),
              (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x31}));
    const CoefficientReading full = parse_coefficients(bytes.data(), bytes.size(), "Rcoef.bin");
    EXPECT_EQ(std::memcmp(full.values.data(), values.data(), sizeof values), 0);
    EXPECT_TRUE(full.diagnostics.empty());

    // Ten bytes hold two whole floats and two stray bytes. The stray ones are dropped, so entry 2
    // is 0 and not a half-filled float, while the diagnostic still reports all 10 bytes.
    const CoefficientReading part = parse_coefficients(bytes.data(), 10, "Rcoef.bin");
    EXPECT_EQ(part.floats_read, 2);
    EXPECT_EQ(part.values[1], values[1]);
    EXPECT_EQ(part.values[2], 0.0f);
    ASSERT_EQ(part.diagnostics.size(), 1u);
    EXPECT_EQ(part.diagnostics[0].byte_count, 10u);
    EXPECT_EQ(part.diagnostics[0].problem, Problem::ShortCoefficientFile);
    EXPECT_EQ(format_diagnostic(part.diagnostics[0]),
              "Rcoef.bin: holds only 2 of 60 floats (10 bytes): the library takes the rest as 0");
    // A null pointer is accepted along with a size of 0.
    EXPECT_EQ(parse_coefficients(nullptr, 0, "Rcoef.bin").floats_read, 0);
}

// The names the range kernel gives the coefficients, and the entries it does not read.
TEST(CoefficientLayout, NamesAreTheRangeKernels) {
    // Mostly the first and last entry of each numbered run, such as d0 at 6 and d5 at 11, so a
    // shifted or resized run shows up at one of its ends.
    const std::vector<std::pair<int, std::string>> names = {
        {2, "a"},    {3, "a1"},   {4, "b"},    {5, "c"},    {6, "d0"},   {11, "d5"},
        {12, "q"},   {13, "p1"},  {20, "p8"},  {21, "h0"},  {32, "h11"}, {33, "f0"},
        {44, "f11"}, {45, "o1"},  {46, "o2"},  {47, "o3"},  {48, "o4"},  {49, "dp1"},
        {53, "dp5"}, {54, "ip0"}, {58, "ip4"}, {59, "ip5"}, {1, "dummy"}};
    // Checked in both directions: the table gives the name for the index, and the lookup gives the
    // index for the name.
    for (const auto& [index, name] : names) {
        EXPECT_EQ(kCoefficients[index].name, name) << index;
        EXPECT_EQ(coefficient_index(name), index) << name;
    }
    // Collected in table order, so the list also pins the index stored in these entries: 21 to 32
    // are h0 to h11, 45 is o1 and 59 is ip5.
    std::vector<int> unread;
    for (const Coefficient& coefficient : kCoefficients) {
        if (!coefficient.read) {
            unread.push_back(coefficient.index);
        }
    }
    EXPECT_EQ(unread,
              (std::vector<int>{0, 1, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 45, 59}));
    // In a constant expression a misspelt name would fail to compile, because the lookup throws
    // for unknown names; at run time the same mistake surfaces as std::invalid_argument, as for
    // p9, one past the last p entry.
    static_assert(coefficient_index("ip0") == 54, "names resolve at compile time");
    EXPECT_THROW(coefficient_index("p9"), std::invalid_argument);
    EXPECT_THROW(coefficient_index(""), std::invalid_argument);
}
