// Where the time of a frame goes: the library's own stage runners, unchanged, on a queue with
// profiling enabled, every command they enqueue recorded with its device timestamps (the binary
// is linked with the OpenCL enqueue calls wrapped, see bench/CMakeLists.txt). For each command of
// a route: its median time on the device and the median idle gap before it; then the frame's
// wall time split into kernels, copies, gaps and what the host adds (with the host's time in the
// first command's enqueue call, and the first command's wait from its enqueue to its start). Beside
// them the native stages (bench/native_reference) on the same cores, in alternating blocks with
// the routes, so that each kernel can be read against the native code of the same arithmetic
// timed in the same minutes. Run it under taskset:
//     taskset -c 0,1 pelro_frame_profile [--blocks=N] [--frames=K] [--size=WxH] [--unaligned]
//                                        [--interval=MS]
// --interval gives every library frame and every native stage a camera's pace: each starts MS
// milliseconds after the one before, when the threads of both have gone to sleep.
#include <CL/cl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/route_runners.h"
#include "api/routes.h"
#include "bench/bench_support.h"
#include "bench/native_setup.h"
#include "bench/working_dq_params.h"
#include "kernels/kernels.h"
#include "pipeline/pipeline.h"
#include "tests/kernels/device_program.h"
#include "tests/support/camera_scene.h"
#include "tests/support/pipeline_scene.h"

namespace {

using bench::fail;
using bench::median;
using bench::milliseconds;
using bench::usable_cores;

// ---- The commands of one frame, as the wrapped enqueue calls record them.

struct Command {
    std::string what;  // "write", "read", "map", "unmap" or the kernel's name
    std::size_t bytes = 0;
    cl_event event = nullptr;
    double call_us = 0;  // the host's time in the enqueue call (a kernel's; 0 for a transfer)
};

std::vector<Command> g_Commands;
bool g_Recording = false;

cl_event* event_for(cl_event* callers) {
    static cl_event own;
    return callers != nullptr ? callers : &own;
}

void record(const std::string& what, std::size_t bytes, cl_int status, cl_event* event) {
    if (!g_Recording || status != CL_SUCCESS)
        return;
    clRetainEvent(*event);
    g_Commands.push_back({what, bytes, *event});
}

// Releases the event made for a caller that asked for none.
void release_own(cl_event* callers, cl_event* used, cl_int status) {
    if (callers == nullptr && status == CL_SUCCESS)
        clReleaseEvent(*used);
}

}  // namespace

extern "C" {

cl_int __real_clEnqueueWriteBuffer(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*,
                                   cl_uint, const cl_event*, cl_event*);
cl_int __real_clEnqueueReadBuffer(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint,
                                  const cl_event*, cl_event*);
cl_int __real_clEnqueueNDRangeKernel(cl_command_queue, cl_kernel, cl_uint, const size_t*,
                                     const size_t*, const size_t*, cl_uint, const cl_event*,
                                     cl_event*);

cl_int __wrap_clEnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking,
                                   size_t offset, size_t size, const void* data, cl_uint waits,
                                   const cl_event* wait_list, cl_event* event) {
    cl_event* used = event_for(event);
    const cl_int status = __real_clEnqueueWriteBuffer(queue, buffer, blocking, offset, size, data,
                                                      waits, wait_list, used);
    record("write", size, status, used);
    release_own(event, used, status);
    return status;
}

cl_int __wrap_clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking,
                                  size_t offset, size_t size, void* data, cl_uint waits,
                                  const cl_event* wait_list, cl_event* event) {
    cl_event* used = event_for(event);
    const cl_int status = __real_clEnqueueReadBuffer(queue, buffer, blocking, offset, size, data,
                                                     waits, wait_list, used);
    record("read", size, status, used);
    release_own(event, used, status);
    return status;
}

