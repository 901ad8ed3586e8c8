// The two DQ filter kernels against the reference model on random frames, tables and parameter
// sets, and against hand-worked windows for the border, invalid centres, the jump-code penalty,
// the caps, the shift rules and the confidence thresholds.
#include <gtest/gtest.h>

#include <random>

#include "pipeline/pipeline.h"
#include "tests/kernels/device_program.h"

namespace {

using kernel_test::DeviceProgram;
using kernel_test::DqTables;
using kernel_test::Frame;
using kernel_test::library_tables;
using kernel_test::Table;

constexpr int kWidth = 64;
constexpr int kHeight = 16;

// Range and jump-code frames of one DQ launch.
struct DqInput {
    int width;
    int height;
    Frame rr;
    Frame jjump;

    DqInput(int w, int h, uint16_t range, uint16_t jump = 0)
        : width(w), height(h), rr(w * h, range), jjump(w * h, jump) {}
    void set(int x, int y, uint16_t range, uint16_t jump) {
        rr[x + y * width] = range;
        jjump[x + y * width] = jump;
    }
    uint16_t& range_at(int x, int y) { return rr[x + y * width]; }
    uint16_t& jump_at(int x, int y) { return jjump[x + y * width]; }
};

// Range weights that ignore the range difference, and no spatial fall-off.
DqTables flat_tables(int32_t weight) {
    DqTables tables;
    tables.expLUT.assign(MAX_LUT_EXP, weight);
    return tables;
}

void expect_same_frames(const Frame& device, const Frame& model, const char* kernel) {
    int mismatches = 0;
    for (std::size_t i = 0; i < device.size(); ++i) {
        if (device[i] != model[i] && ++mismatches <= 5) {
            ADD_FAILURE() << kernel << " pixel " << i << ": device " << device[i] << ", model "
                          << model[i];
        }
    }
    EXPECT_EQ(mismatches, 0) << kernel;
}

Frame run_dq_new(const DeviceProgram& program, const DQ_params& params, const DqInput& in,
                 const DqTables& t) {
    const Frame device = program.dq_new(in.rr, in.jjump, t.expLUT, t.ws1, t.ws2);
    Frame expected(in.rr.size());
    model::dq_new(in.rr.data(), in.jjump.data(), t.expLUT.data(), t.ws1.data(), t.ws2.data(),
                  expected.data(), in.width, in.height, kernel_test::model_definitions(params));
    expect_same_frames(device, expected, "dq_new");
    return device;
}

// dq's weight sums index MulLUT: its range weights must stay below 256 (45 x 255 < 11476).
Frame run_dq(const DeviceProgram& program, const DQ_params& params, const DqInput& in,
             const DqTables& t) {
    const Frame device = program.dq(in.rr, in.jjump, t.expLUT, t.mulLUT, t.ws1, t.ws2);
    Frame expected(in.rr.size());
    model::dq(in.rr.data(), in.jjump.data(), t.expLUT.data(), t.mulLUT.data(), t.ws1.data(),
              t.ws2.data(), expected.data(), in.width, in.height,
              kernel_test::model_definitions(params));
    expect_same_frames(device, expected, "dq");
    return device;
}

// Parameters under which dq_new returns the plain weighted mean of the window, rounded: no
// confidence thresholds, no shift of the weighted sum, scale 1.
DQ_params mean_params() {
    DQ_params params = kernel_test::default_dq_params();
    params.ShadowRegsMinWc = 0;
    params.ShadowRegsDqDivShift = 0;
    params.ShadowRegsDqScale = 1;
    return params;
}

// A surface with steps, noise, holes (range 0), far pixels near 65535 and every kind of jump code.
DqInput random_scene(int width, int height, std::mt19937& random) {
    DqInput in(width, height, 0);
    std::uniform_int_distribution<int> percent(0, 99), noise(-20, 20), reliable(0, 4),
        unreliable(5, 6), high(8, 63), far(65000, 65535), any(1, 65535);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int range = 900 + 25 * x + 10 * y + noise(random);
            if (x > width / 2)
                range += 6000;  // a depth edge
            const int kind = percent(random);
            if (kind < 8)
                range = 0;
            if (kind >= 8 && kind < 12)
                range = far(random);
            if (kind >= 12 && kind < 15)
                range = any(random);
            const int code = percent(random);
            const int jump = code < 70   ? reliable(random)
                             : code < 80 ? unreliable(random)
                             : code < 90 ? 7
                                         : high(random);
            in.set(x, y, static_cast<uint16_t>(range), static_cast<uint16_t>(jump));
        }
    }
    return in;
}

