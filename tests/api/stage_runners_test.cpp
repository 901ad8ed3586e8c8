// The five stage runners on the real OpenCL device: each route's output against the scalar model
// chained the same way, their log lines, the per-frame uploads, and failing transfers and launches
// through the fault shim. Where the buffers live in the host frames (a CPU device), a frame leaves
// out the transfers between a buffer and the frame it lives in and the tables' writes, which the
// initialisation made; elsewhere it makes every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include "api/stage_runners.h"
#include "pipeline/frame_steps.h"
#include "pipeline/pipeline.h"
#include "pipeline/resident_route.h"
#include "tests/kernels/device_program.h"
#include "tests/model/kernel_model.h"
#include "tests/support/camera_scene.h"
#include "tests/support/cl_fault.h"
#include "tests/support/pipeline_scene.h"

using namespace test_support;

namespace {

constexpr int kRangeDqTarget = 5;
constexpr int kZDqTarget = 6;

using DqParams = std::vector<std::pair<std::string, int>>;
using Runner = bool (*)(const uint16_t*, int, int, uint16_t*);

// The scalar model with the tables and parameters of the initialised pipeline.
class ModelPipeline {
  public:
    ModelPipeline(int width, int height, int dq_type, int spatial_table)
        : m_Width(width), m_Height(height), m_DqType(dq_type), m_SpatialTable(spatial_table) {}

    void decode(const Frame& raw, Frame& yp, Frame& jjump) const {
        yp.resize(raw.size());
        jjump.resize(raw.size());
        model::decode(raw.data(), static_cast<int>(raw.size()), yp.data(), jjump.data());
    }
    Frame range(const Frame& yp, const Frame& jjump) const {
        Frame r(yp.size());
        model::ruvfull(yp.data(), g_PipelineContext.coef, jjump.data(), r.data(), m_Width, m_Height,
                       g_PipelineContext.zmode);
        return r;
    }
    Frame dq(const Frame& rr, const Frame& jjump) const {
        const PipelineContext& g = g_PipelineContext;
        const model::DqDefinitions definitions = kernel_test::model_definitions(g.DQ_params_obj);
        Frame out(rr.size());
        if (m_DqType == 0)
            model::dq(rr.data(), jjump.data(), g.ExpLUT, g.MulLUT, g.WS[m_SpatialTable], g.WS[3],
                      out.data(), m_Width, m_Height, definitions);
        else
            model::dq_new(rr.data(), jjump.data(), g.ExpLUT, g.WS[m_SpatialTable], g.WS[3],
                          out.data(), m_Width, m_Height, definitions);
        return out;
    }

  private:
    int m_Width;
    int m_Height;
    int m_DqType;
    int m_SpatialTable;
};

// What each route must deliver for one camera scene, by the model.
struct RouteResults {
    Frame decode, ruvfull, dq_full, dq_post_decode, dq_post_ruv;
};

RouteResults model_routes(const ModelPipeline& model, const CameraScene& scene) {
    RouteResults results;
    Frame yp, jjump;
    model.decode(scene.raw, yp, jjump);
    results.decode = yp;
    results.ruvfull = model.range(yp, jjump);
    results.dq_full = model.dq(results.ruvfull, jjump);

    Frame column(scene.decoded.size()), camera_jump(scene.decoded.size());
    for (std::size_t i = 0; i < scene.decoded.size(); ++i) {
        column[i] = scene.decoded[i] & 1023;
        camera_jump[i] = (scene.decoded[i] >> 10) & 7;
    }
    results.dq_post_decode = model.dq(model.range(column, camera_jump), camera_jump);
    results.dq_post_ruv = model.dq(scene.range, Frame(scene.range.size(), 0));
    return results;
}

// Every route with its input from the scene and its result by the model.
struct RouteCase {
    const char* name;
    Runner runner;
    const Frame& input;
    const Frame& expected;
};

std::vector<RouteCase> every_route(const CameraScene& scene, const RouteResults& expected) {
    return {
        {"decode", run_decode, scene.raw, expected.decode},
        {"ruvfull", run_ruvfull, scene.raw, expected.ruvfull},
        {"dq_full", run_dq_full, scene.raw, expected.dq_full},
        {"dq_post_decode", run_dq_post_decode, scene.decoded, expected.dq_post_decode},
        {"dq_post_ruv", run_dq_post_ruv, scene.range, expected.dq_post_ruv},
    };
}

void expect_frames_equal(const Frame& device, const Frame& expected) {
    ASSERT_EQ(device.size(), expected.size());
    int mismatches = 0;
    for (std::size_t i = 0; i < device.size(); ++i)
        if (device[i] != expected[i] && ++mismatches <= 5)
            ADD_FAILURE() << "pixel " << i << ": device " << device[i] << ", model " << expected[i];
    EXPECT_EQ(mismatches, 0);
}

// A caller's frame at a chosen distance from the start of a page: at 0 words it meets any device's
// base address alignment, at an odd number of words none.
class PlacedFrame {
  public:
    PlacedFrame(std::size_t words, std::size_t offset_words)
        : m_Storage(words + offset_words + kPage / sizeof(uint16_t)), m_Words(words) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(m_Storage.data());
        m_Data = reinterpret_cast<uint16_t*>((base + kPage - 1) / kPage * kPage) + offset_words;
    }
    uint16_t* data() { return m_Data; }
    void assign(const Frame& frame) { std::copy(frame.begin(), frame.end(), m_Data); }
    Frame frame() const { return Frame(m_Data, m_Data + m_Words); }

  private:
    static constexpr std::size_t kPage = 4096;
    Frame m_Storage;
    std::size_t m_Words;
    uint16_t* m_Data;
};

// Time lines carry the stage's milliseconds; they are compared with the number replaced by "#".
std::vector<std::string> without_times(const std::vector<std::string>& lines) {
    const std::string marker = " time = ";
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(marker);
        const std::size_t digits = at == std::string::npos ? 0 : at + marker.size();
        const std::size_t end = line.find_first_not_of("0123456789", digits);
        const bool is_time =
            at != std::string::npos && end > digits && end == line.size() - 1 && line[end] == '\n';
        result.push_back(is_time ? line.substr(0, digits) + "#\n" : line);
    }
    return result;
}

