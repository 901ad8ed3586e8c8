// Every device buffer of the pipeline, written once. The context's buffer fields, their creation,
// their binding as kernel arguments and their release are all generated from this list.
//
// PELRO_DEVICE_BUFFERS(X) expands X(kernel, name, element, elements, access, bound, source, home)
// once per buffer, in the order the buffers are created and bound:
//   kernel    the context's kernel field whose argument the buffer is
//   name      the context's field, and the buffer's name in error lines
//   element   the element type; elements: a count, or kOnePerPixel for a frame-sized buffer
//   access    the kernel's view: CL_MEM_READ_ONLY for its inputs, CL_MEM_WRITE_ONLY for its output
//   bound     ALWAYS: the next argument of its kernel; DQ_ONLY: an argument of the "dq" kernel only
//             (the reciprocal table; "dq_new" divides without it, yet the buffer exists for both)
//   source    for a table (an input not one frame in size): the host data written into it, a
//             pelro::Host of pipeline/frame_steps.h; the warm start and every frame write it from
//             there. PerFrame for the frame-sized buffers, whose data each step names.
//   home      where the buffer's memory is on a CPU device: Device, memory of its own; YP, JJUMP
//             or R, the pipeline's host frame of that name (CL_MEM_USE_HOST_PTR), which every
//             transfer between the buffer and that frame then finds in place. A GPU device gives
//             every buffer memory of its own.
//
// Between the stages no buffer is shared: each intermediate frame passes through a host frame,
// with a transfer from the one buffer into the frame and one from the frame into the other. Where
// both buffers live in that frame the two transfers move nothing, and a frame's route leaves them
// out (see read() in pipeline/frame_steps.h). A kernel that does the work of two stages in one
// launch takes those stages' buffers instead of buffers of its own (PELRO_COMBINED_ARGUMENTS).
#pragma once

#include <cstddef>

constexpr std::size_t kOnePerPixel = 0;  // stands for "width x height" in the elements column

// clang-format off
#define PELRO_DEVICE_BUFFERS(X)                                                                                            \
    X(kernel_decode,  input_buffer_decode_In,     uint16_t, kOnePerPixel,    CL_MEM_READ_ONLY,  ALWAYS,  PerFrame, Device) \
    X(kernel_decode,  output_buffer_decode_YP,    uint16_t, kOnePerPixel,    CL_MEM_WRITE_ONLY, ALWAYS,  PerFrame, YP)     \
    X(kernel_decode,  output_buffer_decode_JJUMP, uint16_t, kOnePerPixel,    CL_MEM_WRITE_ONLY, ALWAYS,  PerFrame, JJUMP)  \
    X(kernel_ruvfull, input_buffer_ruvfull_YP,    uint16_t, kOnePerPixel,    CL_MEM_READ_ONLY,  ALWAYS,  PerFrame, YP)     \
    X(kernel_ruvfull, input_buffer_ruvfull_coef,  float,    COEF_MAX,        CL_MEM_READ_ONLY,  ALWAYS,  coef,     Device) \
    X(kernel_ruvfull, input_buffer_ruvfull_JJUMP, uint16_t, kOnePerPixel,    CL_MEM_READ_ONLY,  ALWAYS,  PerFrame, JJUMP)  \
    X(kernel_ruvfull, output_buffer_ruvfull_R,    uint16_t, kOnePerPixel,    CL_MEM_WRITE_ONLY, ALWAYS,  PerFrame, R)      \
    X(kernel_dq,      input_buffer_dq_RR,         uint16_t, kOnePerPixel,    CL_MEM_READ_ONLY,  ALWAYS,  PerFrame, R)      \
    X(kernel_dq,      input_buffer_dq_JJUMP,      uint16_t, kOnePerPixel,    CL_MEM_READ_ONLY,  ALWAYS,  PerFrame, JJUMP)  \
    X(kernel_dq,      input_buffer_dq_ExpLUT,     int32_t,  MAX_LUT_EXP,     CL_MEM_READ_ONLY,  ALWAYS,  ExpLUT,   Device) \
    X(kernel_dq,      input_buffer_dq_MulLUT,     int32_t,  MUL_LUT_SIZE,    CL_MEM_READ_ONLY,  DQ_ONLY, MulLUT,   Device) \
    X(kernel_dq,      input_buffer_dq_WS1,        int32_t,  DQ_WINDOW_CELLS, CL_MEM_READ_ONLY,  ALWAYS,  WS1,      Device) \
    X(kernel_dq,      input_buffer_dq_WS2,        int32_t,  DQ_WINDOW_CELLS, CL_MEM_READ_ONLY,  ALWAYS,  WS2,      Device) \
    X(kernel_dq,      output_buffer_dq_DQOUT,     uint16_t, kOnePerPixel,    CL_MEM_WRITE_ONLY, ALWAYS,  PerFrame, Device)
// clang-format on

// PELRO_COMBINED_ARGUMENTS(X) expands X(kernel, name) once per argument of a kernel that does the
// work of two stages, in argument order, each `name` a buffer of PELRO_DEVICE_BUFFERS: the decode
// and range kernels in one launch read the decode kernel's input and the range kernel's
// coefficients and write the decode kernel's outputs and the range kernel's output, so that a
// frame through it leaves each of those buffers (and where they live in the host frames, each
// host frame) as the two launches would.
// The kernel of the whole DQ route in one launch takes those and the DQ kernel's tables and
// output; it writes the same buffers as decode and range in one launch, and the DQ kernel's output.
// clang-format off
#define PELRO_COMBINED_ARGUMENTS(X)                            \
    X(kernel_decode_ruvfull, input_buffer_decode_In)           \
    X(kernel_decode_ruvfull, output_buffer_decode_YP)          \
    X(kernel_decode_ruvfull, output_buffer_decode_JJUMP)       \
    X(kernel_decode_ruvfull, input_buffer_ruvfull_coef)        \
    X(kernel_decode_ruvfull, output_buffer_ruvfull_R)          \
    X(kernel_decode_ruvfull_dq, input_buffer_decode_In)        \
    X(kernel_decode_ruvfull_dq, output_buffer_decode_YP)       \
    X(kernel_decode_ruvfull_dq, output_buffer_decode_JJUMP)    \
    X(kernel_decode_ruvfull_dq, input_buffer_ruvfull_coef)     \
    X(kernel_decode_ruvfull_dq, output_buffer_ruvfull_R)       \
    X(kernel_decode_ruvfull_dq, input_buffer_dq_ExpLUT)        \
    X(kernel_decode_ruvfull_dq, input_buffer_dq_MulLUT)        \
    X(kernel_decode_ruvfull_dq, input_buffer_dq_WS1)           \
    X(kernel_decode_ruvfull_dq, input_buffer_dq_WS2)           \
    X(kernel_decode_ruvfull_dq, output_buffer_dq_DQOUT)
// clang-format on
