// Frames per second of the machine with several pipelines: 1, 2 and 4 pipelines of the library
// pelro, each on a thread of its own, carrying raw frames along the full DQ route for a fixed time,
// at 640x480 and 1280x1024. The pipeline counts take turns round by round, so that each sees the
// same state of a shared machine; the medians over the rounds are printed with their ratio to one
// pipeline. Every pipeline's frame is first checked against the first one's. Each thread's frames
// begin at a page start, where a CPU device takes them in place; --unaligned puts them 16 bytes
// past one, where a large heap allocation puts a frame (taken in place too where the device takes
// such memory as it is, else copied through frames of the pipeline's). Run it under taskset to give
// it a set of cores:
//     taskset -c 0-3 pelro_pipelines [--rounds=N] [--seconds=S] [--unaligned]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PELROFormatTransformer.h"
#include "bench/bench_support.h"
#include "bench/working_dq_params.h"
#include "pelro.h"
#include "tests/support/camera_scene.h"

namespace {

using bench::fail;
using bench::median;

struct Pipelines {
    std::vector<pelro_pipeline*> open;
    ~Pipelines() {
        for (pelro_pipeline* pipeline : open)
            pelro_close(pipeline);
    }
};

// Frames per second of `count` pipelines on as many threads, each running for `seconds`.
double frames_per_second(const std::vector<pelro_pipeline*>& pipelines, std::size_t count,
                         const test_support::CameraScene& scene, double seconds, bool unaligned) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<long> frames(count, 0);
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    const auto run = [&](std::size_t p) {
        const bench::HostFrame in(scene.raw, unaligned);
        bench::HostFrame out(scene.raw.size(), unaligned);
        ready.fetch_add(1);
        while (!go.load())
            std::this_thread::yield();
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (pelro_transform(pipelines[p], PELRO_SOURCE_RAW, in.data(), out.data(), nullptr) !=
                etSuccess)
                failed = true;
            ++frames[p];
        }
    };
    for (std::size_t p = 0; p < count; ++p)
        threads.emplace_back(run, p);
    while (ready.load() != static_cast<int>(count))
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed)
        fail("a transform failed");
    long total = 0;
    for (long f : frames)
        total += f;
    return static_cast<double>(total) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    double seconds = 1.0;
    bool unaligned = false;
    for (int a = 1; a < argc; ++a) {
        if (std::sscanf(argv[a], "--rounds=%d", &rounds) == 1 && rounds > 0)
            continue;
        if (std::sscanf(argv[a], "--seconds=%lf", &seconds) == 1 && seconds > 0)
            continue;
        if (bench::unaligned_option(argv[a])) {
            unaligned = true;
            continue;
        }
        fail(std::string("usage: ") + argv[0] + " [--rounds=N] [--seconds=S] [--unaligned]");
    }
    const std::size_t counts[] = {1, 2, 4};
    const std::string params = working_dq_params_text();
    std::printf("full DQ route, %d rounds of %.1f s per pipeline count, frames %s\n\n", rounds,
                seconds, unaligned ? "16 bytes past a page start" : "at a page start");
    std::printf(
        "| frame | pipelines | frames/s (median) | against one pipeline |\n|---|---|---|---|\n");
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1280, 1024}}) {
        const test_support::CameraScene scene =
            test_support::make_camera_scene(width, height, 2024);
        pelro_options options = pelro_default_options();
        options.width = width;
        options.height = height;
        options.target = PELRO_TARGET_RANGE_DQ;
        options.coefficients = scene.coef.data();
        options.dq_params_text = params.c_str();
        Pipelines pipelines;
        for (std::size_t p = 0; p < counts[std::size(counts) - 1]; ++p) {
            pelro_pipeline* pipeline = nullptr;
            char message[512];
            if (pelro_open(&options, &pipeline, message, sizeof(message)) != etSuccess)
                fail(std::string("pelro_open: ") + message);
            pipelines.open.push_back(pipeline);
        }
        // Every pipeline gives the first one's frame.
        std::vector<uint16_t> first(scene.raw.size()), other(scene.raw.size());
        for (std::size_t p = 0; p < pipelines.open.size(); ++p) {
            if (pelro_transform(pipelines.open[p], PELRO_SOURCE_RAW, scene.raw.data(),
                                (p == 0 ? first : other).data(), nullptr) != etSuccess)
                fail("a transform failed");
            if (p > 0 && other != first)
                fail("two pipelines gave different frames");
        }
        std::vector<double> rates[std::size(counts)];
        for (int round = 0; round < rounds; ++round)
            for (std::size_t c = 0; c < std::size(counts); ++c) {
                const std::size_t turn = (c + round) % std::size(counts);
                rates[turn].push_back(
                    frames_per_second(pipelines.open, counts[turn], scene, seconds, unaligned));
            }
        for (std::size_t c = 0; c < std::size(counts); ++c)
            std::printf("| %dx%d | %zu | %.0f | %.2f |\n", width, height, counts[c],
                        median(rates[c]), median(rates[c]) / median(rates[0]));
        std::fflush(stdout);
    }
    return 0;
}
