// One kernel of two program texts side by side: the embedded program and a variant read from a
// file, built with the library's options for this machine's device and launched as the library
// launches (its work-groups, the padded global size) on the same synthetic frame, in alternating
// blocks. Prints the median device time of each and their ratio, and whether their outputs agree
// bit for bit. For trying a change of a kernel before it goes into the program:
//     taskset -c 0,1 pelro_kernel_ab variant.cl [--kernel=dq_new|ruvfull|decode|decode_ruvfull|
//                                                  decode_ruvfull_dq_new]
//                                     [--size=WxH] [--blocks=N] [--work-group=N]
//                                     [--rows-per-item=N] [--range-runs=N]
// --work-group launches the variant in groups of N work-items (0: the device's choice) while the
// embedded program keeps the library's, so that the program against itself compares launches.
// --rows-per-item builds and launches the variant's DQ kernel with tiles of N runs (1: one run per
// work-item, the form of a program that has no tiles). --range-runs builds and launches the
// variant's range kernels with N runs side by side per work-item (1: one run, as a program that
// predates the runs side by side needs). decode_ruvfull_dq_new, the whole DQ route
// in one launch, is launched in its bands (where the device's program has them) and compares all
// four of its outputs; --rows-per-item changes its bands' work-items too, --work-group not.
#include <CL/cl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/working_dq_params.h"
#include "kernels/kernels.h"
#include "pipeline/frame_launch.h"
#include "pipeline/opencl_check.h"
#include "pipeline/pipeline.h"
#include "tests/kernels/device_program.h"
#include "tests/model/kernel_model.h"
#include "tests/support/camera_scene.h"

namespace {

using bench::check;
using bench::fail;
using bench::median;

struct Device {
    cl_device_id id = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    kernels::DeviceKind kind = kernels::DeviceKind::Cpu;
};

Device open_device() {
    Device device;
    cl_platform_id platform = nullptr;
    check(clGetPlatformIDs(1, &platform, nullptr), "clGetPlatformIDs");
    check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device.id, nullptr), "clGetDeviceIDs");
    cl_device_type type = 0;
    check(clGetDeviceInfo(device.id, CL_DEVICE_TYPE, sizeof(type), &type, nullptr),
          "clGetDeviceInfo");
    device.kind =
        (type & CL_DEVICE_TYPE_GPU) != 0 ? kernels::DeviceKind::Gpu : kernels::DeviceKind::Cpu;
    cl_int status = CL_SUCCESS;
    device.context = clCreateContext(nullptr, 1, &device.id, nullptr, nullptr, &status);
    check(status, "clCreateContext");
    device.queue =
        clCreateCommandQueue(device.context, device.id, CL_QUEUE_PROFILING_ENABLE, &status);
    check(status, "clCreateCommandQueue");
    return device;
}

cl_program build(const Device& device, const std::string& text, const char* options) {
    const char* source = text.c_str();
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(device.context, 1, &source, nullptr, &status);
    check(status, "clCreateProgramWithSource");
    if (build_program(program, device.id, options) != CL_SUCCESS) {
        std::string log(1 << 16, '\0');
        clGetProgramBuildInfo(program, device.id, CL_PROGRAM_BUILD_LOG, log.size(), &log[0],
                              nullptr);
        fail("the build failed:\n" + std::string(log.c_str()));
    }
    return program;
}

struct Contender {
    cl_kernel kernel = nullptr;
    std::vector<cl_mem> outputs;
    std::vector<double> us;
};

}  // namespace

