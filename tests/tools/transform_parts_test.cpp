// The parts of pelro-transform: the type names, the names and order of files, the progress and time
// lines, the comparison with the truth and the recognition of empty results.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/common/natural_order.h"
#include "tools/transform/frame_files.h"
#include "tools/transform/frame_types.h"
#include "tools/transform/progress.h"
#include "tools/transform/result_check.h"
#include "tools/transform/truth_comparison.h"

namespace {

using namespace pelro::transform;

// Sources and targets have separate tables, looked up by name or by code written as text. The same
// code can differ between them: 4 is raw as a source and column as a target.
TEST(FrameTypes, NamesAndCodes) {
    const std::vector<std::pair<std::string, int>> sources = {
        {"raw", 4}, {"decoded", 6}, {"range", 0}, {"0", 0}, {"1", 1}, {"4", 4}, {"5", 5}, {"6", 6}};
    for (const auto& [text, code] : sources) {
        // Stops the test before the next line dereferences an empty optional.
        ASSERT_TRUE(find_source_type(text)) << text;
        EXPECT_EQ(find_source_type(text)->code, code) << text;
    }
    const std::vector<std::pair<std::string, int>> targets = {
        {"column", 4}, {"range", 0}, {"z", 1}, {"range-dq", 5}, {"z-dq", 6}, {"2", 2}, {"8", 8}};
    for (const auto& [text, code] : targets) {
        ASSERT_TRUE(find_target_type(text)) << text;
        EXPECT_EQ(find_target_type(text)->code, code) << text;
    }
    // The whole text must match, case included, so "4x" and "Raw" fail. "2" and "z" are valid as
    // targets but not as sources.
    for (const char* unknown : {"", "2", "3", "7", "-1", "4x", "Raw", "z"}) {
        EXPECT_FALSE(find_source_type(unknown)) << unknown;
    }
    // The last entry exceeds 64 bits and must be refused, neither wrapped round to a valid code
    // nor thrown on.
    for (const char* unknown : {"", "9", "-1", " 4", "Z", "decoded", "99999999999999999999"}) {
        EXPECT_FALSE(find_target_type(unknown)) << unknown;
    }
    // A type without a name is labelled by its code alone, one with a name by both.
    EXPECT_EQ(label(*find_target_type("7")), "code 7");
    EXPECT_EQ(label(*find_source_type("decoded")), "decoded (6)");
}

// A source lists the targets it can reach: raw reaches all five named ones, decoded and code 1
// only the two DQ ones.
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
    // Pins the order of target_types() as well as the flags, since the codes are collected as they
    // come.
    EXPECT_EQ(filtered, (std::vector<int>{5, 6}));
}

TEST(FrameFiles, OutputNames) {
    const FrameFile single{"/in/a.raw", 1};
    const FrameFile several{"/in/b.raw", 3};
    // The fields of a place, as the cases use them: the path, whether it is a folder, the
    // extension, whether one file takes all frames, and a suffix for the name.
    struct Case {
        OutputPlace place;
        const FrameFile* input;
        size_t index;
        const char* expected;
    };
    // A number is added only when the input has several frames and each goes to its own file. It
    // is the zero-based index padded to four digits: frame 1 of b.raw with the suffix "_preview"
    // becomes b_preview_0001.png.
    const std::vector<Case> cases = {
        {{"/out/z.png", false, ".png", false, ""}, &single, 0, "/out/z.png"},
        {{"/out/z.png", false, ".png", false, ""}, &several, 2, "/out/z_0002.png"},
        {{"/out/z.raw", false, ".raw", true, ""}, &several, 2, "/out/z.raw"},
        {{"/out", true, ".pgm", false, ""}, &single, 0, "/out/a.pgm"},
        {{"/out", true, ".png", false, "_preview"}, &several, 1, "/out/b_preview_0001.png"},
        {{"/out", true, ".raw", true, ""}, &several, 1, "/out/b.raw"},
        // A stream takes every frame.
        {{"-", false, ".png", false, ""}, &several, 2, "-"},
        {{"/dev/stdout", false, ".raw", true, ""}, &several, 1, "/dev/stdout"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_path(c.place, *c.input, c.index, c.input->frames > 1).string(),
                  c.expected);
    }
    // Extensions are matched without regard to case, while format_from_name takes the bare name
    // and refuses a leading dot.
    EXPECT_EQ(format_from_extension("x/y.PNG"), FrameFormat::Png);
    EXPECT_EQ(format_from_extension("x/y"), std::nullopt);
    EXPECT_EQ(format_from_name("pgm"), FrameFormat::Pgm);
    EXPECT_EQ(format_from_name(".pgm"), std::nullopt);
    EXPECT_EQ(cloud_format_from_extension("c.PCD"), CloudFormat::Pcd);
    EXPECT_STREQ(extension_of(FrameFormat::Raw), ".raw");
    EXPECT_STREQ(extension_of(CloudFormat::Ply), ".ply");
}

