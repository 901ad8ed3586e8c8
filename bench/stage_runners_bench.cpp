// Per-frame cost of the five stage runners on this machine's OpenCL device, next to the same work
// done by the scalar model of the kernels (one thread and all hardware threads) and the bare
// transfer of one frame to and from the device: the ratios show what the device buys over a
// native implementation and how close a route comes to the transfer floor. Each runner benchmark
// also counts the heap allocations per frame of the whole process (the library's and the OpenCL
// runtime's).
//
// With --startup the binary instead reports what a host waits for before its frames run at full
// speed: the initialisation with an empty and with a filled kernel cache of the device compiler
// (each in a fresh process of its own, with a fresh or the same POCL_CACHE_DIR), a
// re-initialisation that keeps the built program, and the first frame after an initialisation
// against a steady one.
//
// The frames are synthetic camera scenes, and the DQ parameters make the filter do real work (the
// defaults scale every filtered value by 0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/route_runners.h"
#include "api/routes.h"
#include "bench/allocation_counter.h"
#include "bench/working_dq_params.h"
#include "pipeline/pipeline.h"
#include "tests/kernels/device_program.h"
#include "tests/model/kernel_model.h"
#include "tests/support/camera_scene.h"
#include "tests/support/test_support.h"

namespace {

using test_support::CameraScene;
using test_support::Frame;

struct FrameSize {
    int width;
    int height;
};
constexpr FrameSize kSizes[] = {{640, 480}, {1280, 1024}};

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The pipeline of one frame size, opened on its side files in a temporary folder; one bench at a
// time, so a new size replaces it.
class Bench {
  public:
    static Bench& of(FrameSize size) {
        std::unique_ptr<Bench>& bench = current();
        if (!bench || bench->m_Scene.width != size.width || bench->m_Scene.height != size.height) {
            bench.reset();  // the old pipeline and folder go before the new ones are made
            bench.reset(new Bench(size));
        }
        return *bench;
    }
    // The pipeline of the bench made last.
    static PipelineContext& pipeline_of_current() { return *current()->m_Pipeline; }

