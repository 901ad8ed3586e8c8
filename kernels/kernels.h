// The device program: OpenCL C source text with the kernels decode, ruvfull, dq_new and dq, carried
// in the library as lines.
#pragma once

#include <cstddef>

namespace kernels {

// The program text as an array of program_line_count() zero-terminated lines, each ending in a line
// feed, in the form clCreateProgramWithSource takes (count, strings, no lengths).
const char* const* program_lines();
std::size_t program_line_count();

}  // namespace kernels
