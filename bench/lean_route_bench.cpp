// Prototype: the full DQ route with fewer commands, beside the library's runner, in alternating
// blocks on the initialised pipeline's device and program. Variants:
//   runner   the library's stage runner as it is
//   shared   5 commands (write in, decode, ruvfull, dq, read out), the kernels chained through
//            shared buffers that live in the host frames YP, JJUMP, R (CL_MEM_USE_HOST_PTR), a
//            wait after each launch
//   nowait   the same without the waits: one blocking read at the end
//   mapped   nowait, plus a non-blocking map of YP, JJUMP and R before the read (which makes the
//            host frames hold the results on any device) and their unmaps at the next frame
#include <CL/cl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/route_runners.h"
#include "api/routes.h"
#include "bench/bench_support.h"
#include "bench/native_setup.h"
#include "bench/working_dq_params.h"
#include "pipeline/frame_launch.h"
#include "pipeline/pipeline.h"
#include "tests/kernels/device_program.h"
#include "tests/support/camera_scene.h"
#include "tests/support/pipeline_scene.h"

namespace {

using bench::check;
using bench::fail;
using bench::median;

// Kernels and buffers of the chained route, created once and reused for every lean frame. `mapped`
// is true while YP, JJUMP and R are still mapped from a variant 3 frame; the next lean frame must
// unmap them before its kernels write there.
struct Lean {
    cl_kernel decode, ruvfull, dq;
    cl_mem in, yp, jjump, coef, r, exp, ws1, ws2, out;
    bool mapped = false;
};

}  // namespace