cl_int __wrap_clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dimensions,
                                     const size_t* offset, const size_t* global,
                                     const size_t* local, cl_uint waits, const cl_event* wait_list,
                                     cl_event* event) {
    cl_event* used = event_for(event);
    const auto called = std::chrono::steady_clock::now();
    const cl_int status = __real_clEnqueueNDRangeKernel(queue, kernel, dimensions, offset, global,
                                                        local, waits, wait_list, used);
    const std::chrono::duration<double, std::micro> call =
        std::chrono::steady_clock::now() - called;
    char name[64] = "kernel";
    clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name), name, nullptr);
    record(name, 0, status, used);
    if (g_Recording && status == CL_SUCCESS)
        g_Commands.back().call_us = call.count();
    release_own(event, used, status);
    return status;
}

}  // extern "C"

namespace {

struct Options {
    int blocks = 10;
    int frames = 20;  // per block, route and the native stages
    int width = 640, height = 480;
    bool unaligned = false;  // the caller's frames off the device's base address alignment
    double interval_ms = 0;  // a camera's pace (bench::paced_milliseconds); 0: back to back
};

Options parse(int argc, char** argv) {
    Options options;
    for (int a = 1; a < argc; ++a) {
        int value = 0, other = 0;
        if (std::sscanf(argv[a], "--blocks=%d", &value) == 1 && value > 0)
            options.blocks = value;
        else if (std::sscanf(argv[a], "--frames=%d", &value) == 1 && value > 0)
            options.frames = value;
        else if (std::sscanf(argv[a], "--size=%dx%d", &value, &other) == 2 && value > 0 &&
                 other > 0) {
            options.width = value;
            options.height = other;
        } else if (bench::unaligned_option(argv[a])) {
            options.unaligned = true;
        } else if (!bench::interval_option(argv[a], &options.interval_ms)) {
            std::fprintf(stderr,
                         "usage: %s [--blocks=N] [--frames=K] [--size=WxH] [--unaligned] "
                         "[--interval=MS]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return options;
}

cl_ulong timestamp(cl_event event, cl_profiling_info which) {
    cl_ulong value = 0;
    clGetEventProfilingInfo(event, which, sizeof(value), &value, nullptr);
    return value;
}

struct RouteToProfile {
    pelro::Route route;
    const char* name;
    const test_support::Frame test_support::CameraScene::*input;
};

// The medians of one block of a route's frames, us: the frame and each command on the device.
struct RouteBlock {
    double frame = 0;
    std::vector<std::string> names;
    std::vector<double> commands;

    // The device time of the command `name`; below 0 if the route has none of that name.
    double command(const char* name) const {
        for (std::size_t c = 0; c < names.size(); ++c)
            if (names[c] == name)
                return commands[c];
        return -1;
    }
};

// One route's frames over all blocks: per command position the device time and the gap before it.
class RouteProfile {
  public:
    RouteProfile(const RouteToProfile& route, const test_support::CameraScene& scene,
                 const Options& options)
        : m_Route(route),
          m_Runner(pelro::runner_for(route.route)),
          m_Options(options),
          m_Input(scene.*route.input, options.unaligned),  // where a host puts them
          m_Output((scene.*route.input).size(), options.unaligned) {
        for (int warm = 0; warm < 10; ++warm)
            run_one();
    }

    RouteBlock run_block() {
        const std::size_t firstFrame = m_Walls.size();
        for (int frame = 0; frame < m_Options.frames; ++frame)
            record_frame();
        RouteBlock block;
        block.frame = median(tail(m_Walls, firstFrame));
        block.names = m_Names;
        for (const std::vector<double>& busy : m_Busy)
            block.commands.push_back(median(tail(busy, firstFrame)));
        return block;
    }

    void print() const {
        std::printf("\n%s, %dx%d: %zu commands, frame %.0f us (median of %zu)\n", m_Route.name,
                    m_Options.width, m_Options.height, m_Names.size(), median(m_Walls),
                    m_Walls.size());
        if (m_Resident > 0)
            std::printf(
                "%zu of the frames on the resident route, %zu of them posted to its "
                "watching work-groups without a launch\n",
                m_Resident, m_Posted);
        std::printf("\n");
        if (m_Names.empty())
            return;
        std::printf(
            "| command | bytes | device us | idle gap before it, us | the host's enqueue "
            "call, us |\n|---|---|---|---|---|\n");
        for (std::size_t c = 0; c < m_Names.size(); ++c)
            std::printf("| %s | %zu | %.1f | %.1f | %.1f |\n", m_Names[c].c_str(), m_Sizes[c],
                        median(m_Busy[c]), median(m_Gaps[c]), median(m_Calls[c]));
        std::printf(
            "\n| part of the frame | us (median) |\n|---|---|\n| kernels | %.0f |\n| copies | %.0f "
            "|\n| idle gaps between commands | %.0f |\n| host: before the first and after the "
            "last command | %.0f |\n| of it, in the first command's enqueue call | %.0f |\n| the "
            "first command from its enqueue to its start | %.0f |\n| frame | %.0f |\n",
            median(m_Kernels), median(m_Copies), median(m_Idle), median(m_Host),
            median(m_FirstCall), median(m_FirstWait), median(m_Walls));
    }

  private:
    static std::vector<double> tail(const std::vector<double>& values, std::size_t first) {
        return std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(first),
                                   values.end());
    }

    void run_one() { m_Runner(m_Input.data(), m_Options.width, m_Options.height, m_Output.data()); }

    void record_frame() {
        g_Commands.clear();
        g_Recording = true;
        const double wall = bench::paced_milliseconds(m_Options.interval_ms, [&] { run_one(); });
        g_Recording = false;
        // A frame on the resident route (pipeline/resident_route.h) is posted to the watching
        // work-groups with no command, or comes with the launch of a resident kernel, whose device
        // time runs on while they watch: only its wall time counts.
        const bool resident =
            g_Commands.empty() ||
            std::any_of(g_Commands.begin(), g_Commands.end(), [](const Command& command) {
                return kernels::launch_form(command.what.c_str()) == kernels::LaunchForm::Resident;
            });
        if (resident) {
            m_Posted += g_Commands.empty() ? 1 : 0;
            for (const Command& command : g_Commands)
                clReleaseEvent(command.event);
            m_Walls.push_back(wall * 1e3);
            ++m_Resident;
            return;
        }
        if (m_Names.empty()) {
            for (const Command& command : g_Commands) {
                m_Names.push_back(command.what);
                m_Sizes.push_back(command.bytes);
            }
            m_Busy.resize(m_Names.size());
            m_Gaps.resize(m_Names.size());
            m_Calls.resize(m_Names.size());
        }
        if (g_Commands.size() != m_Names.size())
            fail(std::string(m_Route.name) + ": the frames enqueue different commands");
        double kernelUs = 0, copyUs = 0, gapUs = 0;
        // The first command: the host's time in its enqueue call (where the runtime wakes its
        // workers) and from its enqueue to its start, on the device's clock.
        m_FirstCall.push_back(g_Commands.front().call_us);
        m_FirstWait.push_back(
            static_cast<double>(timestamp(g_Commands.front().event, CL_PROFILING_COMMAND_START) -
                                timestamp(g_Commands.front().event, CL_PROFILING_COMMAND_QUEUED)) /
            1e3);
        cl_ulong previousEnd = 0;
        for (std::size_t c = 0; c < g_Commands.size(); ++c) {
            const cl_ulong start = timestamp(g_Commands[c].event, CL_PROFILING_COMMAND_START);
            const cl_ulong end = timestamp(g_Commands[c].event, CL_PROFILING_COMMAND_END);
            const double us = static_cast<double>(end - start) / 1e3;
            const double gap =
                c == 0 ? 0 : std::max(0.0, static_cast<double>(start) - previousEnd) / 1e3;
            m_Busy[c].push_back(us);
            m_Gaps[c].push_back(gap);
            m_Calls[c].push_back(g_Commands[c].call_us);
            (m_Sizes[c] == 0 ? kernelUs : copyUs) += us;
            gapUs += gap;
            previousEnd = end;
            clReleaseEvent(g_Commands[c].event);
        }
        m_Walls.push_back(wall * 1e3);
        m_Kernels.push_back(kernelUs);
        m_Copies.push_back(copyUs);
        m_Idle.push_back(gapUs);
        m_Host.push_back(wall * 1e3 - kernelUs - copyUs - gapUs);
    }

    RouteToProfile m_Route;
    pelro::StageRunner m_Runner;
    Options m_Options;
    const bench::HostFrame m_Input;
    bench::HostFrame m_Output;
    std::vector<std::string> m_Names;
    std::vector<std::size_t> m_Sizes;
    std::vector<std::vector<double>> m_Busy, m_Gaps, m_Calls;
    std::vector<double> m_Walls, m_Kernels, m_Copies, m_Idle, m_Host, m_FirstCall, m_FirstWait;
    std::size_t m_Resident = 0, m_Posted = 0;  // frames on the resident route, posted ones
};

// The native route's stages, each over all rows on the pool, us.
enum NativeStage { kDecode, kRange, kNeighbours, kFilter, kWhole, kNativeStages };
constexpr const char* kNativeStageNames[kNativeStages] = {
    "decode", "range", "the filter's neighbour values", "filter", "the whole route in one pass"};

// A part of the library's frame against the native stages of the same arithmetic, a ratio per
// block.
struct Comparison {
    const char* route;    // a route's name in the profile
    const char* command;  // one of its commands; nullptr: its whole frame
    std::vector<NativeStage> native;
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const int cores = usable_cores();
    const test_support::PipelineScene files;
    const test_support::CameraScene scene =
        test_support::make_camera_scene(options.width, options.height, 2024);
    files.write_coefficients("Rcoef.bin", scene.coef.data(), COEF_FILE_COUNT);
    files.write_dq_params(working_dq_params());
    g_PipelineContext.log_wrapper = nullptr;  // progress lines would only cost time
    if (init_opencl(PELRO_TARGET_RANGE_DQ, options.width, options.height) != etSuccess)
        fail("the initialisation failed");

    // The runners' queue, replaced by one on the same device that keeps timestamps.
    PipelineContext& g = g_PipelineContext;
    cl_int status = CL_SUCCESS;
    cl_command_queue profiling =
        clCreateCommandQueue(g.context, g.devices[0], CL_QUEUE_PROFILING_ENABLE, &status);
    if (status != CL_SUCCESS)
        fail("no profiling queue");
    cl_command_queue original = g.queue;
    g.queue = profiling;

    std::printf("%d usable cores, work-groups of %zu work-items (0: the device's choice), %s\n",
                cores, g.work_group_size, bench::pace_text(options.interval_ms).c_str());
    const RouteToProfile routes[] = {
        {pelro::Route::DqFull, "dq_full", &test_support::CameraScene::raw},
        {pelro::Route::Ruvfull, "ruvfull", &test_support::CameraScene::raw},
        {pelro::Route::Decode, "decode", &test_support::CameraScene::raw},
    };
    std::vector<std::unique_ptr<RouteProfile>> profiles;  // each holds its frames in place
    for (const RouteToProfile& route : routes)
        profiles.push_back(std::make_unique<RouteProfile>(route, scene, options));

    // The native stages on the same cores.
    load_dq_params();
    if (!build_dq_tables())
        fail("build_dq_tables failed");
    const native::DqSetup dq = bench::native_dq_setup(g);
    native::RowPool pool(cores);
    native::FullDqRoute route(options.width, options.height, scene.coef.data(), 0, dq, pool);
    native::Frame out(scene.raw.size());
    const auto us = [&](auto&& work) {
        return bench::paced_milliseconds(options.interval_ms, work) * 1e3;
    };
    const auto rows = [&](auto&& stage) { return us([&] { pool.run(options.height, stage); }); };
    const auto nativeFrame = [&](NativeStage stage) {
        switch (stage) {
            case kDecode:
                return rows([&](int first, int count) {
                    route.decode_rows(scene.raw.data(), first, count);
                });
            case kRange:
                return rows([&](int first, int count) { route.range_rows(first, count); });
            case kNeighbours:
                return rows([&](int first, int count) { route.neighbour_rows(first, count); });
            case kFilter:
                return rows([&](int first, int count) { route.dq_rows(out.data(), first, count); });
            default:
                return us([&] { route.run(scene.raw.data(), out.data()); });
        }
    };

    const Comparison comparisons[] = {
        {"dq_full", nullptr, {kWhole}},
        {"dq_full", "decode_ruvfull", {kDecode, kRange}},
        {"dq_full", "dq_new", {kNeighbours, kFilter}},
        {"ruvfull", "decode_ruvfull", {kDecode, kRange}},
        {"ruvfull", nullptr, {kDecode, kRange}},
        {"decode", "decode", {kDecode}},
        {"decode", nullptr, {kDecode}},
    };
    constexpr std::size_t kComparisons = sizeof(comparisons) / sizeof(comparisons[0]);
    std::vector<double> nativeAll[kNativeStages];
    std::vector<double> libraryParts[kComparisons], nativeParts[kComparisons], ratios[kComparisons];
    // The library's routes and the native stages take turns, who goes first alternating, so that
    // each block's ratios compare minutes of the same speed.
    for (int block = 0; block < options.blocks; ++block) {
        std::vector<RouteBlock> library(profiles.size());
        std::vector<double> nativeBlock[kNativeStages];
        for (int turn = 0; turn < 2; ++turn) {
            if ((block + turn) % 2 == 0) {
                for (std::size_t r = 0; r < profiles.size(); ++r)
                    library[r] = profiles[r]->run_block();
            } else {
                for (int frame = 0; frame < options.frames; ++frame)
                    for (int stage = 0; stage < kNativeStages; ++stage) {
                        const double us = nativeFrame(static_cast<NativeStage>(stage));
                        nativeBlock[stage].push_back(us);
                        nativeAll[stage].push_back(us);
                    }
            }
        }
        for (std::size_t c = 0; c < kComparisons; ++c) {
            const Comparison& comparison = comparisons[c];
            std::size_t r = 0;
            while (std::string(routes[r].name) != comparison.route)
                ++r;
            const double part = comparison.command == nullptr
                                    ? library[r].frame
                                    : library[r].command(comparison.command);
            if (part < 0)
                continue;  // not a command of this route's form (the one launch)
            double native = 0;
            for (NativeStage stage : comparison.native)
                native += median(nativeBlock[stage]);
            libraryParts[c].push_back(part);
            nativeParts[c].push_back(native);
            ratios[c].push_back(part / native);
        }
    }
    g.queue = original;
    clReleaseCommandQueue(profiling);

    for (const std::unique_ptr<RouteProfile>& profile : profiles)
        profile->print();
    std::printf("\nnative stages on %d threads, us (medians of %d):", pool.threads(),
                options.blocks * options.frames);
    for (int stage = 0; stage < kNativeStages; ++stage)
        std::printf("%s %s %.0f", stage == 0 ? "" : ",", kNativeStageNames[stage],
                    median(nativeAll[stage]));
    std::printf("\n\n%d blocks of %d frames, the library and native code in turn:\n\n",
                options.blocks, options.frames);
    std::printf(
        "| library | us | native | us | ratio of medians | median block ratio |\n"
        "|---|---|---|---|---|---|\n");
    for (std::size_t c = 0; c < kComparisons; ++c) {
        if (ratios[c].empty())
            continue;
        const Comparison& comparison = comparisons[c];
        std::string native;
        for (NativeStage stage : comparison.native)
            native += (native.empty() ? "" : " + ") + std::string(kNativeStageNames[stage]);
        std::printf("| %s: %s | %.0f | %s | %.0f | %.2f | %.2f |\n", comparison.route,
                    comparison.command == nullptr ? "frame" : comparison.command,
                    median(libraryParts[c]), native.c_str(), median(nativeParts[c]),
                    median(libraryParts[c]) / median(nativeParts[c]), median(ratios[c]));
    }
    return 0;
}
