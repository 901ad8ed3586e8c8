// The parts of pelro-transform: the type names, the names of output files, the progress line and
// the comparison with the truth.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/transform/frame_files.h"
#include "tools/transform/frame_types.h"
#include "tools/transform/progress.h"
#include "tools/transform/truth_comparison.h"

namespace {

using namespace pelro::transform;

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
