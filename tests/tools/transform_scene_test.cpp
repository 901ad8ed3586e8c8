// The synthetic scenes end to end, as a user runs them: pelro-synth renders each scene with its
// side files, pelro-transform runs it through the library on the OpenCL device, and the result is
// compared with the ground truth, for range and Z, unfiltered and through the DQ filter.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/tools/tool_process.h"
#include "tools/common/image_io.h"
#include "tools/synth/ideal_rig.h"
#include "tools/synth/scene.h"

namespace {

using namespace pelro::synth;
using test_support::TempDir;
using tool_test::run_tool;
using tool_test::ToolRun;
using Frame = std::vector<uint16_t>;

// The rendered scene on disk, with its truth, at the default 640 x 480 of the stated errors.
class SceneRun {
  public:
    explicit SceneRun(SceneKind kind)
        : m_Registry("PELRO_REGISTRY_STORE", m_Dir.file("registry").c_str()),
          m_Rig(default_rig(640, 480)) {
        const ToolRun synth =
            run_tool(PELRO_SYNTH_EXECUTABLE,
                     {"--scene", scene_name(kind), "--out", m_Dir.file("scene")}, m_Dir.path());
        EXPECT_EQ(synth.exit_status, 0) << synth.err;
        raw = pelro::image_io::read_raw16(m_Dir.file("scene/frame.raw"));
        truth_z = pelro::image_io::read_raw16(m_Dir.file("scene/truth_z.raw"));
        truth_range = pelro::image_io::read_raw16(m_Dir.file("scene/truth_range.raw"));
    }

    const IdealRig& rig() const { return m_Rig; }

    // The frame through the library's route to `target`.
    Frame transform(const std::string& target) const {
        const std::string out = m_Dir.file(target + ".raw");
        const ToolRun run =
            run_tool(PELRO_TRANSFORM_EXECUTABLE,
                     {m_Dir.file("scene/frame.raw"), "--side-files", m_Dir.file("scene"),
                      "--target", target, "--out", out, "--quiet"},
                     m_Dir.path());
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.exit_status == 0 ? pelro::image_io::read_raw16(out) : Frame(raw.size());
    }

    Frame raw;
    Frame truth_z;
    Frame truth_range;

  private:
    TempDir m_Dir;
    test_support::ScopedEnv m_Registry;
    IdealRig m_Rig;
};

struct Route {
    const char* target;
    bool z;
    bool filtered;
};
constexpr Route kRoutes[] = {
    {"range", false, false}, {"z", true, false}, {"range-dq", false, true}, {"z-dq", true, true}};

struct Deviation {
    int truth_pixels = 0;
    int kept = 0;
    double worst_in_steps = 0;  // error / depth step of one projector stripe at the pixel
    double worst_mm = 0;
    double rms_mm = 0;
};

Deviation deviation_from_truth(const SceneRun& scene, const Route& route, const Frame& result) {
    const Frame& truth = route.z ? scene.truth_z : scene.truth_range;
    Deviation d;
    double squares = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        if (truth[i] == 0) {
            EXPECT_EQ(result[i], 0) << "a pixel without a surface gets a value: " << i;
            continue;
        }
        ++d.truth_pixels;
        if (result[i] == 0) {
            continue;
        }
        ++d.kept;
        const double unit = scene.rig().unit_mm;
        // The stripe's depth step along the ray: range / Z times the step in Z.
        const double along_ray = route.z ? 1.0 : double(scene.truth_range[i]) / scene.truth_z[i];
        const double step_mm =
            column_depth_step_mm(scene.rig(), scene.truth_z[i] * unit) * along_ray;
        const double error_mm = std::fabs(result[i] - double(truth[i])) * unit;
        d.worst_mm = std::max(d.worst_mm, error_mm);
        d.worst_in_steps = std::max(d.worst_in_steps, error_mm / step_mm);
        squares += error_mm * error_mm;
    }
    d.rms_mm = d.kept > 0 ? std::sqrt(squares / d.kept) : 0;
    return d;
}

class SceneThroughTheLibrary : public testing::TestWithParam<SceneKind> {};