    ~Bench() { release_pipeline(*m_Pipeline); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    const CameraScene& scene() const { return m_Scene; }
    PipelineContext& pipeline() const { return *m_Pipeline; }
    bool ready() const { return m_Ready; }

    // Initialises the pipeline for the bench's size again and returns the milliseconds it took.
    double initialise() {
        SideFileSource source;
        source.folder = m_Folder.path().string();
        const auto start = std::chrono::steady_clock::now();
        m_Ready = init_opencl(*m_Pipeline, PELRO_TARGET_RANGE_DQ, m_Scene.width, m_Scene.height,
                              source) == etSuccess;
        return milliseconds_since(start);
    }
    double first_initialisation_ms() const { return m_FirstInitialisationMs; }

  private:
    static std::unique_ptr<Bench>& current() {
        static std::unique_ptr<Bench> bench;
        return bench;
    }

    explicit Bench(FrameSize size)
        : m_Scene(test_support::make_camera_scene(size.width, size.height, 2024)) {
        test_support::write_binary(m_Folder.file("Rcoef.bin"), m_Scene.coef.data(),
                                   COEF_FILE_BYTES);
        test_support::write_file(m_Folder.file("DQ_params.txt"), working_dq_params_text());
        // No logger: progress lines would only cost time.
        m_FirstInitialisationMs = initialise();
    }

    test_support::TempDir m_Folder;
    CameraScene m_Scene;
    std::unique_ptr<PipelineContext> m_Pipeline = std::make_unique<PipelineContext>();
    bool m_Ready = false;
    double m_FirstInitialisationMs = 0;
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
          m_Definitions(kernel_test::model_definitions(Bench::pipeline_of_current().DQ_params_obj)),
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
        const PipelineContext& g = Bench::pipeline_of_current();
        over_rows(m_Size.height, m_Threads, [&](model::RowRange rows) {
            model::ruvfull(m_YP.data(), g.coef, m_JJUMP.data(), out.data(), m_Size.width,
                           m_Size.height, g.zmode, rows);
        });
    }
    void range() { range(m_R); }
    void dq(const Frame& rr, Frame& out) {
        const PipelineContext& g = Bench::pipeline_of_current();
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
    const pelro::PipelineRunner runner = pelro::pipeline_runner_for(route.route);
    const Frame& input = bench.scene().*route.input;
    Frame output(input.size());
    const long heap_before = bench::heap_allocations();
    const long new_before = bench::new_calls();
    for (auto _ : state) {
        if (!runner(bench.pipeline(), input.data(), output.data())) {
            state.SkipWithError("an OpenCL call failed");
            break;
        }
        benchmark::DoNotOptimize(output.data());
    }
    count_frames(state, size);
    if (bench::counting_allocations() && state.iterations() > 0) {
        const double frames = static_cast<double>(state.iterations());
        state.counters["allocs/frame"] = (bench::heap_allocations() - heap_before) / frames;
        state.counters["new/frame"] = (bench::new_calls() - new_before) / frames;
    }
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
    const PipelineContext& g = bench.pipeline();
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

// ---- Start-up: initialisations and first frames, each measurement in a process of its own.

constexpr const char kStartupFlag[] = "--startup";
constexpr const char kStartupRoundsFlag[] = "--startup_rounds=";
constexpr const char kStartupChildFlag[] = "--startup_child=";  // followed by WxH
constexpr int kSteadyFrames = 15;                               // the steady time is their median

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One frame through the route's runner; a negative time when a call failed.
double frame_ms(const Route& route, const Bench& bench, Frame& output) {
    const pelro::PipelineRunner runner = pelro::pipeline_runner_for(route.route);
    const Frame& input = bench.scene().*route.input;
    const auto start = std::chrono::steady_clock::now();
    const bool done = runner(bench.pipeline(), input.data(), output.data());
    return done ? milliseconds_since(start) : -1;
}

// The measuring process: the first initialisation of the process and the full DQ route's first
// frame after it, then per route a re-initialisation (which keeps the built program), the first
// frame after it and the steady frames. One "name milliseconds" line each.
int startup_child(FrameSize size) {
    Bench& bench = Bench::of(size);
    if (!bench.ready())
        return 1;
    Frame output(bench.scene().raw.size());
    std::printf("init %.3f\n", bench.first_initialisation_ms());
    const Route& dq_full =
        *std::find_if(std::begin(kRoutes), std::end(kRoutes),
                      [](const Route& r) { return r.route == pelro::Route::DqFull; });
    std::printf("first_after_start/dq_full %.3f\n", frame_ms(dq_full, bench, output));
    for (const Route& route : kRoutes) {
        const double reinitialisation = bench.initialise();
        if (!bench.ready())
            return 1;
        std::printf("reinit %.3f\n", reinitialisation);
        std::printf("first/%s %.3f\n", route.name, frame_ms(route, bench, output));
        std::vector<double> steady;
        steady.reserve(kSteadyFrames);  // none of the bench's own allocations is counted
        const long heap_before = bench::heap_allocations();
        const long new_before = bench::new_calls();
        for (int frame = 0; frame < kSteadyFrames; ++frame)
            steady.push_back(frame_ms(route, bench, output));
        const double heap_per_frame =
            static_cast<double>(bench::heap_allocations() - heap_before) / kSteadyFrames;
        const double new_per_frame =
            static_cast<double>(bench::new_calls() - new_before) / kSteadyFrames;
        std::printf("steady/%s %.3f\n", route.name, median(steady));
        std::printf("heap_allocations/%s %.3f\n", route.name, heap_per_frame);
        std::printf("new_calls/%s %.3f\n", route.name, new_per_frame);
    }
    return 0;
}

using Samples = std::map<std::string, std::vector<double>>;

// Runs the measuring process for one frame size with the given device-compiler cache and adds
// its lines to `samples` under "<cache>/<name>".
bool run_startup_child(const std::string& self, FrameSize size, const std::string& cache_dir,
                       const std::string& cache, Samples& samples) {
    const std::string command =
        "POCL_CACHE_DIR='" + cache_dir + "' '" + self + "' " + kStartupChildFlag + size_name(size);
    std::FILE* child = popen(command.c_str(), "r");
    if (child == nullptr)
        return false;
    char line[256];
    while (std::fgets(line, sizeof(line), child) != nullptr) {
        std::istringstream fields(line);
        std::string name;
        double ms = 0;
        if (fields >> name >> ms)
            samples[cache + "/" + name].push_back(ms);
    }
    return pclose(child) == 0;
}

int startup_report(int rounds) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return 1;
    std::map<std::string, Samples> by_size;
    // Rounds alternate the sizes, and a cold and a warm cache within each.
    for (int round = 0; round < rounds; ++round) {
        for (const FrameSize size : kSizes) {
            std::string cache_dir =
                (std::filesystem::temp_directory_path() / "pelro-bench-cache-XXXXXX").string();
            if (mkdtemp(cache_dir.data()) == nullptr)
                return 1;
            Samples& samples = by_size[size_name(size)];
            const bool measured = run_startup_child(self, size, cache_dir, "cold", samples) &&
                                  run_startup_child(self, size, cache_dir, "warm", samples);
            std::filesystem::remove_all(cache_dir);
            if (!measured) {
                std::fprintf(stderr, "a measuring process failed\n");
                return 1;
            }
        }
    }

    std::printf("Initialisation, ms (medians of %d processes each)\n\n", rounds);
    std::printf("| frame | empty kernel cache | filled kernel cache | again, program kept |\n");
    std::printf("|---|---|---|---|\n");
    for (const FrameSize size : kSizes) {
        Samples& samples = by_size[size_name(size)];
        std::vector<double> kept = samples["cold/reinit"];
        kept.insert(kept.end(), samples["warm/reinit"].begin(), samples["warm/reinit"].end());
        std::printf("| %s | %.0f | %.0f | %.1f |\n", size_name(size).c_str(),
                    median(samples["cold/init"]), median(samples["warm/init"]), median(kept));
    }
    std::printf(
        "\nFirst frame after an initialisation against a steady frame, ms (medians; "
        "filled kernel cache)\n\n");
    std::printf(
        "| route | frame | first after a re-initialisation | steady | first / steady | "
        "heap allocations per steady frame (operator new) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const FrameSize size : kSizes) {
        Samples& samples = by_size[size_name(size)];
        for (const Route& route : kRoutes) {
            const std::string name = route.name;
            const double first = median(samples["warm/first/" + name]);
            const double steady = median(samples["warm/steady/" + name]);
            std::printf("| %s | %s | %.2f | %.2f | %.2f | %.1f (%.1f) |\n", route.name,
                        size_name(size).c_str(), first, steady, steady > 0 ? first / steady : 0,
                        median(samples["warm/heap_allocations/" + name]),
                        median(samples["warm/new_calls/" + name]));
        }
    }
    std::printf("\nFull DQ route, first frame of a new process after its initialisation, ms\n\n");
    std::printf("| frame | empty kernel cache | filled kernel cache | steady |\n");
    std::printf("|---|---|---|---|\n");
    for (const FrameSize size : kSizes) {
        Samples& samples = by_size[size_name(size)];
        std::printf("| %s | %.2f | %.2f | %.2f |\n", size_name(size).c_str(),
                    median(samples["cold/first_after_start/dq_full"]),
                    median(samples["warm/first_after_start/dq_full"]),
                    median(samples["warm/steady/dq_full"]));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int startup_rounds = 5;
    bool startup = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(kStartupChildFlag, 0) == 0) {
            FrameSize size{};
            if (std::sscanf(argument.c_str() + std::strlen(kStartupChildFlag), "%dx%d", &size.width,
                            &size.height) != 2)
                return 1;
            return startup_child(size);
        }
        if (argument == kStartupFlag)
            startup = true;
        else if (argument.rfind(kStartupRoundsFlag, 0) == 0)
            startup_rounds =
                std::max(1, std::atoi(argument.c_str() + std::strlen(kStartupRoundsFlag)));
    }
    if (startup)
        return startup_report(startup_rounds);

    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
