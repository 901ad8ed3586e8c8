// init_opencl: side files, host frames, device discovery, program build, kernels, queue, buffers,
// argument binding and weight tables, in that order, all into the pipeline's context.
//
// Ownership: the context owns every OpenCL object, the three host frames and MulLUT, except that
// the pipelines of the process built for the same device with the same options share one program
// and its OpenCL context (pipeline/shared_programs.h); each has its own queue, kernels and buffers.
// A new initialisation keeps the previous pipeline alive until the new one is complete and then
// releases it; a failing one releases both, so that the context is left empty (no objects, frame
// size 0 x 0) and never holds a mix of old and new objects. The one thing a new pipeline takes over
// from the old is a program built for the same device with the same options, together with its
// context, which any other pipeline of the process may hand over the same way: building it again
// would cost most of an initialisation and give the same program.
//
// Start-up cost: the device compiles a kernel's work-group code at its first launch, not at the
// build, so the initialisation ends with a warm start that launches every kernel once over a frame
// of the real size; the host's first frame then runs at the speed of any other.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "kernels/kernels.h"
#include "pipeline/caller_frames.h"
#include "pipeline/frame_launch.h"
#include "pipeline/frame_steps.h"
#include "pipeline/opencl_check.h"
#include "pipeline/pipeline.h"
#include "pipeline/resident_route.h"
#include "pipeline/shared_programs.h"
#include "platform/platform.h"

namespace {

// One attempt asks for GPU devices; when that finds no device or its build fails, the CPU devices
// get one attempt of their own. Retrying the same CPU device again would only repeat a
// deterministic failure.
constexpr int kGpuAttempts = 1;
constexpr int kCpuAttempts = 1;
constexpr int kAttempts = kGpuAttempts + kCpuAttempts;

// ---- The objects a pipeline owns, so that a replaced or half-made one is released as a whole.

// The kernels in creation order, each with its program names (with the "dq_new" filter, DQ_type
// not 0, and with the "dq" filter) and the line logged once its buffers exist and are bound (the
// DQ kernel's line repeats the range kernel's text; the kernels that take other kernels' buffers
// have no line). A banded kernel exists only in a program with bands (dq_band_rows above 0); it
// launches in work-groups of its own, so it has no say in the pipeline's work-group size.
struct KernelSlot {
    cl_kernel PipelineContext::*field;
    const char* name;
    const char* dq_name;
    const char* buffers_ready_line;
    const char* launch_text;
};

constexpr KernelSlot kKernels[] = {
    {&PipelineContext::kernel_decode, "decode", "decode",
     "init_opencl create decode kernel buffer\n", kLaunchDecodeText},
    {&PipelineContext::kernel_ruvfull, "ruvfull", "ruvfull",
     "init_opencl create ruvfull kernel buffer\n", kLaunchRuvfullText},
    {&PipelineContext::kernel_decode_ruvfull, "decode_ruvfull", "decode_ruvfull", nullptr,
     kLaunchDecodeRuvfullText},
    {&PipelineContext::kernel_dq, "dq_new", "dq", "init_opencl create ruvfull kernel buffer\n",
     kLaunchDqText},
    {&PipelineContext::kernel_decode_ruvfull_dq, "decode_ruvfull_dq_new", "decode_ruvfull_dq",
     nullptr, kLaunchDecodeRuvfullDqText},
};

// A kernel that launches in bands: it exists only in a program with bands.
bool banded(const KernelSlot& slot) {
    return kernels::launch_form(slot.name) == kernels::LaunchForm::Bands;
}

// Whether the pipeline has the kernel of `slot`.
bool has_kernel(const PipelineContext& g, const KernelSlot& slot) {
    return !banded(slot) || g.dq_band_rows > 0;
}

constexpr uint16_t* PipelineContext::*kHostFrameFields[] = {
    &PipelineContext::R, &PipelineContext::JJUMP, &PipelineContext::YP};

// The `home` column of the buffer list: the host frame a buffer lives in on a CPU device.
namespace buffer_home {
constexpr uint16_t* PipelineContext::*Device = nullptr;
constexpr uint16_t* PipelineContext::*YP = &PipelineContext::YP;
constexpr uint16_t* PipelineContext::*JJUMP = &PipelineContext::JJUMP;
constexpr uint16_t* PipelineContext::*R = &PipelineContext::R;
}  // namespace buffer_home

enum class Bound { ALWAYS, DQ_ONLY };

// One row of pipeline/device_buffers.h.
struct DeviceBuffer {
    cl_kernel PipelineContext::*kernel;
    const char* kernel_name;
    cl_mem PipelineContext::*field;
    const char* name;
    std::size_t element_bytes;
    std::size_t elements;  // kOnePerPixel for a frame-sized buffer
    cl_mem_flags access;
    Bound bound;
    pelro::Host source;                // a table's host data; PerFrame for a frame-sized buffer
    uint16_t* PipelineContext::*home;  // the host frame it lives in on a CPU device, or null

