// Per-frame cost of the five stage runners on this machine's OpenCL device, next to the same work
// done by the scalar model of the kernels (one thread and all hardware threads) and the bare
// transfer of one frame to and from the device: the ratios show what the device buys over a
// native implementation and how close a route comes to the transfer floor.
//
// The frames are synthetic camera scenes, and the DQ parameters make the filter do real work (the
// defaults scale every filtered value by 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/route_runners.h"
#include "api/routes.h"
#include "bench/working_dq_params.h"
#include "pipeline/pipeline.h"
#include "tests/kernels/device_program.h"
#include "tests/model/kernel_model.h"
#include "tests/support/camera_scene.h"
#include "tests/support/pipeline_scene.h"

namespace {

using test_support::CameraScene;
using test_support::Frame;

struct FrameSize {
    int width;
    int height;
};
constexpr FrameSize kSizes[] = {{640, 480}, {1280, 720}};

// The pipeline of one frame size, with its side files in a temporary working directory. The
// library holds one pipeline at a time, so a new size replaces it.
class Bench {
  public:
    static Bench& of(FrameSize size) {
        static std::unique_ptr<Bench> current;
        if (!current || current->m_Scene.width != size.width ||
            current->m_Scene.height != size.height) {
            current.reset();  // the old working directory goes before the new one is made
            current.reset(new Bench(size));
        }
        return *current;
    }

    const CameraScene& scene() const { return m_Scene; }
    bool ready() const { return m_Ready; }

  private:
    explicit Bench(FrameSize size)
        : m_Scene(test_support::make_camera_scene(size.width, size.height, 2024)) {
        m_Files.write_coefficients("Rcoef.bin", m_Scene.coef.data(), COEF_FILE_COUNT);
        m_Files.write_dq_params(working_dq_params());
        g_PipelineContext.log_wrapper = nullptr;  // progress lines would only cost time
        m_Ready = init_opencl(PELRO_TARGET_RANGE_DQ, size.width, size.height) == etSuccess;
    }

    test_support::PipelineScene m_Files;
    CameraScene m_Scene;
    bool m_Ready = false;
};

std::string size_name(FrameSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

void count_frames(benchmark::State& state, FrameSize size) {
    state.SetItemsProcessed(state.iterations());
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * size.width * size.height / 1e6,
                           benchmark::Counter::kIsRate);
}

// ---- The scalar model, and the routes of the runners and of the model.

// Runs `stage` over the rows of the frame, split into `threads` bands that run at once.
void over_rows(int height, int threads, const std::function<void(model::RowRange)>& stage) {
    if (threads <= 1) {
        stage({0, height});
        return;
    }
    std::vector<std::thread> workers;
    const int band = (height + threads - 1) / threads;
    for (int first = 0; first < height; first += band)
        workers.emplace_back(stage, model::RowRange{first, std::min(band, height - first)});
    for (std::thread& worker : workers)
        worker.join();
}

// The model's stages with the initialised pipeline's tables and parameters.
class ModelRoute {
  public:
    ModelRoute(FrameSize size, int threads)
        : m_Size(size),
          m_Threads(threads),
          m_Pixels(static_cast<std::size_t>(size.width) * size.height),
          m_Definitions(kernel_test::model_definitions(g_PipelineContext.DQ_params_obj)),
          m_YP(m_Pixels),
          m_JJUMP(m_Pixels),
          m_R(m_Pixels) {}

    void decode(const Frame& raw) {
        over_rows(m_Size.height, m_Threads, [&](model::RowRange rows) {
            const std::size_t first = static_cast<std::size_t>(rows.first) * m_Size.width;
            model::decode(raw.data() + first, rows.count * m_Size.width, m_YP.data() + first,
                          m_JJUMP.data() + first);
        });
    }
    void split(const Frame& decoded) {
        over_rows(m_Size.height, m_Threads, [&](model::RowRange rows) {
            const std::size_t first = static_cast<std::size_t>(rows.first) * m_Size.width;
            const std::size_t end = first + static_cast<std::size_t>(rows.count) * m_Size.width;
            for (std::size_t i = first; i < end; ++i) {
                m_YP[i] = decoded[i] & 1023;
                m_JJUMP[i] = (decoded[i] >> 10) & 7;
            }
        });
    }
    void zero_jump_codes() { std::fill(m_JJUMP.begin(), m_JJUMP.end(), 0); }
    void range(Frame& out) {
        const PipelineContext& g = g_PipelineContext;
        over_rows(m_Size.height, m_Threads, [&](model::RowRange rows) {
            model::ruvfull(m_YP.data(), g.coef, m_JJUMP.data(), out.data(), m_Size.width,
                           m_Size.height, g.zmode, rows);
        });
    }
    void range() { range(m_R); }
    void dq(const Frame& rr, Frame& out) {
        const PipelineContext& g = g_PipelineContext;
        const int32_t* ws1 = g.WS[g.DQ_params_obj.ShadowRegsSpatWeight];
        over_rows(m_Size.height, m_Threads, [&](model::RowRange rows) {
            if (g.DQ_params_obj.DQ_type == 0)
                model::dq(rr.data(), m_JJUMP.data(), g.ExpLUT, g.MulLUT, ws1, g.WS[3], out.data(),
                          m_Size.width, m_Size.height, m_Definitions, rows);
            else
                model::dq_new(rr.data(), m_JJUMP.data(), g.ExpLUT, ws1, g.WS[3], out.data(),
                              m_Size.width, m_Size.height, m_Definitions, rows);
        });
    }

