// The frame report's rule of an empty frame, on frames made here: valid input, and every output
// word 0 or every one 65535; the valid pixels of each source type.
#include <gtest/gtest.h>

#include <vector>

#include "api/frame_report.h"

namespace {

// Feeds small hand-made frames to pelro::count_frame and checks the counts and the empty flag of
// each report. A table row pairs a source type and frame with the expected figures, and the loop
// compares them field by field. Zeros from wholly invalid input do not count as empty, nor does a
// mix of 0 and 65535.
TEST(FrameReport, EmptyIsValidInputWithAllZeroOrAllSaturatedOutput) {
    // Jump code 6 above column 5, the word 6149; code 7 is the first invalid one, while a raw word
    // of 0 has code 0 and counts as valid.
    const uint16_t valid_raw = 6 << 10 | 5;
    const uint16_t invalid_raw = 7 << 10;
    struct Case {
        const char* what;
        int source;
        std::vector<uint16_t> input, output;
        size_t input_valid, output_valid, saturated;
        int empty;
    };
    // In the decoded row, 15 << 10 has 7 in bits 10..12 and is invalid, while 8 << 10 has 0 there
    // and is valid, though the same word is invalid as raw input.
    const Case cases[] = {
        {"all zero", PELRO_SOURCE_RAW, {valid_raw, invalid_raw, 0}, {0, 0, 0}, 2, 0, 0, 1},
        {"all saturated", PELRO_SOURCE_RAW, {valid_raw, invalid_raw}, {65535, 65535}, 1, 0, 2, 1},
        {"mixed 0 and 65535", PELRO_SOURCE_RAW, {valid_raw, valid_raw}, {0, 65535}, 2, 0, 1, 0},
        {"one value", PELRO_SOURCE_RAW, {valid_raw, valid_raw}, {0, 12}, 2, 1, 0, 0},
        {"no valid input", PELRO_SOURCE_RAW, {8 << 10, 63 << 10}, {0, 0}, 0, 0, 0, 0},
        {"decoded: bits 10..12",
         PELRO_SOURCE_DECODED,
         {(8 | 7) << 10, 8 << 10},
         {0, 0},
         1,
         0,
         0,
         1},
        {"range: a word other than 0", PELRO_SOURCE_RANGE_ALT, {0, 300}, {0, 0}, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pelro_frame_report report =
            pelro::count_frame(c.source, c.input.data(), c.output.data(), c.input.size());
        EXPECT_EQ(report.input_valid, c.input_valid);
        EXPECT_EQ(report.output_valid, c.output_valid);
        EXPECT_EQ(report.output_saturated, c.saturated);
        EXPECT_EQ(report.empty, c.empty);
    }
}

}  // namespace
