// Two builds of the library in one process, for measuring a change end to end: each shared
// library is loaded on its own (its state is its own), initialised for the full DQ route on the
// same side files, and fed the same frames in alternating blocks, so that both see the same state
// of a shared, noisy machine. Checks that both give the same bits, then prints the medians of the
// frame times and of the block ratios at 640x480 and 1280x1024. The frames begin at a page start;
// --unaligned puts them 16 bytes past one, where a large heap allocation puts a frame:
//     taskset -c 0,1 pelro_library_ab before/libPELROFormatTransformer.so
//                                     after/libPELROFormatTransformer.so [--blocks=N] [--frames=K]
//                                     [--unaligned] [--size=WxH]
// Each --size=WxH adds a frame size to compare at, in place of the two.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "PELROFormatTransformer.h"
#include "bench/bench_support.h"
#include "bench/working_dq_params.h"
#include "pipeline/side_file_formats.h"
#include "tests/support/camera_scene.h"
#include "tests/support/test_support.h"

namespace {

using bench::fail;
using bench::median;
using bench::milliseconds;

using InitFunction = int (*)(int, int, int);
using TransformFunction = int (*)(int, int, int, int, const unsigned short*, unsigned short*);

struct Library {
    InitFunction init = nullptr;
    TransformFunction transform = nullptr;
};

Library load(const char* path) {
    // RTLD_LOCAL: each copy keeps its own pipeline, even where both carry the same symbols.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        fail(std::string("dlopen: ") + dlerror());
    Library library;
    library.init = reinterpret_cast<InitFunction>(dlsym(handle, "PELROTransfromInit"));
    library.transform = reinterpret_cast<TransformFunction>(dlsym(handle, "PELROTransfrom"));
    if (library.init == nullptr || library.transform == nullptr)
        fail(std::string(path) + " does not export the library's two functions");
    return library;
}

struct Result {
    double ms[2];
    double block_ratio_median;  // median over blocks of (second / first) block times
};

Result compare(const Library (&libraries)[2], int width, int height, int blocks, int frames,
               bool unaligned) {
    // The side files in a temporary working directory.
    const test_support::TempDir folder;
    const test_support::ScopedWorkingDirectory workingDirectory(folder.path());
    const test_support::CameraScene scene = test_support::make_camera_scene(width, height, 2024);
    test_support::write_binary(folder.file("Rcoef.bin"), scene.coef.data(),
                               COEF_FILE_COUNT * sizeof(float));
    test_support::write_file(folder.file("DQ_params.txt"), working_dq_params_text());
    const bench::HostFrame raw(scene.raw, unaligned);
    bench::HostFrame out[2] = {bench::HostFrame(scene.raw.size(), unaligned),
                               bench::HostFrame(scene.raw.size(), unaligned)};
    for (const Library& library : libraries)
        if (library.init(width, height, PELRO_TARGET_RANGE_DQ) != etSuccess)
            fail("PELROTransfromInit failed");
    const auto frame = [&](int c) {
        if (libraries[c].transform(PELRO_SOURCE_RAW, PELRO_TARGET_RANGE_DQ, width, height,
                                   raw.data(), out[c].data()) != etSuccess)
            fail("PELROTransfrom failed");
    };
    frame(0);
    frame(1);
    if (out[0].words() != out[1].words())
        fail("the two libraries' frames differ");
    for (int warm = 0; warm < 5; ++warm)
        for (int c = 0; c < 2; ++c)
            frame(c);
    std::vector<double> times[2], blockRatios;
    for (int block = 0; block < blocks; ++block) {
        double sums[2] = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            const int c = (block + turn) % 2;  // who goes first alternates
            for (int f = 0; f < frames; ++f) {
                const double ms = milliseconds([&] { frame(c); });
                times[c].push_back(ms);
                sums[c] += ms;
            }
        }
        blockRatios.push_back(sums[1] / sums[0]);
    }
    return {{median(times[0]), median(times[1])}, median(blockRatios)};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> paths;
    int blocks = 15, frames = 10;
    bool unaligned = false;
    std::vector<std::pair<int, int>> sizes;
    for (int a = 1; a < argc; ++a) {
        int width = 0, height = 0;
        if (std::sscanf(argv[a], "--size=%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
            sizes.emplace_back(width, height);
            continue;
        }
        if (std::sscanf(argv[a], "--blocks=%d", &blocks) == 1 ||
            std::sscanf(argv[a], "--frames=%d", &frames) == 1)
            continue;
        if (bench::unaligned_option(argv[a])) {
            unaligned = true;
            continue;
        }
        paths.push_back(argv[a]);
    }
    if (paths.size() != 2 || blocks < 1 || frames < 1) {
        std::fprintf(stderr,
                     "usage: %s first.so second.so [--blocks=N] [--frames=K] [--unaligned] "
                     "[--size=WxH]\n",
                     argv[0]);
        return 2;
    }
    const Library libraries[2] = {load(paths[0]), load(paths[1])};
    std::printf(
        "full DQ route, %d usable cores, %d blocks of %d frames each, frames %s\n\n"
        "| frame | first ms | second ms | second / first | median block ratio |\n"
        "|---|---|---|---|---|\n",
        bench::usable_cores(), blocks, frames,
        unaligned ? "16 bytes past a page start" : "at a page start");
    if (sizes.empty())
        sizes = {{640, 480}, {1280, 1024}};
    for (const auto& size : sizes) {
        const Result r = compare(libraries, size.first, size.second, blocks, frames, unaligned);
        std::printf("| %dx%d | %.2f | %.2f | %.3f | %.3f |\n", size.first, size.second, r.ms[0],
                    r.ms[1], r.ms[1] / r.ms[0], r.block_ratio_median);
        std::fflush(stdout);
    }
    return 0;
}