// Runs of 16 pixels (a CPU device's runs when the width is a multiple of 16) of one kind each,
// the kind changing from run to run and row to row: centres all valid on a smooth surface, all
// valid across a depth edge, none valid (range 0, jump code 7, jump codes above 7), and mixed.
// Ranges change by a few units per pixel, so that most taps' range differences are small.
DqInput patchwork_scene(int width, int height, std::mt19937& random) {
    DqInput in(width, height, 0);
    std::uniform_int_distribution<int> percent(0, 99), noise(-3, 3), any_code(0, 6), high(8, 63);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int range = 2000 + 3 * x + 2 * y + noise(random);
            int jump = any_code(random);
            const bool invalid_pixel = percent(random) < 30;
            switch ((x / 16 + y) % 4) {
                case 1:
                    range += x % 16 >= 8 ? 9000 : 0;
                    break;
                case 2:
                    if (x % 3 == 0)
                        range = 0;
                    else
                        jump = x % 3 == 1 ? 7 : high(random);
                    break;
                case 3:
                    jump = invalid_pixel ? 7 : jump;
                    break;
                default:
                    break;
            }
            in.set(x, y, static_cast<uint16_t>(range), static_cast<uint16_t>(jump));
        }
    }
    return in;
}

// Tables of any contents: range weights up to `max_weight` in no order, shifts of 0 to 40.
DqTables random_tables(std::mt19937& random, int32_t max_weight, const Table& mulLUT) {
    std::uniform_int_distribution<int32_t> weight(0, max_weight), shift(0, 40);
    DqTables tables;
    for (int32_t& w : tables.expLUT)
        w = weight(random);
    for (int32_t& s : tables.ws1)
        s = shift(random);
    for (int32_t& s : tables.ws2)
        s = shift(random);
    tables.mulLUT = mulLUT;
    return tables;
}

DQ_params random_params(std::mt19937& random) {
    const auto pick = [&](std::initializer_list<int> choices) {
        std::uniform_int_distribution<std::size_t> index(0, choices.size() - 1);
        return static_cast<int16_t>(*(choices.begin() + index(random)));
    };
    std::uniform_int_distribution<int> minDen(0, 30000), minWc(0, 45), kr(0, 40), mode(0, 3),
        spat(0, 3), scale(0, 4);
    DQ_params params;
    params.DQ_type = 1;
    params.ShadowRegsMinDen = static_cast<int16_t>(minDen(random) % 4 == 0 ? 0 : minDen(random));
    params.ShadowRegsDqKr = static_cast<int16_t>(kr(random));
    params.ShadowRegsDqSigmaJ = pick({0, 1, 2, 3, 5, 31, 32, 35, -1, -30});
    params.ShadowRegsSpatWeight = static_cast<int16_t>(spat(random));
    params.RegsDqShift = pick({0, 1, 2, 4, 6, 8, 32, 36, -1, -28});
    params.ShadowRegsDqInconfMode = static_cast<int16_t>(mode(random));
    params.ShadowRegsMinWc = static_cast<int16_t>(minWc(random));
    params.ShadowRegsDqDivShift = pick({0, 1, 2, 3, 8, 31, 33, 64, 66, -62});
    params.ShadowRegsDqScale = static_cast<int16_t>(scale(random));
    return params;
}

std::string describe(const DQ_params& p) {
    char text[INFO_BUFFER_SIZE];
    format_build_options(text, sizeof(text), kWidth, kHeight, p, 0);
    return text;
}

