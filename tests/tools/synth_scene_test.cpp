// The synthetic scenes through the reference model of the device kernels: decode and range with
// the ideal calibration recover the ground truth of every scene, in range and in Z, within the
// depth step of one projector stripe, and the two estimates of the range kernel agree; the DQ
// settings smooth a surface and keep steps.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "pipeline/side_file_formats.h"
#include "tests/kernels/device_program.h"
#include "tests/model/kernel_model.h"
#include "tools/synth/ideal_rig.h"
#include "tools/synth/scene.h"
#include "tools/synth/side_files.h"

namespace {

using namespace pelro::synth;
using Frame = std::vector<uint16_t>;

constexpr int kRangeMode = 0;
constexpr int kZMode = 1;

std::array<float, COEF_MAX> coefficient_vector(const IdealRig& rig) {
    const auto file_part = ideal_coefficients(rig);
    std::array<float, COEF_MAX> coef{};
    std::copy(file_part.begin(), file_part.end(), coef.begin());
    return coef;
}

struct Decoded {
    Frame yp;
    Frame jjump;
};

Decoded decode(const Frame& raw) {
    Decoded d{Frame(raw.size()), Frame(raw.size())};
    model::decode(raw.data(), static_cast<int>(raw.size()), d.yp.data(), d.jjump.data());
    return d;
}

Frame triangulate(const IdealRig& rig, const Decoded& d, int zmode, const Frame& yp) {
    Frame out(d.yp.size());
    const auto coef = coefficient_vector(rig);
    model::ruvfull(yp.data(), coef.data(), d.jjump.data(), out.data(), rig.width, rig.height,
                   zmode);
    return out;
}

// How far decode + range lands from the ideal triangulation and from the ground truth.
struct Deviation {
    double worst_from_ideal = 0;  // counts
    double worst_mm = 0;
    double worst_in_steps = 0;  // error / column depth step at the pixel
    double rms_mm = 0;
    int compared = 0;
};

struct ModeCase {
    int zmode;
    const char* name;
};
constexpr ModeCase kModes[] = {{kRangeMode, "range"}, {kZMode, "Z"}};

class SceneRecovery : public testing::TestWithParam<SceneKind> {};

// Every valid pixel: the result equals the triangulation of its fifth and its stripe (so the second
// estimate repeats the first) and lies within one column depth step of the truth; every invalid
// pixel gives 0.
TEST_P(SceneRecovery, DecodeAndRangeRecoverTheTruthInBothModes) {
    const IdealRig rig = default_rig(640, 480);
    const RenderedScene scene = render_scene(GetParam(), rig);
    const Decoded decoded = decode(scene.raw);
    for (const ModeCase& mode : kModes) {
        SCOPED_TRACE(mode.name);
        const Frame& truth = mode.zmode == kZMode ? scene.truth_z : scene.truth_range;
        const Frame result = triangulate(rig, decoded, mode.zmode, decoded.yp);
        Deviation deviation;
        double squares = 0;
        for (int y = 0; y < rig.height; ++y) {
            for (int x = 0; x < rig.width; ++x) {
                const size_t i = static_cast<size_t>(y) * rig.width + x;
                if (decoded.jjump[i] == kInvalidJump) {
                    ASSERT_EQ(truth[i], 0) << x << "," << y;
                    ASSERT_EQ(result[i], 0) << x << "," << y;
                    continue;
                }
                ASSERT_GT(truth[i], 0) << x << "," << y;
                const int stripe = decoded.yp[i] / kDecodedColumnFactor;
                const double z_mm = triangulated_depth_mm(rig, x, decoded.jjump[i], y, stripe);
                const CameraRay ray = camera_ray(rig, x, decoded.jjump[i], y);
                const double along_ray =
                    mode.zmode == kZMode ? 1.0 : std::sqrt(ray.x * ray.x + ray.y * ray.y + 1.0);
                const double ideal = z_mm * along_ray / rig.unit_mm;
                deviation.worst_from_ideal =
                    std::max(deviation.worst_from_ideal, std::fabs(result[i] - ideal));

                const double error_mm = (result[i] - double(truth[i])) * rig.unit_mm;
                const double step_mm =
                    column_depth_step_mm(rig, scene.truth_z[i] * rig.unit_mm) * along_ray;
                deviation.worst_mm = std::max(deviation.worst_mm, std::fabs(error_mm));
                deviation.worst_in_steps =
                    std::max(deviation.worst_in_steps, std::fabs(error_mm) / step_mm);
                squares += error_mm * error_mm;
                ++deviation.compared;
            }
        }
        deviation.rms_mm = std::sqrt(squares / deviation.compared);
        std::cout << scene_name(GetParam()) << " " << mode.name << ": " << deviation.compared
                  << " valid pixels, worst error " << deviation.worst_mm
                  << " mm = " << deviation.worst_in_steps << " column steps, rms "
                  << deviation.rms_mm << " mm, worst distance from the ideal triangulation "
                  << deviation.worst_from_ideal << " counts\n";
        EXPECT_GT(deviation.compared, rig.width * rig.height * 9 / 10);
        EXPECT_LE(deviation.worst_from_ideal, 1.0);
        // The reported point lies at most half a stripe from the stripe's centre line; the depth
        // step grows a little over half a stripe, and the words are rounded.
        EXPECT_LE(deviation.worst_in_steps, 0.6);
    }
}

// Frames handed in decoded carry the plain stripe number; the calibration for them gives the same
// depths.
TEST_P(SceneRecovery, PlainColumnCalibrationGivesTheSameDepths) {
    IdealRig rig = default_rig(160, 120);
    rig.focal = 142.5;
    const RenderedScene scene = render_scene(GetParam(), rig);
    const Decoded decoded = decode(scene.raw);
    Frame plain(decoded.yp.size());
    std::transform(decoded.yp.begin(), decoded.yp.end(), plain.begin(), [](uint16_t word) {
        return static_cast<uint16_t>(word / kDecodedColumnFactor);
    });
    IdealRig plain_rig = rig;
    plain_rig.column_word = ColumnWord::Plain;
    for (const ModeCase& mode : kModes) {
        const Frame from_raw = triangulate(rig, decoded, mode.zmode, decoded.yp);
        const Frame from_plain = triangulate(plain_rig, decoded, mode.zmode, plain);
        for (size_t i = 0; i < from_raw.size(); ++i) {
            ASSERT_NEAR(from_raw[i], from_plain[i], 1) << mode.name << " pixel " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneRecovery, testing::ValuesIn(all_scenes()),
                         [](const testing::TestParamInfo<SceneKind>& info) {
                             return scene_name(info.param);
                         });

TEST(RawWord, EveryStripeAndJumpCodeDecodesBack) {
    Frame raw;
    for (int column = 0; column < kProjectorColumns; ++column) {
        for (int jump = 0; jump <= kInvalidJump; ++jump) {
            raw.push_back(encode_raw_word(column, jump));
        }
    }
    const Decoded decoded = decode(raw);
    for (size_t i = 0; i < raw.size(); ++i) {
        const int column = static_cast<int>(i) / (kInvalidJump + 1);
        ASSERT_EQ(decoded.yp[i], kDecodedColumnFactor * column) << i;
        ASSERT_EQ(decoded.jjump[i], i % (kInvalidJump + 1)) << i;
        ASSERT_EQ(raw[i] & 0x200, 0) << "bit 9 stays clear";
    }
    // Neighbouring stripes differ in one Gray bit.
    for (int column = 1; column < kProjectorColumns; ++column) {
        const unsigned changed = encode_raw_word(column, 0) ^ encode_raw_word(column - 1, 0);
        ASSERT_EQ(changed & (changed - 1), 0u) << column;
    }
}

// The DQ parameters as the pipeline holds them, read from the text pelro-synth writes: every one
// of them set by the file, nothing the library would skip, refuse or ignore.
DQ_params parse_dq_params(const std::string& text) {
    const side_file_formats::DqParamsReading reading = side_file_formats::parse_dq_params(text);
    for (const side_file_formats::Diagnostic& diagnostic : reading.diagnostics) {
        ADD_FAILURE() << side_file_formats::format_diagnostic(diagnostic);
    }
    for (int i = 0; i < side_file_formats::kDqParameterCount; ++i) {
        EXPECT_TRUE(reading.settings[i].from_file) << side_file_formats::kDqParameters[i].key;
    }
    return reading.values;
}

// The synthetic scene's Z frame through the DQ filter of the pipeline's tables and the settings
// pelro-synth writes.
struct Filtered {
    Frame unfiltered;
    Frame filtered;
    Frame jjump;
};

Filtered filter_scene(const IdealRig& rig, const RenderedScene& scene) {
    const DQ_params params = parse_dq_params(ideal_dq_params_text());
    EXPECT_NE(params.DQ_type, 0) << "the settings are made for dq_new";
    g_PipelineContext.DQ_params_obj = params;
    EXPECT_TRUE(build_dq_tables());
    const Decoded decoded = decode(scene.raw);
    Filtered f{triangulate(rig, decoded, kZMode, decoded.yp), Frame(scene.raw.size()),
               decoded.jjump};
    model::dq_new(f.unfiltered.data(), f.jjump.data(), g_PipelineContext.ExpLUT,
                  g_PipelineContext.WS[params.ShadowRegsSpatWeight], g_PipelineContext.WS[3],
                  f.filtered.data(), rig.width, rig.height, kernel_test::model_definitions(params));
    return f;
}

double rms_error_mm(const IdealRig& rig, const Frame& result, const Frame& truth) {
    double squares = 0;
    int count = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        if (result[i] != 0 && truth[i] != 0) {
            const double error = (result[i] - double(truth[i])) * rig.unit_mm;
            squares += error * error;
            ++count;
        }
    }
    return std::sqrt(squares / count);
}

TEST(DqSettings, SmoothTheTiltedPlane) {
    const IdealRig rig = default_rig(640, 480);
    const RenderedScene scene = render_scene(SceneKind::TiltedPlane, rig);
    const Filtered f = filter_scene(rig, scene);
    const double before = rms_error_mm(rig, f.unfiltered, scene.truth_z);
    const double after = rms_error_mm(rig, f.filtered, scene.truth_z);
    std::cout << "tilted plane Z: rms error " << before << " mm unfiltered, " << after
              << " mm filtered\n";
    EXPECT_LT(after, before / 2);
    for (size_t i = 0; i < f.filtered.size(); ++i) {
        ASSERT_NE(f.filtered[i], 0) << "a fully valid surface keeps every pixel: " << i;
    }
}

// Across a depth edge the filter takes nothing from the other side: every filtered pixel stays
// within a tenth of the smallest gap between the scene's surfaces, and invalid pixels stay 0.
TEST(DqSettings, KeepDepthEdgesAndHoles) {
    struct Case {
        SceneKind kind;
        double smallest_gap_mm;
    };
    const IdealRig rig = default_rig(640, 480);
    for (const Case& c :
         {Case{SceneKind::Steps, 300.0}, Case{SceneKind::SphereBeforeWall, 800.0}}) {
        SCOPED_TRACE(scene_name(c.kind));
        const RenderedScene scene = render_scene(c.kind, rig);
        const Filtered f = filter_scene(rig, scene);
        double worst_mm = 0;
        int kept = 0;
        int valid = 0;
        for (size_t i = 0; i < f.filtered.size(); ++i) {
            if (f.jjump[i] == kInvalidJump) {
                ASSERT_EQ(f.filtered[i], 0) << i;
                continue;
            }
            ++valid;
            if (f.filtered[i] != 0) {
                ++kept;
                worst_mm = std::max(
                    worst_mm, std::fabs(f.filtered[i] - double(scene.truth_z[i])) * rig.unit_mm);
            }
        }
        std::cout << scene_name(c.kind) << " Z filtered: " << kept << " of " << valid
                  << " valid pixels kept, worst error " << worst_mm << " mm, rms "
                  << rms_error_mm(rig, f.filtered, scene.truth_z) << " mm (unfiltered "
                  << rms_error_mm(rig, f.unfiltered, scene.truth_z) << " mm)\n";
        EXPECT_LE(worst_mm, c.smallest_gap_mm / 10);
        EXPECT_GT(kept, valid * 95 / 100);
    }
}

}  // namespace
