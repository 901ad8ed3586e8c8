// The range kernel against the reference model, on an ideal camera-projector pair and on random
// calibrations, and against hand-worked results for the jump codes, the rounding and clamping of
// the estimate and estimates without a value.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "pipeline/side_file_formats.h"
#include "tests/kernels/device_program.h"
#include "tests/model/ideal_calibration.h"
#include "tests/support/camera_scene.h"

namespace {

using kernel_test::CoefficientVector;
using kernel_test::DeviceProgram;
using kernel_test::Frame;
using side_file_formats::coefficient_index;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr uint16_t kRangeMode = 0;
constexpr uint16_t kZMode = 1;

// A camera of 160 x 120 pixels with a 56-degree horizontal field and a projector beside it whose
// 512 columns cover the scene from 500 mm to 3 m.
model::IdealPair small_pair() {
    model::IdealPair pair;
    pair.focal_length = 150.0;
    pair.principal_x = 80.0;
    pair.principal_y = 60.0;
    pair.baseline = 75.0;
    pair.projector_focal_length = 380.0;
    pair.projector_principal_column = 300.0;
    return pair;
}

Frame model_ruvfull(const Frame& yp, const CoefficientVector& coef, const Frame& jjump,
                    uint16_t zmode) {
    Frame out(yp.size());
    model::ruvfull(yp.data(), coef.data(), jjump.data(), out.data(), kWidth, kHeight, zmode);
    return out;
}

// Runs the device and the model on one frame and requires them to agree on every pixel.
Frame expect_device_matches_model(const DeviceProgram& program, uint16_t zmode, const Frame& yp,
                                  const CoefficientVector& coef, const Frame& jjump) {
    const Frame device = program.ruvfull(yp, coef, jjump);
    const Frame expected = model_ruvfull(yp, coef, jjump, zmode);
    int mismatches = 0;
    for (std::size_t i = 0; i < device.size(); ++i) {
        if (device[i] != expected[i] && ++mismatches <= 5) {
            ADD_FAILURE() << "pixel " << i << " (column word " << yp[i] << ", jump " << jjump[i]
                          << "): device " << device[i] << ", model " << expected[i];
        }
    }
    EXPECT_EQ(mismatches, 0);
    return device;
}

// A scene in front of the pair: a plane tilted away to the right with a dome on it, 0.6 to 2.6 m.
double scene_depth(double u, double v) {
    const double du = u - 90.0, dv = v - 50.0;
    const double dome = std::max(0.0, 400.0 - (du * du + dv * dv) * 0.5);
    return 600.0 + 12.0 * u + 3.0 * v - dome;
}

// Column words and sub-pixel jump codes that the ideal pair sees of the scene.
struct SceneFrames {
    Frame yp = Frame(kWidth * kHeight);
    Frame jjump = Frame(kWidth * kHeight);
    std::vector<double> depth = std::vector<double>(kWidth * kHeight);
};

SceneFrames observe_scene(const model::IdealPair& pair, std::mt19937& random) {
    std::uniform_int_distribution<int> subPosition(0, 4);
    SceneFrames frames;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int i = x + y * kWidth;
            const int jump = subPosition(random);
            const double u = x + jump / 5.0;
            frames.depth[i] = scene_depth(u, y);
            const double column = model::ideal_projector_column(pair, u, y, frames.depth[i]);
            frames.yp[i] = static_cast<uint16_t>(std::lround(64.0 * column));
            frames.jjump[i] = static_cast<uint16_t>(jump);
        }
    }
    return frames;
}

TEST(RangeKernel, IdealPairTriangulatesTheSceneInBothModes) {
    const model::IdealPair pair = small_pair();
    const CoefficientVector coef = model::ideal_coefficients(pair);
    std::mt19937 random(7);
    const SceneFrames scene = observe_scene(pair, random);
    for (uint16_t zmode : {kRangeMode, kZMode}) {
        SCOPED_TRACE(zmode);
        const DeviceProgram program(kWidth, kHeight, kernel_test::default_dq_params(), zmode);
        const Frame result =
            expect_device_matches_model(program, zmode, scene.yp, coef, scene.jjump);
        for (int i = 0; i < kWidth * kHeight; ++i) {
            const double u = i % kWidth + scene.jjump[i] / 5.0, v = i / kWidth;
            const double z = scene.depth[i];
            const double truth = zmode == kZMode ? z : model::ideal_range(pair, u, v, z);
            // The column word resolves 1/64 column: half of that moves the depth by
            // z^2 / (baseline * projector focal length) / 128 and the range by as much times the
            // ray norm, truth / z; add the final rounding.
            const double tolerance =
                truth * z / (pair.baseline * pair.projector_focal_length) / 128.0 + 0.6;
            ASSERT_NEAR(result[i], truth, tolerance) << "pixel " << i;
        }
    }
}

