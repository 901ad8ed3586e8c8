// The library's full DQ route (raw frame -> range -> DQ filter, through PELROTransfromInit and
// PELROTransfrom as a host calls them) against native C++ of the same arithmetic on the same
// cores, at 640x480 and 1280x1024. Both are first checked to give the same bits (native against
// the scalar model, the library against native); then they run in alternating blocks of frames,
// so that both see the same state of a shared, noisy machine, and the medians of the per-frame
// times are compared. Run it under taskset to give both the same smaller set of cores:
//     taskset -c 0,1 pelro_native_comparison [--blocks=N] [--frames=K] [--dq-type=0] [--unaligned]
//                                            [--interval=MS] [--ring=N]
// The library gets its frames at a page start, where a CPU device can take them in place;
// --unaligned puts them 16 bytes past one, where a large heap allocation puts a frame. --ring
// gives it N pairs of frames, passed in turn, as a camera host passes the frames of its ring.
// Frames run back to back unless --interval gives them a camera's pace: each frame then starts
// MS milliseconds after the one before (33 for 30 frames/s), so that the threads of both have
// gone to sleep when it comes, as they have in a camera host. Only the frame itself is timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PELROFormatTransformer.h"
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

struct Options {
    int blocks = 15;
    int frames = 10;         // per block and contender
    bool unaligned = false;  // the caller's frames off the device's base address alignment
    int dq_type = 1;
    double interval_ms = 0;  // from one frame's start to the next one's; 0: back to back
    int ring = 1;            // the library's frame pairs, passed in turn
};

