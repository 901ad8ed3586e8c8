// The coefficient and DQ parameter files, read from the working directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "pipeline/pipeline.h"
#include "tests/support/test_support.h"

using namespace test_support;

namespace {

// Each test puts files into a fresh folder that serves as the working directory, calls a loader,
// and then checks its return code, the global g_PipelineContext and the captured log lines. The
// loaders take no path, so the fixture must have switched folders before one is called. The
// context is global and outlives each fixture, so tests that look for a change or for its absence
// first plant a value such as 99 or 42 in it. Expected DQ results are built from the default
// parameters plus the fields a file changes.
class SideFiles : public ::testing::Test {
  protected:
    SideFiles() : m_WorkingDirectory(m_Folder.path()) {
        g_PipelineContext.log_wrapper = &m_Log.wrapper;
    }
    // The context outlives the fixture, and m_Log is destroyed right after this body; clearing the
    // pointer keeps later code from logging through a dead wrapper.
    ~SideFiles() override { g_PipelineContext.log_wrapper = nullptr; }

    void write(const std::string& name, const std::string& contents) {
        write_file(m_Folder.file(name), contents);
    }
    // Raw floats in the machine's own byte order, with no header or count, so the file size alone
    // tells how many values there are.
    void write_coefficients(const std::string& name, const std::vector<float>& values) {
        write_binary(m_Folder.file(name), values.data(), values.size() * sizeof(float));
    }
    std::vector<std::string> lines() const { return m_Log.logger.texts(); }

