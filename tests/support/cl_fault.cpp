/*
 * Formats the fault settings that the shim parses and reads the shim's records back. The record
 * functions are looked up by name at run time, so a test program links and starts without the
 * shim. Only the availability check tolerates a missing function; the other readers throw.
 */
#include "tests/support/cl_fault.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>

#include <string>
#else
#include <dlfcn.h>
#endif

namespace test_support {

std::string cl_fault(const char* function, int call, cl_int status, bool and_later) {
    return std::string(function) + ":" + std::to_string(call) + (and_later ? "+:" : ":") +
           std::to_string(status);
}

// ("clFinish", 2, 4, -5) gives "clFinish:2-4:-5".
std::string cl_fault_calls(const char* function, int first, int last, cl_int status) {
    return std::string(function) + ":" + std::to_string(first) + "-" + std::to_string(last) + ":" +
           std::to_string(status);
}

namespace {

// Looks a record function of the shim up in the process; null when the shim is absent.
template <typename Function>
Function shim_function(const char* name) {
#if defined(_WIN32)
    // The fixture is the OpenCL.dll beside the program (the system's has the same name).
    static const HMODULE fixture = [] {
        wchar_t program[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
        std::wstring path(program, length);
        // Keeps the folder with its separator, so the full path tells the fixture from a system
        // DLL of the same name.
        path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"OpenCL.dll";
        return GetModuleHandleW(path.c_str());
    }();
    // Through void*: FARPROC is a function type of its own.
    return fixture != nullptr
               ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(fixture, name)))
               : nullptr;
#else
    // Searches the process's global scope, which includes preloaded libraries, so no handle is
    // needed.
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
#endif
}

template <typename Function>
Function required(const char* name) {
    Function function = shim_function<Function>(name);
    if (function == nullptr)
        throw std::runtime_error(std::string("no OpenCL fault shim: ") + name);
    return function;
}

}  // namespace

bool ClFaultShim::available() {
    return shim_function<long (*)()>("pelro_cl_fault_live_objects") != nullptr;
}

long ClFaultShim::live_objects() {
    return required<long (*)()>("pelro_cl_fault_live_objects")();
}

// Injected failures count too; functions the shim merely forwards, such as clFlush, stay at 0.
long ClFaultShim::calls(const char* function) {
    return required<long (*)(const char*)>("pelro_cl_fault_calls")(function);
}

std::vector<cl_mem> ClFaultShim::take_writes() {
    auto take = required<std::size_t (*)(cl_mem*, std::size_t)>("pelro_cl_fault_take_writes");
    std::vector<cl_mem> writes(4096);
    const std::size_t count = take(writes.data(), writes.size());
    // The shim returns the number recorded, not copied: 3 shrinks the list to 3, while 5000 leaves
    // the 4096 copied.
    writes.resize(count < writes.size() ? count : writes.size());
    return writes;
}

std::vector<unsigned char> ClFaultShim::last_write(cl_mem buffer) {
    auto last = required<std::size_t (*)(cl_mem, void*, std::size_t)>("pelro_cl_fault_last_write");
    // The first call, with no capacity, only asks for the size; a buffer without a recorded write,
    // or one already released, gives an empty result.
    std::vector<unsigned char> bytes(last(buffer, nullptr, 0));
    last(buffer, bytes.data(), bytes.size());
    return bytes;
}

}  // namespace test_support
