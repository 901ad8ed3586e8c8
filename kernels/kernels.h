// The device program: OpenCL C source text with the kernels decode, ruvfull, dq_new and dq, carried
// in the library as lines, and the launch geometry its kernels expect.
#pragma once

#include <cstddef>

namespace kernels {

// The program text as an array of program_line_count() zero-terminated lines, each ending in a line
// feed, in the form clCreateProgramWithSource takes (count, strings, no lengths).
const char* const* program_lines();
std::size_t program_line_count();

// The kind of device the program is built for, which decides how many pixels a work-item takes.
enum class DeviceKind { Gpu, Cpu };

// The program's build-time definition PixelsPerItem for a device: 1 on a GPU (neighbouring
// work-items read neighbouring words), runs of 16 in vector types on a CPU device.
int pixels_per_item(DeviceKind kind);

// The global size of a one-dimensional launch over `pixels` pixels when each work-item takes
// `pixels_per_item` of them: enough work-items to cover the last, possibly short, run.
std::size_t global_size(std::size_t pixels, int pixels_per_item);

}  // namespace kernels