TEST(Progress, LineShowsBarCountRateAndTimes) {
    // Before the first frame there is no rate to estimate from, so the line ends without a time
    // left.
    EXPECT_EQ(progress_line(0, 40, 0.0),
              "[..............................]  0/40 frames     0.0 frames/s, 0:00 elapsed");
    // The bar has 30 cells: 12 of 40 frames fill 9. At 12 / 0.5 = 24 frames/s the other 28 need
    // 1.17 s, shown as 0:01; the elapsed 0.5 s rounds up to 0:01.
    EXPECT_EQ(progress_line(12, 40, 0.5),
              "[#########.....................] 12/40 frames    24.0 frames/s, 0:01 elapsed, 0:01 "
              "left");
    EXPECT_EQ(progress_line(40, 40, 2.0),
              "[##############################] 40/40 frames    20.0 frames/s, 0:02 elapsed, 0:00 "
              "left");
    // 100 of 10000 frames is 0.3 of a cell, so none is filled. The 9900 left at 100 / 65 frames/s
    // take 6435 s, which is 1:47:15. The count is padded to the width of the total.
    EXPECT_EQ(progress_line(100, 10000, 65.0),
              "[..............................]   100/10000 frames     1.5 frames/s, 1:05 elapsed, "
              "1:47:15 left");
    // A total of 0 stands for an unknown number of frames: no bar and no time left.
    EXPECT_EQ(progress_line(7, 0, 3.5), "7 frames     2.0 frames/s, 0:04 elapsed");
}

// Numbers in names count as numbers; leading zeros only break ties.
TEST(FrameFiles, FolderFilesInNaturalOrder) {
    // Covers ties by leading zeros (f2, f02, f002), a second number within a name (f10b2 before
    // f10b10), capitals before small letters, and a number too long for a 64-bit integer, which
    // must still sort as the largest.
    std::vector<std::string> names = {
        "f10.raw", "f2.raw", "f1.raw",    "g.raw",      "f002.raw", "f02.raw",
        "f1a.raw", "f.raw",  "f10b2.raw", "f10b10.raw", "F3.raw",   "f999999999999999999999.raw"};
    std::sort(names.begin(), names.end(), pelro::natural_order::natural_less);
    const std::vector<std::string> expected = {"F3.raw",
                                               "f.raw",
                                               "f1.raw",
                                               "f1a.raw",
                                               "f2.raw",
                                               "f02.raw",
                                               "f002.raw",
                                               "f10.raw",
                                               "f10b2.raw",
                                               "f10b10.raw",
                                               "f999999999999999999999.raw",
                                               "g.raw"};
    EXPECT_EQ(names, expected);
    // std::sort needs a strict order, in which no name is less than itself.
    EXPECT_FALSE(pelro::natural_order::natural_less("f2.raw", "f2.raw"));
}

