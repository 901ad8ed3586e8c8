// The parts of pelro-transform: its reading of the side files against the library's own readers,
// the type names, the names of output files, the progress line and the comparison with the truth.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "tests/support/test_support.h"
#include "tools/transform/frame_files.h"
#include "tools/transform/frame_types.h"
#include "tools/transform/progress.h"
#include "tools/transform/side_file_reader.h"
#include "tools/transform/truth_comparison.h"

namespace {

using namespace pelro::transform;
using test_support::TempDir;

std::vector<int16_t> values_in_force(const DqParameters& params) {
    std::vector<int16_t> values;
    for (const DqSetting& setting : params.settings) {
        values.push_back(setting.value);
    }
    return values;
}

std::vector<int16_t> library_dq_params() {
    const DQ_params& p = g_PipelineContext.DQ_params_obj;
    return {p.DQ_type,
            p.ShadowRegsMinDen,
            p.ShadowRegsDqKr,
            p.ShadowRegsDqSigmaJ,
            p.ShadowRegsSpatWeight,
            p.ShadowRegsDqBypass,
            p.RegsDqShift,
            p.ShadowRegsDqInconfMode,
            p.ShadowRegsMinWc,
            p.ShadowRegsDqDivShift,
            p.ShadowRegsDqScale};
}

// --info shows what the library will use: for each file the tool's reading gives the library's
// parameter set, value by value.
TEST(SideFileReader, DqParametersAreTheLibrarys) {
    struct Case {
        const char* what;
        std::string text;
        std::string note;  // a note the tool adds, or empty
    };
    std::string twelve;
    for (int i = 0; i < 11; ++i) {
        twelve += "ShadowRegsMinWc " + std::to_string(i) + "\n";
    }
    twelve += "ShadowRegsDqScale 3\n";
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
        {"wraps to 16 bits", "RegsDqShift 65535\nShadowRegsMinDen 4294967297\n",
         "RegsDqShift 65535 keeps its low 16 bits: -1"},
        {"same key twice", "ShadowRegsDqKr 5\nShadowRegsDqKr 6\n", ""},
        {"refused values", "ShadowRegsDqKr -1\nShadowRegsSpatWeight 4\nShadowRegsDqScale -2\n", ""},
        {"refused after a good value", "ShadowRegsDqKr 3\nShadowRegsDqKr -1\n", ""},
        {"key over 39 characters", std::string(45, 'K') + " 3\nShadowRegsDqScale 6\n",
         "is not one the library knows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test_support::write_file(dir.file("DQ_params.txt"), c.text);
        {
            test_support::ScopedWorkingDirectory in(dir.path());
            EXPECT_EQ(load_dq_params(), 0);
        }
        const DqParameters params = read_dq_params(dir.path());
        EXPECT_TRUE(params.found);
        EXPECT_EQ(values_in_force(params), library_dq_params());
        std::string notes;
        for (const std::string& note : params.notes) {
            notes += note + "\n";
        }
        if (c.note.empty()) {
            EXPECT_EQ(notes, "");
        } else {
            EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        }
    }
}

TEST(SideFileReader, RefusedValuesAreReportedWithTheValueInForce) {
    TempDir dir;
    test_support::write_file(dir.file("DQ_params.txt"),
                             "ShadowRegsDqKr 3\nShadowRegsDqKr -1\nShadowRegsSpatWeight 4\n");
    const DqParameters params = read_dq_params(dir.path());
    const DqSetting& kr = params.settings[2];
    EXPECT_TRUE(kr.refused && kr.from_file);
    EXPECT_EQ(kr.value, 3);
    EXPECT_EQ(kr.refused_value, -1);
    const DqSetting& spatial = params.settings[4];
    EXPECT_TRUE(spatial.refused);
    EXPECT_FALSE(spatial.from_file);
    EXPECT_EQ(spatial.value, 0);
    EXPECT_EQ(spatial.refused_value, 4);
}

TEST(SideFileReader, MissingDqFileGivesTheLibraryDefaults) {
    TempDir dir;
    {
        test_support::ScopedWorkingDirectory in(dir.path());
        EXPECT_EQ(load_dq_params(), 4);
    }
    const DqParameters params = read_dq_params(dir.path());
    EXPECT_FALSE(params.found);
    EXPECT_EQ(values_in_force(params), library_dq_params());
    for (const DqSetting& setting : params.settings) {
        EXPECT_FALSE(setting.from_file);
    }
}

// Full, short and over-long coefficient files read as the library reads them.
TEST(SideFileReader, CoefficientsAreTheLibrarys) {
    for (const size_t floats : {60u, 61u, 7u}) {
        SCOPED_TRACE(floats);
        TempDir dir;
        std::vector<float> values(floats);
        for (size_t i = 0; i < floats; ++i) {
            values[i] = std::ldexp(static_cast<float>(i) - 20.5f, static_cast<int>(i % 9) - 4);
        }
        test_support::write_binary(dir.file("Zcoef.bin"), values.data(), floats * sizeof(float));
        {
            test_support::ScopedWorkingDirectory in(dir.path());
            ASSERT_EQ(load_coefficients(6), 0);
        }
        const CoefficientFile file = read_coefficient_file(dir.path(), Calibration::Z);
        EXPECT_TRUE(file.found);
        EXPECT_EQ(file.floats_read, std::min<int>(static_cast<int>(floats), 60));
        for (int i = 0; i < kCoefficientFileFloats; ++i) {
            EXPECT_EQ(file.values[i], g_PipelineContext.coef[i]) << i;
        }
    }
    TempDir empty;
    EXPECT_FALSE(read_coefficient_file(empty.path(), Calibration::Range).found);
}

TEST(SideFileReader, CoefficientNamesAreTheRangeKernels) {
    const std::vector<std::pair<int, std::string>> names = {
        {2, "a"},    {3, "a1"},   {4, "b"},    {5, "c"},    {6, "d0"},   {11, "d5"},
        {12, "q"},   {13, "p1"},  {20, "p8"},  {21, "h0"},  {32, "h11"}, {33, "f0"},
        {44, "f11"}, {45, "o1"},  {46, "o2"},  {47, "o3"},  {48, "o4"},  {49, "dp1"},
        {53, "dp5"}, {54, "ip0"}, {58, "ip4"}, {59, "ip5"}, {1, "dummy"}};
    for (const auto& [index, name] : names) {
        EXPECT_EQ(coefficient_name(index), name) << index;
    }
    std::vector<int> unread;
    for (int i = 0; i < kCoefficientFileFloats; ++i) {
        if (!coefficient_is_read(i)) {
            unread.push_back(i);
        }
    }
    EXPECT_EQ(unread,
              (std::vector<int>{0, 1, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 45, 59}));
}

TEST(FrameTypes, NamesAndCodes) {
    const std::vector<std::pair<std::string, int>> sources = {
        {"raw", 4}, {"decoded", 6}, {"range", 0}, {"0", 0}, {"1", 1}, {"4", 4}, {"5", 5}, {"6", 6}};
    for (const auto& [text, code] : sources) {
        ASSERT_TRUE(find_source_type(text)) << text;
        EXPECT_EQ(find_source_type(text)->code, code) << text;
    }
    const std::vector<std::pair<std::string, int>> targets = {
        {"column", 4}, {"range", 0}, {"z", 1}, {"range-dq", 5}, {"z-dq", 6}, {"2", 2}, {"8", 8}};
    for (const auto& [text, code] : targets) {
        ASSERT_TRUE(find_target_type(text)) << text;
        EXPECT_EQ(find_target_type(text)->code, code) << text;
    }
    for (const char* unknown : {"", "2", "3", "7", "-1", "4x", "Raw", "z"}) {
        EXPECT_FALSE(find_source_type(unknown)) << unknown;
    }
    for (const char* unknown : {"", "9", "-1", " 4", "Z", "decoded", "99999999999999999999"}) {
        EXPECT_FALSE(find_target_type(unknown)) << unknown;
    }
    EXPECT_EQ(label(*find_target_type("7")), "code 7");
    EXPECT_EQ(label(*find_source_type("decoded")), "decoded (6)");
}

TEST(FrameTypes, TargetsAndFilteringFollowTheRoutes) {
    EXPECT_EQ(find_source_type("raw")->targets, "column, range, z, range-dq, z-dq");
    EXPECT_EQ(find_source_type("5")->targets, "column, range, z, range-dq, z-dq");
    EXPECT_EQ(find_source_type("decoded")->targets, "range-dq, z-dq");
    EXPECT_EQ(find_source_type("1")->targets, "range-dq, z-dq");
    std::vector<int> filtered;
    for (const TargetType& type : target_types()) {
        if (type.filtered) {
            filtered.push_back(type.code);
        }
    }
    EXPECT_EQ(filtered, (std::vector<int>{5, 6}));
}

TEST(FrameFiles, OutputNames) {
    const FrameFile single{"/in/a.raw", 1};
    const FrameFile several{"/in/b.raw", 3};
    struct Case {
        OutputPlace place;
        const FrameFile* input;
        size_t index;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{"/out/z.png", false, ImageFormat::Png, ""}, &single, 0, "/out/z.png"},
        {{"/out/z.png", false, ImageFormat::Png, ""}, &several, 2, "/out/z_0002.png"},
        {{"/out/z.raw", false, ImageFormat::Raw, ""}, &several, 2, "/out/z.raw"},
        {{"/out", true, ImageFormat::Pgm, ""}, &single, 0, "/out/a.pgm"},
        {{"/out", true, ImageFormat::Png, "_preview"}, &several, 1, "/out/b_preview_0001.png"},
        {{"/out", true, ImageFormat::Raw, ""}, &several, 1, "/out/b.raw"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_path(c.place, *c.input, c.index).string(), c.expected);
    }
    EXPECT_EQ(format_from_extension("x/y.PNG"), ImageFormat::Png);
    EXPECT_EQ(format_from_extension("x/y"), std::nullopt);
    EXPECT_EQ(format_from_name("pgm"), ImageFormat::Pgm);
}