TEST(DqKernels, RandomFramesTablesAndParametersAgreeWithTheModel) {
    std::mt19937 random(23);
    for (int set = 0; set < 6; ++set) {
        const DQ_params params = random_params(random);
        SCOPED_TRACE(describe(params));
        const DeviceProgram program(kWidth, kHeight, params);
        DQ_params typeZero = params;
        typeZero.DQ_type = 0;
        const DqTables forDqNew = library_tables(params);
        const DqTables forDq = library_tables(typeZero);
        for (int frame = 0; frame < 2; ++frame) {
            const DqInput in = random_scene(kWidth, kHeight, random);
            run_dq_new(program, params, in, forDqNew);
            run_dq(program, params, in, forDq);
            run_dq_new(program, params, in, random_tables(random, 4095, forDq.mulLUT));
            run_dq(program, params, in, random_tables(random, 255, forDq.mulLUT));
        }
        // Runs of one kind of centre, from a generator of their own.
        std::mt19937 patches(41 + set);
        const DqInput in = patchwork_scene(kWidth, kHeight, patches);
        run_dq_new(program, params, in, forDqNew);
        run_dq(program, params, in, forDq);
        run_dq_new(program, params, in, random_tables(patches, 4095, forDq.mulLUT));
        run_dq(program, params, in, random_tables(patches, 255, forDq.mulLUT));
    }
}

TEST(DqKernels, RunsOfOneKindOfCentreAgreeWithTheModelInEveryConfidenceMode) {
    std::mt19937 random(37);
    const DqInput in = patchwork_scene(kWidth, kHeight, random);
    for (int16_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        DQ_params params = mean_params();
        params.ShadowRegsDqInconfMode = mode;
        params.ShadowRegsMinWc = 25;
        params.ShadowRegsMinDen = 2000;
        params.ShadowRegsDqSigmaJ = 2;
        const DeviceProgram program(kWidth, kHeight, params);
        DQ_params typeZero = params;
        typeZero.DQ_type = 0;
        const DqTables forDq = library_tables(typeZero);
        run_dq_new(program, params, in, library_tables(params));
        run_dq_new(program, params, in, random_tables(random, 4095, forDq.mulLUT));
        run_dq(program, params, in, forDq);
        run_dq(program, params, in, random_tables(random, 255, forDq.mulLUT));
    }
}

TEST(DqKernels, FramesNarrowerThanTheWindowAgreeWithTheModel) {
    std::mt19937 random(29);
    const DQ_params params = kernel_test::default_dq_params();
    const DeviceProgram program(11, 2, params);
    const DqInput in = random_scene(11, 2, random);
    DQ_params typeZero = params;
    typeZero.DQ_type = 0;
    run_dq_new(program, params, in, library_tables(params));
    run_dq(program, params, in, library_tables(typeZero));
}

