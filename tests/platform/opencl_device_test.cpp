// The OpenCL service as the library meets it: the first platform's GPU or CPU device with double
// precision, and a program built from source with -D options and run through buffers and one
// in-order queue. On Windows the calls go to OpenCL.dll (under wine, its bridge to the host's
// driver), which offers the OpenCL 1.2 entry points only; these are the ones used here.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string device_text(cl_device_id device, cl_device_info what) {
    size_t size = 0;
    if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0)
        return {};
    std::string text(size, '\0');
    if (clGetDeviceInfo(device, what, size, text.data(), nullptr) != CL_SUCCESS)
        return {};
    text.resize(text.find('\0'));
    return text;
}

bool lists_extension(const std::string& extensions, const std::string& name) {
    std::istringstream words(extensions);
    for (std::string word; words >> word;)
        if (word == name)
            return true;
    return false;
}

// The device the library takes: the first platform's first GPU, else its first CPU.
cl_device_id first_gpu_or_cpu() {
    cl_platform_id platform = nullptr;
    cl_uint platforms = 0;
    if (clGetPlatformIDs(1, &platform, &platforms) != CL_SUCCESS || platforms == 0)
        return nullptr;
    for (cl_device_type type : {CL_DEVICE_TYPE_GPU, CL_DEVICE_TYPE_CPU}) {
        cl_device_id device = nullptr;
        cl_uint devices = 0;
        if (clGetDeviceIDs(platform, type, 1, &device, &devices) == CL_SUCCESS && devices > 0)
            return device;
    }
    return nullptr;
}

// Adds OFFSET to each word by way of double arithmetic that single precision cannot carry out:
// with factor = 1 + 2^-30, (v * factor - v) * 2^30 is exactly v in double and 0 in float.
const char* kProgram = R"CL(
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
__kernel void shift(__global const ushort* input, __global ushort* output, const double factor) {
    const int i = get_global_id(0);
    const double v = input[i];
    output[i] = (ushort)((v * factor - v) * SCALE + OFFSET);
}
)CL";

struct ClObjects {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    cl_mem input = nullptr;
    cl_mem output = nullptr;
    ~ClObjects() {
        if (input)
            clReleaseMemObject(input);
        if (output)
            clReleaseMemObject(output);
        if (kernel)
            clReleaseKernel(kernel);
        if (program)
            clReleaseProgram(program);
        if (queue)
            clReleaseCommandQueue(queue);
        if (context)
            clReleaseContext(context);
    }
};

}  // namespace

TEST(OpenClDevice, FirstPlatformOffersAGpuOrCpuWithDoublePrecision) {
    const cl_device_id device = first_gpu_or_cpu();
    ASSERT_NE(device, nullptr) << "no GPU or CPU device on the first OpenCL platform";
    const std::string extensions = device_text(device, CL_DEVICE_EXTENSIONS);
    EXPECT_TRUE(lists_extension(extensions, "cl_khr_fp64"))
        << device_text(device, CL_DEVICE_NAME) << " lists: " << extensions;
}

TEST(OpenClDevice, RunsADoublePrecisionProgramBuiltWithDefinitions) {
    const cl_device_id device = first_gpu_or_cpu();
    ASSERT_NE(device, nullptr);
    ClObjects cl;
    cl_int status = CL_SUCCESS;
    cl.context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl.queue = clCreateCommandQueue(cl.context, device, 0, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl.program = clCreateProgramWithSource(cl.context, 1, &kProgram, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    if (clBuildProgram(cl.program, 1, &device, "-DSCALE=1073741824.0 -DOFFSET=3", nullptr,
                       nullptr) != CL_SUCCESS) {
        char log[4096] = {};
        clGetProgramBuildInfo(cl.program, device, CL_PROGRAM_BUILD_LOG, sizeof log - 1, log,
                              nullptr);
        FAIL() << "build failed:\n" << log;
    }
    cl.kernel = clCreateKernel(cl.program, "shift", &status);
    ASSERT_EQ(status, CL_SUCCESS);

    constexpr size_t kWords = 4096;
    std::vector<uint16_t> input(kWords), output(kWords, 0xFFFF);
    for (size_t i = 0; i < kWords; ++i)
        input[i] = static_cast<uint16_t>(i * 15 % 65533);
    const size_t bytes = kWords * sizeof(uint16_t);
    cl.input = clCreateBuffer(cl.context, CL_MEM_READ_ONLY, bytes, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl.output = clCreateBuffer(cl.context, CL_MEM_WRITE_ONLY, bytes, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const cl_double factor = 1.0 + 1.0 / 1073741824.0;
    ASSERT_EQ(clSetKernelArg(cl.kernel, 0, sizeof(cl_mem), &cl.input), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(cl.kernel, 1, sizeof(cl_mem), &cl.output), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(cl.kernel, 2, sizeof factor, &factor), CL_SUCCESS);

    ASSERT_EQ(clEnqueueWriteBuffer(cl.queue, cl.input, CL_FALSE, 0, bytes, input.data(), 0, nullptr,
                                   nullptr),
              CL_SUCCESS);
    ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, cl.kernel, 1, nullptr, &kWords, nullptr, 0, nullptr,
                                     nullptr),
              CL_SUCCESS);
    ASSERT_EQ(clFinish(cl.queue), CL_SUCCESS);
    ASSERT_EQ(clEnqueueReadBuffer(cl.queue, cl.output, CL_TRUE, 0, bytes, output.data(), 0, nullptr,
                                  nullptr),
              CL_SUCCESS);
    for (size_t i = 0; i < kWords; ++i)
        ASSERT_EQ(output[i], input[i] + 3) << "word " << i << " of input " << input[i];
}