class StageRunners : public ::testing::Test {
  protected:
    // Writes the scene's calibration and `params`, and initialises the pipeline for its frames.
    void initialise(int target, int width, int height, const DqParams& params) {
        m_Camera = make_camera_scene(width, height, static_cast<uint32_t>(width * 1000 + height));
        m_Scene.write_coefficients("Rcoef.bin", m_Camera.coef.data(), COEF_FILE_COUNT);
        m_Scene.write_coefficients("Zcoef.bin", m_Camera.coef.data(), COEF_FILE_COUNT);
        m_Scene.write_dq_params(params);
        ASSERT_EQ(init_opencl(target, width, height), 0);
        m_Scene.clear_log();
    }

    Frame run(Runner runner, const Frame& input) {
        Frame output(input.size(), 0xDEAD);
        EXPECT_TRUE(runner(input.data(), m_Camera.width, m_Camera.height, output.data()));
        return output;
    }

    void expect_every_route_matches_the_model(int dq_type, int spatial_table) {
        const ModelPipeline model(m_Camera.width, m_Camera.height, dq_type, spatial_table);
        const RouteResults expected = model_routes(model, m_Camera);
        for (const RouteCase& route : every_route(m_Camera, expected)) {
            SCOPED_TRACE(route.name);
            expect_frames_equal(run(route.runner, route.input), route.expected);
        }
    }

    PipelineScene m_Scene;
    CameraScene m_Camera;
};

// ---- Results against the model.

struct DqCase {
    const char* name;
    int target;
    int dq_type;
    int spatial_table;
    DqParams params;
};

void PrintTo(const DqCase& c, std::ostream* out) {
    *out << c.name;
}

class StageRunnerRoutes : public StageRunners, public ::testing::WithParamInterface<DqCase> {};

TEST_P(StageRunnerRoutes, EveryRouteMatchesTheModelChainedTheSameWay) {
    const DqCase& c = GetParam();
    initialise(c.target, 64, 48, c.params);
    expect_every_route_matches_the_model(c.dq_type, c.spatial_table);
    // The filters did something: some filtered pixels differ from 0 and from the unfiltered range.
    const Frame filtered = run(run_dq_full, m_Camera.raw);
    const Frame unfiltered = run(run_ruvfull, m_Camera.raw);
    EXPECT_GT(std::count_if(filtered.begin(), filtered.end(), [](uint16_t r) { return r != 0; }),
              64 * 48 / 2);
    EXPECT_NE(filtered, unfiltered);
}

const DqCase kDqCases[] = {
    {"RangeDqNewSpatialTable1",
     kRangeDqTarget,
     1,
     1,
     {{"ShadowRegsDqScale", 1},
      {"ShadowRegsDqDivShift", 0},
      {"ShadowRegsSpatWeight", 1},
      {"ShadowRegsDqSigmaJ", 2},
      {"ShadowRegsMinWc", 10},
      {"ShadowRegsDqInconfMode", 1}}},
    {"ZDqSpatialTable2",
     kZDqTarget,
     0,
     2,
     {{"DQ_type", 0},
      {"ShadowRegsDqKr", 20},
      {"ShadowRegsMinDen", 3},
      {"ShadowRegsSpatWeight", 2},
      {"ShadowRegsDqSigmaJ", 1}}},
    {"RangeDqNewSpatialTable3",
     kRangeDqTarget,
     1,
     3,
     {{"ShadowRegsDqScale", 2},
      {"ShadowRegsDqInconfMode", 0},
      {"RegsDqShift", 2},
      {"ShadowRegsSpatWeight", 3},
      {"ShadowRegsMinDen", 100}}},
    {"ZDqNewSpatialTable0",
     kZDqTarget,
     1,
     0,
     {{"ShadowRegsDqScale", 1}, {"ShadowRegsDqDivShift", 1}, {"ShadowRegsDqKr", 3}}},
};

INSTANTIATE_TEST_SUITE_P(DqParameters, StageRunnerRoutes, ::testing::ValuesIn(kDqCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StageRunners, SinglePixelAndOddWidthFramesWork) {
    struct Size {
        int width;
        int height;
    };
    for (const Size& size : {Size{1, 1}, Size{37, 5}, Size{1, 9}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        initialise(kRangeDqTarget, size.width, size.height, {{"ShadowRegsDqScale", 1}});
        expect_every_route_matches_the_model(1, 0);
    }
}

TEST_F(StageRunners, PostRangeRouteGivesEveryPixelJumpCodeZero) {
    initialise(kRangeDqTarget, 40, 30, {{"ShadowRegsDqScale", 1}, {"ShadowRegsDqInconfMode", 0}});
    const Frame first = run(run_dq_post_ruv, m_Camera.range);
    // A decoded frame leaves its jump codes, many of them 7, in the host frame JJUMP.
    run(run_dq_full, m_Camera.raw);
    EXPECT_TRUE(std::any_of(g_PipelineContext.JJUMP, g_PipelineContext.JJUMP + 40 * 30,
                            [](uint16_t jump) { return jump == 7; }));
    EXPECT_EQ(run(run_dq_post_ruv, m_Camera.range), first);
    // Pixels without a range are the only invalid ones.
    const ModelPipeline model(40, 30, 1, 0);
    Frame all_valid_jumps(m_Camera.range.size(), 0);
    expect_frames_equal(first, model.dq(m_Camera.range, all_valid_jumps));
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (m_Camera.range[i] == 0) {
            EXPECT_EQ(first[i], 0) << "pixel " << i;
        }
    }
}

TEST_F(StageRunners, PostDecodeRouteSplitsTheCameraWordOnTheHost) {
    initialise(kRangeDqTarget, 3, 1, {});
    // Column 5 and jump code 7 with bits 13..15 set; column 1023 with jump code 2; bit 9 alone.
    const Frame input = {static_cast<uint16_t>(5 | 7 << 10 | 7 << 13),
                         static_cast<uint16_t>(1023 | 2 << 10), 512};
    run(run_dq_post_decode, input);
    EXPECT_EQ(Frame(g_PipelineContext.YP, g_PipelineContext.YP + 3), (Frame{5, 1023, 512}));
    EXPECT_EQ(Frame(g_PipelineContext.JJUMP, g_PipelineContext.JJUMP + 3), (Frame{7, 2, 0}));
}

TEST_F(StageRunners, HostFramesHoldEachStageResultWhenTheFrameReturns) {
    initialise(kRangeDqTarget, 37, 11, {{"ShadowRegsDqScale", 1}});
    const ModelPipeline model(37, 11, 1, 0);
    const std::size_t pixels = m_Camera.raw.size();
    const PipelineContext& g = g_PipelineContext;
    Frame yp, jjump;
    model.decode(m_Camera.raw, yp, jjump);
    const Frame range = model.range(yp, jjump);
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "dq_full" : "ruvfull");
        std::fill_n(g_PipelineContext.R, pixels, 0xBEEF);
        const Frame output =
            run(filtered ? Runner{run_dq_full} : Runner{run_ruvfull}, m_Camera.raw);
        expect_frames_equal(Frame(g.YP, g.YP + pixels), yp);
        expect_frames_equal(Frame(g.JJUMP, g.JJUMP + pixels), jjump);
        if (filtered) {
            expect_frames_equal(Frame(g.R, g.R + pixels), range);
            expect_frames_equal(output, model.dq(range, jjump));
        }
    }
}