TEST(DqKernels, BorderTapsRepeatTheEdgePixels) {
    // Range 1000 in row 0 and column 0, 2000 elsewhere; every tap weighs the same.
    DqInput in(kWidth, kHeight, 2000);
    for (int x = 0; x < kWidth; ++x)
        in.range_at(x, 0) = 1000;
    for (int y = 0; y < kHeight; ++y)
        in.range_at(0, y) = 1000;
    const DQ_params params = mean_params();
    const DeviceProgram program(kWidth, kHeight, params);
    const Frame out = run_dq_new(program, params, in, flat_tables(64));
    struct Case {
        int x, y;
        uint16_t mean;
    };
    const Case cases[] = {
        {0, 0, 1156},  // rows -1, 0 are row 0 (30 taps of 1000); row 1: 8 taps of column 0
        {8, 0, 1333},  // 30 taps of row 0 against 15 of 2000
        {8, 1, 1667},  // 15 taps of row 0
        {0, 5, 1467},  // columns -7..0 are column 0: 8 of 15 taps per row
        {1, 5, 1533},  // 7 of 15
        {7, 5, 1933},  // 1 of 15
        {8, 5, 2000},  // clear of the border
        {kWidth - 1, kHeight - 1, 2000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(out[c.x + c.y * kWidth], c.mean) << c.x << ", " << c.y;
    }
}

TEST(DqKernels, InvalidCentresInEachConfidenceMode) {
    // Around the centre (20, 3): range 1000 in its own and the neighbouring columns, 3000 further
    // out. Range weights are 4095 for an equal range and 0 for any other.
    DqInput in(kWidth, kHeight, 3000);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 19; x <= 21; ++x)
            in.range_at(x, y) = 1000;
    }
    in.set(20, 3, 1234, 7);  // invalid by its jump code
    in.set(20, 10, 0, 0);    // invalid by its range
    in.set(40, 3, 1500, 9);  // jump code 8 and above is invalid as well
    DqTables tables = flat_tables(0);
    tables.expLUT[0] = 4095;
    tables.ws2 = library_tables(kernel_test::default_dq_params()).ws2;

    // Mode 2 keeps the mean, taken with WS2 (the 7/0 pattern) and ExpLUT[0]:
    // (8 x 4095 x 1000 + 36 x (4095 >> 7) x 3000) / (8 x 4095 + 36 x 31) = 1065.9.
    struct Case {
        int16_t mode;
        uint16_t at_jump_seven, at_range_zero, at_jump_nine;
    };
    const Case cases[] = {{0, 0, 0, 0}, {1, 1234, 0, 1500}, {2, 1066, 1066, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        DQ_params params = mean_params();
        params.ShadowRegsDqInconfMode = c.mode;
        const DeviceProgram program(kWidth, kHeight, params);
        const Frame out = run_dq_new(program, params, in, tables);
        EXPECT_EQ(out[20 + 3 * kWidth], c.at_jump_seven);
        EXPECT_EQ(out[20 + 10 * kWidth], c.at_range_zero);
        EXPECT_EQ(out[40 + 3 * kWidth], c.at_jump_nine);
        EXPECT_EQ(out[30 + 8 * kWidth], 3000) << "valid centres are filtered in every mode";

        // No valid tap at all: the weighted mean is 0, mode 1 still returns the centre.
        const Frame none = run_dq_new(program, params, DqInput(kWidth, kHeight, 500, 7), tables);
        EXPECT_EQ(none, Frame(kWidth * kHeight, c.mode == 1 ? 500 : 0));
    }
}

TEST(DqKernels, JumpCodesFiveAndSixRaiseTheShiftBySigmaJ) {
    // Centre (20, 3) at 1000; the 21 taps right of it at 2000 with jump code 5 or 6.
    DqInput in(kWidth, kHeight, 1000);
    for (int y = 2; y <= 4; ++y) {
        for (int x = 21; x <= 27; ++x)
            in.set(x, y, 2000, x % 2 == 0 ? 5 : 6);
    }
    struct Case {
        int16_t sigma;
        uint16_t mean;
    };
    // Weights 64 and 64 >> SigmaJ: (24 x 64 x 1000 + 21 x 8 x 2000) / (24 x 64 + 21 x 8) = 1098.6;
    // a shift of 35 acts as 3.
    const Case cases[] = {{0, 1467}, {3, 1099}, {35, 1099}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigma);
        DQ_params params = mean_params();
        params.ShadowRegsDqSigmaJ = c.sigma;
        const DeviceProgram program(kWidth, kHeight, params);
        EXPECT_EQ(run_dq_new(program, params, in, flat_tables(64))[20 + 3 * kWidth], c.mean);
        run_dq(program, params, in, flat_tables(64));
    }
}

TEST(DqKernels, WeightedSumCapAndShiftsOfTheWeightedSum) {
    // 45 taps of 60000 at full weight: the weighted sum 45 x 4095 x 60000 exceeds 32 bits.
    const DqInput in(kWidth, kHeight, 60000, 2);
    DqTables tables = flat_tables(0);
    tables.expLUT[0] = 4095;
    struct Case {
        int16_t div_shift;
        int16_t scale;
        uint16_t value;
    };
    const Case cases[] = {
        {0, 1, 23307},   // capped at 4294967295: 4294967295 / 184275 = 23307.4
        {2, 4, 60000},   // shifted below the cap
        {66, 4, 60000},  // the 64-bit sum takes the shift modulo 64
        {2, 8, 65535},   // 120000 capped
        {2, 0, 0},       // scale 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.div_shift);
        DQ_params params = mean_params();
        params.ShadowRegsDqDivShift = c.div_shift;
        params.ShadowRegsDqScale = c.scale;
        const DeviceProgram program(kWidth, kHeight, params);
        EXPECT_EQ(run_dq_new(program, params, in, tables), Frame(kWidth * kHeight, c.value));
    }
}

