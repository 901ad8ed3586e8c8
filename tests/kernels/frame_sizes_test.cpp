// Every kernel on frames of sizes that do not fit the runs of a work-item: a width that is no
// multiple of the run (so runs cross row ends), a pixel count that leaves a short last run, frames
// narrower or lower than the DQ window, a single pixel, a single row and a single column, and rows
// of whole runs whose height leaves the DQ kernels' last row of tiles cut by the bottom edge. Each
// stage is fed the model's output of the stage before it and must agree with the model bit for
// bit (decode and range in one launch against both); the harness also fails a kernel that writes
// past the end of a frame.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "pipeline/pipeline.h"
#include "tests/kernels/device_program.h"
#include "tests/support/camera_scene.h"

namespace {

using kernel_test::DeviceProgram;
using kernel_test::DqTables;
using kernel_test::Frame;

struct Size {
    int width;
    int height;
};
const Size kSizes[] = {{333, 97}, {13, 5}, {1, 1},  {1, 9}, {17, 1},
                       {16, 1},   {31, 2}, {40, 3}, {48, 5}};

// The filter doing real work: unit scale, the jump-code penalty, every confidence rule on.
DQ_params working_params(int16_t dq_type) {
    DQ_params params = kernel_test::default_dq_params();
    params.DQ_type = dq_type;
    params.ShadowRegsDqScale = 1;
    params.ShadowRegsDqDivShift = 0;
    params.ShadowRegsSpatWeight = 1;
    params.ShadowRegsDqSigmaJ = 2;
    params.ShadowRegsMinWc = 10;
    params.ShadowRegsMinDen = 2000;
    params.ShadowRegsDqInconfMode = 1;
    return params;
}

// The camera scene with a few raw words of any value, ranges of any value among the scene's.
test_support::CameraScene scene_of(Size size, uint32_t seed = 5) {
    test_support::CameraScene scene =
        test_support::make_camera_scene(size.width, size.height, seed);
    std::mt19937 random(static_cast<uint32_t>(size.width * 1000 + size.height) + seed);
    std::uniform_int_distribution<int> percent(0, 99), word(0, 65535);
    for (std::size_t i = 0; i < scene.raw.size(); ++i) {
        if (percent(random) < 10)
            scene.raw[i] = static_cast<uint16_t>(word(random));
        if (percent(random) < 10)
            scene.range[i] = static_cast<uint16_t>(word(random));
    }
    return scene;
}

void expect_same(const Frame& device, const Frame& model, const std::string& what) {
    ASSERT_EQ(device.size(), model.size()) << what;
    for (std::size_t i = 0; i < device.size(); ++i)
        ASSERT_EQ(device[i], model[i]) << what << ", pixel " << i;
}

TEST(FrameSizes, EveryKernelAgreesWithTheModel) {
    for (const Size size : kSizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        const test_support::CameraScene scene = scene_of(size);
        const int n = size.width * size.height;
        Frame yp(n), jjump(n);
        model::decode(scene.raw.data(), n, yp.data(), jjump.data());
        kernel_test::CoefficientVector coef;
        std::copy(scene.coef.begin(), scene.coef.end(), coef.begin());

        // One program per zmode; DQ_type only picks the tables, so both DQ kernels share one.
        const DQ_params params = working_params(1);
        for (uint16_t zmode : {0, 1}) {
            const DeviceProgram program(size.width, size.height, params, zmode);
            Frame range(n);
            model::ruvfull(yp.data(), coef.data(), jjump.data(), range.data(), size.width,
                           size.height, zmode);
            expect_same(program.ruvfull(yp, coef, jjump), range,
                        "ruvfull zmode " + std::to_string(zmode));
            if (zmode != 0)
                continue;

            Frame deviceYP, deviceJJUMP;
            program.decode(scene.raw, deviceYP, deviceJJUMP);
            expect_same(deviceYP, yp, "decode YP");
            expect_same(deviceJJUMP, jjump, "decode JJUMP");
            expect_same(program.decode_ruvfull(scene.raw, coef, deviceYP, deviceJJUMP), range,
                        "decode_ruvfull R");
            expect_same(deviceYP, yp, "decode_ruvfull YP");
            expect_same(deviceJJUMP, jjump, "decode_ruvfull JJUMP");

            const model::DqDefinitions definitions = kernel_test::model_definitions(params);
            const DqTables t = kernel_test::library_tables(params);
            Frame filtered(n);
            model::dq_new(scene.range.data(), jjump.data(), t.expLUT.data(), t.ws1.data(),
                          t.ws2.data(), filtered.data(), size.width, size.height, definitions);
            expect_same(program.dq_new(scene.range, jjump, t.expLUT, t.ws1, t.ws2), filtered,
                        "dq_new");

            const DqTables t0 = kernel_test::library_tables(working_params(0));
            model::dq(scene.range.data(), jjump.data(), t0.expLUT.data(), t0.mulLUT.data(),
                      t0.ws1.data(), t0.ws2.data(), filtered.data(), size.width, size.height,
                      definitions);
            expect_same(program.dq(scene.range, jjump, t0.expLUT, t0.mulLUT, t0.ws1, t0.ws2),
                        filtered, "dq");
        }
    }
}

// Every kernel the program holds has its launch form by its name (kernels::launch_form): a kernel
// renamed in the program text and not in the form table would launch a run per work-item, with
// the right bits where its form needs fewer work-items, only slower. decode alone takes runs.
TEST(FrameSizes, EveryKernelOfTheProgramHasItsLaunchForm) {
    const DeviceProgram program(640, 480, working_params(1));
    const std::vector<std::string> names = program.kernel_names();
    if (names.empty())
        GTEST_SKIP() << "the OpenCL runtime does not list the program's kernels";
    EXPECT_GE(names.size(), 5u);
    for (const std::string& name : names)
        EXPECT_EQ(kernels::launch_form(name.c_str()) == kernels::LaunchForm::Runs, name == "decode")
            << name;
}

// The kernels of the whole DQ route in one launch against the model's decode, range and filter, on
// frames of whole runs: a band cut by the bottom edge, a frame of one row, bands of whole rows and
// a last band of one row; each confidence mode, and Z as well as range.
TEST(FrameSizes, WholeRouteKernelsAgreeWithTheModel) {
    struct Case {
        Size size;
        int16_t confidence_mode;
        uint16_t zmode;
    };
    const Case cases[] = {{{48, 5}, 1, 0},  {{16, 1}, 1, 0},  {{64, 24}, 1, 0},
                          {{32, 17}, 0, 0}, {{32, 17}, 2, 0}, {{32, 17}, 1, 1}};
    for (const Case& c : cases) {
        const Size size = c.size;
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                     ", confidence mode " + std::to_string(c.confidence_mode) + ", zmode " +
                     std::to_string(c.zmode));
        const test_support::CameraScene scene = scene_of(size);
        const int n = size.width * size.height;
        Frame yp(n), jjump(n), range(n);
        model::decode(scene.raw.data(), n, yp.data(), jjump.data());
        kernel_test::CoefficientVector coef;
        std::copy(scene.coef.begin(), scene.coef.end(), coef.begin());
        model::ruvfull(yp.data(), coef.data(), jjump.data(), range.data(), size.width, size.height,
                       c.zmode);

        DQ_params params = working_params(1);
        params.ShadowRegsDqInconfMode = c.confidence_mode;
        const DeviceProgram program(size.width, size.height, params, c.zmode);
        if (program.band_rows() == 0)
            GTEST_SKIP() << "the program has no bands on this device";
        const model::DqDefinitions definitions = kernel_test::model_definitions(params);
        for (const bool dq_new : {true, false}) {
            const std::string kernel = dq_new ? "decode_ruvfull_dq_new" : "decode_ruvfull_dq";
            const DqTables t = kernel_test::library_tables(working_params(dq_new ? 1 : 0));
            Frame filtered(n);
            if (dq_new)
                model::dq_new(range.data(), jjump.data(), t.expLUT.data(), t.ws1.data(),
                              t.ws2.data(), filtered.data(), size.width, size.height, definitions);
            else
                model::dq(range.data(), jjump.data(), t.expLUT.data(), t.mulLUT.data(),
                          t.ws1.data(), t.ws2.data(), filtered.data(), size.width, size.height,
                          definitions);
            Frame deviceYP, deviceJJUMP, deviceR;
            expect_same(program.decode_ruvfull_dq(dq_new, scene.raw, coef, t.expLUT, t.mulLUT,
                                                  t.ws1, t.ws2, deviceYP, deviceJJUMP, deviceR),
                        filtered, kernel);
            expect_same(deviceYP, yp, kernel + " YP");
            expect_same(deviceJJUMP, jjump, kernel + " JJUMP");
            expect_same(deviceR, range, kernel + " R");
        }
    }
}