// ---- Log lines and uploads.

std::vector<std::string> dq_stage_lines(bool with_mul_lut) {
    std::vector<std::string> lines = {"DQ WriteBuffer input_buffer_dq_RR.\n",
                                      "DQ WriteBuffer input_buffer_dq_JJUMP.\n",
                                      "DQ WriteBuffer input_buffer_dq_ExpLUT.\n"};
    if (with_mul_lut)
        lines.push_back("DQ WriteBuffer input_buffer_dq_MulLUT.\n");
    for (const char* line :
         {"DQ WriteBuffer input_buffer_dq_WS1.\n", "DQ WriteBuffer input_buffer_dq_WS2.\n",
          "DQ RangeKernel kernel_dq.\n", "PELROTransfrom finish DQ \n", "  DQ time = #\n"})
        lines.push_back(line);
    return lines;
}

std::vector<std::string> concatenated(std::vector<std::string> head,
                                      const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(StageRunners, EachRouteLogsItsLinesInOrder) {
    for (int dq_type : {0, 1}) {
        SCOPED_TRACE(dq_type);
        initialise(kRangeDqTarget, 16, 8, {{"DQ_type", dq_type}});
        const bool mul_lut = dq_type == 0;
        const std::vector<std::string> range_and_dq = concatenated(
            {"PELROTransfrom finish RUVFULL \n", "  Ruv time = #\n"}, dq_stage_lines(mul_lut));
        struct Case {
            Runner runner;
            const Frame& input;
            std::vector<std::string> lines;
        };
        const Case cases[] = {
            {run_decode, m_Camera.raw, {"start running decode \n", "end decode \n"}},
            {run_ruvfull, m_Camera.raw, {}},
            {run_dq_full, m_Camera.raw,
             concatenated({"PELROTransfrom ENTER  ttR_DQ_Kernel \n",
                           "PELROTransfrom finish DECODE \n", "  Decode time = #\n"},
                          range_and_dq)},
            {run_dq_post_decode, m_Camera.decoded,
             concatenated({"PELROTransfrom ENTER  ttR_DQ_PostDecodeKernel \n",
                           "PELROTransfrom finish DECODE \n", " Decode time = #\n"},
                          range_and_dq)},
            {run_dq_post_ruv, m_Camera.range,
             concatenated({"PELROTransfrom ENTER  ttR_DQ_PostRuvKernel \n"},
                          dq_stage_lines(mul_lut))},
        };
        for (const Case& c : cases) {
            m_Scene.clear_log();
            run(c.runner, c.input);
            EXPECT_EQ(without_times(m_Scene.texts()), c.lines);
            for (const LogLine& line : m_Scene.lines()) {
                EXPECT_EQ(line.level, LOG_LEVEL_INFO);
                EXPECT_EQ(line.category, LOG_CAT_MARKER);
            }
        }
    }
}

std::vector<unsigned char> bytes_of(const void* data, std::size_t size) {
    const auto* begin = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(begin, begin + size);
}

// Where the buffers live in the host frames nothing is written per frame (the caller's unaligned
// input is copied into a staging frame on the host); the tables hold what the initialisation
// wrote.
TEST_F(StageRunners, EveryFrameUploadsTheTablesOfItsDqKernel) {
    REQUIRE_CL_FAULT_SHIM();
    for (int dq_type : {0, 1}) {
        for (int spatial_table = 0; spatial_table < WS_TABLE_COUNT; ++spatial_table) {
            SCOPED_TRACE("DQ_type " + std::to_string(dq_type) + ", ShadowRegsSpatWeight " +
                         std::to_string(spatial_table));
            initialise(kRangeDqTarget, 16, 8,
                       {{"DQ_type", dq_type}, {"ShadowRegsSpatWeight", spatial_table}});
            const PipelineContext& g = g_PipelineContext;
            // Unaligned frames: on a device with memory of its own the caller's input is written
            // every frame.
            PlacedFrame input(m_Camera.raw.size(), 1), output(m_Camera.raw.size(), 1);
            input.assign(m_Camera.raw);
            for (int frame = 0; frame < 2; ++frame) {
                ClFaultShim::take_writes();
                EXPECT_TRUE(
                    run_dq_full(input.data(), m_Camera.width, m_Camera.height, output.data()));
                // Decode and range in one launch take the raw frame and the coefficients.
                std::vector<cl_mem> expected = {g.input_buffer_decode_In,
                                                g.input_buffer_ruvfull_coef, g.input_buffer_dq_RR,
                                                g.input_buffer_dq_JJUMP, g.input_buffer_dq_ExpLUT};
                if (dq_type == 0)
                    expected.push_back(g.input_buffer_dq_MulLUT);
                expected.push_back(g.input_buffer_dq_WS1);
                expected.push_back(g.input_buffer_dq_WS2);
                if (pelro::buffers_live_in_host_frames(g))
                    expected.clear();
                EXPECT_EQ(ClFaultShim::take_writes(), expected);
            }
            EXPECT_EQ(ClFaultShim::last_write(g.input_buffer_ruvfull_coef), bytes_of(g.coef, 256));
            EXPECT_EQ(ClFaultShim::last_write(g.input_buffer_dq_ExpLUT), bytes_of(g.ExpLUT, 16384));
            EXPECT_EQ(ClFaultShim::last_write(g.input_buffer_dq_WS1),
                      bytes_of(g.WS[spatial_table], 180));
            EXPECT_EQ(ClFaultShim::last_write(g.input_buffer_dq_WS2), bytes_of(g.WS[3], 180));
            if (dq_type == 0) {
                EXPECT_EQ(ClFaultShim::last_write(g.input_buffer_dq_MulLUT),
                          bytes_of(g.MulLUT, 45904));
            }
        }
    }
}

// ---- Failing transfers and launches.

struct CallSite {
    const char* function;
    const char* text;
};

constexpr const char* kWrite = "clEnqueueWriteBuffer";
constexpr const char* kRead = "clEnqueueReadBuffer";
constexpr const char* kLaunch = "clEnqueueNDRangeKernel";

const CallSite kWriteDecodeInput = {kWrite,
                                    "clEnqueueWriteBuffer(queue, input_buffer_decode_In, CL_FALSE, "
                                    "0, sizeof(unsigned short)*Width*Height, in, 0, NULL, NULL)"};
const CallSite kLaunchDecode = {kLaunch,
                                "clEnqueueNDRangeKernel(queue, kernel_decode, 1, NULL, "
                                "&global_work_size, NULL , 0, NULL, NULL)"};
const CallSite kReadColumnsToHost = {kRead,
                                     "clEnqueueReadBuffer(queue, output_buffer_decode_YP, CL_TRUE, "
                                     "0, sizeof(unsigned short)*Width*Height, YP, 0, NULL, NULL)"};
const CallSite kReadJumpCodes = {
    kRead,
    "clEnqueueReadBuffer(queue, output_buffer_decode_JJUMP, CL_TRUE, 0, "
    "sizeof(unsigned short)*Width*Height, JJUMP, 0, NULL, NULL)"};
const CallSite kRangeInputs[] = {
    {kWrite,
     "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_YP, CL_FALSE, 0, "
     "sizeof(unsigned short)*Width*Height, YP, 0, NULL, NULL)"},
    {kWrite,
     "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_JJUMP, CL_FALSE, 0, "
     "sizeof(unsigned short)*Width*Height, JJUMP, 0, NULL, NULL)"},
    {kWrite,
     "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_coef, CL_FALSE, 0, sizeof(float)*COEF_MAX, "
     "coef , 0, NULL, NULL)"},
    {kLaunch,
     "clEnqueueNDRangeKernel(queue, kernel_ruvfull, 1, NULL, &global_work_size, NULL , 0, NULL, "
     "NULL)"},
};
const CallSite kReadRangeToHost = {
    kRead,
    "clEnqueueReadBuffer(queue, output_buffer_ruvfull_R, CL_TRUE, 0, "
    "sizeof(unsigned short)*Width*Height, R, 0,NULL, NULL)"};
const CallSite kWriteDqInputFromHost = {
    kWrite,
    "clEnqueueWriteBuffer(queue, input_buffer_dq_RR, CL_FALSE, "
    "0, sizeof(unsigned short)*Width*Height, R, 0, NULL, NULL)"};
// The DQ stage after its input frame, "dq" kernel (with MulLUT).
const CallSite kDqStage[] = {
    {kWrite,
     "clEnqueueWriteBuffer(queue, input_buffer_dq_JJUMP, CL_FALSE, 0, "
     "sizeof(unsigned short)*Width*Height, JJUMP, 0, NULL, NULL)"},
    {kWrite,
     "clEnqueueWriteBuffer(queue, input_buffer_dq_ExpLUT, CL_FALSE, 0, sizeof(int)*MAX_LUT_EXP, "
     "ExpLUT, 0, NULL, NULL)"},
    {kWrite,
     "clEnqueueWriteBuffer(queue, input_buffer_dq_MulLUT, CL_FALSE, 0, sizeof(int)*11476, MulLUT, "
     "0, NULL, NULL)"},
    {kWrite,
     "clEnqueueWriteBuffer(queue, input_buffer_dq_WS1, CL_FALSE, 0, sizeof(int)*3*15, "
     "WS[DQ_params_obj.ShadowRegsSpatWeight], 0, NULL, NULL)"},
    {kWrite,
     "clEnqueueWriteBuffer(queue, input_buffer_dq_WS2, CL_FALSE, 0, sizeof(int)*3*15, WS[3], 0, "
     "NULL, NULL)"},
    {kLaunch,
     "clEnqueueNDRangeKernel(queue, kernel_dq, 1, NULL, &global_work_size, NULL , 0, NULL, NULL)"},
    {kRead,
     "clEnqueueReadBuffer(queue, output_buffer_dq_DQOUT, CL_TRUE, 0, "
     "sizeof(unsigned short)*Width*Height, out, 0, NULL, NULL)"},
};

std::vector<CallSite> sequence(std::initializer_list<std::vector<CallSite>> parts) {
    std::vector<CallSite> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<CallSite> kRangeToHost =
    sequence({{std::begin(kRangeInputs), std::end(kRangeInputs)}, {kReadRangeToHost}});
const std::vector<CallSite> kDqFromHost =
    sequence({{kWriteDqInputFromHost}, {std::begin(kDqStage), std::end(kDqStage)}});

const CallSite kWriteCoefficients = kRangeInputs[2];
const CallSite kLaunchDecodeAndRange = {kLaunch,
                                        "clEnqueueNDRangeKernel(queue, kernel_decode_ruvfull, 1, "
                                        "NULL, &global_work_size, NULL , 0, NULL, NULL)"};
// The raw frame through decode and range in one launch, the results read into the host frames.
const std::vector<CallSite> kDecodeAndRangeToHost = {kWriteDecodeInput, kWriteCoefficients,
                                                     kLaunchDecodeAndRange, kReadColumnsToHost,
                                                     kReadJumpCodes};

// The calls of a frame where the buffers live in the host frames; the full DQ route then runs in
// one launch where the pipeline has its kernel (frames whose rows are whole runs).
const CallSite kLaunchRange = kRangeInputs[3];
const std::vector<CallSite> kDqInPlace = {kDqStage[5], kDqStage[6]};
const CallSite kLaunchWholeRoute = {kLaunch,
                                    "clEnqueueNDRangeKernel(queue, kernel_decode_ruvfull_dq, 1, "
                                    "NULL, &global_work_size, NULL , 0, NULL, NULL)"};
std::vector<CallSite> dq_full_in_place() {
    if (g_PipelineContext.kernel_decode_ruvfull_dq != nullptr)
        return {kWriteDecodeInput, kLaunchWholeRoute, kDqStage[6]};
    return sequence({{kWriteDecodeInput, kLaunchDecodeAndRange}, kDqInPlace});
}

std::vector<CallSite> without(const std::vector<CallSite>& calls,
                              std::initializer_list<CallSite> left_out) {
    std::vector<CallSite> kept;
    for (const CallSite& call : calls)
        if (std::none_of(left_out.begin(), left_out.end(),
                         [&](const CallSite& out) { return std::string(out.text) == call.text; }))
            kept.push_back(call);
    return kept;
}

// With the caller's frames unaligned and aligned: where the buffers live in the host frames, the
// caller's frames (aligned ones themselves, unaligned ones through the staging frames) stand in
// for the buffers written from the input and read into the output, and their transfers are left
// out.
TEST_F(StageRunners, FailingTransferOrLaunchEndsTheRunWithItsErrorLine) {
    REQUIRE_CL_FAULT_SHIM();
    initialise(kRangeDqTarget, 16, 8, {{"DQ_type", 0}, {"ShadowRegsDqScale", 1}});
    struct Case {
        const char* name;
        Runner runner;
        const Frame& input;
        std::vector<CallSite> calls;           // in the order the runner makes them
        std::vector<CallSite> in_place_calls;  // ... where the buffers live in the host frames
    };
    const CallSite read_range_out = {kRead,
                                     "clEnqueueReadBuffer(queue, output_buffer_ruvfull_R, CL_TRUE, "
                                     "0, sizeof(unsigned short)*Width*Height, out, 0,NULL, NULL)"};
    const CallSite write_dq_input_from_caller = {
        kWrite,
        "clEnqueueWriteBuffer(queue, input_buffer_dq_RR, CL_FALSE, 0, "
        "sizeof(unsigned short)*Width*Height, in, 0, NULL, NULL)"};
    const CallSite read_columns_out = {kRead,
                                       "clEnqueueReadBuffer(queue, output_buffer_decode_YP, "
                                       "CL_TRUE, 0, sizeof(unsigned short)*Width*Height, out, 0, "
                                       "NULL, NULL)"};
    const Case cases[] = {
        {"decode",
         run_decode,
         m_Camera.raw,
         {kWriteDecodeInput, kLaunchDecode, read_columns_out},
         {kWriteDecodeInput, kLaunchDecode, read_columns_out}},
        {"ruvfull",
         run_ruvfull,
         m_Camera.raw,
         sequence({kDecodeAndRangeToHost, {read_range_out}}),
         {kWriteDecodeInput, kLaunchDecodeAndRange, read_range_out}},
        {"dq_full", run_dq_full, m_Camera.raw,
         sequence({kDecodeAndRangeToHost, {kReadRangeToHost}, kDqFromHost}), dq_full_in_place()},
        {"dq_post_decode", run_dq_post_decode, m_Camera.decoded,
         sequence({kRangeToHost, kDqFromHost}), sequence({{kLaunchRange}, kDqInPlace})},
        {"dq_post_ruv", run_dq_post_ruv, m_Camera.range,
         sequence({{write_dq_input_from_caller}, {std::begin(kDqStage), std::end(kDqStage)}}),
         sequence({{write_dq_input_from_caller}, kDqInPlace})},
    };
    const cl_int status = CL_MEM_OBJECT_ALLOCATION_FAILURE;
    const bool in_place = pelro::buffers_live_in_host_frames(g_PipelineContext);
    for (const bool aligned : {false, true}) {
        for (const Case& c : cases) {
            PlacedFrame input(c.input.size(), aligned ? 0 : 1);
            PlacedFrame output(c.input.size(), aligned ? 0 : 1);
            input.assign(c.input);
            const Frame good = run(c.runner, c.input);
            std::vector<CallSite> calls = in_place ? c.in_place_calls : c.calls;
            if (in_place) {
                calls = without(calls, {kWriteDecodeInput, kDqStage[6], read_columns_out,
                                        read_range_out, write_dq_input_from_caller});
                // The last kernel writes the output in place: the frame waits for it at the end.
                if (calls.back().function == kLaunch)
                    calls.push_back({"clFinish", "clFinish(queue)"});
            }
            std::map<std::string, int> seen;
            for (const CallSite& call : calls) {
                const int nth = ++seen[call.function];
                SCOPED_TRACE(std::string(c.name) + (aligned ? ", aligned: " : ", unaligned: ") +
                             call.function + " call " + std::to_string(nth));
                m_Scene.clear_log();
                // A resident route's work-groups that still watch would take the whole route's
                // frame without its launch (pipeline/resident_route.h).
                pelro::send_resident_routes_away(nullptr);
                {
                    ScopedEnv fault(kClFaultVariable, cl_fault(call.function, nth, status).c_str());
                    EXPECT_FALSE(
                        c.runner(input.data(), m_Camera.width, m_Camera.height, output.data()));
                }
                ASSERT_FALSE(m_Scene.lines().empty());
                const LogLine& last = m_Scene.lines().back();
                EXPECT_EQ(last.text, "OpenCL Error: '" + std::string(call.text) + "' returned " +
                                         std::to_string(status) + "!\n");
                EXPECT_EQ(last.level, LOG_LEVEL_ERROR);
                EXPECT_EQ(last.category, LOG_CAT_MARKER);
                // The device still works: the next frame comes out whole.
                EXPECT_TRUE(c.runner(input.data(), m_Camera.width, m_Camera.height, output.data()));
                EXPECT_EQ(output.frame(), good);
            }
        }
    }
}

// ---- The caller's frames in place.

// Every route, its frames alternating between aligned and unaligned, new and earlier addresses,
// and an output frame that is the input frame: the same output and host frames every time, and
// where the buffers live in the host frames, no transfer of the caller's frames: the caller's
// aligned frames stand in for the buffers written from the input and read into the output, and
// the staging frames for unaligned ones and for an output frame that overlaps the input frame.
TEST_F(StageRunners, CallerFramesInPlaceOrNotGiveTheSameFrames) {
    REQUIRE_CL_FAULT_SHIM();
    // 37 wide: runs across row ends, the full DQ route in two launches; 48 wide: rows of whole
    // runs, the route in one launch where the device is a CPU device.
    for (const int width : {37, 48}) {
        SCOPED_TRACE(std::to_string(width) + " wide");
        initialise(kRangeDqTarget, width, 11, {{"ShadowRegsDqScale", 1}});
        const ModelPipeline model(width, 11, 1, 0);
        const RouteResults expected = model_routes(model, m_Camera);
        Frame yp, jjump;
        model.decode(m_Camera.raw, yp, jjump);
        const Frame range = model.range(yp, jjump);
        const std::size_t pixels = m_Camera.raw.size();
        const bool shared_memory = pelro::buffers_live_in_host_frames(g_PipelineContext);
        if (shared_memory && width == 48) {
            EXPECT_NE(g_PipelineContext.kernel_decode_ruvfull_dq, nullptr);
        }

        struct Route {
            const char* name;
            Runner runner;
            const Frame& input;
            const Frame& expected;
            bool writes_input;     // the caller's input is written into a buffer: the caller's
                                   // aligned input may stand in for it
            bool decoded_in_host;  // YP and JJUMP hold the decoded frame
            bool range_in_host;    // R holds the range
        };
        const Route routes[] = {
            {"decode", run_decode, m_Camera.raw, expected.decode, true, false, false},
            {"ruvfull", run_ruvfull, m_Camera.raw, expected.ruvfull, true, true, false},
            {"dq_full", run_dq_full, m_Camera.raw, expected.dq_full, true, true, true},
            {"dq_post_decode", run_dq_post_decode, m_Camera.decoded, expected.dq_post_decode, false,
             false, false},
            {"dq_post_ruv", run_dq_post_ruv, m_Camera.range, expected.dq_post_ruv, true, false,
             false},
        };
        PlacedFrame first_input(pixels, 0), first_output(pixels, 0), other_input(pixels, 0),
            other_output(pixels, 0), unaligned_input(pixels, 3), unaligned_output(pixels, 1);
        struct Placement {
            const char* name;
            PlacedFrame& input;
            PlacedFrame& output;
            bool input_aligned;
            bool output_aligned;
        };
        const Placement sequence[] = {
            {"aligned", first_input, first_output, true, true},
            {"the same again", first_input, first_output, true, true},
            {"unaligned", unaligned_input, unaligned_output, false, false},
            {"other aligned frames", other_input, other_output, true, true},
            {"the first frames again", first_input, first_output, true, true},
            {"the first frames swapped", first_output, first_input, true, true},
            {"aligned input, unaligned output", first_input, unaligned_output, true, false},
            {"unaligned input, aligned output", unaligned_input, other_output, false, true},
            {"the output in the input frame", other_input, other_input, true, false},
        };
        for (const Route& route : routes) {
            for (const Placement& frames : sequence) {
                SCOPED_TRACE(std::string(route.name) + ", " + frames.name);
                frames.input.assign(route.input);
                if (&frames.output != &frames.input)
                    frames.output.assign(Frame(pixels, 0xDEAD));
                for (uint16_t* host :
                     {g_PipelineContext.YP, g_PipelineContext.JJUMP, g_PipelineContext.R})
                    std::fill_n(host, pixels, 0xBEEF);
                const long writes = ClFaultShim::calls("clEnqueueWriteBuffer");
                const long reads = ClFaultShim::calls("clEnqueueReadBuffer");
                ASSERT_TRUE(route.runner(frames.input.data(), m_Camera.width, m_Camera.height,
                                         frames.output.data()));
                expect_frames_equal(frames.output.frame(), route.expected);
                const PipelineContext& g = g_PipelineContext;
                if (route.decoded_in_host) {
                    expect_frames_equal(Frame(g.YP, g.YP + pixels), yp);
                    expect_frames_equal(Frame(g.JJUMP, g.JJUMP + pixels), jjump);
                }
                if (route.range_in_host)
                    expect_frames_equal(Frame(g.R, g.R + pixels), range);
                if (!shared_memory)
                    continue;
                EXPECT_EQ(ClFaultShim::calls("clEnqueueWriteBuffer") - writes, 0);
                EXPECT_EQ(ClFaultShim::calls("clEnqueueReadBuffer") - reads, 0);
                if (route.writes_input) {
                    EXPECT_EQ(g.caller_input.frame,
                              frames.input_aligned ? static_cast<const void*>(frames.input.data())
                                                   : g.caller_input.staging);
                }
                EXPECT_EQ(g.caller_output.frame,
                          frames.output_aligned ? static_cast<const void*>(frames.output.data())
                                                : g.caller_output.staging);
            }
        }
    }
}

// Frames where a heap allocation puts them (16 bytes past a page start, off the device's base
// address alignment): on a device that takes such host memory as it is (PoCL's CPU device, which
// these tests run on) they stand in themselves, the runs stored across their vector boundaries;
// where the question at the first such frame fails, they are staged, and stay so for the pipeline.
TEST_F(StageRunners, HeapAlignedFramesStandInWhereTheDeviceTakesThemAsTheyAre) {
    REQUIRE_CL_FAULT_SHIM();
    const PipelineContext& g = g_PipelineContext;
    for (const char* fault : {static_cast<const char*>(nullptr), "clCreateBuffer",
                              "clEnqueueWriteBuffer", "clEnqueueReadBuffer"}) {
        SCOPED_TRACE(fault != nullptr ? std::string("the question's ") + fault + " fails"
                                      : std::string("asked"));
        // 48 wide: the full DQ route in one launch where the device is a CPU device.
        initialise(kRangeDqTarget, 48, 11, {{"ShadowRegsDqScale", 1}});
        if (!pelro::buffers_live_in_host_frames(g))
            GTEST_SKIP() << "the device has memory of its own";
        const ModelPipeline model(48, 11, 1, 0);
        const RouteResults expected = model_routes(model, m_Camera);
        const std::size_t pixels = m_Camera.raw.size();
        constexpr std::size_t kHeapWords = 16 / sizeof(uint16_t);
        PlacedFrame input(pixels, kHeapWords), output(pixels, kHeapWords),
            other_output(pixels, 3 * kHeapWords);
        EXPECT_EQ(g.heap_frames, HeapFrames::NotAsked);
        const cl_int status = CL_OUT_OF_RESOURCES;
        bool asked = false;
        for (const RouteCase& route : every_route(m_Camera, expected)) {
            // The post-decode route writes no buffer from its input: its kernel reads YP and
            // JJUMP, which the host fills.
            const bool writes_input = std::string(route.name) != "dq_post_decode";
            for (PlacedFrame* out : {&output, &other_output}) {
                SCOPED_TRACE(std::string(route.name) +
                             (out == &output ? ", a frame" : ", another frame"));
                input.assign(route.input);
                out->assign(Frame(pixels, 0xDEAD));
                {
                    ScopedEnv refuse(kClFaultVariable, fault != nullptr && !asked
                                                           ? cl_fault(fault, 1, status).c_str()
                                                           : nullptr);
                    ASSERT_TRUE(
                        route.runner(input.data(), m_Camera.width, m_Camera.height, out->data()));
                }
                asked = true;
                expect_frames_equal(out->frame(), route.expected);
                const bool as_they_are = fault == nullptr;
                EXPECT_EQ(g.heap_frames, as_they_are ? HeapFrames::AsTheyAre : HeapFrames::Staged);
                if (writes_input) {
                    EXPECT_EQ(g.caller_input.frame, as_they_are
                                                        ? static_cast<const void*>(input.data())
                                                        : g.caller_input.staging);
                }
                EXPECT_EQ(g.caller_output.frame,
                          as_they_are ? static_cast<void*>(out->data()) : g.caller_output.staging);
            }
        }
    }
}

// A buffer on the caller's frame that cannot be made or bound leaves the frame to the transfers;
// the pipeline's own buffer that cannot be bound back fails the frame with its error line.
TEST_F(StageRunners, CallerFramesThatCannotStandInPassThroughThePipelinesBuffers) {
    REQUIRE_CL_FAULT_SHIM();
    initialise(kRangeDqTarget, 16, 8, {{"ShadowRegsDqScale", 1}});
    if (!pelro::buffers_live_in_host_frames(g_PipelineContext))
        GTEST_SKIP() << "the device has memory of its own";
    const std::size_t pixels = m_Camera.raw.size();
    const Frame good = run(run_dq_full, m_Camera.raw);
    PlacedFrame input(pixels, 0), output(pixels, 0), unaligned_input(pixels, 1);
    input.assign(m_Camera.raw);
    unaligned_input.assign(m_Camera.raw);
    const cl_int status = CL_OUT_OF_RESOURCES;
    const PipelineContext& g = g_PipelineContext;
    std::vector<std::unique_ptr<PlacedFrame>> kept;  // each case's frames at new addresses
    // The kernels that read the raw frame: decode, decode and range, and the whole route in one
    // launch where the pipeline has it.
    const int input_bindings = g.kernel_decode_ruvfull_dq != nullptr ? 3 : 2;
    for (const char* function : {"clCreateBuffer", "clSetKernelArg"}) {
        for (const int nth : {1, 2, 3, 4}) {
            SCOPED_TRACE(std::string(function) + " call " + std::to_string(nth));
            // Each time new frames, so that the buffers on them are made and bound anew.
            kept.push_back(std::make_unique<PlacedFrame>(pixels, 0));
            PlacedFrame& other_input = *kept.back();
            kept.push_back(std::make_unique<PlacedFrame>(pixels, 0));
            PlacedFrame& other_output = *kept.back();
            other_input.assign(m_Camera.raw);
            m_Scene.clear_log();
            ClFaultShim::take_writes();
            {
                ScopedEnv fault(kClFaultVariable, cl_fault(function, nth, status).c_str());
                ASSERT_TRUE(run_dq_full(other_input.data(), m_Camera.width, m_Camera.height,
                                        other_output.data()));
            }
            EXPECT_EQ(other_output.frame(), good);
            for (const LogLine& line : m_Scene.lines())
                EXPECT_EQ(line.level, LOG_LEVEL_INFO) << line.text;
            // The raw frame's buffer is made and bound first (on each kernel that reads it), the
            // output's then.
            const bool input_in_place =
                std::string(function) == "clCreateBuffer" ? nth > 1 : nth > input_bindings;
            EXPECT_EQ(ClFaultShim::take_writes().size(), input_in_place ? 0u : 1u);
        }
    }
    // An unaligned frame whose staging buffer cannot be made passes through the transfers; the
    // next one is staged.
    for (const bool fault : {true, false}) {
        SCOPED_TRACE(fault ? "staging buffer refused" : "staged");
        ClFaultShim::take_writes();
        {
            ScopedEnv refuse(kClFaultVariable,
                             fault ? cl_fault("clCreateBuffer", 1, status).c_str() : nullptr);
            ASSERT_TRUE(run_dq_full(unaligned_input.data(), m_Camera.width, m_Camera.height,
                                    output.data()));
        }
        EXPECT_EQ(output.frame(), good);
        EXPECT_EQ(ClFaultShim::take_writes().size(), fault ? 1u : 0u);
        EXPECT_EQ(g.caller_input.frame, fault ? nullptr : g.caller_input.staging);
    }
    // Frames in place, then a route that takes no raw frame: the raw frame's buffer is bound back
    // for it, and when that fails, so does the frame.
    ASSERT_TRUE(run_dq_full(input.data(), m_Camera.width, m_Camera.height, output.data()));
    PlacedFrame decoded(pixels, 0);
    decoded.assign(m_Camera.decoded);
    m_Scene.clear_log();
    {
        ScopedEnv fault(kClFaultVariable, cl_fault("clSetKernelArg", 1, status).c_str());
        EXPECT_FALSE(
            run_dq_post_decode(decoded.data(), m_Camera.width, m_Camera.height, output.data()));
    }
    ASSERT_FALSE(m_Scene.lines().empty());
    EXPECT_EQ(m_Scene.lines().back().text,
              "OpenCL Error: 'clSetKernelArg(kernel_decode, 0, sizeof(input_buffer_decode_In), "
              "&input_buffer_decode_In)' returned " +
                  std::to_string(status) + "!\n");
    EXPECT_NE(g.caller_input.buffer, nullptr);
    for (PlacedFrame* frame : {&input, &unaligned_input}) {
        output.assign(Frame(pixels, 0));
        EXPECT_TRUE(run_dq_full(frame->data(), m_Camera.width, m_Camera.height, output.data()));
        EXPECT_EQ(output.frame(), good);
    }
}

// Nothing touches a caller's frame after the call: frames freed after each call, the next ones
// perhaps at the same addresses, frames unmapped, and the pipeline replaced with a buffer still on
// a freed frame.
TEST_F(StageRunners, CallerFramesMayBeFreedAfterTheCall) {
    initialise(kRangeDqTarget, 64, 48, {{"ShadowRegsDqScale", 1}});
    const Frame good = run(run_dq_full, m_Camera.raw);
    const std::size_t pixels = m_Camera.raw.size();
    constexpr std::align_val_t kPage{4096};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto* input = static_cast<uint16_t*>(::operator new(pixels * 2, kPage));
        auto* output = static_cast<uint16_t*>(::operator new(pixels * 2, kPage));
        std::copy(m_Camera.raw.begin(), m_Camera.raw.end(), input);
        EXPECT_TRUE(run_dq_full(input, m_Camera.width, m_Camera.height, output));
        EXPECT_EQ(Frame(output, output + pixels), good);
        ::operator delete(input, kPage);
        ::operator delete(output, kPage);
    }
#if !defined(_WIN32)
    // Frames whose pages are gone once the call has returned: a touch of them would fault, also
    // when the buffers on them are released for the next frames' and for a new pipeline's.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("unmapped, round " + std::to_string(round));
        const std::size_t bytes = pixels * 2;
        void* pages =
            mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pages, MAP_FAILED);
        auto* input = static_cast<uint16_t*>(pages);
        uint16_t* output = input + pixels;  // 6144 bytes on: at the device's base alignment
        std::copy(m_Camera.raw.begin(), m_Camera.raw.end(), input);
        EXPECT_TRUE(run_dq_full(input, m_Camera.width, m_Camera.height, output));
        EXPECT_EQ(Frame(output, output + pixels), good);
        ASSERT_EQ(munmap(pages, 2 * bytes), 0);
        EXPECT_EQ(run(run_dq_full, m_Camera.raw), good);
    }
