#include "tests/kernels/device_program.h"

#include <stdexcept>

#include "kernels/kernels.h"
#include "pipeline/pipeline.h"

namespace kernel_test {
namespace {

void check(cl_int status, const char* call) {
    if (status != CL_SUCCESS) {
        throw std::runtime_error(std::string(call) + " returned " + std::to_string(status));
    }
}

// The first device of the first platform, with one context and one in-order queue for the whole
// test process.
struct Device {
    cl_device_id id = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;

    Device() {
        cl_platform_id platform = nullptr;
        check(clGetPlatformIDs(1, &platform, nullptr), "clGetPlatformIDs");
        check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &id, nullptr), "clGetDeviceIDs");
        cl_int status = CL_SUCCESS;
        context = clCreateContext(nullptr, 1, &id, nullptr, nullptr, &status);
        check(status, "clCreateContext");
        queue = clCreateCommandQueue(context, id, 0, &status);
        check(status, "clCreateCommandQueue");
    }
};

Device& device() {
    static Device instance;
    return instance;
}

template <typename T>
std::size_t bytes_of(const std::vector<T>& v) {
    return v.size() * sizeof(T);
}

}  // namespace

DQ_params default_dq_params() {
    return side_file_formats::default_dq_params();
}

model::DqDefinitions model_definitions(const DQ_params& params) {
    model::DqDefinitions definitions;
    definitions.ShadowRegsMinDen = params.ShadowRegsMinDen;
    definitions.ShadowRegsDqKr = params.ShadowRegsDqKr;
    definitions.ShadowRegsDqSigmaJ = params.ShadowRegsDqSigmaJ;
    definitions.RegsDqShift = params.RegsDqShift;
    definitions.ShadowRegsDqInconfMode = params.ShadowRegsDqInconfMode;
    definitions.ShadowRegsMinWc = params.ShadowRegsMinWc;
    definitions.ShadowRegsDqDivShift = params.ShadowRegsDqDivShift;
    definitions.ShadowRegsDqScale = params.ShadowRegsDqScale;
    return definitions;
}

DeviceProgram::DeviceProgram(int width, int height, const DQ_params& params, uint16_t zmode)
    : m_Width(width), m_Height(height) {
    char options[INFO_BUFFER_SIZE];
    format_build_options(options, sizeof(options), width, height, params, zmode);

    cl_int status = CL_SUCCESS;
    m_Program = clCreateProgramWithSource(
        device().context, static_cast<cl_uint>(kernels::program_line_count()),
        const_cast<const char**>(kernels::program_lines()), nullptr, &status);
    check(status, "clCreateProgramWithSource");
    status = clBuildProgram(m_Program, 1, &device().id, options, nullptr, nullptr);
    if (status != CL_SUCCESS) {
        std::string log(INFO_BUFFER_SIZE, '\0');
        clGetProgramBuildInfo(m_Program, device().id, CL_PROGRAM_BUILD_LOG, log.size(), &log[0],
                              nullptr);
        throw std::runtime_error("clBuildProgram returned " + std::to_string(status) + " with " +
                                 options + ":\n" + log.c_str());
    }
}

DeviceProgram::~DeviceProgram() {
    clReleaseProgram(m_Program);
}

void DeviceProgram::run(const char* kernel_name, const std::vector<Argument>& arguments) const {
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(m_Program, kernel_name, &status);
    check(status, kernel_name);
    std::vector<cl_mem> buffers;
    for (const Argument& argument : arguments) {
        const bool input = argument.data != nullptr;
        cl_mem buffer = clCreateBuffer(
            device().context, input ? CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR : CL_MEM_WRITE_ONLY,
            argument.bytes, const_cast<void*>(argument.data), &status);
        check(status, "clCreateBuffer");
        buffers.push_back(buffer);
        check(clSetKernelArg(kernel, static_cast<cl_uint>(buffers.size() - 1), sizeof(cl_mem),
                             &buffers.back()),
              "clSetKernelArg");
    }
    const std::size_t global = static_cast<std::size_t>(pixels());
    check(clEnqueueNDRangeKernel(device().queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr,
                                 nullptr),
          "clEnqueueNDRangeKernel");
    for (std::size_t a = 0; a < arguments.size(); ++a) {
        if (arguments[a].output == nullptr)
            continue;
        check(clEnqueueReadBuffer(device().queue, buffers[a], CL_TRUE, 0, arguments[a].bytes,
                                  arguments[a].output, 0, nullptr, nullptr),
              "clEnqueueReadBuffer");
    }
    for (cl_mem buffer : buffers)
        clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
}

void DeviceProgram::decode(const Frame& raw, Frame& yp, Frame& jjump) const {
    yp.assign(pixels(), 0);
    jjump.assign(pixels(), 0);
    run("decode", {{raw.data(), bytes_of(raw), nullptr},
                   {nullptr, bytes_of(yp), yp.data()},
                   {nullptr, bytes_of(jjump), jjump.data()}});
}

Frame DeviceProgram::ruvfull(const Frame& yp, const CoefficientVector& coef,
                             const Frame& jjump) const {
    Frame r(pixels(), 0);
    run("ruvfull", {{yp.data(), bytes_of(yp), nullptr},
                    {coef.data(), sizeof(coef), nullptr},
                    {jjump.data(), bytes_of(jjump), nullptr},
                    {nullptr, bytes_of(r), r.data()}});
    return r;
}

Frame DeviceProgram::dq_new(const Frame& rr, const Frame& jjump, const Table& expLUT,
                            const Table& ws1, const Table& ws2) const {
    Frame out(pixels(), 0);
    run("dq_new", {{rr.data(), bytes_of(rr), nullptr},
                   {jjump.data(), bytes_of(jjump), nullptr},
                   {expLUT.data(), bytes_of(expLUT), nullptr},
                   {ws1.data(), bytes_of(ws1), nullptr},
                   {ws2.data(), bytes_of(ws2), nullptr},
                   {nullptr, bytes_of(out), out.data()}});
    return out;
}

Frame DeviceProgram::dq(const Frame& rr, const Frame& jjump, const Table& expLUT,
                        const Table& mulLUT, const Table& ws1, const Table& ws2) const {
    Frame out(pixels(), 0);
    run("dq", {{rr.data(), bytes_of(rr), nullptr},
               {jjump.data(), bytes_of(jjump), nullptr},
               {expLUT.data(), bytes_of(expLUT), nullptr},
               {mulLUT.data(), bytes_of(mulLUT), nullptr},
               {ws1.data(), bytes_of(ws1), nullptr},
               {ws2.data(), bytes_of(ws2), nullptr},
               {nullptr, bytes_of(out), out.data()}});
    return out;
}

}  // namespace kernel_test
