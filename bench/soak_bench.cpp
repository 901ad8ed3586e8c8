// Soak run of the library as a long-lived camera host uses it: many frames, many
// re-initialisations with one target and alternating between the two filtered targets, printing
// resident memory and open descriptors at the start, the middle and the end of each phase. A
// phase that grows by a fixed amount per step leaks; the bare OpenCL phase builds the same program
// the same way without the library, so that growth there belongs to the OpenCL driver.
//
// It also gives the cost of the process-wide call lock beside the cost of a frame.
//
//     pelro_soak [--frames N] [--cycles N] [--size WxH]
#include <CL/cl.h>
#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "include/PELROFormatTransformer.h"
#include "kernels/kernels.h"
#include "pipeline/opencl_check.h"
#include "pipeline/pipeline.h"
#include "tests/model/ideal_calibration.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kRawSource = 4;
constexpr int kRangeDq = 5;
constexpr int kZDq = 6;

struct Usage {
    long resident_kb;
    long heap_kb;  // in use by malloc: exact, where the resident set also counts freed pages
    int descriptors;
};

Usage usage_now() {
    Usage usage{-1, -1, -1};
    usage.heap_kb = static_cast<long>(mallinfo2().uordblks / 1024);
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        long pages = 0, resident = 0;
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) == 2)
            usage.resident_kb = resident * 4;
        std::fclose(statm);
    }
    if (DIR* fds = opendir("/proc/self/fd")) {
        usage.descriptors = 0;
        while (const dirent* entry = readdir(fds))
            usage.descriptors += entry->d_name[0] != '.';
        usage.descriptors -= 1;  // the directory stream's own descriptor
        closedir(fds);
    }
    return usage;
}