#endif
    ASSERT_EQ(init_opencl(kRangeDqTarget, 64, 48), 0);
    EXPECT_EQ(run(run_dq_full, m_Camera.raw), good);
}

// ---- The resident route.

// On a CPU device of 8 workers the frames of the full DQ route, the range route and the decode
// route after one of the pipeline's own go to the resident route's work-groups: frame after frame,
// each of a new scene, the same as the model's, whatever came before it. Its work-groups here watch
// until they are sent away, so a frame back to back, and one after a pause, is posted to them
// without a launch; a launch comes after another route's frame (its own launch), with other caller
// frames, with the staging frames and with an output that overlaps the input (which stands in for
// neither).
TEST_F(StageRunners, ResidentRouteFramesMatchTheModelWhateverCameBefore) {
    REQUIRE_CL_FAULT_SHIM();
    initialise(kRangeDqTarget, 64, 48, {{"ShadowRegsDqScale", 1}, {"ShadowRegsSpatWeight", 1}});
    if (g_PipelineContext.resident == nullptr)
        GTEST_SKIP() << "the pipeline has no resident route on this device";
    pelro::set_resident_route_looks(g_PipelineContext, INT_MAX);
    // The process's first frame is no frame after one of the pipeline's own: it takes the
    // ordinary launch.
    const long before = ClFaultShim::calls("clEnqueueNDRangeKernel");
    (void)run(run_dq_full, m_Camera.raw);
    EXPECT_EQ(ClFaultShim::calls("clEnqueueNDRangeKernel") - before, 1);
    const ModelPipeline model(m_Camera.width, m_Camera.height, 1, 1);
    enum class Route { Dq, Range, Decode };
    enum class Before { BackToBack, Pause, DecodeRoute, OtherFrames, Staged, Overlapping };
    struct Step {
        Route route;
        Before before;
        bool launches;
    };
    const Step steps[] = {
        {Route::Dq, Before::BackToBack, true},      {Route::Dq, Before::BackToBack, false},
        {Route::Dq, Before::Pause, false},          {Route::Dq, Before::DecodeRoute, true},
        {Route::Dq, Before::BackToBack, false},     {Route::Dq, Before::OtherFrames, true},
        {Route::Dq, Before::BackToBack, false},     {Route::Dq, Before::Staged, true},
        {Route::Dq, Before::BackToBack, false},     {Route::Dq, Before::Overlapping, true},
        {Route::Dq, Before::OtherFrames, true},     {Route::Dq, Before::BackToBack, false},
        {Route::Range, Before::BackToBack, true},   {Route::Range, Before::BackToBack, false},
        {Route::Range, Before::Pause, false},       {Route::Range, Before::DecodeRoute, true},
        {Route::Range, Before::BackToBack, false},  {Route::Range, Before::Staged, true},
        {Route::Range, Before::BackToBack, false},  {Route::Range, Before::OtherFrames, true},
        {Route::Dq, Before::BackToBack, true},      {Route::Range, Before::BackToBack, true},
        {Route::Range, Before::BackToBack, false},  {Route::Decode, Before::BackToBack, true},
        {Route::Decode, Before::BackToBack, false}, {Route::Decode, Before::Pause, false},
        {Route::Decode, Before::Staged, true},      {Route::Decode, Before::BackToBack, false},
        {Route::Decode, Before::OtherFrames, true}, {Route::Decode, Before::BackToBack, false},
        {Route::Range, Before::BackToBack, true}};
    const std::size_t pixels = m_Camera.raw.size();
    PlacedFrame first_in(pixels, 0), first_out(pixels, 0), other_in(pixels, 0),
        other_out(pixels, 0), staged_in(pixels, 1), staged_out(pixels, 1);
    PlacedFrame* in = &first_in;
    PlacedFrame* out = &first_out;
    uint32_t seed = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(seed));
        const CameraScene scene = make_camera_scene(m_Camera.width, m_Camera.height, ++seed);
        const RouteResults results = model_routes(model, scene);
        const Frame& expected = step.route == Route::Dq      ? results.dq_full
                                : step.route == Route::Range ? results.ruvfull
                                                             : results.decode;
        switch (step.before) {
            case Before::BackToBack:
                break;
            case Before::Pause:
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                break;
            case Before::DecodeRoute:
                (void)run(run_decode, scene.raw);
                break;
            case Before::OtherFrames:
                in = in == &other_in ? &first_in : &other_in;
                out = out == &other_out ? &first_out : &other_out;
                break;
            case Before::Staged:
                in = &staged_in;
                out = &staged_out;
                break;
            case Before::Overlapping:
                in = &first_in;
                out = &first_in;
                break;
        }
        in->assign(scene.raw);
        const long launches = ClFaultShim::calls("clEnqueueNDRangeKernel");
        const Runner runner = step.route == Route::Dq      ? Runner{run_dq_full}
                              : step.route == Route::Range ? Runner{run_ruvfull}
                                                           : Runner{run_decode};
        ASSERT_TRUE(runner(in->data(), m_Camera.width, m_Camera.height, out->data()));
        EXPECT_EQ(ClFaultShim::calls("clEnqueueNDRangeKernel") - launches, step.launches ? 1 : 0);
        expect_frames_equal(out->frame(), expected);
    }
    pelro::send_resident_routes_away(nullptr);
}

}  // namespace
