// Where the time of a frame goes: the library's own stage runners, unchanged, on a queue with
// profiling enabled, every command they enqueue recorded with its device timestamps (the binary
// is linked with the OpenCL enqueue calls wrapped, see bench/CMakeLists.txt). For each command of
// a route: its median time on the device and the median idle gap before it; then the frame's
// wall time split into kernels, copies, gaps and what the host adds (with the host's time in the
// first command's enqueue call, and the first command's wait from its enqueue to its start). Beside
// them the native stages (bench/native_reference) on the same cores, so that each kernel can be
// read against the native code of the same arithmetic. Run it under taskset:
//     taskset -c 0,1 pelro_frame_profile [--frames=N] [--size=WxH] [--unaligned]
#include <CL/cl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/route_runners.h"
#include "api/routes.h"
#include "bench/bench_support.h"
#include "bench/native_setup.h"
#include "bench/working_dq_params.h"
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
    double call_us = 0;  // the host's time in the enqueue call (a kernel's)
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
    int frames = 200;
    int width = 640, height = 480;
    bool unaligned = false;  // the caller's frames off the device's base address alignment
};

Options parse(int argc, char** argv) {
    Options options;
    for (int a = 1; a < argc; ++a) {
        int value = 0, other = 0;
        if (std::sscanf(argv[a], "--frames=%d", &value) == 1 && value > 0)
            options.frames = value;
        else if (std::sscanf(argv[a], "--size=%dx%d", &value, &other) == 2 && value > 0 &&
                 other > 0) {
            options.width = value;
            options.height = other;
        } else if (bench::unaligned_option(argv[a])) {
            options.unaligned = true;
        } else {
            std::fprintf(stderr, "usage: %s [--frames=N] [--size=WxH] [--unaligned]\n", argv[0]);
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

// One route's frames: per command position the device time and the gap before it, in us.
void profile_route(const RouteToProfile& route, const test_support::CameraScene& scene,
                   const Options& options) {
    const pelro::StageRunner runner = pelro::runner_for(route.route);
    // The caller's frames where a host puts them (bench::HostFrame).
    const bench::HostFrame input(scene.*route.input, options.unaligned);
    bench::HostFrame output((scene.*route.input).size(), options.unaligned);
    for (int warm = 0; warm < 10; ++warm)
        runner(input.data(), options.width, options.height, output.data());

    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    std::vector<std::vector<double>> busy, gaps;
    std::vector<double> walls, kernels, copies, idle, host, firstCall, firstWait;
    for (int frame = 0; frame < options.frames; ++frame) {
        g_Commands.clear();
        g_Recording = true;
        const double wall = milliseconds(
            [&] { runner(input.data(), options.width, options.height, output.data()); });
        g_Recording = false;
        if (names.empty()) {
            for (const Command& command : g_Commands) {
                names.push_back(command.what);
                sizes.push_back(command.bytes);
            }
            busy.resize(names.size());
            gaps.resize(names.size());
        }
        if (g_Commands.size() != names.size())
            fail(std::string(route.name) + ": the frames enqueue different commands");
        double kernelUs = 0, copyUs = 0, gapUs = 0;
        // The first command: the host's time in its enqueue call (where the runtime wakes its
        // workers) and from its enqueue to its start, on the device's clock.
        firstCall.push_back(g_Commands.front().call_us);
        firstWait.push_back(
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
            busy[c].push_back(us);
            gaps[c].push_back(gap);
            (sizes[c] == 0 ? kernelUs : copyUs) += us;
            gapUs += gap;
            previousEnd = end;
            clReleaseEvent(g_Commands[c].event);
        }
        walls.push_back(wall * 1e3);
        kernels.push_back(kernelUs);
        copies.push_back(copyUs);
        idle.push_back(gapUs);
        host.push_back(wall * 1e3 - kernelUs - copyUs - gapUs);
    }
    std::printf("\n%s, %dx%d: %zu commands, frame %.0f us (median of %d)\n\n", route.name,
                options.width, options.height, names.size(), median(walls), options.frames);
    std::printf("| command | bytes | device us | idle gap before it, us |\n|---|---|---|---|\n");
    for (std::size_t c = 0; c < names.size(); ++c)
        std::printf("| %s | %zu | %.1f | %.1f |\n", names[c].c_str(), sizes[c], median(busy[c]),
                    median(gaps[c]));
    std::printf(
        "\n| part of the frame | us (median) |\n|---|---|\n| kernels | %.0f |\n| copies | %.0f "
        "|\n| idle gaps between commands | %.0f |\n| host: before the first and after the last "
        "command | %.0f |\n| of it, in the first command's enqueue call | %.0f |\n| the first "
        "command from its enqueue to its start | %.0f |\n| frame | %.0f |\n",
        median(kernels), median(copies), median(idle), median(host), median(firstCall),
        median(firstWait), median(walls));
}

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

    std::printf("%d usable cores, work-groups of %zu work-items (0: the device's choice)\n", cores,
                g.work_group_size);
    const RouteToProfile routes[] = {
        {pelro::Route::DqFull, "dq_full", &test_support::CameraScene::raw},
        {pelro::Route::Ruvfull, "ruvfull", &test_support::CameraScene::raw},
        {pelro::Route::Decode, "decode", &test_support::CameraScene::raw},
    };
    for (const RouteToProfile& route : routes)
        profile_route(route, scene, options);
    g.queue = original;
    clReleaseCommandQueue(profiling);

    // The native stages on the same cores.
    load_dq_params();
    if (!build_dq_tables())
        fail("build_dq_tables failed");
    const native::DqSetup dq = bench::native_dq_setup(g);
    native::RowPool pool(cores);
    native::FullDqRoute route(options.width, options.height, scene.coef.data(), 0, dq, pool);
    native::Frame out(scene.raw.size());
    std::vector<double> decode, range, neighbours, filter, whole;
    for (int frame = 0; frame < options.frames; ++frame) {
        decode.push_back(milliseconds([&] {
            pool.run(options.height, [&](int first, int count) {
                route.decode_rows(scene.raw.data(), first, count);
            });
        }));
        range.push_back(milliseconds([&] {
            pool.run(options.height, [&](int first, int count) { route.range_rows(first, count); });
        }));
        neighbours.push_back(milliseconds([&] {
            pool.run(options.height,
                     [&](int first, int count) { route.neighbour_rows(first, count); });
        }));
        filter.push_back(milliseconds([&] {
            pool.run(options.height,
                     [&](int first, int count) { route.dq_rows(out.data(), first, count); });
        }));
        whole.push_back(milliseconds([&] { route.run(scene.raw.data(), out.data()); }));
    }
    std::printf(
        "\nnative stages on %d threads, us (medians of %d): decode %.0f, range %.0f, the filter's "
        "neighbour values %.0f, filter %.0f; the whole route in one pass %.0f\n",
        pool.threads(), options.frames, median(decode) * 1e3, median(range) * 1e3,
        median(neighbours) * 1e3, median(filter) * 1e3, median(whole) * 1e3);
    return 0;
}