// Runs `step` `count` times and prints the usage after the first step, half way and at the end,
// with the growth per step over the second half (past the first step's one-time costs).
void phase(const char* title, int count, const std::function<bool(int)>& step) {
    std::printf("%s, %d steps\n", title, count);
    Usage first{}, middle{};
    for (int i = 0; i < count; ++i) {
        if (!step(i)) {
            std::printf("  step %d failed\n", i);
            std::exit(1);
        }
        if (i == 0)
            first = usage_now();
        if (i == count / 2)
            middle = usage_now();
    }
    const Usage end = usage_now();
    const int second_half = count - 1 - count / 2;
    std::printf(
        "  resident kB: start %ld, middle %ld, end %ld; %+.2f kB per step over the second "
        "half\n",
        first.resident_kb, middle.resident_kb, end.resident_kb,
        second_half > 0 ? double(end.resident_kb - middle.resident_kb) / second_half : 0.0);
    std::printf(
        "  heap in use kB: start %ld, middle %ld, end %ld; %+.2f kB per step over the second "
        "half\n",
        first.heap_kb, middle.heap_kb, end.heap_kb,
        second_half > 0 ? double(end.heap_kb - middle.heap_kb) / second_half : 0.0);
    std::printf("  open descriptors: start %d, middle %d, end %d\n", first.descriptors,
                middle.descriptors, end.descriptors);
}

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The library's program in a context of its own, built with the build options of the range or
// the Z target and released again, straight through OpenCL, as an initialisation makes and
// replaces them: what the driver alone keeps per build.
bool bare_build(cl_device_id device, int width, int height, uint16_t zmode) {
    DQ_params defaults{};
    defaults.DQ_type = 1;
    defaults.ShadowRegsDqScale = 1;
    cl_device_type type = CL_DEVICE_TYPE_CPU;
    clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
    char options[1024];
    format_device_build_options(
        options, sizeof options, width, height, defaults, zmode,
        kernels::pixels_per_item((type & CL_DEVICE_TYPE_GPU) != 0 ? kernels::DeviceKind::Gpu
                                                                  : kernels::DeviceKind::Cpu),
        0);
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (status != CL_SUCCESS)
        return false;
    cl_program program = clCreateProgramWithSource(
        context, static_cast<cl_uint>(kernels::program_line_count()),
        const_cast<const char**>(kernels::program_lines()), nullptr, &status);
    if (status == CL_SUCCESS) {
        status = build_program(program, device, options);
        clReleaseProgram(program);
    }
    clReleaseContext(context);
    return status == CL_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 1000, cycles = 490, width = 320, height = 240;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--cycles") == 0)
            cycles = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--size") == 0)
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
    }
    test_support::TempDir folder;
    test_support::ScopedWorkingDirectory inside(folder.path());
    const auto coefficients = model::ideal_coefficients(model::IdealPair{});
    test_support::write_binary(folder.file("Rcoef.bin"), coefficients.data(), 60 * sizeof(float));
    test_support::write_binary(folder.file("Zcoef.bin"), coefficients.data(), 60 * sizeof(float));
    test_support::write_file(folder.file("DQ_params.txt"),
                             "ShadowRegsDqScale 1\nShadowRegsDqDivShift 0\nShadowRegsMinWc 3\n");
    std::vector<uint16_t> input(static_cast<std::size_t>(width) * height), output(input.size());
    std::mt19937 random(5);
    for (uint16_t& word : input)
        word = static_cast<uint16_t>(random());

    std::printf("pelro_soak: %d x %d, %d frames, %d re-initialisations\n", width, height, frames,
                cycles);
    const Usage before = usage_now();
    std::printf("before the first call: resident %ld kB, %d open descriptors\n", before.resident_kb,
                before.descriptors);
    if (PELROTransfromInit(width, height, kZDq) != etSuccess) {
        std::printf("PELROTransfromInit failed\n");
        return 1;
    }
    const auto transform = [&](int target) {
        return PELROTransfrom(kRawSource, target, width, height, input.data(), output.data()) ==
               etSuccess;
    };
    phase("frames, raw to Z after DQ", frames, [&](int) { return transform(kZDq); });
    phase("re-initialisations with one target (Z after DQ), a frame after each", cycles, [&](int) {
        return PELROTransfromInit(width, height, kZDq) == etSuccess && transform(kZDq);
    });
    phase("re-initialisations alternating range and Z after DQ, a frame after each", cycles,
          [&](int i) {
              const int target = i % 2 == 0 ? kRangeDq : kZDq;
              return PELROTransfromInit(width, height, target) == etSuccess && transform(target);
          });

    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    if (clGetPlatformIDs(1, &platform, nullptr) == CL_SUCCESS &&
        (clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr) == CL_SUCCESS ||
         clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) == CL_SUCCESS)) {
        phase("bare OpenCL: a context and the program made and released, alternating zmode", cycles,
              [&](int i) { return bare_build(device, width, height, i % 2); });
        phase("bare OpenCL: the same with one zmode", cycles,
              [&](int) { return bare_build(device, width, height, 1); });
    }

    // The call lock: its uncontended cost next to a frame's, measured in alternating blocks.
    if (PELROTransfromInit(width, height, kZDq) != etSuccess)
        return 1;
    std::mutex lock;
    constexpr int kLocksPerBlock = 1000000;
    constexpr int kFramesPerBlock = 20;
    std::vector<double> lock_ns, frame_ns;
    for (int block = 0; block < 7; ++block) {
        lock_ns.push_back(1e9 / kLocksPerBlock * seconds_of([&] {
                              for (int i = 0; i < kLocksPerBlock; ++i) {
                                  lock.lock();
                                  lock.unlock();
                              }
                          }));
        frame_ns.push_back(1e9 / kFramesPerBlock * seconds_of([&] {
                               for (int i = 0; i < kFramesPerBlock; ++i)
                                   transform(kZDq);
                           }));
    }
    std::printf(
        "call lock: %.1f ns per call uncontended; a frame: %.3f ms (medians of 7 blocks); "
        "the lock is %.6f %% of a frame\n",
        median(lock_ns), median(frame_ns) / 1e6, 100.0 * median(lock_ns) / median(frame_ns));
    return 0;
}