Options parse(int argc, char** argv) {
    Options options;
    for (int a = 1; a < argc; ++a) {
        int value = 0;
        if (std::sscanf(argv[a], "--blocks=%d", &value) == 1 && value > 0)
            options.blocks = value;
        else if (std::sscanf(argv[a], "--frames=%d", &value) == 1 && value > 0)
            options.frames = value;
        else if (bench::unaligned_option(argv[a]))
            options.unaligned = true;
        else if (std::sscanf(argv[a], "--dq-type=%d", &value) == 1)
            options.dq_type = value;
        else if (std::sscanf(argv[a], "--ring=%d", &value) == 1 && value > 0)
            options.ring = value;
        else if (!bench::interval_option(argv[a], &options.interval_ms)) {
            std::fprintf(stderr,
                         "usage: %s [--blocks=N] [--frames=K] [--dq-type=0|1] [--unaligned] "
                         "[--interval=MS] [--ring=N]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return options;
}

struct Result {
    int width, height;
    double library_ms, native_ms;
    double block_ratio_median;  // median over blocks of (library / native) block times
};

Result compare(int width, int height, const Options& options, native::RowPool& pool) {
    const test_support::PipelineScene files;  // a temporary working directory
    const test_support::CameraScene scene = test_support::make_camera_scene(width, height, 2024);
    files.write_coefficients("Rcoef.bin", scene.coef.data(), COEF_FILE_COUNT);
    std::vector<std::pair<std::string, int>> params = working_dq_params();
    params.emplace_back("DQ_type", options.dq_type);
    files.write_dq_params(params);
    if (PELROTransfromInit(width, height, PELRO_TARGET_RANGE_DQ) != etSuccess)
        fail("PELROTransfromInit failed");

    // The same side files read into this program's own copy of the pipeline's tables.
    load_dq_params();
    if (!build_dq_tables())
        fail("build_dq_tables failed");
    const PipelineContext& g = g_PipelineContext;
    const native::DqSetup dq = bench::native_dq_setup(g);
    native::FullDqRoute route(width, height, scene.coef.data(), 0, dq, pool);

    // Native against the model at this size and at one whose rows end in a partial vector.
    const test_support::CameraScene odd = test_support::make_camera_scene(333, 97, 7);
    native::FullDqRoute oddRoute(333, 97, odd.coef.data(), 0, dq, pool);
    for (const std::string& difference :
         {native::differences_from_model(route, scene.raw.data(), width, height, scene.coef.data(),
                                         0, dq),
          native::differences_from_model(oddRoute, odd.raw.data(), 333, 97, odd.coef.data(), 0,
                                         dq)})
        if (!difference.empty())
            fail("native code against the model: " + difference);
    native::Frame fromNative(scene.raw.size());
    // The library's frames where a host puts them (bench::HostFrame), a pair or a ring of pairs
    // that a camera host passes in turn.
    std::vector<std::unique_ptr<bench::HostFrame>> raws, fromLibrary;
    for (int pair = 0; pair < options.ring; ++pair) {
        raws.push_back(std::make_unique<bench::HostFrame>(scene.raw, options.unaligned));
        fromLibrary.push_back(
            std::make_unique<bench::HostFrame>(scene.raw.size(), options.unaligned));
    }
    std::size_t next = 0;
    const auto library = [&] {
        const std::size_t pair = next++ % raws.size();
        if (PELROTransfrom(PELRO_SOURCE_RAW, PELRO_TARGET_RANGE_DQ, width, height,
                           raws[pair]->data(), fromLibrary[pair]->data()) != etSuccess)
            fail("PELROTransfrom failed");
    };
    const auto nativeRoute = [&] { route.run(scene.raw.data(), fromNative.data()); };
    nativeRoute();
    for (const auto& frame : fromLibrary) {
        library();
        if (frame->words() != fromNative)
            fail("the library's frame differs from the native one");
    }

    for (int warm = 0; warm < 5; ++warm) {
        library();
        nativeRoute();
    }
    const auto paced = [&](const auto& frame) {
        return bench::paced_milliseconds(options.interval_ms, frame);
    };
    std::vector<double> libraryFrames, nativeFrames, blockRatios;
    for (int block = 0; block < options.blocks; ++block) {
        double libraryBlock = 0, nativeBlock = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool libraryTurn = (block + turn) % 2 == 0;  // who goes first alternates
            for (int f = 0; f < options.frames; ++f) {
                const double ms = libraryTurn ? paced(library) : paced(nativeRoute);
                (libraryTurn ? libraryFrames : nativeFrames).push_back(ms);
                (libraryTurn ? libraryBlock : nativeBlock) += ms;
            }
        }
        blockRatios.push_back(libraryBlock / nativeBlock);
    }
    return {width, height, median(libraryFrames), median(nativeFrames), median(blockRatios)};
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const int cores = usable_cores();
    native::RowPool pool(cores);
    std::printf(
        "full DQ route (DQ_type %d), %d usable cores, native on %d threads, %d blocks of "
        "%d frames each, the library's frames %s, %s%s\n\n",
        options.dq_type, cores, pool.threads(), options.blocks, options.frames,
        options.unaligned ? "16 bytes past a page start" : "at a page start",
        bench::pace_text(options.interval_ms).c_str(),
        options.ring > 1 ? (", a ring of " + std::to_string(options.ring) + " frame pairs").c_str()
                         : "");
    std::printf(
        "| frame | library ms | native ms | library frames/s | ratio of medians | "
        "median block ratio | library ns/pixel |\n|---|---|---|---|---|---|---|\n");
    std::vector<Result> results;
    for (const auto& size : {std::pair{640, 480}, std::pair{1280, 1024}}) {
        const Result r = compare(size.first, size.second, options, pool);
        results.push_back(r);
        const double pixels = static_cast<double>(r.width) * r.height;
        std::printf("| %dx%d | %.2f | %.2f | %.0f | %.2f | %.2f | %.2f |\n", r.width, r.height,
                    r.library_ms, r.native_ms, 1000.0 / r.library_ms, r.library_ms / r.native_ms,
                    r.block_ratio_median, r.library_ms * 1e6 / pixels);
        std::fflush(stdout);
    }
    const auto perPixel = [](const Result& r, double ms) {
        return ms / (static_cast<double>(r.width) * r.height);
    };
    std::printf(
        "\ncost per pixel, 1280x1024 against 640x480: library %.2f, native %.2f\n",
        perPixel(results[1], results[1].library_ms) / perPixel(results[0], results[0].library_ms),
        perPixel(results[1], results[1].native_ms) / perPixel(results[0], results[0].native_ms));
    return 0;
}