// The arguments are the initialisation, the number of frames, the first frame's time and the time
// of all frames. For 10 frames in 0.4 s the overall rate is 25; without the first 0.1 s, the other
// 9 take 0.3 s, so 30. A single frame gets no rate.
TEST(Progress, TimeLineKeepsInitialisationAndFirstFrameApart) {
    EXPECT_EQ(timing_line(0.5, 1, 0.25, 0.25), "initialisation 0.50 s, 1 frame 0.25 s");
    EXPECT_EQ(timing_line(0.5, 10, 0.1, 0.4),
              "initialisation 0.50 s, 10 frames 0.40 s (25.0 frames/s; the first 0.10 s, the other "
              "9 30.0 frames/s)");
}

// Results at the top of the word say "this far or farther": left out of the error and counted.
TEST(TruthComparison, SaturatedAndClippedPixelsAreCountedApart) {
    TruthComparison comparison;
    // One pixel of each kind, result against truth: 65535 against 65535 is clipped, 65535 against
    // 1000 saturated, 100 against 104 measured, and a value against 0 invented. Only the measured
    // one enters the error: -4 steps of 0.5 mm give -2.0 mm. The first three count as kept.
    comparison.add({65535, 65535, 100, 65535}, {65535, 1000, 104, 0});
    EXPECT_EQ(comparison.kept_pixels(), 3u);
    EXPECT_EQ(comparison.clipped_pixels(), 1u);
    EXPECT_EQ(comparison.saturated_pixels(), 1u);
    EXPECT_EQ(comparison.measured_pixels(), 1u);
    EXPECT_EQ(comparison.invented_pixels(), 1u);
    EXPECT_EQ(comparison.summary(0.5),
              "3 of 3 pixels with a true value kept (100.0 %), error rms 2.0 mm, worst 2.0 mm, "
              "mean -2.0 mm (1 saturated at 65535 in the result and 1 clipped to 65535 in the "
              "truth left out: their depth lies beyond the 16-bit word); 1 values where the truth "
              "has none");

    // With every pixel left out there is no error to average, and the summary says so instead of
    // dividing by zero.
    TruthComparison far;
    far.add({65535, 65535}, {65535, 65535});
    EXPECT_EQ(far.summary(0.1),
              "2 of 2 pixels with a true value kept (100.0 %), no pixel to measure the error on (0 "
              "saturated at 65535 in the result and 2 clipped to 65535 in the truth left out: "
              "their depth lies beyond the 16-bit word); 0 values where the truth has none");
}