// Works in two phases on one initialised pipeline: each way of running the route first proves its
// bits against the runner's frame, and only then are the five timed in rotation. A new variant
// needs a place in both phases, in `names`, and in the counts 4 and 5 of the loops.
int main(int argc, char** argv) {
    int width = 640, height = 480, blocks = 15;
    for (int a = 1; a < argc; ++a) {
        int w = 0, h = 0;
        if (std::sscanf(argv[a], "--size=%dx%d", &w, &h) == 2) {
            width = w;
            height = h;
        } else if (std::sscanf(argv[a], "--blocks=%d", &w) == 1)
            blocks = w;
    }
    const test_support::PipelineScene files;
    const test_support::CameraScene scene = test_support::make_camera_scene(width, height, 2024);
    // The side files have to be in place before init_opencl sets up the range DQ target from them.
    files.write_coefficients("Rcoef.bin", scene.coef.data(), COEF_FILE_COUNT);
    files.write_dq_params(working_dq_params());
    g_PipelineContext.log_wrapper = nullptr;
    if (init_opencl(PELRO_TARGET_RANGE_DQ, width, height) != etSuccess)
        fail("init");
    PipelineContext& g = g_PipelineContext;
    const std::size_t frame = g.geometry.bytes;
    cl_int status = CL_SUCCESS;
    Lean lean;
    lean.decode = clCreateKernel(g.program, "decode", &status);
    lean.ruvfull = clCreateKernel(g.program, "ruvfull", &status);
    lean.dq = clCreateKernel(g.program, "dq_new", &status);
    check(status, "clCreateKernel");
    // CL_MEM_USE_HOST_PTR makes the given host memory the buffer's storage, so that memory must
    // outlive the buffer. The host may rely on seeing a kernel's results there only through a map.
    const auto backed = [&](cl_mem_flags flags, void* host, std::size_t bytes) {
        cl_mem m = clCreateBuffer(g.context, flags | CL_MEM_USE_HOST_PTR, bytes, host, &status);
        check(status, "clCreateBuffer");
        return m;
    };
    lean.in = clCreateBuffer(g.context, CL_MEM_READ_ONLY, frame, nullptr, &status);
    lean.out = clCreateBuffer(g.context, CL_MEM_WRITE_ONLY, frame, nullptr, &status);
    lean.yp = backed(CL_MEM_READ_WRITE, g.YP, frame);
    lean.jjump = backed(CL_MEM_READ_WRITE, g.JJUMP, frame);
    lean.r = backed(CL_MEM_READ_WRITE, g.R, frame);
    lean.coef = backed(CL_MEM_READ_ONLY, g.coef, sizeof(g.coef));
    lean.exp = backed(CL_MEM_READ_ONLY, g.ExpLUT, sizeof(g.ExpLUT));
    // The first weight table is chosen by the ShadowRegsSpatWeight parameter, the second is always
    // table 3. Each buffer covers one table, not the whole of WS.
    lean.ws1 =
        backed(CL_MEM_READ_ONLY, g.WS[g.DQ_params_obj.ShadowRegsSpatWeight], sizeof(g.WS[0]));
    lean.ws2 = backed(CL_MEM_READ_ONLY, g.WS[3], sizeof(g.WS[3]));
    // Kernel arguments persist between launches, so they are set once here and the timed frames
    // spend nothing on them. The chain is made by giving one buffer to two kernels: yp is argument
    // 1 of decode and argument 0 of ruvfull.
    const auto arg = [&](cl_kernel k, cl_uint i, cl_mem& m) {
        check(clSetKernelArg(k, i, sizeof(cl_mem), &m), "clSetKernelArg");
    };
    arg(lean.decode, 0, lean.in);
    arg(lean.decode, 1, lean.yp);
    arg(lean.decode, 2, lean.jjump);
    arg(lean.ruvfull, 0, lean.yp);
    arg(lean.ruvfull, 1, lean.coef);
    arg(lean.ruvfull, 2, lean.jjump);
    arg(lean.ruvfull, 3, lean.r);
    arg(lean.dq, 0, lean.r);
    arg(lean.dq, 1, lean.jjump);
    arg(lean.dq, 2, lean.exp);
    arg(lean.dq, 3, lean.ws1);
    arg(lean.dq, 4, lean.ws2);
    arg(lean.dq, 5, lean.out);
    // Each kernel in the library's launch of it.
    const auto launch = [&](cl_kernel k) { check(enqueue_over_frame(g, k, nullptr), "launch"); };

    std::vector<uint16_t> out(g.geometry.pixels), expected(g.geometry.pixels);
    const auto runner = pelro::runner_for(pelro::Route::DqFull);
    // Runs one frame for variants 1 to 3, which differ only in the clFinish after each kernel and
    // in the maps at the end. No events are passed, so correctness rests on the queue executing
    // commands in order.
    const auto lean_frame = [&](int variant) {
        // A kernel must not write a buffer that is mapped for reading, so the unmaps are queued
        // ahead of the launches. They are paid by whichever lean frame comes next: in the timed
        // rotation, after a turn of mapped, that is the first frame of shared.
        if (lean.mapped) {
            check(clEnqueueUnmapMemObject(g.queue, lean.yp, g.YP, 0, nullptr, nullptr), "unmap");
            check(clEnqueueUnmapMemObject(g.queue, lean.jjump, g.JJUMP, 0, nullptr, nullptr),
                  "unmap");
            check(clEnqueueUnmapMemObject(g.queue, lean.r, g.R, 0, nullptr, nullptr), "unmap");
            lean.mapped = false;
        }
        // Non-blocking, so the raw frame must stay unchanged until the blocking read below has
        // returned.
        check(clEnqueueWriteBuffer(g.queue, lean.in, CL_FALSE, 0, frame, scene.raw.data(), 0,
                                   nullptr, nullptr),
              "write");
        for (cl_kernel k : {lean.decode, lean.ruvfull, lean.dq}) {
            launch(k);
            if (variant == 1)
                clFinish(g.queue);
        }
        if (variant == 3) {
            for (cl_mem m : {lean.yp, lean.jjump, lean.r}) {
                // The returned pointer is not needed: for a buffer over host memory, a map at
                // offset 0 yields the host frame itself. The map is complete once the later
                // blocking read returns.
                void* p = clEnqueueMapBuffer(g.queue, m, CL_FALSE, CL_MAP_READ, 0, frame, 0,
                                             nullptr, nullptr, &status);
                check(status, "map");
                (void)p;
            }
            lean.mapped = true;
        }
        // The only wait in variants 2 and 3; it ends the frame, with everything queued earlier
        // finished.
        check(clEnqueueReadBuffer(g.queue, lean.out, CL_TRUE, 0, frame, out.data(), 0, nullptr,
                                  nullptr),
              "read");
    };
    const auto run = [&](int variant) {
        if (variant == 0) {
            if (!runner(scene.raw.data(), width, height, out.data()))
                fail("runner");
        } else {
            lean_frame(variant);
        }
    };
    // Bits: every variant gives the runner's frame, and leaves its host frames.
    run(0);
    expected = out;
    // Copies, because the lean variants write into these same host frames.
    const std::vector<uint16_t> yp(g.YP, g.YP + g.geometry.pixels),
        jj(g.JJUMP, g.JJUMP + g.geometry.pixels), rr(g.R, g.R + g.geometry.pixels);
    for (int v = 1; v < 4; ++v) {
        // Cleared so that the previous run's output cannot pass for this variant's.
        std::fill(out.begin(), out.end(), 0);
        run(v);
        if (out != expected || !std::equal(yp.begin(), yp.end(), g.YP) ||
            !std::equal(jj.begin(), jj.end(), g.JJUMP) || !std::equal(rr.begin(), rr.end(), g.R))
            fail("variant " + std::to_string(v) + " differs");
    }
    // The native route takes its DQ setup from the same pipeline and must match the runner's bits
    // before it is timed.
    const native::DqSetup dq = bench::native_dq_setup(g);
    native::RowPool pool(bench::usable_cores());
    native::FullDqRoute nativeRoute(width, height, scene.coef.data(), 0, dq, pool);
    std::vector<uint16_t> nativeOut(out.size());
    nativeRoute.run(scene.raw.data(), nativeOut.data());
    if (nativeOut != expected)
        fail("native differs");
    const char* names[] = {"runner", "shared", "nowait", "mapped", "native"};
    std::vector<double> ms[5];
    for (int block = 0; block < blocks; ++block)
        for (int t = 0; t < 5; ++t) {
            // Rotates the starting variant: block 0 runs 0 1 2 3 4, block 1 runs 1 2 3 4 0. Over
            // the default 15 blocks each variant takes each position three times and collects 150
            // frame times, so drift of the machine is spread evenly.
            const int v = (block + t) % 5;
            for (int f = 0; f < 10; ++f) {
                const auto start = std::chrono::steady_clock::now();
                if (v == 4)
                    nativeRoute.run(scene.raw.data(), nativeOut.data());
                else
                    run(v);
                // Wall time of the whole frame as the host sees it, including transfers and
                // enqueueing, not just the kernels' device time.
                ms[v].push_back(std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
            }
        }
    std::printf("%dx%d:", width, height);
    // The bracketed figure is the ratio to the runner's median, so the runner shows 1.00 and a
    // variant at 1.5 ms against 2.0 ms shows 0.75.
    for (int v = 0; v < 5; ++v)
        std::printf(" %s %.3f ms (%.2f)", names[v], median(ms[v]), median(ms[v]) / median(ms[0]));
    std::printf("\n");
    return 0;
}