// Random frames: any column word, any jump code (a quarter of them 5 and above).
void random_inputs(std::mt19937& random, Frame& yp, Frame& jjump) {
    std::uniform_int_distribution<int> word(0, 65535), jump(0, 6), highJump(5, 63);
    yp.resize(kWidth * kHeight);
    jjump.resize(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        yp[i] = static_cast<uint16_t>(word(random));
        jjump[i] = static_cast<uint16_t>(i % 4 == 0 ? highJump(random) : jump(random));
    }
}

// The ideal pair with every distortion and correction term switched on, each by a random amount
// of the size it has in a real calibration.
CoefficientVector distorted_calibration(std::mt19937& random) {
    struct Term {
        const char* name;
        float amplitude;
    };
    const Term terms[] = {{"d1", 0.05f},  {"d2", 0.05f},  {"d5", 0.05f},   {"d3", 0.005f},
                          {"d4", 0.005f}, {"q", 0.01f},   {"p1", 0.5f},    {"p2", 1.0f},
                          {"p3", 1e-3f},  {"p4", 1e-3f},  {"p5", 1e-3f},   {"p6", 1e-3f},
                          {"p7", 1e-3f},  {"p8", 1e-3f},  {"f11", 0.01f},  {"f0", 0.01f},
                          {"f1", 0.01f},  {"f2", 1e-3f},  {"f3", 1e-3f},   {"f4", 1e-3f},
                          {"f5", 1e-6f},  {"f6", 1e-6f},  {"f7", 1e-3f},   {"f8", 1.0f},
                          {"f9", 1.0f},   {"f10", 1.0f},  {"o4", 1e-3f},   {"dp1", 0.05f},
                          {"dp2", 0.05f}, {"dp5", 0.05f}, {"dp3", 0.005f}, {"dp4", 0.005f},
                          {"ip1", 0.05f}, {"ip2", 0.05f}, {"ip3", 1e-3f},  {"ip4", 1e-3f}};
    CoefficientVector coef = model::ideal_coefficients(small_pair());
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const Term& term : terms)
        coef[coefficient_index(term.name)] += term.amplitude * unit(random);
    return coef;
}

// Every coefficient random in -1..1, scaled only so that the camera and projector coordinates
// stay near 1 and the estimates come out in range units: any sign, any distortion.
CoefficientVector wild_calibration(std::mt19937& random) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    CoefficientVector coef{};
    for (float& c : coef)
        c = unit(random);
    coef[coefficient_index("a")] /= 5.0f * kWidth;  // xcam runs in fifths of a pixel
    coef[coefficient_index("a1")] /= kHeight;
    coef[coefficient_index("o3")] /= 32768.0f;  // column words up to 65535
    coef[coefficient_index("p1")] *= 10000.0f;  // p1, p2: numerator of the estimate
    coef[coefficient_index("p2")] *= 10000.0f;
    return coef;
}

TEST(RangeKernel, RandomCalibrationsAgreeWithTheModel) {
    std::mt19937 random(11);
    for (uint16_t zmode : {kRangeMode, kZMode}) {
        SCOPED_TRACE(zmode);
        const DeviceProgram program(kWidth, kHeight, kernel_test::default_dq_params(), zmode);
        for (int round = 0; round < 6; ++round) {
            Frame yp, jjump;
            random_inputs(random, yp, jjump);
            const CoefficientVector distorted = distorted_calibration(random);
            const Frame result = expect_device_matches_model(program, zmode, yp, distorted, jjump);
            const auto inRange = [](uint16_t r) { return r != 0 && r != 65535; };
            EXPECT_GT(std::count_if(result.begin(), result.end(), inRange), kWidth * kHeight / 8);
            expect_device_matches_model(program, zmode, yp, wild_calibration(random), jjump);
        }
    }
}