    const Frame& columns() const { return m_YP; }
    const Frame& ranges() const { return m_R; }

  private:
    FrameSize m_Size;
    int m_Threads;
    std::size_t m_Pixels;
    model::DqDefinitions m_Definitions;
    Frame m_YP, m_JJUMP, m_R;
};

// The model's version of each route.
using ModelWork = void (*)(ModelRoute&, const CameraScene&, Frame&);

struct Route {
    pelro::Route route;
    const char* name;
    const Frame CameraScene::*input;
    ModelWork model;
};

// One entry for each route that produces a frame.
const Route kRoutes[] = {
    {pelro::Route::Decode, "decode", &CameraScene::raw,
     [](ModelRoute& model, const CameraScene& scene, Frame& out) {
         model.decode(scene.raw);
         std::copy(model.columns().begin(), model.columns().end(), out.begin());
     }},
    {pelro::Route::Ruvfull, "ruvfull", &CameraScene::raw,
     [](ModelRoute& model, const CameraScene& scene, Frame& out) {
         model.decode(scene.raw);
         model.range(out);
     }},
    {pelro::Route::DqFull, "dq_full", &CameraScene::raw,
     [](ModelRoute& model, const CameraScene& scene, Frame& out) {
         model.decode(scene.raw);
         model.range();
         model.dq(model.ranges(), out);
     }},
    {pelro::Route::DqPostDecode, "dq_post_decode", &CameraScene::decoded,
     [](ModelRoute& model, const CameraScene& scene, Frame& out) {
         model.split(scene.decoded);
         model.range();
         model.dq(model.ranges(), out);
     }},
    {pelro::Route::DqPostRuv, "dq_post_ruv", &CameraScene::range,
     [](ModelRoute& model, const CameraScene& scene, Frame& out) {
         model.zero_jump_codes();
         model.dq(scene.range, out);
     }},
};

// ---- Benchmarks.

void runner_benchmark(benchmark::State& state, const Route& route, FrameSize size) {
    Bench& bench = Bench::of(size);
    if (!bench.ready()) {
        state.SkipWithError("the pipeline could not be initialised");
        return;
    }
    const pelro::StageRunner runner = pelro::runner_for(route.route);
    const Frame& input = bench.scene().*route.input;
    Frame output(input.size());
    for (auto _ : state) {
        if (!runner(input.data(), size.width, size.height, output.data())) {
            state.SkipWithError("an OpenCL call failed");
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    count_frames(state, size);
}

void model_benchmark(benchmark::State& state, const Route& route, FrameSize size, int threads) {
    Bench& bench = Bench::of(size);  // the model uses the pipeline's tables
    if (!bench.ready()) {
        state.SkipWithError("the pipeline could not be initialised");
        return;
    }
    ModelRoute model(size, threads);
    Frame output(bench.scene().raw.size());
    for (auto _ : state) {
        route.model(model, bench.scene(), output);
        benchmark::DoNotOptimize(output.data());
    }
    count_frames(state, size);
}

// ---- The transfer floor: one frame to the device and one back, blocking.

enum class Direction { ToDevice, FromDevice, RoundTrip };

void transfer_benchmark(benchmark::State& state, Direction direction, FrameSize size) {
    Bench& bench = Bench::of(size);
    if (!bench.ready()) {
        state.SkipWithError("the pipeline could not be initialised");
        return;
    }
    const PipelineContext& g = g_PipelineContext;
    const Frame& input = bench.scene().raw;
    Frame output(input.size());
    const std::size_t bytes = input.size() * sizeof(uint16_t);
    for (auto _ : state) {
        cl_int status = CL_SUCCESS;
        if (direction != Direction::FromDevice)
            status |= clEnqueueWriteBuffer(g.queue, g.input_buffer_decode_In, CL_TRUE, 0, bytes,
                                           input.data(), 0, nullptr, nullptr);
        if (direction != Direction::ToDevice)
            status |= clEnqueueReadBuffer(g.queue, g.output_buffer_decode_YP, CL_TRUE, 0, bytes,
                                          output.data(), 0, nullptr, nullptr);
        if (status != CL_SUCCESS) {
            state.SkipWithError("a transfer failed");
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes) *
                            (direction == Direction::RoundTrip ? 2 : 1));
    count_frames(state, size);
}

void register_benchmarks() {
    const int all_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const FrameSize size : kSizes) {
        const std::string suffix = "/" + size_name(size);
        for (const Route& route : kRoutes) {
            benchmark::RegisterBenchmark(("runner/" + std::string(route.name) + suffix).c_str(),
                                         runner_benchmark, route, size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(
                ("model_1_thread/" + std::string(route.name) + suffix).c_str(), model_benchmark,
                route, size, 1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("model_" + std::to_string(all_threads) + "_threads/" +
                                          std::string(route.name) + suffix)
                                             .c_str(),
                                         model_benchmark, route, size, all_threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        struct Transfer {
            const char* name;
            Direction direction;
        };
        for (const Transfer& transfer : {Transfer{"transfer/to_device", Direction::ToDevice},
                                         Transfer{"transfer/from_device", Direction::FromDevice},
                                         Transfer{"transfer/round_trip", Direction::RoundTrip}})
            benchmark::RegisterBenchmark((transfer.name + suffix).c_str(), transfer_benchmark,
                                         transfer.direction, size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
