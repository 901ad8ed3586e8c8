// Access to the OpenCL fault-injection shim (tests/support/cl_fault_shim.cpp), which ctest preloads
// into the test programs registered with CL_FAULT_SHIM on Linux and which those programs load as
// the OpenCL.dll beside them on Windows.
#pragma once

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

// "<function>:<n>:<status>": the n-th call of <function> from now on returns <status>;
// "<function>:<n>+:<status>": so does every later one; "<function>:<n>-<m>:<status>": the n-th
// to the m-th.
constexpr const char* kClFaultVariable = "PELRO_CL_FAULT";
// "none": no OpenCL device of any type; "gpu": the CPU devices also answer for the GPU type.
constexpr const char* kClDevicesVariable = "PELRO_CL_DEVICES";

std::string cl_fault(const char* function, int call, cl_int status, bool and_later = false);
// The value that makes the calls `first` to `last` of `function` fail with `status`.
std::string cl_fault_calls(const char* function, int first, int last, cl_int status);

// The records of the preloaded shim; not available when it is not preloaded.
class ClFaultShim {
  public:
    static bool available();
    static long live_objects();                // OpenCL objects created and not yet released
    static long calls(const char* function);   // calls of `function` in this process
    static std::vector<cl_mem> take_writes();  // buffers written since the last take, in order
    static std::vector<unsigned char> last_write(cl_mem buffer);  // bytes of its last write
};

}  // namespace test_support

// First statement of a test that injects OpenCL faults.
#if defined(_WIN32)
#define REQUIRE_CL_FAULT_SHIM()                                                      \
    ASSERT_TRUE(test_support::ClFaultShim::available())                              \
        << "the OpenCL fault fixture is not loaded: run through ctest, or load the " \
           "OpenCL.dll beside the program first (under wine WINEDLLOVERRIDES=opencl=n,b)"
#else
#define REQUIRE_CL_FAULT_SHIM()                                          \
    ASSERT_TRUE(test_support::ClFaultShim::available())                  \
        << "the OpenCL fault shim is not preloaded: run through ctest, " \
           "or set LD_PRELOAD to libpelro_cl_fault_shim.so"
#endif