// Decode and range in one launch, on a camera scene's raw frame with one word in ten of any value,
// under the scene's calibration and a wild one: YP and JJUMP as the decode model gives them, R as
// the range model gives it from those.
TEST(RangeKernel, DecodeAndRangeInOneLaunchAgreeWithTheModel) {
    test_support::CameraScene scene = test_support::make_camera_scene(kWidth, kHeight, 23);
    std::mt19937 random(23);
    std::uniform_int_distribution<int> percent(0, 99), word(0, 65535);
    for (uint16_t& raw : scene.raw)
        if (percent(random) < 10)
            raw = static_cast<uint16_t>(word(random));
    Frame modelYP(scene.raw.size()), modelJJUMP(scene.raw.size());
    model::decode(scene.raw.data(), static_cast<int>(scene.raw.size()), modelYP.data(),
                  modelJJUMP.data());
    CoefficientVector sceneCoef;
    std::copy(scene.coef.begin(), scene.coef.end(), sceneCoef.begin());
    for (uint16_t zmode : {kRangeMode, kZMode}) {
        SCOPED_TRACE(zmode);
        const DeviceProgram program(kWidth, kHeight, kernel_test::default_dq_params(), zmode);
        for (const CoefficientVector& coef : {sceneCoef, wild_calibration(random)}) {
            Frame yp, jjump;
            const Frame r = program.decode_ruvfull(scene.raw, coef, yp, jjump);
            ASSERT_EQ(yp, modelYP);
            ASSERT_EQ(jjump, modelJJUMP);
            const Frame expected = model_ruvfull(modelYP, coef, modelJJUMP, zmode);
            int mismatches = 0;
            for (std::size_t i = 0; i < r.size(); ++i)
                if (r[i] != expected[i] && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << i << ": device " << r[i] << ", model "
                                  << expected[i];
            EXPECT_EQ(mismatches, 0);
        }
        Frame yp, jjump;
        const Frame r = program.decode_ruvfull(scene.raw, sceneCoef, yp, jjump);
        EXPECT_GT(std::count_if(r.begin(), r.end(), [](uint16_t v) { return v != 0; }),
                  kWidth * kHeight / 2);
    }
}

TEST(RangeKernel, JumpCodesAndUnreadCoefficients) {
    const model::IdealPair pair = small_pair();
    std::mt19937 random(13);
    const SceneFrames scene = observe_scene(pair, random);
    Frame jumpZero(kWidth * kHeight, 0), jumpSeven(kWidth * kHeight, 7), jumpHigh(kWidth * kHeight);
    std::uniform_int_distribution<int> high(8, 63);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        jumpHigh[i] = static_cast<uint16_t>(i % 3 == 0 ? 5 : i % 3 == 1 ? 6 : high(random));
    }
    const CoefficientVector coef = distorted_calibration(random);
    CoefficientVector withJunk = coef;
    std::uniform_real_distribution<float> junk(-1e6f, 1e6f);
    // Every entry the layout marks unread, and the four after the file's.
    for (const side_file_formats::Coefficient& entry : side_file_formats::kCoefficients) {
        if (!entry.read)
            withJunk[entry.index] = junk(random);
    }
    for (int index = COEF_FILE_COUNT; index < COEF_MAX; ++index)
        withJunk[index] = junk(random);
    CoefficientVector otherQ = coef;
    otherQ[coefficient_index("q")] += 0.75f;

    for (uint16_t zmode : {kRangeMode, kZMode}) {
        SCOPED_TRACE(zmode);
        const DeviceProgram program(kWidth, kHeight, kernel_test::default_dq_params(), zmode);
        const Frame atZero = program.ruvfull(scene.yp, coef, jumpZero);
        EXPECT_EQ(atZero, model_ruvfull(scene.yp, coef, jumpZero, zmode));
        EXPECT_EQ(std::count(atZero.begin(), atZero.end(), 0), 0) << "the scene lies in range";
        EXPECT_EQ(program.ruvfull(scene.yp, coef, jumpHigh), atZero) << "5, 6, 8+ act as 0";
        EXPECT_EQ(program.ruvfull(scene.yp, coef, jumpSeven), Frame(kWidth * kHeight, 0));
        EXPECT_EQ(program.ruvfull(scene.yp, withJunk, scene.jjump),
                  program.ruvfull(scene.yp, coef, scene.jjump));
        const bool qMatters = program.ruvfull(scene.yp, otherQ, jumpZero) != atZero;
        EXPECT_EQ(qMatters, zmode == kRangeMode) << "q acts under the ray norm of range mode only";
    }
}