int main(int argc, char** argv) {
    std::string variant_path, kernel_name = "dq_new";
    int width = 640, height = 480, blocks = 15, frames = 10;
    long work_group = -1;
    int rows_per_item = 0;
    int range_runs = 0;
    for (int a = 1; a < argc; ++a) {
        char text[256] = {};
        int w = 0, h = 0;
        long n = 0;
        if (std::sscanf(argv[a], "--kernel=%255s", text) == 1)
            kernel_name = text;
        else if (std::sscanf(argv[a], "--size=%dx%d", &w, &h) == 2) {
            width = w;
            height = h;
        } else if (std::sscanf(argv[a], "--blocks=%ld", &n) == 1)
            blocks = static_cast<int>(n);
        else if (std::sscanf(argv[a], "--work-group=%ld", &n) == 1)
            work_group = n;
        else if (std::sscanf(argv[a], "--rows-per-item=%ld", &n) == 1)
            rows_per_item = static_cast<int>(n);
        else if (std::sscanf(argv[a], "--range-runs=%ld", &n) == 1)
            range_runs = static_cast<int>(n);
        else
            variant_path = argv[a];
    }
    if (variant_path.empty())
        fail(
            "usage: pelro_kernel_ab variant.cl [--kernel=NAME] [--size=WxH] [--blocks=N] "
            "[--work-group=N] [--rows-per-item=N] [--range-runs=N]");
    std::ifstream file(variant_path);
    std::stringstream variant;
    variant << file.rdbuf();
    std::string embedded;
    for (std::size_t l = 0; l < kernels::program_line_count(); ++l)
        embedded += kernels::program_lines()[l];

    const Device device = open_device();
    const DQ_params params = side_file_formats::parse_dq_params(working_dq_params_text()).values;
    const int ppi = kernels::pixels_per_item(device.kind);
    char options[INFO_BUFFER_SIZE];
    cl_ulong local_memory = 0;
    check(clGetDeviceInfo(device.id, CL_DEVICE_LOCAL_MEM_SIZE, sizeof(local_memory), &local_memory,
                          nullptr),
          "clGetDeviceInfo");
    const int band_rows = kernels::dq_band_rows(width, ppi, local_memory);
    format_device_build_options(options, sizeof(options), width, height, params, 0, ppi, band_rows);
    // The variant's options: the library's, with the tiles of --rows-per-item and the runs side by
    // side of --range-runs where they are given.
    const int library_rows = kernels::dq_rows_per_item(width, ppi);
    const int library_runs = kernels::range_runs_per_item(ppi);
    std::string variant_options = options;
    const auto redefine = [&variant_options](const std::string& name, int library, int wanted) {
        if (wanted <= 0)
            return;
        const std::string definition = "-D " + name + "=" + std::to_string(library);
        variant_options.replace(variant_options.find(definition), definition.size(),
                                "-D " + name + "=" + std::to_string(wanted));
    };
    redefine("DqRowsPerItem", library_rows, rows_per_item);
    redefine("RangeRunsPerItem", library_runs, range_runs);
    cl_program programs[2] = {build(device, embedded, options),
                              build(device, variant.str(), variant_options.c_str())};

    // The scene through the model up to the kernel's input.
    const test_support::CameraScene scene = test_support::make_camera_scene(width, height, 2024);
    const std::size_t n = scene.raw.size();
    std::vector<uint16_t> yp(n), jjump(n), r(n);
    model::decode(scene.raw.data(), static_cast<int>(n), yp.data(), jjump.data());
    std::vector<float> coef(scene.coef.begin(), scene.coef.end());
    model::ruvfull(yp.data(), coef.data(), jjump.data(), r.data(), width, height, 0);
    const kernel_test::DqTables tables = kernel_test::library_tables(params);

    const auto input = [&](const void* data, std::size_t bytes) {
        cl_int status = CL_SUCCESS;
        cl_mem buffer = clCreateBuffer(device.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                       bytes, const_cast<void*>(data), &status);
        check(status, "clCreateBuffer");
        return buffer;
    };
    const std::size_t frame = n * sizeof(uint16_t);
    std::vector<cl_mem> inputs;
    int outputs = 1;
    if (kernel_name == "decode") {
        inputs = {input(scene.raw.data(), frame)};
        outputs = 2;
    } else if (kernel_name == "ruvfull") {
        inputs = {input(yp.data(), frame), input(coef.data(), coef.size() * sizeof(float)),
                  input(jjump.data(), frame)};
    } else if (kernel_name == "decode_ruvfull") {
        inputs = {input(scene.raw.data(), frame), input(coef.data(), coef.size() * sizeof(float))};
        outputs = 3;
    } else if (kernel_name == "dq_new") {
        inputs = {input(r.data(), frame), input(jjump.data(), frame),
                  input(tables.expLUT.data(), tables.expLUT.size() * 4),
                  input(tables.ws1.data(), tables.ws1.size() * 4),
                  input(tables.ws2.data(), tables.ws2.size() * 4)};
    } else if (kernel_name == "decode_ruvfull_dq_new") {
        if (band_rows == 0)
            fail("the program has no bands on this device and frame");
        inputs = {input(scene.raw.data(), frame),
                  input(coef.data(), coef.size() * sizeof(float)),
                  input(tables.expLUT.data(), tables.expLUT.size() * 4),
                  input(tables.mulLUT.data(), tables.mulLUT.size() * 4),
                  input(tables.ws1.data(), tables.ws1.size() * 4),
                  input(tables.ws2.data(), tables.ws2.size() * 4)};
        outputs = 4;
    } else {
        fail("--kernel takes decode, ruvfull, decode_ruvfull, dq_new or decode_ruvfull_dq_new");
    }
    Contender contenders[2];
    for (int c = 0; c < 2; ++c) {
        cl_int status = CL_SUCCESS;
        contenders[c].kernel = clCreateKernel(programs[c], kernel_name.c_str(), &status);
        check(status, "clCreateKernel");
        std::vector<cl_mem> arguments = inputs;
        for (int o = 0; o < outputs; ++o) {
            contenders[c].outputs.push_back(
                clCreateBuffer(device.context, CL_MEM_WRITE_ONLY, frame, nullptr, &status));
            check(status, "clCreateBuffer");
            arguments.insert(arguments.begin() + (kernel_name == "ruvfull" ? 3 : arguments.size()),
                             contenders[c].outputs.back());
        }
        if (kernel_name == "decode")
            arguments = {inputs[0], contenders[c].outputs[0], contenders[c].outputs[1]};
        if (kernel_name == "decode_ruvfull")
            arguments = {inputs[0], contenders[c].outputs[0], contenders[c].outputs[1], inputs[1],
                         contenders[c].outputs[2]};
        if (kernel_name == "decode_ruvfull_dq_new")
            arguments = {inputs[0],
                         contenders[c].outputs[0],
                         contenders[c].outputs[1],
                         inputs[1],
                         contenders[c].outputs[2],
                         inputs[2],
                         inputs[3],
                         inputs[4],
                         inputs[5],
                         contenders[c].outputs[3]};
        for (std::size_t a = 0; a < arguments.size(); ++a)
            check(clSetKernelArg(contenders[c].kernel, static_cast<cl_uint>(a), sizeof(cl_mem),
                                 &arguments[a]),
                  "clSetKernelArg");
    }
    // The embedded program launches as the library does; the variant in work-groups of
    // --work-group when it is given (0: the device's choice, the global size not padded), and the
    // DQ kernel in tiles of --rows-per-item runs when it is given.
    const std::size_t library_group =
        work_group_size_for(device.kind, contenders[0].kernel, device.id);
    const std::size_t variant_group =
        work_group >= 0 ? static_cast<std::size_t>(work_group) : library_group;
    const kernels::LaunchForm form = kernels::launch_form(kernel_name.c_str());
    const int variant_rows = rows_per_item > 0 ? rows_per_item : library_rows;
    const int variant_runs = range_runs > 0 ? range_runs : library_runs;
    kernels::LaunchShape shapes[2] = {
        kernels::frame_launch_shape(form, width, height, ppi, library_group, band_rows),
        kernels::launch_shape(n, ppi, variant_group)};
    if (form == kernels::LaunchForm::DqTiles) {
        // A tile's launch: one run per work-item over every variant_rows-th row.
        shapes[1] = kernels::launch_shape(
            static_cast<std::size_t>(width) *
                static_cast<std::size_t>((height + variant_rows - 1) / variant_rows),
            ppi, variant_group);
    } else if (form == kernels::LaunchForm::RangeRuns) {
        shapes[1] = kernels::launch_shape(n, ppi * variant_runs, variant_group);
    } else if (form == kernels::LaunchForm::Bands) {
        // One work-group per band, of a work-item per tile of the band.
        const std::size_t bands = shapes[0].global / shapes[0].local;
        shapes[1].local = shapes[0].local * static_cast<std::size_t>(library_rows) /
                          static_cast<std::size_t>(variant_rows);
        shapes[1].global = bands * shapes[1].local;
    }
    const auto launch = [&](int c) {
        const kernels::LaunchShape& shape = shapes[c];
        cl_event event = nullptr;
        check(clEnqueueNDRangeKernel(device.queue, contenders[c].kernel, 1, nullptr, &shape.global,
                                     shape.local == 0 ? nullptr : &shape.local, 0, nullptr, &event),
              "clEnqueueNDRangeKernel");
        check(clWaitForEvents(1, &event), "clWaitForEvents");
        cl_ulong start = 0, end = 0;
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof(start), &start, nullptr);
        clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(end), &end, nullptr);
        clReleaseEvent(event);
        return static_cast<double>(end - start) / 1e3;
    };
    for (int warm = 0; warm < 3; ++warm)
        for (int c = 0; c < 2; ++c)
            launch(c);
    std::vector<double> ratios;
    for (int block = 0; block < blocks; ++block) {
        double sums[2] = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            const int c = (block + turn) % 2;
            for (int f = 0; f < frames; ++f) {
                const double us = launch(c);
                contenders[c].us.push_back(us);
                sums[c] += us;
            }
        }
        ratios.push_back(sums[1] / sums[0]);
    }
    bool same = true;
    for (int o = 0; o < outputs; ++o) {
        std::vector<uint16_t> a(n), b(n);
        check(clEnqueueReadBuffer(device.queue, contenders[0].outputs[o], CL_TRUE, 0, frame,
                                  a.data(), 0, nullptr, nullptr),
              "clEnqueueReadBuffer");
        check(clEnqueueReadBuffer(device.queue, contenders[1].outputs[o], CL_TRUE, 0, frame,
                                  b.data(), 0, nullptr, nullptr),
              "clEnqueueReadBuffer");
        same = same && a == b;
    }
    std::printf(
        "%s %dx%d, work-groups of %zu and %zu: embedded %.1f us, variant %.1f us, variant / "
        "embedded %.3f (median block ratio %.3f), outputs %s\n",
        kernel_name.c_str(), width, height, shapes[0].local, shapes[1].local,
        median(contenders[0].us), median(contenders[1].us),
        median(contenders[1].us) / median(contenders[0].us), median(ratios),
        same ? "the same" : "DIFFER");
    return same ? 0 : 3;
}