TEST(DqKernels, RangeShiftTakesItsCountModulo32) {
    std::mt19937 random(31);
    const DqInput in = random_scene(kWidth, kHeight, random);
    const DqTables tables = library_tables(kernel_test::default_dq_params());
    std::vector<Frame> outputs;
    for (int16_t shift : {1, 33, -31}) {
        DQ_params params = kernel_test::default_dq_params();
        params.RegsDqShift = shift;
        params.ShadowRegsDqScale = 1;
        const DeviceProgram program(kWidth, kHeight, params);
        outputs.push_back(run_dq_new(program, params, in, tables));
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[2], outputs[0]);
}

TEST(DqKernels, WindowsEitherSideOfTheNearRangeDifferences) {
    // A CPU device weighs the first 64 shifted range differences from tables of their own, two
    // taps at a time in 16-bit words where the spatial shifts allow, else the first 32 one tap at
    // a time, and a window whose valid ranges spread less than that takes no other path. One
    // neighbour above and one below a surface, at the largest difference inside each limit and at
    // the first outside it, and both in one window elsewhere; each shifted difference has a weight
    // of its own, far from ExpLUT[0]'s. The words hold a neighbour's range less the window's lowest
    // up to a difference shift of 9, which the last two cases pass and pass by one (the window
    // with both). A spatial shift of 31 in the corner tap of WS1 or of WS2, which a neighbour of
    // jump code 5 (and a range of its own) raises by 1 to 32, that is 0, is one the word pairs
    // cannot take; WS2 weighs the window of an invalid centre.
    struct Case {
        int16_t shift;  // dq_new's RegsDqShift; dq shifts by 8
        int difference;
        bool dq;
        int surface;
    };
    const Case cases[] = {
        {0, 31, false, 20000},    {0, 32, false, 20000},    {0, 63, false, 20000},
        {0, 64, false, 20000},    {4, 511, false, 20000},   {4, 512, false, 20000},
        {4, 1023, false, 20000},  {4, 1024, false, 20000},  {4, 1039, false, 20000},
        {0, 8191, true, 20000},   {0, 8192, true, 20000},   {0, 16383, true, 20000},
        {0, 16384, true, 20000},  {0, 16383, true, 49000},  {0, 16639, true, 48000},
        {8, 16383, false, 49151}, {8, 16384, false, 49151}, {4, 1023, false, 64511},
        {9, 32767, false, 32768}, {10, 32767, false, 32768}};
    enum Tables { kPairs, kWs1Corner, kWs2Corner };
    for (const Case& c : cases) {
        DqInput in(kWidth, kHeight, static_cast<uint16_t>(c.surface), 1);
        in.range_at(20, 5) = static_cast<uint16_t>(c.surface + c.difference);
        in.range_at(41, 9) = static_cast<uint16_t>(c.surface - c.difference);
        in.set(44, 9, 60000, 7);  // invalid: its difference is no one's
        in.set(47, 9, 1, 7);
        in.range_at(60, 12) = static_cast<uint16_t>(c.surface + c.difference);
        in.range_at(62, 12) = static_cast<uint16_t>(c.surface - c.difference);
        // Tap 44 of the valid (43, 2) and of the invalid (23, 13).
        in.set(50, 3, static_cast<uint16_t>(c.surface + 40), 5);
        in.set(30, 14, static_cast<uint16_t>(c.surface + 40), 5);
        in.jump_at(23, 13) = 7;
        DQ_params params = mean_params();
        params.RegsDqShift = c.shift;
        params.ShadowRegsDqKr = 1;
        params.ShadowRegsDqSigmaJ = 1;
        params.DQ_type = c.dq ? 0 : 1;
        const DeviceProgram program(kWidth, kHeight, params);
        for (Tables shifts : {kPairs, kWs1Corner, kWs2Corner}) {
            SCOPED_TRACE(testing::Message()
                         << "tables " << shifts << ", shift " << c.shift << ", difference "
                         << c.difference << ", surface " << c.surface);
            DqTables tables = flat_tables(0);
            for (int k = 0; k < MAX_LUT_EXP; ++k)
                tables.expLUT[k] = 1 + (k * 7) % 250;
            if (shifts == kWs1Corner)
                tables.ws1[44] = 31;
            if (shifts == kWs2Corner)
                tables.ws2[44] = 31;
            if (c.dq) {
                tables.mulLUT = library_tables(params).mulLUT;
                run_dq(program, params, in, tables);
            } else {
                run_dq_new(program, params, in, tables);
            }
        }
    }
}