// Z-mode coefficients whose first estimate is (p1 + p2) / (1 + p8) and whose second estimate is
// p2 / p8, for every pixel: the column correction sees a projector coordinate of 1 in the first
// pass and a reprojected 0 in the second.
CoefficientVector two_estimates(float p1, float p2, float p8) {
    CoefficientVector coef{};
    coef[coefficient_index("p1")] = p1;
    coef[coefficient_index("p2")] = p2;
    coef[coefficient_index("p5")] = 1.0f;   // TriC2 = 1
    coef[coefficient_index("p8")] = p8;     // TriC3
    coef[coefficient_index("f10")] = 1.0f;  // reprojection denominator 1, numerators 0
    coef[coefficient_index("o2")] = 1.0f;   // yo = 1 whatever the column
    coef[coefficient_index("ip0")] = 1.0f;
    return coef;
}

// One estimate for every pixel of a frame of random columns and jump codes 0..6.
Frame run_constant_estimate(const DeviceProgram& program, const CoefficientVector& coef) {
    std::mt19937 random(17);
    Frame yp, jjump;
    random_inputs(random, yp, jjump);
    for (uint16_t& j : jjump)
        j = j == 7 ? 0 : j;
    return expect_device_matches_model(program, kZMode, yp, coef, jjump);
}

TEST(RangeKernel, RoundsHalfAwayFromZeroAndClamps) {
    struct Case {
        float estimate;
        uint16_t word;
    };
    const Case cases[] = {
        {2.5f, 3},         {2.4999998f, 2},
        {1.5f, 2},         {0.5f, 1},
        {65534.4f, 65534}, {65534.5f, 65535},
        {65535.4f, 65535}, {65535.5f, 65535},
        {65536.0f, 65535}, {2147483648.0f, 65535},
        {1e30f, 65535},    {-0.4f, 0},
        {-2.5f, 0},        {-1e30f, 0},
        {0.0f, 0},         {1000.25f, 1000},
    };
    const DeviceProgram program(kWidth, kHeight, kernel_test::default_dq_params(), kZMode);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimate);
        const Frame result = run_constant_estimate(program, two_estimates(0.0f, c.estimate, 1.0f));
        EXPECT_EQ(result, Frame(kWidth * kHeight, c.word));
    }
}

TEST(RangeKernel, EstimatesWithoutValueGiveZero) {
    const DeviceProgram program(kWidth, kHeight, kernel_test::default_dq_params(), kZMode);
    // Finite first estimate, zero denominator in the second: +inf, -inf and 0 / 0.
    for (float p2 : {1000.0f, -1000.0f, 0.0f}) {
        SCOPED_TRACE(p2);
        const Frame result = run_constant_estimate(program, two_estimates(1.0f, p2, 0.0f));
        EXPECT_EQ(result, Frame(kWidth * kHeight, 0));
    }
    // Zero denominator already in the first estimate.
    EXPECT_EQ(run_constant_estimate(program, two_estimates(1.0f, 1000.0f, -1.0f)),
              Frame(kWidth * kHeight, 0));

    // Range mode with a negative constant under the root: no ray norm.
    const DeviceProgram rangeProgram(kWidth, kHeight, kernel_test::default_dq_params(), kRangeMode);
    CoefficientVector coef = model::ideal_coefficients(small_pair());
    coef[coefficient_index("q")] = -1e6f;
    std::mt19937 random(19);
    const SceneFrames scene = observe_scene(small_pair(), random);
    EXPECT_EQ(expect_device_matches_model(rangeProgram, kRangeMode, scene.yp, coef, scene.jjump),
              Frame(kWidth * kHeight, 0));
}

}  // namespace
