// Frames per second of one process with one pipeline on one thread against two pipelines on two
// threads (two cameras), through the library pelro as a host calls it: the full DQ route, raw
// frame to Z after the DQ filter. The two set-ups run in alternating blocks of the same length,
// and the medians of the blocks are compared, so that a machine whose load changes meanwhile
// affects both alike. Run it under taskset to see what a few cores give:
//
//     taskset -c 0-3 build/linux/bench/pelro_pipelines_bench [--size 640x480] [--blocks 7]
//                                                             [--seconds 2]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/working_dq_params.h"
#include "include/pelro.h"
#include "platform/platform.h"
#include "tests/support/camera_scene.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Camera {
    test_support::TempDir folder;
    test_support::CameraScene scene;
    pelro_pipeline* pipeline = nullptr;
    std::vector<uint16_t> output;
};

bool open_camera(Camera& camera, int width, int height, uint32_t seed) {
    camera.scene = test_support::make_camera_scene(width, height, seed);
    test_support::write_binary(camera.folder.file("Zcoef.bin"), camera.scene.coef.data(),
                               60 * sizeof(float));
    std::string text;
    for (const auto& [key, value] : working_dq_params())
        text += key + " " + std::to_string(value) + "\n";
    test_support::write_file(camera.folder.file("DQ_params.txt"), text);
    const std::string folder = camera.folder.path().string();
    pelro_options options = pelro_default_options();
    options.width = width;
    options.height = height;
    options.target = PELRO_TARGET_Z_DQ;
    options.side_files = folder.c_str();
    char message[512];
    if (pelro_open(&options, &camera.pipeline, message, sizeof(message)) != etSuccess) {
        std::fprintf(stderr, "pelro_open: %s\n", message);
        return false;
    }
    camera.output.resize(camera.scene.raw.size());
    return true;
}

// Frames per second of `cameras` run at once, one thread each, for `seconds`; negative when a
// frame failed.
double block(std::vector<Camera*> cameras, double seconds) {
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::vector<long> frames(cameras.size(), 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        threads.emplace_back([&, c] {
            Camera& camera = *cameras[c];
            while (!stop.load(std::memory_order_relaxed)) {
                if (pelro_transform(camera.pipeline, PELRO_SOURCE_RAW, camera.scene.raw.data(),
                                    camera.output.data(), nullptr) != etSuccess) {
                    failed = true;
                    return;
                }
                ++frames[c];
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    long total = 0;
    for (long count : frames)
        total += count;
    return failed ? -1 : static_cast<double>(total) / elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 640, height = 480, blocks = 7;
    double seconds = 2.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (std::strcmp(argv[i], "--blocks") == 0)
            blocks = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }
    Camera first, second;
    if (!open_camera(first, width, height, 2024) || !open_camera(second, width, height, 2025))
        return 1;
    // Warm both up, then alternate: one pipeline on one thread, two pipelines on two threads.
    block({&first}, 0.5);
    block({&first, &second}, 0.5);
    std::vector<double> one, two;
    for (int b = 0; b < blocks; ++b) {
        one.push_back(block({&first}, seconds));
        two.push_back(block({&first, &second}, seconds));
        if (one.back() < 0 || two.back() < 0) {
            std::fprintf(stderr, "a frame failed\n");
            return 1;
        }
    }
    const int cores = platform::usable_processor_count();
    std::printf(
        "pelro_pipelines_bench: %d x %d, raw to Z after DQ, %d alternating blocks of %.1f s"
        " on %d usable cores\n",
        width, height, blocks, seconds, cores);
    std::printf("one pipeline, one thread:   %7.1f frames/s (median; blocks %.1f..%.1f)\n",
                median(one), *std::min_element(one.begin(), one.end()),
                *std::max_element(one.begin(), one.end()));
    std::printf("two pipelines, two threads: %7.1f frames/s (median; blocks %.1f..%.1f)\n",
                median(two), *std::min_element(two.begin(), two.end()),
                *std::max_element(two.begin(), two.end()));
    std::printf("ratio two / one: %.2f\n", median(two) / median(one));
    pelro_close(first.pipeline);
    pelro_close(second.pipeline);
    return 0;
}