// Valid input pixels by source: the jump code of raw (bits 10..15) and decoded (bits 10..12)
// frames, the word itself of range frames.
TEST(ResultCheck, EmptyResultNeedsValidInputAndOneValueEverywhere) {
    const SourceType raw = *find_source_type("raw");
    const SourceType decoded = *find_source_type("decoded");
    const SourceType range = *find_source_type("range");
    // Jump code 7 marks a raw pixel as invalid, as do the codes from 8 up in a case below; codes 0
    // and 6 count as valid.
    const uint16_t invalid_raw = 7 << 10;
    const uint16_t valid_raw = 6 << 10 | 5;
    struct Case {
        const char* what;
        const SourceType& source;
        std::vector<uint16_t> input;
        std::vector<uint16_t> result;
        // The number of valid input pixels reported with an empty result; nullopt where the result
        // must not be taken for empty.
        std::optional<size_t> empty_with_valid;
        bool saturated;
    };
    // The zero word in the first case has jump code 0 and is valid, hence 2. In the decoded case
    // only three bits count: 8 | 7 reads as 7 and is invalid, 8 reads as 0 and is valid, hence 1.
    // A mix of 0 and 65535 is not one value everywhere, so it is not empty.
    const std::vector<Case> cases = {
        {"raw, all zero", raw, {valid_raw, invalid_raw, 0}, {0, 0, 0}, 2, false},
        {"raw, all saturated", raw, {valid_raw, invalid_raw}, {65535, 65535}, 1, true},
        {"raw, one value", raw, {valid_raw, valid_raw}, {0, 12}, std::nullopt, false},
        {"raw, mixed 0 and 65535", raw, {valid_raw, valid_raw}, {0, 65535}, std::nullopt, false},
        {"raw jump codes 8 and above", raw, {8 << 10, 63 << 10}, {0, 0}, std::nullopt, false},
        {"decoded, jump code in bits 10..12", decoded, {(8 | 7) << 10, 8 << 10}, {0, 0}, 1, false},
        {"range, no value in", range, {0, 0}, {0, 0}, std::nullopt, false},
        {"range, values in", range, {0, 300}, {0, 0}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto empty = find_empty_result(c.source, c.input, c.result);
        // Must hold before going on, as the expected count is dereferenced whenever a result is
        // found empty.
        ASSERT_EQ(empty.has_value(), c.empty_with_valid.has_value());
        if (empty) {
            EXPECT_EQ(empty->valid_input_pixels, *c.empty_with_valid);
            EXPECT_EQ(empty->saturated, c.saturated);
        }
    }
}

TEST(TruthComparison, CountsKeptPixelsAndErrors) {
    TruthComparison comparison;
    // Truth 12, 10 and 5 here and 100 in the next call make 4 true values; the 5 is lost, and the
    // 7 without truth is invented. The errors -2, +4 and 0 give a square sum of 20 and a sum of 2
    // over 3 pixels. The pair of zeros counts nowhere.
    comparison.add({0, 10, 14, 0, 7}, {0, 12, 10, 5, 0});
    comparison.add({100}, {100});
    EXPECT_EQ(comparison.truth_pixels(), 4u);
    EXPECT_EQ(comparison.kept_pixels(), 3u);
    EXPECT_EQ(comparison.invented_pixels(), 1u);
    EXPECT_EQ(comparison.worst_error(), 4.0);
    EXPECT_DOUBLE_EQ(comparison.rms_error(), std::sqrt(20.0 / 3));
    EXPECT_DOUBLE_EQ(comparison.mean_error(), 2.0 / 3);
    // The step of 0.5 mm scales the errors: 2.58 steps rms become 1.3 mm. The note on pixels left
    // out is missing because there are none.
    EXPECT_EQ(comparison.summary(0.5),
              "3 of 4 pixels with a true value kept (75.0 %), error rms 1.3 mm, worst 2.0 mm, "
              "mean +0.3 mm; 1 values where the truth has none");
}

// Parts compared apart (frames of other processes, say) and added up, or carried as their sums,
// give the comparison of all their pixels at once.
TEST(TruthComparison, PartsAddUpToTheWhole) {
    // Eight pixels have a true value and seven keep one: 87.5 %. One clipped and one saturated
    // pixel leave five to measure, with errors -2, +4, 0, +3 and -2.
    const std::vector<uint16_t> result = {0, 10, 14, 0, 7, 65535, 65535, 100, 103, 9};
    const std::vector<uint16_t> truth = {0, 12, 10, 5, 0, 65535, 1000, 100, 100, 11};
    TruthComparison whole;
    whole.add(result, truth);
    TruthComparison first;
    first.add(result.data(), truth.data(), 4);
    TruthComparison second;
    second.add(result.data() + 4, truth.data() + 4, result.size() - 4);
    // Both parts pass through their sums, so a quantity that sums() failed to carry would show up
    // as a difference from the whole.
    TruthComparison parts = TruthComparison(first.sums());
    parts.add(TruthComparison(second.sums()));
    for (const TruthComparison* added : {&parts, &whole}) {
        EXPECT_EQ(added->kept_pixels(), 7u);
        EXPECT_EQ(added->measured_pixels(), 5u);
        EXPECT_EQ(added->worst_error(), 4.0);
        EXPECT_DOUBLE_EQ(added->kept_percent(), 87.5);
    }
    // Rms values of parts cannot simply be averaged; the match relies on adding square sums and
    // counts, here 33 over 5 pixels.
    EXPECT_DOUBLE_EQ(parts.rms_error(), whole.rms_error());
    EXPECT_DOUBLE_EQ(parts.mean_error(), whole.mean_error());
    EXPECT_EQ(parts.summary(0.1), whole.summary(0.1));
}

}  // namespace