// The resident kernels against the model's decode, range and filter, frame after frame on one
// launch: each frame posted into the same input frame once the one before is done, on one
// work-group and on more work-groups than some frames have bands, until they are told to stop;
// then a launch whose work-groups leave by themselves after its one frame, and one that never gets
// a frame. The control words after each launch show every work-group gone and every band taken
// once. The frames hold one band of decode, and of decode and range (4096 pixels on a CPU device),
// or several, the last cut short.
TEST(FrameSizes, ResidentKernelsAgreeWithTheModelFrameAfterFrame) {
    using Resident = DeviceProgram::Resident;
    const Size sizes[] = {{48, 5}, {64, 24}, {32, 17}, {320, 40}};
    const DQ_params params = working_params(1);
    for (const Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const DeviceProgram program(size.width, size.height, params);
        if (program.band_rows() == 0)
            GTEST_SKIP() << "the program has no bands on this device";
        const int n = size.width * size.height;
        const model::DqDefinitions definitions = kernel_test::model_definitions(params);
        kernel_test::CoefficientVector coef{};
        std::vector<Frame> raws;
        for (uint32_t seed : {5u, 6u, 7u}) {
            const test_support::CameraScene scene = scene_of(size, seed);
            raws.push_back(scene.raw);
            std::copy(scene.coef.begin(), scene.coef.end(), coef.begin());
        }
        for (const Resident resident :
             {Resident::DqNew, Resident::Dq, Resident::DecodeRange, Resident::Decode}) {
            const bool dq_new = resident == Resident::DqNew;
            const std::string kind = resident == Resident::DqNew         ? "dq_new"
                                     : resident == Resident::Dq          ? "dq"
                                     : resident == Resident::DecodeRange ? "decode and range"
                                                                         : "decode";
            SCOPED_TRACE(kind);
            const int bands = program.resident_bands(resident);
            const DqTables t = kernel_test::library_tables(working_params(dq_new ? 1 : 0));
            // The model's frames of each raw frame.
            std::vector<Frame> yp(raws.size(), Frame(n)), jjump = yp, range = yp, filtered = yp;
            for (std::size_t f = 0; f < raws.size(); ++f) {
                model::decode(raws[f].data(), n, yp[f].data(), jjump[f].data());
                model::ruvfull(yp[f].data(), coef.data(), jjump[f].data(), range[f].data(),
                               size.width, size.height, 0);
                if (resident == Resident::DqNew)
                    model::dq_new(range[f].data(), jjump[f].data(), t.expLUT.data(), t.ws1.data(),
                                  t.ws2.data(), filtered[f].data(), size.width, size.height,
                                  definitions);
                else if (resident == Resident::Dq)
                    model::dq(range[f].data(), jjump[f].data(), t.expLUT.data(), t.mulLUT.data(),
                              t.ws1.data(), t.ws2.data(), filtered[f].data(), size.width,
                              size.height, definitions);
            }
            const auto expect_frame = [&](const DeviceProgram::RouteFrames& got, std::size_t g,
                                          std::size_t f, const std::string& what) {
                if (resident == Resident::DqNew || resident == Resident::Dq)
                    expect_same(got.out[g], filtered[f], what);
                expect_same(got.yp[g], yp[f], what + " YP");
                expect_same(got.jjump[g], jjump[f], what + " JJUMP");
                if (resident != Resident::Decode)
                    expect_same(got.r[g], range[f], what + " R");
            };
            const auto expect_control = [&](const DeviceProgram::RouteFrames& got, int number,
                                            int frames) {
                EXPECT_EQ(got.control[kernels::ResidentState], number) << "no work-group left";
                EXPECT_EQ(got.control[kernels::ResidentNext], frames * bands);
                EXPECT_EQ(got.control[kernels::ResidentDone], frames * bands);
            };
            for (const int groups : {1, 3}) {
                SCOPED_TRACE(std::to_string(groups) + " work-groups");
                const DeviceProgram::RouteFrames stopped =
                    program.resident_route(resident, raws, coef, t, groups, INT_MAX, true);
                ASSERT_EQ(stopped.yp.size(), raws.size());
                for (std::size_t f = 0; f < raws.size(); ++f)
                    expect_frame(stopped, f, f, "frame " + std::to_string(f));
                expect_control(stopped, static_cast<int>(raws.size()),
                               static_cast<int>(raws.size()));

                const DeviceProgram::RouteFrames left =
                    program.resident_route(resident, {raws[1]}, coef, t, groups, 1000, false);
                ASSERT_EQ(left.yp.size(), 1u);
                expect_frame(left, 0, 1, "a frame whose work-groups then leave");
                expect_control(left, 1, 1);

                const DeviceProgram::RouteFrames none =
                    program.resident_route(resident, {}, coef, t, groups, 1000, false);
                expect_control(none, 0, 0);
            }
        }
    }
}

}  // namespace