    // Must stay declared before m_WorkingDirectory, which is built from its path. Members are
    // destroyed in reverse, so the folder also goes last.
    TempDir m_Folder;
    ScopedWorkingDirectory m_WorkingDirectory;
    CapturingWrapper m_Log;
};

// The log expected after a read: one string for the heading and one for each of the eleven fields.
// Tests compare whole vectors, so order and spelling both matter.
std::vector<std::string> dump(const DQ_params& p) {
    auto line = [](const char* name, int value) {
        return std::string(name) + " = " + std::to_string(value) + "\n";
    };
    return {"DQ params : \n",
            line("DQ_type", p.DQ_type),
            line("ShadowRegsMinDen", p.ShadowRegsMinDen),
            line("ShadowRegsDqKr", p.ShadowRegsDqKr),
            line("ShadowRegsDqSigmaJ", p.ShadowRegsDqSigmaJ),
            line("ShadowRegsSpatWeight", p.ShadowRegsSpatWeight),
            line("ShadowRegsDqBypass", p.ShadowRegsDqBypass),
            line("RegsDqShift", p.RegsDqShift),
            line("ShadowRegsDqInconfMode", p.ShadowRegsDqInconfMode),
            line("ShadowRegsMinWc", p.ShadowRegsMinWc),
            line("ShadowRegsDqDivShift", p.ShadowRegsDqDivShift),
            line("ShadowRegsDqScale", p.ShadowRegsDqScale)};
}

DQ_params defaults() {
    return side_file_formats::default_dq_params();
}

// Compares raw bytes, so a field added to DQ_params is covered without a change here; padding
// bytes, if there were any, would count too.
bool same(const DQ_params& a, const DQ_params& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST_F(SideFiles, MissingDqFileGivesDefaultsWithoutDump) {
    // A value that differs from the default, so the comparison below proves that the loader resets
    // the parameters even when it finds no file.
    g_PipelineContext.DQ_params_obj.ShadowRegsDqKr = 99;
    EXPECT_EQ(load_dq_params(), 4);
    EXPECT_TRUE(same(g_PipelineContext.DQ_params_obj, defaults()));
    EXPECT_TRUE(lines().empty());
}

// An empty file still counts as found: the status is 0 and the values are dumped, whereas a
// missing file gives 4 and logs nothing.
TEST_F(SideFiles, EmptyDqFileGivesDefaultsAndDumpsThem) {
    write("DQ_params.txt", "");
    EXPECT_EQ(load_dq_params(), 0);
    EXPECT_TRUE(same(g_PipelineContext.DQ_params_obj, defaults()));
    EXPECT_EQ(lines(), dump(defaults()));
    for (const auto& line : m_Log.logger.lines) {
        EXPECT_EQ(line.level, LOG_LEVEL_INFO);
        EXPECT_EQ(line.category, LOG_CAT_MARKER);
    }
}

TEST_F(SideFiles, FullDqFileSetsEveryFieldAndStopsAfterElevenPairs) {
    // Pairs are split by spaces, tabs, newlines and CRLF alike. The twelfth pair repeats
    // ShadowRegsDqKr with 100, so a loader reading too far would replace the 7.
    write("DQ_params.txt",
          "DQ_type 0\nShadowRegsMinDen 3\nShadowRegsDqKr 7\tShadowRegsDqSigmaJ -2\n"
          "ShadowRegsSpatWeight 2  ShadowRegsDqBypas 1\r\nRegsDqShift 5\nShadowRegsDqInconfMode 1\n"
          "ShadowRegsMinWc 20\nShadowRegsDqDivShift 0\nShadowRegsDqScale 1\nShadowRegsDqKr 100\n");
    EXPECT_EQ(load_dq_params(), 0);
    // Positional, so the numbers must follow the order in which DQ_params declares its fields.
    const DQ_params expected = {0, 3, 7, -2, 2, 1, 5, 1, 20, 0, 1};  // twelfth pair never read
    EXPECT_TRUE(same(g_PipelineContext.DQ_params_obj, expected));
    EXPECT_EQ(lines(), dump(expected));
}

struct DqCase {
    const char* name;
    const char* file;
    DQ_params expected;
    // True if at least one value in the file is refused with an error line.
    bool refusal_logged;
};

// Keeps the generated test names short.
void PrintTo(const DqCase& c, std::ostream* os) {
    *os << c.name;
}

class DqFileCases : public SideFiles, public ::testing::WithParamInterface<DqCase> {};

// Starts from the defaults, so a case states only the fields that differ. The parameter is a plain
// function pointer, so only lambdas without captures fit.
DQ_params with(void (*change)(DQ_params&)) {
    DQ_params p = defaults();
    change(p);
    return p;
}

// Unknown keys use up the limit of eleven pairs too: ShadowRegsDqBypass and A to J make eleven, so
// RegsDqShift 9 behind them is not read. A value that is no number ends the reading but keeps the
// pairs before it. A refused value leaves the field as it was, be that the default or an earlier
// value from the same file.
INSTANTIATE_TEST_SUITE_P(
    Cases, DqFileCases,
    ::testing::Values(
        DqCase{"BypassKeyWithoutFinalS", "ShadowRegsDqBypas 1\n",
               with([](DQ_params& p) { p.ShadowRegsDqBypass = 1; }), false},
        DqCase{"BypassFieldNameMatchesNothingButCounts",
               "ShadowRegsDqBypass 1\nA 1\nB 1\nC 1\nD 1\nE 1\nF 1\nG 1\nH 1\nI 1\nJ "
               "1\nRegsDqShift 9\n",
               defaults(), false},
        DqCase{"WrapsToLow16Bits",
               "ShadowRegsMinDen 65535\nShadowRegsMinWc 65536\nRegsDqShift -65535\n",
               with([](DQ_params& p) {
                   // 65535 is 0xFFFF, which is -1 as a signed 16-bit number; 65536 leaves 0 in the
                   // low 16 bits; -65535 is -65536 + 1 and leaves 1.
                   p.ShadowRegsMinDen = -1;
                   p.ShadowRegsMinWc = 0;
                   p.RegsDqShift = 1;
               }),
               false},
        DqCase{"BeyondThirtyTwoBitsKeepsLow16Bits",
               "ShadowRegsMinDen 4294967297\nShadowRegsMinWc 99999999999999999999\n",
               // 4294967297 = 2^32 + 1; 99999999999999999999 mod 65536 = 65535
               with([](DQ_params& p) {
                   p.ShadowRegsMinDen = 1;
                   // 10^20 is a multiple of 65536, so one less leaves 65535 in the low 16 bits,
                   // which reads as -1.
                   p.ShadowRegsMinWc = -1;
               }),
               false},
        DqCase{"ValueNotANumberStopsReading",
               "ShadowRegsDqKr 3\nRegsDqShift x\nShadowRegsMinWc 1\n",
               with([](DQ_params& p) { p.ShadowRegsDqKr = 3; }), false},
        DqCase{"SameKeyTwiceLaterWins", "ShadowRegsDqKr 3\nShadowRegsDqKr 5\n",
               with([](DQ_params& p) { p.ShadowRegsDqKr = 5; }), false},
        DqCase{"OverlongKeyIsOnePairAndMatchesNothing",
               "ShadowRegsDqKrShadowRegsDqKrShadowRegsDqKrShadowRegsDqKr 3\nShadowRegsDqKr 4\n",
               with([](DQ_params& p) { p.ShadowRegsDqKr = 4; }), false},
        DqCase{"SpatialWeightOutOfRangeRefused", "ShadowRegsSpatWeight 4\n", defaults(), true},
        DqCase{"NegativeSpatialWeightRefused", "ShadowRegsSpatWeight -1\n", defaults(), true},
        DqCase{"NegativeRangeMultiplierRefused", "ShadowRegsDqKr -1\n", defaults(), true},
        DqCase{"NegativeScaleRefused", "ShadowRegsDqScale -3\n", defaults(), true},
        DqCase{"RefusalKeepsTheValueInForce", "ShadowRegsSpatWeight 3\nShadowRegsSpatWeight 7\n",
               with([](DQ_params& p) { p.ShadowRegsSpatWeight = 3; }), true}),
    [](const ::testing::TestParamInfo<DqCase>& info) { return info.param.name; });

TEST_P(DqFileCases, ReadsAsExpected) {
    write("DQ_params.txt", GetParam().file);
    // Refused values and malformed pairs do not fail the load; each case expects 0.
    EXPECT_EQ(load_dq_params(), 0);
    EXPECT_TRUE(same(g_PipelineContext.DQ_params_obj, GetParam().expected));
    std::vector<std::string> expected_lines = dump(GetParam().expected);
    std::vector<std::string> logged = lines();
    int refusals = 0;
    for (const auto& line : m_Log.logger.lines)
        if (line.level == LOG_LEVEL_ERROR) {
            ++refusals;
            // With a start position of 0, rfind can match only at the front, which makes this a
            // test for the prefix.
            EXPECT_EQ(line.text.rfind("DQ params : refused ", 0), 0u) << line.text;
        }
    EXPECT_EQ(refusals > 0, GetParam().refusal_logged);
    // The dump closes the log and shows the values in force.
    ASSERT_GE(logged.size(), expected_lines.size());
    // Cuts all but the last lines, as many as a dump has, which drops refusals logged before it.
    // The size check above is needed because the end iterator minus a larger count would fall
    // before the beginning.
    logged.erase(logged.begin(), logged.end() - static_cast<std::ptrdiff_t>(expected_lines.size()));
    EXPECT_EQ(logged, expected_lines);
}

TEST_F(SideFiles, RefusalLineNamesKeyAndValue) {
    write("DQ_params.txt", "ShadowRegsDqScale -3\n");
    load_dq_params();
    ASSERT_FALSE(m_Log.logger.lines.empty());
    // The refusal is logged while reading, ahead of the dump, hence index 0. The 0 being kept is
    // the default scale.
    EXPECT_EQ(m_Log.logger.lines[0].text,
              "DQ params : refused ShadowRegsDqScale = -3, keeping 0\n");
}

TEST_F(SideFiles, SecondReadResetsDefaults) {
    write("DQ_params.txt", "ShadowRegsDqKr 3\nDQ_type 0\n");
    load_dq_params();
    // The second file no longer names ShadowRegsDqKr, so the 3 from the first read has to give way
    // to the default.
    write("DQ_params.txt", "DQ_type 0\n");
    load_dq_params();
    EXPECT_TRUE(same(g_PipelineContext.DQ_params_obj, with([](DQ_params& p) { p.DQ_type = 0; })));
}

TEST_F(SideFiles, CoefficientFileByTargetType) {
    std::vector<float> range(60), z(60);
    for (int i = 0; i < 60; ++i) {
        // The quarter and the opposite signs make the two files differ in every entry, so loading
        // the wrong one cannot pass.
        range[i] = static_cast<float>(i) + 0.25f;
        z[i] = -static_cast<float>(i);
    }
    write_coefficients("Rcoef.bin", range);
    write_coefficients("Zcoef.bin", z);
    for (int target : {0, 2, 5, 7, 1, 3, 6, 8}) {
        // Bytes of 0xFF make each float a NaN, so nothing left from the previous target can pass
        // for a loaded value.
        std::memset(g_PipelineContext.coef, 0xFF, sizeof g_PipelineContext.coef);
        g_PipelineContext.coef[60] = g_PipelineContext.coef[63] = 0.0f;
        EXPECT_EQ(load_coefficients(target), 0);
        // Targets 1, 3, 6 and 8 take Zcoef.bin and set zmode to 1; 0, 2, 5 and 7 take Rcoef.bin
        // and set it to 0.
        const bool is_z = target == 1 || target == 3 || target == 6 || target == 8;
        EXPECT_EQ(g_PipelineContext.zmode, is_z ? 1 : 0) << target;
        // 240 bytes are 60 floats of 4 bytes. The comparison is bitwise, so even the negative zero
        // in z[0] must survive.
        EXPECT_EQ(std::memcmp(g_PipelineContext.coef, (is_z ? z : range).data(), 240), 0) << target;
        EXPECT_EQ(g_PipelineContext.coef[60], 0.0f);
    }
}

// These targets return 0 although nothing is loaded, so a 0 does not prove that the coefficients
// are new.
TEST_F(SideFiles, TargetTypeWithoutFileChangesNothing) {
    g_PipelineContext.zmode = 1;
    g_PipelineContext.coef[5] = 42.0f;
    for (int target : {4, 9, -1}) {
        EXPECT_EQ(load_coefficients(target), 0);
        EXPECT_EQ(g_PipelineContext.zmode, 1);
        EXPECT_EQ(g_PipelineContext.coef[5], 42.0f);
    }
}

// zmode is set even though the load fails, so its value says which file was wanted, not that its
// coefficients are in place.
TEST_F(SideFiles, MissingZFileReturns4WithZmodeAlreadySet) {
    g_PipelineContext.zmode = 0;
    EXPECT_EQ(load_coefficients(1), 4);
    EXPECT_EQ(g_PipelineContext.zmode, 1);
    EXPECT_TRUE(lines().empty());
}

TEST_F(SideFiles, ShortFileZeroesEntriesItDoesNotReachAndSaysSo) {
    // A full load of sevens first, so that the zeros found later must have been written by the
    // short load.
    write_coefficients("Rcoef.bin", std::vector<float>(60, 7.0f));
    load_coefficients(0);
    // Ten bytes hold two whole floats and half of a third. The half is dropped: entry 2 becomes 0
    // and the message counts 2 floats.
    write_binary(m_Folder.file("Rcoef.bin"), std::vector<float>{1.0f, 2.0f, 3.0f}.data(),
                 10);  // 2.5 floats
    m_Log.logger.clear();
    EXPECT_EQ(load_coefficients(0), 0);
    EXPECT_EQ(g_PipelineContext.coef[0], 1.0f);
    EXPECT_EQ(g_PipelineContext.coef[1], 2.0f);
    for (int i = 2; i < 64; ++i)
        EXPECT_EQ(g_PipelineContext.coef[i], 0.0f) << i;
    ASSERT_EQ(m_Log.logger.lines.size(), 1u);
    EXPECT_EQ(m_Log.logger.lines[0].level, LOG_LEVEL_ERROR);
    EXPECT_EQ(m_Log.logger.lines[0].text,
              "load_coefficients Rcoef.bin holds only 2 of 60 floats\n");
}

TEST_F(SideFiles, LongerCoefficientFileIgnoresTheRest) {
    std::vector<float> values(70);
    // Entry i holds i + 1, so 60 is the last value taken and 61 would show up in coef[60] if the
    // loader read on.
    for (int i = 0; i < 70; ++i)
        values[i] = static_cast<float>(i + 1);
    write_coefficients("Zcoef.bin", values);
    EXPECT_EQ(load_coefficients(6), 0);
    EXPECT_EQ(g_PipelineContext.coef[59], 60.0f);
    EXPECT_EQ(g_PipelineContext.coef[60], 0.0f);
    EXPECT_TRUE(lines().empty());
}

// A side file that is no regular file is missing: a folder would read as a calibration of zeros,
// and a FIFO without a writer would hold the initialisation forever.
TEST_F(SideFiles, SideFilesThatAreNoRegularFilesCountAsMissing) {
    std::vector<std::pair<const char*, std::function<void(const std::string&)>>> kinds = {
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
    };
#if !defined(_WIN32)
    // ASSERT_EQ needs a function returning void, which this lambda is. A failure leaves only the
    // lambda, and the test goes on.
    kinds.push_back(
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }});
#endif
    for (const auto& [what, make] : kinds) {
        SCOPED_TRACE(what);
        for (const char* name : {"Rcoef.bin", "Zcoef.bin", "DQ_params.txt"})
            make(m_Folder.file(name));
        g_PipelineContext.coef[2] = 7.0f;
        EXPECT_EQ(load_coefficients(0), etFileNotFound);
        EXPECT_EQ(load_coefficients(6), etFileNotFound);
        EXPECT_EQ(g_PipelineContext.coef[2], 7.0f);  // nothing read
        g_PipelineContext.DQ_params_obj.ShadowRegsDqKr = 99;
        EXPECT_EQ(load_dq_params(), etFileNotFound);
        EXPECT_TRUE(same(g_PipelineContext.DQ_params_obj, defaults()));
        EXPECT_TRUE(lines().empty());
        // Clears the names for the next kind, since mkfifo fails on a path that already exists.
        for (const char* name : {"Rcoef.bin", "Zcoef.bin", "DQ_params.txt"})
            std::filesystem::remove(m_Folder.file(name));
    }
}