    std::size_t bytes(const FrameGeometry& geometry) const {
        return elements == kOnePerPixel ? geometry.bytes : element_bytes * elements;
    }
};

#define PELRO_DEVICE_BUFFER_ROW(kernel, name, element, elements, access, bound, source, home) \
    {&PipelineContext::kernel,                                                                \
     #kernel,                                                                                 \
     &PipelineContext::name,                                                                  \
     #name,                                                                                   \
     sizeof(element),                                                                         \
     elements,                                                                                \
     access,                                                                                  \
     Bound::bound,                                                                            \
     pelro::Host::source,                                                                     \
     buffer_home::home},
constexpr DeviceBuffer kDeviceBuffers[] = {PELRO_DEVICE_BUFFERS(PELRO_DEVICE_BUFFER_ROW)};
#undef PELRO_DEVICE_BUFFER_ROW

// One argument of a kernel that takes other kernels' buffers (PELRO_COMBINED_ARGUMENTS).
struct CombinedArgument {
    cl_kernel PipelineContext::*kernel;
    const char* kernel_name;
    cl_mem PipelineContext::*field;
    const char* name;
};

#define PELRO_COMBINED_ARGUMENT_ROW(kernel, name) \
    {&PipelineContext::kernel, #kernel, &PipelineContext::name, #name},
constexpr CombinedArgument kCombinedArguments[] = {
    PELRO_COMBINED_ARGUMENTS(PELRO_COMBINED_ARGUMENT_ROW)};
#undef PELRO_COMBINED_ARGUMENT_ROW

// A kernel takes buffers of its own or other kernels' buffers, never both.
constexpr bool owns_buffers(cl_kernel PipelineContext::*kernel) {
    for (const DeviceBuffer& buffer : kDeviceBuffers)
        if (buffer.kernel == kernel)
            return true;
    return false;
}
constexpr bool combined_kernels_own_no_buffers() {
    for (const CombinedArgument& argument : kCombinedArguments)
        if (owns_buffers(argument.kernel))
            return false;
    return true;
}
static_assert(combined_kernels_own_no_buffers(), "a combined kernel takes other kernels' buffers");

// Every table a kernel reads names the host data it is written from, frame by frame and by the
// warm start alike.
constexpr bool every_table_has_a_source() {
    for (const DeviceBuffer& buffer : kDeviceBuffers)
        if (buffer.elements != kOnePerPixel && buffer.access == CL_MEM_READ_ONLY &&
            buffer.source == pelro::Host::PerFrame)
            return false;
    return true;
}
static_assert(every_table_has_a_source(), "a read-only table of the buffer list needs its source");

// A buffer that lives in a host frame is one frame in size.
constexpr bool every_home_is_a_frame() {
    for (const DeviceBuffer& buffer : kDeviceBuffers)
        if (buffer.home != nullptr && buffer.elements != kOnePerPixel)
            return false;
    return true;
}
static_assert(every_home_is_a_frame(), "only a frame-sized buffer can live in a host frame");

struct OwnedObjects {
    cl_context context = nullptr;
    cl_program program = nullptr;
    cl_device_id program_device = nullptr;
    std::string program_options;
    cl_command_queue queue = nullptr;
    cl_kernel kernels[std::size(kKernels)] = {};
    cl_mem buffers[std::size(kDeviceBuffers)] = {};
    uint16_t* host_frames[std::size(kHostFrameFields)] = {};
    int32_t* MulLUT = nullptr;
    CallerFrameBuffer caller_frames[2];
    pelro::ResidentRoute* resident = nullptr;
};

template <typename T>
T take(T& field) {
    T value = field;
    field = nullptr;
    return value;
}

// Moves every owned object out of the context, leaving null handles behind.
OwnedObjects detach_objects(PipelineContext& g) {
    OwnedObjects objects;
    objects.context = take(g.context);
    objects.program = take(g.program);
    objects.program_device = take(g.program_device);
    objects.program_options = g.program_options;
    g.program_options[0] = '\0';
    objects.queue = take(g.queue);
    objects.resident = take(g.resident);
    for (std::size_t i = 0; i < std::size(kKernels); ++i)
        objects.kernels[i] = take(g.*kKernels[i].field);
    for (std::size_t i = 0; i < std::size(kDeviceBuffers); ++i)
        objects.buffers[i] = take(g.*kDeviceBuffers[i].field);
    for (std::size_t i = 0; i < std::size(kHostFrameFields); ++i)
        objects.host_frames[i] = take(g.*kHostFrameFields[i]);
    objects.MulLUT = take(g.MulLUT);
    objects.caller_frames[0] = g.caller_input;
    objects.caller_frames[1] = g.caller_output;
    g.caller_input = CallerFrameBuffer{};
    g.caller_output = CallerFrameBuffer{};
    g.base_address_alignment = 0;
    g.heap_frames = HeapFrames::NotAsked;
    return objects;
}

void free_host_frame(uint16_t* frame) {
    ::operator delete[](frame, kHostFrameAlignment);
}

// Kernels and buffers go before the program, queue and context they were made in, and before the
// host frames that some of them live in.
void release_objects(OwnedObjects& objects) {
    pelro::release_resident_route(take(objects.resident), true);
    for (CallerFrameBuffer& caller_frame : objects.caller_frames)
        if (caller_frame.buffer != nullptr)
            clReleaseMemObject(take(caller_frame.buffer));
    for (cl_mem& buffer : objects.buffers)
        if (buffer != nullptr)
            clReleaseMemObject(take(buffer));
    for (cl_kernel& kernel : objects.kernels)
        if (kernel != nullptr)
            clReleaseKernel(take(kernel));
    if (objects.queue != nullptr)
        clReleaseCommandQueue(take(objects.queue));
    if (objects.program != nullptr || objects.context != nullptr)
        pelro::release_program(take(objects.context), take(objects.program));
    for (uint16_t*& frame : objects.host_frames)
        free_host_frame(take(frame));
    for (CallerFrameBuffer& caller_frame : objects.caller_frames)
        free_host_frame(take(caller_frame.staging));
    delete[] take(objects.MulLUT);
}

// The pipeline being replaced. It stays alive while the new one is made; when the new one is
// complete the old one is released, and when it is not, the partial new one is released too. Its
// program and context may be handed over to the new one (take_program).
class Replacement {
  public:
    explicit Replacement(PipelineContext& pipeline)
        : m_Pipeline(pipeline), m_Previous(detach_objects(pipeline)) {
        m_Pipeline.geometry = {};
    }
    ~Replacement() {
        if (!m_Complete) {
            OwnedObjects partial = detach_objects(m_Pipeline);
            release_objects(partial);
            m_Pipeline.geometry = {};
        }
        release_objects(m_Previous);
        // The OpenCL runtime allocates device memory in its worker threads' heaps, which keep
        // what a replaced pipeline freed resident, scattered over many heaps: without this a host
        // that initialises again and again sees its resident memory grow with every round.
        platform::release_free_heap_memory();
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    void complete() { m_Complete = true; }

    // Hands a program built for `device` with `options` over to the new pipeline, with its
    // context: the previous pipeline's or another pipeline's of the process; false, and nothing
    // handed over, when there is none.
    bool take_program(cl_device_id device, const char* options) {
        const std::optional<pelro::SharedProgram> shared = pelro::share_program(device, options);
        if (!shared)
            return false;
        m_Pipeline.context = shared->context;
        m_Pipeline.program = shared->program;
        return true;
    }

  private:
    PipelineContext& m_Pipeline;
    OwnedObjects m_Previous;
    bool m_Complete = false;
};

// ---- Steps of the initialisation.

// The frames start as zeros: the warm start's launches read them.
bool allocate_host_frames(PipelineContext& g, const FrameGeometry& geometry) {
    for (auto field : kHostFrameFields) {
        g.*field = new (kHostFrameAlignment, std::nothrow) uint16_t[geometry.pixels]();
        if (g.*field == nullptr)
            return false;
    }
    return true;
}

struct PlatformQuery {
    cl_platform_info param;
    const char* call_text;
};

constexpr PlatformQuery kPlatformQueries[] = {
    {CL_PLATFORM_PROFILE,
     "clGetPlatformInfo(platforms[i], CL_PLATFORM_PROFILE, 10240, buffer, NULL)"},
    {CL_PLATFORM_VERSION,
     "clGetPlatformInfo(platforms[i], CL_PLATFORM_VERSION, 10240, buffer, NULL)"},
    {CL_PLATFORM_NAME, "clGetPlatformInfo(platforms[i], CL_PLATFORM_NAME, 10240, buffer, NULL)"},
    {CL_PLATFORM_VENDOR,
     "clGetPlatformInfo(platforms[i], CL_PLATFORM_VENDOR, 10240, buffer, NULL)"},
    {CL_PLATFORM_EXTENSIONS,
     "clGetPlatformInfo(platforms[i], CL_PLATFORM_EXTENSIONS, 10240, buffer, NULL)"},
};

// Lists the platforms and reads their information strings (which are not used further).
// Returns false after a failed query, and when there is no platform.
bool discover_platforms(PipelineContext& g) {
    context_log(g, LOG_LEVEL_INFO, "pre clGetPlatformIDs\n");
    cl_uint platforms_n = 0;
    if (!cl_ok(g, clGetPlatformIDs(MAX_PLATFORMS, g.platforms, &platforms_n),
               "clGetPlatformIDs(100, platforms, &platforms_n)"))
        return false;
    context_log(g, LOG_LEVEL_INFO, "clGetPlatformIDs\n");
    if (platforms_n == 0)
        return false;
    for (cl_uint i = 0; i < platforms_n && i < MAX_PLATFORMS; ++i)
        for (const PlatformQuery& query : kPlatformQueries)
            if (!cl_ok(g,
                       clGetPlatformInfo(g.platforms[i], query.param, sizeof(g.buffer), g.buffer,
                                         nullptr),
                       query.call_text))
                return false;
    return true;
}

// Receivers of the numeric device information, which is read but not used.
struct DeviceNumbers {
    cl_uint buf_uint = 0;
    cl_ulong buf_ulong = 0;
    std::size_t val_size = 0;
};

struct DeviceQuery {
    cl_device_info param;
    const char* call_text;
};

constexpr DeviceQuery kDeviceQueries[] = {
    {CL_DEVICE_NAME, "clGetDeviceInfo(devices[i], CL_DEVICE_NAME, sizeof(buffer), buffer, NULL)"},
    {CL_DEVICE_VENDOR,
     "clGetDeviceInfo(devices[i], CL_DEVICE_VENDOR, sizeof(buffer), buffer, NULL)"},
    {CL_DEVICE_VERSION,
     "clGetDeviceInfo(devices[i], CL_DEVICE_VERSION, sizeof(buffer), buffer, NULL)"},
    {CL_DRIVER_VERSION,
     "clGetDeviceInfo(devices[i], CL_DRIVER_VERSION, sizeof(buffer), buffer, NULL)"},
    {CL_DEVICE_MAX_COMPUTE_UNITS,
     "clGetDeviceInfo(devices[i], CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(buf_uint), &buf_uint, NULL)"},
    {CL_DEVICE_MAX_WORK_GROUP_SIZE,
     "clGetDeviceInfo(devices[i], CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(buf_ulong), &buf_ulong, "
     "&val_size)"},
    {CL_DEVICE_MAX_CLOCK_FREQUENCY,
     "clGetDeviceInfo(devices[i], CL_DEVICE_MAX_CLOCK_FREQUENCY, sizeof(buf_uint), &buf_uint, "
     "NULL)"},
    {CL_DEVICE_GLOBAL_MEM_SIZE,
     "clGetDeviceInfo(devices[i], CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(buf_ulong), &buf_ulong, NULL)"},
    {CL_DEVICE_LOCAL_MEM_SIZE,
     "clGetDeviceInfo(devices[i], CL_DEVICE_LOCAL_MEM_SIZE, sizeof(buf_ulong), &buf_ulong, NULL)"},
    {CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE,
     "clGetDeviceInfo(devices[i], CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, sizeof(buf_ulong), "
     "&buf_ulong, NULL)"},
    {CL_DEVICE_EXTENSIONS,
     "clGetDeviceInfo(devices[i], CL_DEVICE_EXTENSIONS, sizeof(buffer), &buffer, NULL)"},
};

cl_int query_device(PipelineContext& g, cl_device_id device, cl_device_info param,
                    DeviceNumbers& numbers) {
    switch (param) {
        case CL_DEVICE_MAX_COMPUTE_UNITS:
        case CL_DEVICE_MAX_CLOCK_FREQUENCY:
            return clGetDeviceInfo(device, param, sizeof(numbers.buf_uint), &numbers.buf_uint,
                                   nullptr);
        case CL_DEVICE_MAX_WORK_GROUP_SIZE:
            // The size_t answer lands in the low bytes of the 64-bit receiver.
            return clGetDeviceInfo(device, param, sizeof(numbers.buf_ulong), &numbers.buf_ulong,
                                   &numbers.val_size);
        case CL_DEVICE_GLOBAL_MEM_SIZE:
        case CL_DEVICE_LOCAL_MEM_SIZE:
        case CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE:
            return clGetDeviceInfo(device, param, sizeof(numbers.buf_ulong), &numbers.buf_ulong,
                                   nullptr);
        default:
            return clGetDeviceInfo(device, param, sizeof(g.buffer), g.buffer, nullptr);
    }
}

// Reads the information of every listed device and logs its name and extensions.
bool describe_devices(PipelineContext& g, cl_uint devices_n) {
    DeviceNumbers numbers;
    for (cl_uint i = 0; i < devices_n && i < MAX_DEVICES; ++i) {
        for (const DeviceQuery& query : kDeviceQueries) {
            if (!cl_ok(g, query_device(g, g.devices[i], query.param, numbers), query.call_text))
                return false;
            if (query.param == CL_DEVICE_NAME)
                context_log(g, LOG_LEVEL_INFO, "  DEVICE_NAME = %s\n", g.buffer);
        }
        context_log(g, LOG_LEVEL_INFO, "device extension \n");
        context_log(g, LOG_LEVEL_INFO, "%s \n", g.buffer);
    }
    return true;
}

enum class Attempt { Built, Retry, Failed };

void release_attempt(PipelineContext& g) {
    if (g.program != nullptr)
        clReleaseProgram(take(g.program));
    if (g.context != nullptr)
        clReleaseContext(take(g.context));
}

// Lists the devices of one type on the first platform into `devices`; returns their number, or -1
// after a failed query. No device of the type is not a failure.
long list_devices(PipelineContext& g, bool gpu) {
    cl_uint devices_n = 0;
    const cl_int status =
        clGetDeviceIDs(g.platforms[0], gpu ? CL_DEVICE_TYPE_GPU : CL_DEVICE_TYPE_CPU, MAX_DEVICES,
                       g.devices, &devices_n);
    if (status == CL_DEVICE_NOT_FOUND)
        return 0;
    if (!cl_ok(g, status,
               gpu ? "clGetDeviceIDs(platforms[0], CL_DEVICE_TYPE_GPU, 100, devices, &devices_n)"
                   : "clGetDeviceIDs(platforms[0], CL_DEVICE_TYPE_CPU, 100, devices, &devices_n)"))
        return -1;
    return devices_n;
}

// Logs the build log of the failed build; it names the line of the program text that broke.
void log_build_log(PipelineContext& g) {
    g.buffer[0] = '\0';
    const cl_int status = clGetProgramBuildInfo(g.program, g.devices[0], CL_PROGRAM_BUILD_LOG,
                                                sizeof(g.buffer), g.buffer, nullptr);
    g.buffer[sizeof(g.buffer) - 1] = '\0';
    if (status == CL_SUCCESS && g.buffer[0] != '\0')
        context_log(g, LOG_LEVEL_ERROR, "%s\n", g.buffer);
}

// Remembers what the program just built or kept was built for.
void record_program_origin(PipelineContext& g) {
    g.program_device = g.devices[0];
    static_assert(sizeof(g.program_options) == sizeof(g.buffer), "room for every options text");
    std::memcpy(g.program_options, g.buffer, sizeof(g.program_options));
}

// One attempt: devices of one type, a context on the first, the program made and built for it, or
// the previous pipeline's program and context when it was built for this device with these
// options. A kept program passes the same steps and lines as a new one.
Attempt try_device_type(PipelineContext& g, int LoopCount, int width, int height,
                        Replacement& replacement) {
    const char* const banner = "/***************************************/\n";
    const bool gpu = LoopCount == 0;
    context_log(g, LOG_LEVEL_INFO, "%s", banner);
    context_log(g, LOG_LEVEL_INFO, gpu ? "  CL_DEVICE_TYPE_GPU  \n" : "  CL_DEVICE_TYPE_CPU  \n");
    context_log(g, LOG_LEVEL_INFO, "%s", banner);
    const long devices_n = list_devices(g, gpu);
    if (devices_n < 0)
        return Attempt::Failed;
    if (devices_n == 0) {
        context_log(g, LOG_LEVEL_INFO, "  no GPU devices \n");
        return Attempt::Retry;
    }
    if (!describe_devices(g, static_cast<cl_uint>(devices_n)))
        return Attempt::Failed;
    context_log(g, LOG_LEVEL_INFO, "init_opencl get device param\n");

    g.device_kind = gpu ? kernels::DeviceKind::Gpu : kernels::DeviceKind::Cpu;
    g.pixels_per_item = kernels::pixels_per_item(g.device_kind);
    // Unknown after a failed query: no bands, whose local memory could then be too much.
    cl_ulong local_memory = 0;
    cl_uint compute_units = 0;
    if (clGetDeviceInfo(g.devices[0], CL_DEVICE_LOCAL_MEM_SIZE, sizeof(local_memory), &local_memory,
                        nullptr) != CL_SUCCESS ||
        clGetDeviceInfo(g.devices[0], CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(compute_units),
                        &compute_units, nullptr) != CL_SUCCESS) {
        local_memory = 0;
        compute_units = 0;
    }
    g.compute_units = compute_units;
    g.dq_band_rows = kernels::whole_route_in_one_launch(compute_units, width, height)
                         ? kernels::dq_band_rows(width, g.pixels_per_item, local_memory)
                         : 0;
    format_device_build_options(g.buffer, sizeof(g.buffer), width, height, g.DQ_params_obj, g.zmode,
                                g.pixels_per_item, g.dq_band_rows);
    if (replacement.take_program(g.devices[0], g.buffer)) {
        context_log(g, LOG_LEVEL_INFO, "init_opencl clCreateContext\n");
        context_log(g, LOG_LEVEL_INFO, "init_opencl clCreateProgramWithSource\n");
        context_log(g, LOG_LEVEL_INFO, "init_opencl finish sprintf \n");
        record_program_origin(g);
        return Attempt::Built;
    }

    cl_int status = CL_SUCCESS;
    g.context = clCreateContext(nullptr, 1, &g.devices[0], nullptr, nullptr, &status);
    if (status != CL_SUCCESS) {
        context_log(g, LOG_LEVEL_INFO, "init_opencl clCreateContext fail\n");
        release_attempt(g);
        return Attempt::Retry;
    }
    context_log(g, LOG_LEVEL_INFO, "init_opencl clCreateContext\n");

    // The strings are only read; the OpenCL 1.x signature lacks the inner const.
    g.program = clCreateProgramWithSource(
        g.context, static_cast<cl_uint>(kernels::program_line_count()),
        const_cast<const char**>(kernels::program_lines()), nullptr, &status);
    if (status != CL_SUCCESS) {
        context_log(g, LOG_LEVEL_INFO, "init_opencl clCreateProgramWithSource error %d \n", status);
        release_attempt(g);
        return Attempt::Retry;
    }
    context_log(g, LOG_LEVEL_INFO, "init_opencl clCreateProgramWithSource\n");

    context_log(g, LOG_LEVEL_INFO, "init_opencl finish sprintf \n");
    const auto retry_line = [&g]() {
        context_log(g, LOG_LEVEL_INFO, "init_opencl clBuildProgram failed, building again \n");
    };
    if (build_program(g.program, g.devices[0], g.buffer, retry_line) != CL_SUCCESS) {
        context_log(g, LOG_LEVEL_ERROR, "error build \n");
        log_build_log(g);
        context_log(g, LOG_LEVEL_ERROR, "error build \n");
        release_attempt(g);
        return Attempt::Retry;
    }
    record_program_origin(g);
    pelro::offer_program(g.devices[0], g.buffer, g.context, g.program);
    return Attempt::Built;
}

// The attempt loop: GPU first, then CPU. Returns false when a checked call failed or no attempt
// produced a built program.
bool build_program(PipelineContext& g, int width, int height, Replacement& replacement) {
    for (int LoopCount = 0; LoopCount < kAttempts; ++LoopCount) {
        switch (try_device_type(g, LoopCount, width, height, replacement)) {
            case Attempt::Built:
                context_log(g, LOG_LEVEL_INFO, "build  CL_SUCCESS LoopCount = %d \n", LoopCount);
                return true;
            case Attempt::Failed:
                return false;
            case Attempt::Retry:
                break;
        }
    }
    context_log(g, LOG_LEVEL_ERROR, "init_opencl no usable OpenCL device found \n");
    return false;
}

bool create_kernels(PipelineContext& g) {
    for (const KernelSlot& slot : kKernels) {
        if (!has_kernel(g, slot))
            continue;
        const char* const name = g.DQ_params_obj.DQ_type == 0 ? slot.dq_name : slot.name;
        cl_int status = CL_SUCCESS;
        g.*slot.field = clCreateKernel(g.program, name, &status);
        if (status != CL_SUCCESS)
            return false;
    }
    return true;
}

// One work-group size serves every launch: the smallest the kernels ask for, or the device's own
// choice when one of them leaves it to the device.
void choose_work_group_size(PipelineContext& g) {
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < std::size(kKernels); ++i) {
        if (banded(kKernels[i]))
            continue;
        const std::size_t size =
            work_group_size_for(g.device_kind, g.*kKernels[i].field, g.devices[0]);
        if (size == 0) {
            chosen = 0;
            break;
        }
        chosen = i == 0 ? size : std::min(chosen, size);
    }
    g.work_group_size = chosen;
}

// The queue keeps timestamps (every device offers that): the frames' stage times come from them,
// so that the host waits for the device only where it needs the data.
bool create_queue(PipelineContext& g) {
    cl_int status = CL_SUCCESS;
    g.queue = clCreateCommandQueue(g.context, g.devices[0], CL_QUEUE_PROFILING_ENABLE, &status);
    return status == CL_SUCCESS;
}

// The alignment a caller's frame needs for the device to take it as a buffer's memory (in bits
// from the device); unknown after a failed query, which then only keeps the caller's frames out of
// place.
void query_base_address_alignment(PipelineContext& g) {
    cl_uint bits = 0;
    g.base_address_alignment = clGetDeviceInfo(g.devices[0], CL_DEVICE_MEM_BASE_ADDR_ALIGN,
                                               sizeof(bits), &bits, nullptr) == CL_SUCCESS
                                   ? bits / 8
                                   : 0;
}

// The reciprocal table is an argument of the "dq" kernel alone, which DQ_type 0 selects.
bool is_argument(const PipelineContext& g, const DeviceBuffer& buffer) {
    return buffer.bound == Bound::ALWAYS || g.DQ_params_obj.DQ_type == 0;
}

// The host frame a buffer lives in: its home on a CPU device, which works in the host's memory, so
// that a transfer between the buffer and that frame finds its data in place and costs nothing.
// None on a GPU device, whose own memory is nearer its kernels.
uint16_t* home_frame(const PipelineContext& g, const DeviceBuffer& buffer) {
    if (buffer.home == nullptr || !pelro::buffers_live_in_host_frames(g))
        return nullptr;
    return g.*buffer.home;
}

// Binds `handle` as argument `index` of the kernel; the error line names the buffer the list
// gives that argument.
bool bind_handle(PipelineContext& g, cl_kernel PipelineContext::*kernel, cl_uint index,
                 const char* kernel_name, cl_mem handle, const char* name, bool log_failure) {
    const cl_int status = clSetKernelArg(g.*kernel, index, sizeof(handle), &handle);
    if (status == CL_SUCCESS || !log_failure)
        return status == CL_SUCCESS;
    char call_text[160];
    std::snprintf(call_text, sizeof(call_text), "clSetKernelArg(%s, %u, sizeof(%s), &%s)",
                  kernel_name, index, name, name);
    return cl_ok(g, status, call_text);
}

bool bind_argument(PipelineContext& g, cl_kernel PipelineContext::*kernel, cl_uint index,
                   const char* kernel_name, cl_mem PipelineContext::*buffer, const char* name) {
    return bind_handle(g, kernel, index, kernel_name, g.*buffer, name, true);
}

// Creates the buffers of one kernel, then binds them as its arguments 0, 1, ... in list order; a
// kernel that takes other kernels' buffers gets those, which exist by then, in theirs.
bool create_and_bind_buffers(PipelineContext& g, cl_kernel PipelineContext::*kernel,
                             const FrameGeometry& geometry) {
    for (const DeviceBuffer& buffer : kDeviceBuffers) {
        if (buffer.kernel != kernel)
            continue;
        uint16_t* const home = home_frame(g, buffer);
        const cl_mem_flags flags = buffer.access | (home != nullptr ? CL_MEM_USE_HOST_PTR : 0);
        cl_int status = CL_SUCCESS;
        g.*buffer.field = clCreateBuffer(g.context, flags, buffer.bytes(geometry), home, &status);
        if (status != CL_SUCCESS)
            return false;
    }
    cl_uint index = 0;
    for (const DeviceBuffer& buffer : kDeviceBuffers) {
        if (buffer.kernel != kernel || !is_argument(g, buffer))
            continue;
        if (!bind_argument(g, kernel, index++, buffer.kernel_name, buffer.field, buffer.name))
            return false;
    }
    for (const CombinedArgument& argument : kCombinedArguments) {
        if (argument.kernel != kernel)
            continue;
        if (!bind_argument(g, kernel, index++, argument.kernel_name, argument.field, argument.name))
            return false;
    }
    return true;
}

// PoCL's CPU device starts one worker thread per online core, also in a process that may run on
// fewer (taskset, a container's CPU set), where the surplus workers only contend for the usable
// cores and every command wakes them all. It reads its setting when the platform is first queried,
// so a limit goes into the environment before that, unless the user has chosen one: one worker
// more than the usable cores. Exactly one per core measured up to a third slower on two cores
// (seemingly a worker that shares its core with the host's thread holds the end of every launch
// back), one more as fast as the default on the long routes and faster on the short ones.
// Not on Windows: there the device is a vendor's driver that sizes its own thread pool, and a
// DLL's C runtime need not share the environment block that a change here would reach.
void match_cpu_device_workers_to_usable_cores() {
#if !defined(_WIN32)
    constexpr const char kCpuDeviceWorkersVariable[] = "POCL_MAX_PTHREAD_COUNT";
    char value[16];
    if (platform::get_environment_variable(kCpuDeviceWorkersVariable, value, sizeof(value)) > 0 ||
        platform::last_error() != platform::kErrorEnvVarNotFound)
        return;  // set, even if empty or too long for us to read: the user's choice stands
    const int usable = platform::usable_processor_count();
    const int online = platform::online_processor_count();
    if (usable <= 0 || usable >= online)
        return;  // the default fits a process that may use every core
    std::snprintf(value, sizeof(value), "%d", usable + 1);
    platform::set_environment_variable(kCpuDeviceWorkersVariable, value);
#endif
}

// The host data a warm-start launch writes into an input: the real tables, so that every lookup a
// kernel makes stays within them, and for every frame input the zeroed host frame YP.
pelro::Host warm_start_source(const DeviceBuffer& buffer) {
    return buffer.elements == kOnePerPixel ? pelro::Host::YP : buffer.source;
}

// Each kernel once over a frame of zeros, through the launch of every frame: the device compiles
// the work-group code for exactly this launch now instead of during the host's first frame. A
// failing call fails the initialisation with its error line; the writes queued before it still
// read the host frames, so the queue drains before those can be released. A kernel that takes
// other kernels' buffers reads what their warm start wrote.
bool enqueue_warm_start(PipelineContext& g, const FrameGeometry& geometry) {
    for (std::size_t k = 0; k < std::size(kKernels); ++k) {
        if (!has_kernel(g, kKernels[k]))
            continue;
        for (const DeviceBuffer& buffer : kDeviceBuffers) {
            if (buffer.kernel != kKernels[k].field || buffer.access != CL_MEM_READ_ONLY ||
                !is_argument(g, buffer))
                continue;
            const pelro::Host source = warm_start_source(buffer);
            const pelro::HostSource input = pelro::host_source(g, source, pelro::Frames{});
            const std::size_t bytes = buffer.bytes(geometry);
            char call_text[200];
            std::snprintf(call_text, sizeof(call_text),
                          "clEnqueueWriteBuffer(queue, %s, CL_FALSE, 0, %lu, %s, 0, NULL, NULL)",
                          buffer.name, static_cast<unsigned long>(bytes), pelro::host_name(source));
            if (!cl_ok(g,
                       clEnqueueWriteBuffer(g.queue, g.*buffer.field, CL_FALSE, 0, bytes,
                                            input.data, 0, nullptr, nullptr),
                       call_text))
                return false;
        }
        if (!launch_over_frame(g, g.*kKernels[k].field, kKernels[k].launch_text))
            return false;
    }
    return cl_ok(g, clFinish(g.queue), "clFinish(queue)");
}

bool warm_start(PipelineContext& g, const FrameGeometry& geometry) {
    if (enqueue_warm_start(g, geometry))
        return true;
    (void)clFinish(g.queue);
    return false;
}

// The memory a pipeline of `geometry` takes on the host and, for a CPU device, in the same memory:
// its host frames and every frame-sized device buffer, about 30 bytes per pixel, plus the tables.
uint64_t pipeline_bytes(const FrameGeometry& geometry) {
    uint64_t bytes = std::size(kHostFrameFields) * static_cast<uint64_t>(geometry.bytes);
    for (const DeviceBuffer& buffer : kDeviceBuffers)
        bytes += buffer.bytes(geometry);
    return bytes + sizeof(int32_t) * MUL_LUT_SIZE;
}

// A frame size whose pipeline the machine cannot hold is refused before anything is allocated:
// the allocations could succeed on paper and bring the out-of-memory killer when touched.
bool fits_in_memory(PipelineContext& g, const FrameGeometry& geometry) {
    const uint64_t needed = pipeline_bytes(geometry);
    const uint64_t available = platform::available_memory_bytes();
    if (available == 0 || needed <= available)
        return true;  // a system that does not say is trusted with the allocation
    constexpr uint64_t kMegabyte = 1024 * 1024;
    context_log(g, LOG_LEVEL_ERROR,
                "init_opencl frames of %d x %d need %llu MB, more than the %llu MB of memory "
                "available\n",
                geometry.width, geometry.height,
                static_cast<unsigned long long>((needed + kMegabyte - 1) / kMegabyte),
                static_cast<unsigned long long>(available / kMegabyte));
    return false;
}

bool has_error(const std::vector<side_file_formats::Diagnostic>& problems) {
    for (const side_file_formats::Diagnostic& problem : problems)
        if (problem.severity == side_file_formats::Severity::Error)
            return true;
    return false;
}

// The side files: the calibration, then the DQ parameters. A strict source refuses every error
// the side-file module finds in them; so does a filtered target without DQ parameters, unless the
// source allows the defaults.
int load_side_files(PipelineContext& g, int target_type, const SideFileSource& source,
                    std::vector<side_file_formats::Diagnostic>& problems) {
    const int coefficients = load_coefficients(g, target_type, source, &problems);
    if (coefficients != etSuccess)
        return coefficients;
    // The DQ parameters act on the filtered targets only; for the others they are read all the
    // same (the dump shows them), and what is wrong with them refuses nothing.
    const bool dq_params =
        load_dq_params(g, source, source.filtered_target ? &problems : nullptr) == etSuccess;
    if (!source.strict)
        return etSuccess;  // a missing file leaves the defaults in force
    if (!dq_params && source.filtered_target && !source.allow_default_dq_params)
        problems.push_back(side_file_formats::missing_dq_params(
            source.path(side_file_formats::kDqParamsFileName)));
    if (!has_error(problems))
        return etSuccess;
    for (const side_file_formats::Diagnostic& problem : problems)
        if (problem.severity == side_file_formats::Severity::Error)
            context_log(g, LOG_LEVEL_ERROR, "init_opencl %s\n",
                        side_file_formats::format_diagnostic(problem).c_str());
    return etInvalidSideFile;
}

int initialise(PipelineContext& g, int target_type, int width, int height,
               const SideFileSource& source, std::vector<side_file_formats::Diagnostic>& problems,
               Replacement& replacement) {
    context_log(g, LOG_LEVEL_INFO, "init_opencl enter \n");
    const int side_files = load_side_files(g, target_type, source, problems);
    if (side_files != etSuccess)
        return side_files;
    context_log(g, LOG_LEVEL_INFO, "init_opencl finish loading coef\n");

    const std::optional<FrameGeometry> geometry = frame_geometry(width, height);
    if (!geometry || !fits_in_memory(g, *geometry) || !allocate_host_frames(g, *geometry))
        return etFailure;
    {
        // Pipelines set up at the same time meet the runtime one after the other until each has
        // its program, kernels and queue: the ICD loader and the CPU device find their platforms
        // and devices at the first queries of the process, and a second thread querying meanwhile
        // was seen to find no device at all. A second pipeline with the same options then takes
        // the first one's program instead of building it again.
        const std::unique_lock<std::mutex> runtime = prepare_opencl_runtime();
        if (const std::string trouble = platform::prepare_opencl_runtime(); !trouble.empty())
            context_log(g, LOG_LEVEL_ERROR, "init_opencl %s \n", trouble.c_str());
        if (!discover_platforms(g) || !build_program(g, width, height, replacement))
            return etFailure;
        context_log(g, LOG_LEVEL_INFO, "init_opencl clBuildProgram\n");

        if (!create_kernels(g) || !create_queue(g))
            return etFailure;
        choose_work_group_size(g);
        query_base_address_alignment(g);
        context_log(g, LOG_LEVEL_INFO, "init_opencl create kernel\n");
    }

    for (const KernelSlot& kernel : kKernels) {
        if (!has_kernel(g, kernel))
            continue;
        if (!create_and_bind_buffers(g, kernel.field, *geometry))
            return etFailure;
        if (kernel.buffers_ready_line != nullptr)
            context_log(g, LOG_LEVEL_INFO, "%s", kernel.buffers_ready_line);
    }

    if (!build_dq_tables(g))
        return etFailure;
    g.geometry = *geometry;  // the launches cover the frame of the pipeline's geometry
    if (!warm_start(g, *geometry))
        return etFailure;
    pelro::create_resident_route(g);
    return etSuccess;
}

// The process that first used the OpenCL runtime; 0 while none has. Set once, before the first
// platform query, and read without a lock: in a forked child a lock may be held for ever by a
// thread of the parent that does not exist there.
std::atomic<uint64_t> g_RuntimeProcess{0};
std::mutex g_RuntimeLock;

}  // namespace

const char kOpenclRuntimeOfParentLine[] =
    "the OpenCL runtime was started by the parent of this forked process and cannot run here: "
    "initialise in the child before any pipeline exists in the parent, or start the child by "
    "spawning\n";

std::unique_lock<std::mutex> prepare_opencl_runtime() {
    std::unique_lock<std::mutex> serialised(g_RuntimeLock);
    uint64_t expected = 0;
    g_RuntimeProcess.compare_exchange_strong(expected, platform::current_process_id());
    match_cpu_device_workers_to_usable_cores();
    return serialised;
}

bool opencl_runtime_of_another_process() {
    const uint64_t user = g_RuntimeProcess.load();
    return user != 0 && user != platform::current_process_id();
}

int init_opencl(PipelineContext& pipeline, int target_type, int width, int height,
                const SideFileSource& source,
                std::vector<side_file_formats::Diagnostic>* problems) {
    clear_failure(pipeline);
    std::vector<side_file_formats::Diagnostic> found;
    Replacement replacement(pipeline);
    const int result = initialise(pipeline, target_type, width, height, source, found, replacement);
    if (result == etSuccess)
        replacement.complete();
    if (problems != nullptr)
        problems->insert(problems->end(), found.begin(), found.end());
    return result;
}

int init_opencl(int target_type, int width, int height) {
    return init_opencl(g_PipelineContext, target_type, width, height, SideFileSource{});
}

void release_pipeline(PipelineContext& pipeline, bool runtime) {
    OwnedObjects objects = detach_objects(pipeline);
    pipeline.geometry = {};
    if (!runtime) {
        // The OpenCL objects belong to the runtime of another process; only the host memory is
        // this process's to free.
        for (uint16_t*& frame : objects.host_frames)
            free_host_frame(take(frame));
        for (CallerFrameBuffer& caller_frame : objects.caller_frames)
            free_host_frame(take(caller_frame.staging));
        delete[] take(objects.MulLUT);
        pelro::release_resident_route(take(objects.resident), false);
        return;
    }
    release_objects(objects);
}

bool pelro::bind_in_place_of(PipelineContext& g, cl_mem PipelineContext::*own, cl_mem bound,
                             bool log_failure) {
    for (const KernelSlot& slot : kKernels) {
        if (!has_kernel(g, slot))
            continue;
        cl_uint index = 0;
        for (const DeviceBuffer& buffer : kDeviceBuffers) {
            if (buffer.kernel != slot.field || !is_argument(g, buffer))
                continue;
            if (buffer.field == own && !bind_handle(g, slot.field, index, buffer.kernel_name, bound,
                                                    buffer.name, log_failure))
                return false;
            ++index;
        }
        for (const CombinedArgument& argument : kCombinedArguments) {
            if (argument.kernel != slot.field)
                continue;
            if (argument.field == own && !bind_handle(g, slot.field, index, argument.kernel_name,
                                                      bound, argument.name, log_failure))
                return false;
            ++index;
        }
    }
    return true;
}