TEST(Progress, LineShowsBarCountAndRate) {
    EXPECT_EQ(progress_line(0, 40, 0.0),
              "[..............................]  0/40 frames     0.0 frames/s");
    EXPECT_EQ(progress_line(12, 40, 0.5),
              "[#########.....................] 12/40 frames    24.0 frames/s");
    EXPECT_EQ(progress_line(40, 40, 2.0),
              "[##############################] 40/40 frames    20.0 frames/s");
}

TEST(TruthComparison, CountsKeptPixelsAndErrors) {
    TruthComparison comparison;
    comparison.add({0, 10, 14, 0, 7}, {0, 12, 10, 5, 0});
    comparison.add({100}, {100});
    EXPECT_EQ(comparison.truth_pixels(), 4u);
    EXPECT_EQ(comparison.kept_pixels(), 3u);
    EXPECT_EQ(comparison.invented_pixels(), 1u);
    EXPECT_EQ(comparison.worst_error(), 4.0);
    EXPECT_DOUBLE_EQ(comparison.rms_error(), std::sqrt(20.0 / 3));
    EXPECT_DOUBLE_EQ(comparison.mean_error(), 2.0 / 3);
    EXPECT_EQ(comparison.summary(0.5),
              "3 of 4 pixels with a true value kept (75.0 %), error rms 1.3 mm, worst 2.0 mm, "
              "mean +0.3 mm; 1 values where the truth has none");
}

}  // namespace