// What the DQ parameters will do wrong to the filtered frames is said once, at level 3.
TEST_F(SideFiles, ScaleZeroOfTheDqNewKernelIsWarnedAbout) {
    const std::string warning =
        "DQ params : ShadowRegsDqScale = 0 makes every filtered pixel 0; set ShadowRegsDqScale in "
        "DQ_params.txt (the filtered value is the weighted mean >> ShadowRegsDqDivShift, times "
        "ShadowRegsDqScale)\n";
    // A refused -3 leaves the default scale of 0 and so still warns. With DQ_type 0 the scale is 0
    // as well, but no warning is due.
    const struct {
        const char* what;
        const char* file;  // null: no DQ_params.txt
        bool warned;
    } cases[] = {
        {"no file: the defaults", nullptr, true},
        {"a refused negative scale", "ShadowRegsDqScale -3\n", true},
        {"scale 1", "ShadowRegsDqScale 1\n", false},
        {"the integer kernel, which has no scale", "DQ_type 0\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the file of the case before; removing a file that does not exist is no error.
        std::filesystem::remove(m_Folder.file("DQ_params.txt"));
        if (c.file != nullptr)
            write("DQ_params.txt", c.file);
        load_dq_params();
        // Loading logs a dump and perhaps a refusal; clearing here leaves only what the warning
        // call writes.
        m_Log.logger.clear();
        warn_about_dq_params();
        const auto logged = m_Log.logger.lines;
        // Has to be an ASSERT, because the checks below index the first line.
        ASSERT_EQ(logged.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(logged[0].level, LOG_LEVEL_ERROR);
            EXPECT_EQ(logged[0].text, warning);
        }
    }
}
