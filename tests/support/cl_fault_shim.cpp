// A test-only stand-in for the OpenCL ICD loader that forwards every call it defines to the real
// one and, as set by environment variables read at each call, makes chosen calls fail. On Linux it
// is preloaded in front of the loader (LD_PRELOAD) and forwards to the next definition; on Windows
// it is built as the "OpenCL.dll" beside the test programs, which the programs registered with
// CL_FAULT_SHIM load instead of the system's (under wine: WINEDLLOVERRIDES=opencl=n,b), and it
// forwards to the OpenCL.dll of the system folder.
//
//   PELRO_CL_FAULT=<function>:<n>:<status>  the n-th call of <function> (counted from the moment
//                                           the variable took this value) returns <status> without
//                                           reaching the device; with "<n>+" every call from the
//                                           n-th on does, with "<n>-<m>" the n-th to the m-th. A
//                                           failing clBuildProgram builds for real with a
//                                           definition that breaks the program, so that there is a
//                                           genuine build log.
//   PELRO_CL_DEVICES=none                   no device of any type
//   PELRO_CL_DEVICES=gpu                    the CPU devices answer for the GPU type as well
//
// It also counts the OpenCL objects alive (created minus released) and records the buffers that
// writes went to, with the bytes of the last write into each buffer; tests read these records
// through the pelro_cl_fault_* functions (see tests/support/cl_fault.h).
#if defined(_WIN32)
#include <windows.h>
// Every OpenCL function this library defines is one of its exports.
#define CL_API_ENTRY __declspec(dllexport)
#define SHIM_EXPORT __declspec(dllexport)
#else
#include <dlfcn.h>
#define SHIM_EXPORT
#endif

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#pragma GCC visibility push(default)
#include <CL/cl.h>