TEST(DqKernels, MinimumWeightSumIsInclusive) {
    // Every tap at 1000 weighs 4095 >> 3 = 511, so a window sums to 45 x 511 = 22995; a tap one
    // unit off weighs 4087 >> 3 = 510.
    DqTables tables = flat_tables(4087);
    tables.expLUT[0] = 4095;
    tables.ws1.assign(DQ_WINDOW_CELLS, 3);
    DqInput in(kWidth, kHeight, 1000);
    in.range_at(50, 8) = 1001;
    DQ_params params = mean_params();
    params.ShadowRegsMinDen = 22995;
    params.ShadowRegsDqKr = 1;
    params.RegsDqShift = 0;
    params.ShadowRegsDqInconfMode = 0;
    const DeviceProgram program(kWidth, kHeight, params);
    const Frame out = run_dq_new(program, params, in, tables);
    EXPECT_EQ(out[20 + 8 * kWidth], 1000) << "weight sum 22995";
    EXPECT_EQ(out[48 + 8 * kWidth], 0) << "weight sum 22994";
}

TEST(DqKernels, MinimumValidCountIsInclusiveAndCountsBorderTaps) {
    DqInput in(kWidth, kHeight, 1000);
    in.range_at(0, 0) = 0;  // seen 14 times from (1, 0): columns -6..0, rows -1 and 0
    for (int x = 23; x <= 37; ++x)
        in.jump_at(x, 9) = 7;  // a full row of the window of (30, 10)
    DQ_params params = mean_params();
    params.ShadowRegsMinWc = 31;
    params.ShadowRegsDqInconfMode = 0;
    const DeviceProgram program(kWidth, kHeight, params);
    const Frame out = run_dq_new(program, params, in, flat_tables(64));
    EXPECT_EQ(out[1], 1000) << "31 valid taps";
    EXPECT_EQ(out[30 + 10 * kWidth], 0) << "30 valid taps";
    EXPECT_EQ(out[30 + 4 * kWidth], 1000) << "45 valid taps";
}

TEST(DqKernels, DqMinimumWeightSumAndCap) {
    // Every tap at 65535 with range weight 1: the weight sum is the number of cells with shift 0.
    // MulLUT[5] = 3277 rounds 16384 / 5 up, so 65535 x 5 x 3277 >> 14 = 65538, capped.
    const DqInput in(kWidth, kHeight, 65535, 1);
    DQ_params params = kernel_test::default_dq_params();
    params.DQ_type = 0;
    params.ShadowRegsMinDen = 5;
    DqTables tables = library_tables(params);
    tables.expLUT.assign(MAX_LUT_EXP, 1);
    const DeviceProgram program(kWidth, kHeight, params);
    for (int cells : {5, 4}) {
        SCOPED_TRACE(cells);
        tables.ws1.assign(DQ_WINDOW_CELLS, 1);
        for (int k = 0; k < cells; ++k)
            tables.ws1[20 + k] = 0;
        EXPECT_EQ(run_dq(program, params, in, tables),
                  Frame(kWidth * kHeight, cells == 5 ? 65535 : 0));
    }
}

}  // namespace