// Unfiltered, every pixel with a surface gets a value within the error of decode and range (at
// most 0.6 of a stripe's depth step, tools/README.md). The DQ filter keeps nearly every pixel and
// lowers the rms error; its worst pixel is no worse than the unfiltered worst, which a value taken
// across a depth edge (hundreds of millimetres) would far exceed.
TEST_P(SceneThroughTheLibrary, RecoversTheTruthOnEveryRoute) {
    const SceneRun scene(GetParam());
    Deviation unfiltered[2];
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.target);
        const Deviation d = deviation_from_truth(scene, route, scene.transform(route.target));
        std::cout << scene_name(GetParam()) << " " << route.target << ": " << d.kept << " of "
                  << d.truth_pixels << " pixels, worst " << d.worst_mm
                  << " mm = " << d.worst_in_steps << " stripe steps, rms " << d.rms_mm << " mm\n";
        ASSERT_GT(d.truth_pixels, 640 * 480 * 9 / 10);
        if (!route.filtered) {
            EXPECT_EQ(d.kept, d.truth_pixels);
            EXPECT_LE(d.worst_in_steps, 0.6);
            unfiltered[route.z] = d;
        } else {
            EXPECT_GT(d.kept, d.truth_pixels * 95 / 100);
            EXPECT_LE(d.worst_mm, unfiltered[route.z].worst_mm);
            EXPECT_LT(d.rms_mm, unfiltered[route.z].rms_mm);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneThroughTheLibrary, testing::ValuesIn(all_scenes()),
                         [](const testing::TestParamInfo<SceneKind>& info) {
                             return scene_name(info.param);
                         });

// The DQ route keeps the steps sharp: a pixel whose filtered Z is pulled towards the other side of
// a step, by more than a tenth of the step, lies within the window's half-width (7 columns) of it.
// With the scene's settings there is no such pixel at all: the range weight has fallen to its
// floor of 0.6 % at 205 mm, and the steps lie 300 mm apart.
TEST(StepScene, DqFilterDoesNotSmearAcrossTheSteps) {
    constexpr int kHalfWindow = 7;
    constexpr int kSmallestStep = 3000;  // counts: the steps lie 300 mm apart
    const SceneRun scene(SceneKind::Steps);
    const Frame filtered = scene.transform("z-dq");
    const int width = scene.rig().width;
    int edges = 0;
    int smeared = 0;
    int widest_smear = 0;
    for (int y = 0; y < scene.rig().height; ++y) {
        const uint16_t* truth = &scene.truth_z[static_cast<size_t>(y) * width];
        const uint16_t* result = &filtered[static_cast<size_t>(y) * width];
        // Steps of the row: the columns between the last pixel of one level and the first of the
        // next (a projector shadow may lie between them).
        std::vector<std::pair<int, int>> steps;
        int last_valid = -1;
        for (int x = 0; x < width; ++x) {
            if (truth[x] == 0) {
                continue;
            }
            if (last_valid >= 0 && std::abs(truth[x] - truth[last_valid]) > kSmallestStep / 2) {
                steps.emplace_back(last_valid, x);
            }
            last_valid = x;
        }
        edges += static_cast<int>(steps.size());
        for (int x = 0; x < width; ++x) {
            if (truth[x] == 0 || result[x] == 0 ||
                std::abs(result[x] - truth[x]) <= kSmallestStep / 10) {
                continue;
            }
            ++smeared;
            int distance = width;
            for (const auto& [left, right] : steps) {
                distance = std::min(distance, x <= left    ? left - x + 1
                                              : x >= right ? x - right + 1
                                                           : 0);
            }
            widest_smear = std::max(widest_smear, distance);
        }
    }
    std::cout << "steps z-dq: " << edges << " step edges, " << smeared
              << " pixels pulled across, farthest " << widest_smear << " columns from its step\n";
    EXPECT_GE(edges, 3 * scene.rig().height * 9 / 10);
    EXPECT_LE(widest_smear, kHalfWindow);
    EXPECT_EQ(smeared, 0);
}

}  // namespace