namespace {

struct Fault {
    std::string function;
    long call = 0;
    long last = 0;           // calls `call` to `last` fail
    bool and_later = false;  // every call from `call` on fails
    cl_int status = CL_SUCCESS;
};

struct ShimState {
    std::mutex mutex;
    std::string setting;  // the value of PELRO_CL_FAULT that `fault` was parsed from
    Fault fault;
    long fault_calls = 0;
    std::map<std::string, long> calls;
    long live_objects = 0;
    std::vector<cl_mem> writes;
    std::map<cl_mem, std::vector<unsigned char>> last_written;
};

ShimState& state() {
    static ShimState* shim = new ShimState;  // never destroyed: calls may come during exit
    return *shim;
}

// The variable's value in the process's environment, empty when unset.
std::string variable(const char* name) {
#if defined(_WIN32)
    char value[256];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
#else
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
#endif
}

Fault parse_fault(const std::string& setting) {
    Fault fault;
    const std::size_t first = setting.find(':');
    if (first == std::string::npos)
        return fault;
    const std::size_t second = setting.find(':', first + 1);
    if (second == std::string::npos)
        return fault;
    fault.function = setting.substr(0, first);
    char* end = nullptr;
    fault.call = std::strtol(setting.c_str() + first + 1, &end, 10);
    fault.and_later = *end == '+';
    fault.last = *end == '-' ? std::strtol(end + 1, nullptr, 10) : fault.call;
    fault.status = static_cast<cl_int>(std::strtol(setting.c_str() + second + 1, nullptr, 10));
    return fault;
}

// Counts the call and returns the status to inject for it, CL_SUCCESS for none.
cl_int injected(const char* function) {
    ShimState& shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    ++shim.calls[function];
    const std::string current = variable("PELRO_CL_FAULT");
    if (current != shim.setting) {
        shim.setting = current;
        shim.fault = parse_fault(current);
        shim.fault_calls = 0;
    }
    if (shim.fault.function != function)
        return CL_SUCCESS;
    const long call = ++shim.fault_calls;
    const bool fails = call >= shim.fault.call && (shim.fault.and_later || call <= shim.fault.last);
    return fails ? shim.fault.status : CL_SUCCESS;
}

bool devices_mode(const char* mode) {
    return variable("PELRO_CL_DEVICES") == mode;
}

void count_objects(long delta) {
    ShimState& shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    shim.live_objects += delta;
}

#if defined(_WIN32)
// The system's own OpenCL.dll, by its full path, so that the loader does not hand back this one.
HMODULE real_opencl() {
    static const HMODULE module = [] {
        wchar_t folder[MAX_PATH];
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        const std::wstring path = std::wstring(folder, length) + L"\\OpenCL.dll";
        return LoadLibraryW(path.c_str());
    }();
    return module;
}
#endif

template <typename Function>
Function next_definition(const char* name) {
#if defined(_WIN32)
    void* symbol = real_opencl() != nullptr
                       ? reinterpret_cast<void*>(GetProcAddress(real_opencl(), name))
                       : nullptr;
#else
    void* symbol = dlsym(RTLD_NEXT, name);
#endif
    if (symbol == nullptr)
        std::abort();  // the test set-up is broken: no ICD loader behind us
    return reinterpret_cast<Function>(symbol);
}

#define FORWARD(function)                                                        \
    static const auto forward = next_definition<decltype(&function)>(#function); \
    return forward

// A creating call: injected failure, or the real object counted as alive.
#define CREATE(function, errcode_ret, ...)                                       \
    if (const cl_int status = injected(#function)) {                             \
        if ((errcode_ret) != nullptr)                                            \
            *(errcode_ret) = status;                                             \
        return nullptr;                                                          \
    }                                                                            \
    static const auto forward = next_definition<decltype(&function)>(#function); \
    const auto object = forward(__VA_ARGS__);                                    \
    if (object != nullptr)                                                       \
        count_objects(1);                                                        \
    return object

#define RELEASE(function, object)                                                \
    static const auto forward = next_definition<decltype(&function)>(#function); \
    const cl_int status = forward(object);                                       \
    if (status == CL_SUCCESS)                                                    \
        count_objects(-1);                                                       \
    return status

#define CHECKED(function)                          \
    if (const cl_int status = injected(#function)) \
    return status

}  // namespace

extern "C" {

SHIM_EXPORT long pelro_cl_fault_live_objects() {
    ShimState& shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    return shim.live_objects;
}

SHIM_EXPORT long pelro_cl_fault_calls(const char* function) {
    ShimState& shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    const auto found = shim.calls.find(function);
    return found == shim.calls.end() ? 0 : found->second;
}

// Copies up to `capacity` buffer handles of the writes since the last take, then forgets them.
// Returns the number of writes recorded.
SHIM_EXPORT std::size_t pelro_cl_fault_take_writes(cl_mem* out, std::size_t capacity) {
    ShimState& shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    const std::size_t count = shim.writes.size();
    for (std::size_t i = 0; i < count && i < capacity; ++i)
        out[i] = shim.writes[i];
    shim.writes.clear();
    return count;
}

// Copies up to `capacity` bytes of the last write into `buffer`; returns that write's size.
SHIM_EXPORT std::size_t pelro_cl_fault_last_write(cl_mem buffer, void* out, std::size_t capacity) {
    ShimState& shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    const auto found = shim.last_written.find(buffer);
    if (found == shim.last_written.end())
        return 0;
    const std::vector<unsigned char>& bytes = found->second;
    const std::size_t copied = bytes.size() < capacity ? bytes.size() : capacity;
    if (copied > 0)
        std::memcpy(out, bytes.data(), copied);
    return bytes.size();
}

cl_int CL_API_CALL clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms,
                                    cl_uint* num_platforms) {
    CHECKED(clGetPlatformIDs);
    FORWARD(clGetPlatformIDs)(num_entries, platforms, num_platforms);
}

cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info param_name,
                                     size_t param_value_size, void* param_value,
                                     size_t* param_value_size_ret) {
    CHECKED(clGetPlatformInfo);
    FORWARD(clGetPlatformInfo)
    (platform, param_name, param_value_size, param_value, param_value_size_ret);
}

cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type,
                                  cl_uint num_entries, cl_device_id* devices,
                                  cl_uint* num_devices) {
    CHECKED(clGetDeviceIDs);
    if (devices_mode("none")) {
        if (num_devices != nullptr)
            *num_devices = 0;
        return CL_DEVICE_NOT_FOUND;
    }
    if (devices_mode("gpu") && device_type == CL_DEVICE_TYPE_GPU)
        device_type = CL_DEVICE_TYPE_CPU;
    FORWARD(clGetDeviceIDs)(platform, device_type, num_entries, devices, num_devices);
}

cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param_name,
                                   size_t param_value_size, void* param_value,
                                   size_t* param_value_size_ret) {
    CHECKED(clGetDeviceInfo);
    FORWARD(clGetDeviceInfo)
    (device, param_name, param_value_size, param_value, param_value_size_ret);
}

cl_context CL_API_CALL clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                                       const cl_device_id* devices,
                                       void(CL_CALLBACK* pfn_notify)(const char*, const void*,
                                                                     size_t, void*),
                                       void* user_data, cl_int* errcode_ret) {
    CREATE(clCreateContext, errcode_ret, properties, num_devices, devices, pfn_notify, user_data,
           errcode_ret);
}

cl_program CL_API_CALL clCreateProgramWithSource(cl_context context, cl_uint count,
                                                 const char** strings, const size_t* lengths,
                                                 cl_int* errcode_ret) {
    CREATE(clCreateProgramWithSource, errcode_ret, context, count, strings, lengths, errcode_ret);
}

cl_int CL_API_CALL clBuildProgram(cl_program program, cl_uint num_devices,
                                  const cl_device_id* device_list, const char* options,
                                  void(CL_CALLBACK* pfn_notify)(cl_program, void*),
                                  void* user_data) {
    static const auto forward = next_definition<decltype(&clBuildProgram)>("clBuildProgram");
    if (const cl_int status = injected("clBuildProgram")) {
        // Width stands in every kernel's index arithmetic; ")" there is a syntax error.
        const std::string broken = std::string(options != nullptr ? options : "") + " -D Width=)";
        const cl_int real =
            forward(program, num_devices, device_list, broken.c_str(), pfn_notify, user_data);
        return real != CL_SUCCESS ? real : status;
    }
    return forward(program, num_devices, device_list, options, pfn_notify, user_data);
}

cl_int CL_API_CALL clGetProgramBuildInfo(cl_program program, cl_device_id device,
                                         cl_program_build_info param_name, size_t param_value_size,
                                         void* param_value, size_t* param_value_size_ret) {
    CHECKED(clGetProgramBuildInfo);
    FORWARD(clGetProgramBuildInfo)
    (program, device, param_name, param_value_size, param_value, param_value_size_ret);
}

cl_kernel CL_API_CALL clCreateKernel(cl_program program, const char* kernel_name,
                                     cl_int* errcode_ret) {
    CREATE(clCreateKernel, errcode_ret, program, kernel_name, errcode_ret);
}

cl_command_queue CL_API_CALL clCreateCommandQueue(cl_context context, cl_device_id device,
                                                  cl_command_queue_properties properties,
                                                  cl_int* errcode_ret) {
    CREATE(clCreateCommandQueue, errcode_ret, context, device, properties, errcode_ret);
}

cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                                  void* host_ptr, cl_int* errcode_ret) {
    CREATE(clCreateBuffer, errcode_ret, context, flags, size, host_ptr, errcode_ret);
}

cl_int CL_API_CALL clGetKernelInfo(cl_kernel kernel, cl_kernel_info param_name,
                                   size_t param_value_size, void* param_value,
                                   size_t* param_value_size_ret) {
    FORWARD(clGetKernelInfo)
    (kernel, param_name, param_value_size, param_value, param_value_size_ret);
}

cl_int CL_API_CALL clGetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device,
                                            cl_kernel_work_group_info param_name,
                                            size_t param_value_size, void* param_value,
                                            size_t* param_value_size_ret) {
    FORWARD(clGetKernelWorkGroupInfo)
    (kernel, device, param_name, param_value_size, param_value, param_value_size_ret);
}

cl_int CL_API_CALL clGetEventProfilingInfo(cl_event event, cl_profiling_info param_name,
                                           size_t param_value_size, void* param_value,
                                           size_t* param_value_size_ret) {
    FORWARD(clGetEventProfilingInfo)
    (event, param_name, param_value_size, param_value, param_value_size_ret);
}

cl_int CL_API_CALL clGetEventInfo(cl_event event, cl_event_info param_name, size_t param_value_size,
                                  void* param_value, size_t* param_value_size_ret) {
    FORWARD(clGetEventInfo)(event, param_name, param_value_size, param_value, param_value_size_ret);
}

cl_int CL_API_CALL clRetainEvent(cl_event event) {
    FORWARD(clRetainEvent)(event);
}

cl_int CL_API_CALL clReleaseEvent(cl_event event) {
    FORWARD(clReleaseEvent)(event);
}

cl_int CL_API_CALL clGetMemObjectInfo(cl_mem memobj, cl_mem_info param_name,
                                      size_t param_value_size, void* param_value,
                                      size_t* param_value_size_ret) {
    FORWARD(clGetMemObjectInfo)
    (memobj, param_name, param_value_size, param_value, param_value_size_ret);
}

cl_int CL_API_CALL clSetKernelArg(cl_kernel kernel, cl_uint arg_index, size_t arg_size,
                                  const void* arg_value) {
    CHECKED(clSetKernelArg);
    FORWARD(clSetKernelArg)(kernel, arg_index, arg_size, arg_value);
}

cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer,
                                        cl_bool blocking_write, size_t offset, size_t size,
                                        const void* ptr, cl_uint num_events_in_wait_list,
                                        const cl_event* event_wait_list, cl_event* event) {
    CHECKED(clEnqueueWriteBuffer);
    // A write that does not block may take its bytes from a host frame that a read queued before
    // it is still filling: the device reads them only when the commands before have run. The
    // bytes kept for the tests are those the device gets, so the queue is drained first.
    static const auto finish = next_definition<decltype(&clFinish)>("clFinish");
    if (!blocking_write && ptr != nullptr)
        finish(queue);
    {
        ShimState& shim = state();
        std::lock_guard<std::mutex> lock(shim.mutex);
        shim.writes.push_back(buffer);
        const auto* bytes = static_cast<const unsigned char*>(ptr);
        if (bytes != nullptr)
            shim.last_written[buffer].assign(bytes, bytes + size);
    }
    FORWARD(clEnqueueWriteBuffer)
    (queue, buffer, blocking_write, offset, size, ptr, num_events_in_wait_list, event_wait_list,
     event);
}

cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking_read,
                                       size_t offset, size_t size, void* ptr,
                                       cl_uint num_events_in_wait_list,
                                       const cl_event* event_wait_list, cl_event* event) {
    CHECKED(clEnqueueReadBuffer);
    FORWARD(clEnqueueReadBuffer)
    (queue, buffer, blocking_read, offset, size, ptr, num_events_in_wait_list, event_wait_list,
     event);
}

cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel,
                                          cl_uint work_dim, const size_t* global_work_offset,
                                          const size_t* global_work_size,
                                          const size_t* local_work_size,
                                          cl_uint num_events_in_wait_list,
                                          const cl_event* event_wait_list, cl_event* event) {
    CHECKED(clEnqueueNDRangeKernel);
    FORWARD(clEnqueueNDRangeKernel)
    (queue, kernel, work_dim, global_work_offset, global_work_size, local_work_size,
     num_events_in_wait_list, event_wait_list, event);
}

cl_int CL_API_CALL clFinish(cl_command_queue queue) {
    CHECKED(clFinish);
    FORWARD(clFinish)(queue);
}

cl_int CL_API_CALL clWaitForEvents(cl_uint num_events, const cl_event* event_list) {
    CHECKED(clWaitForEvents);
    FORWARD(clWaitForEvents)(num_events, event_list);
}

cl_int CL_API_CALL clFlush(cl_command_queue queue) {
    FORWARD(clFlush)(queue);
}

cl_int CL_API_CALL clReleaseContext(cl_context context) {
    RELEASE(clReleaseContext, context);
}
cl_int CL_API_CALL clReleaseProgram(cl_program program) {
    RELEASE(clReleaseProgram, program);
}
cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue queue) {
    RELEASE(clReleaseCommandQueue, queue);
}
cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel) {
    RELEASE(clReleaseKernel, kernel);
}
cl_int CL_API_CALL clReleaseMemObject(cl_mem buffer) {
    {
        // The pipeline holds the only reference: the buffer goes, and with it the copy of its
        // last write, which a later buffer at the same address must not inherit.
        ShimState& shim = state();
        std::lock_guard<std::mutex> lock(shim.mutex);
        shim.last_written.erase(buffer);
    }
    RELEASE(clReleaseMemObject, buffer);
}

}  // extern "C"

#pragma GCC visibility pop
