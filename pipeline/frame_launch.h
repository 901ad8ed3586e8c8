// Launching a kernel over the frame of the pipeline: the one place that maps the frame's pixels
// onto work-items and work-groups.
#pragma once

#include <CL/cl.h>

#include <cstddef>

#include "kernels/kernels.h"

struct PipelineContext;

// Enqueues `kernel` on the pipeline's queue over the whole frame the pipeline was built for: one
// work-item per run of the program's pixels_per_item pixels (the last run may be short), one
// dimension, no offset, in work-groups of the pipeline's work_group_size, the global size padded
// to a whole number of groups (the kernels skip the work-items past the frame): the launch of the
// kernel's form (kernels::launch_form of the kernel's own name in the program,
// kernels::frame_launch_shape), the range kernels in work-items of several runs, the DQ kernel in
// its tiles, the kernel of the whole DQ route in one launch in its bands. Returns false after
// logging the failure with `call_text` (see cl_ok).
bool launch_over_frame(PipelineContext& pipeline, cl_kernel kernel, const char* call_text);

// The same launch with `event` (null: none), its status returned for the caller to check.
cl_int enqueue_over_frame(PipelineContext& pipeline, cl_kernel kernel, cl_event* event);

// The work-group size for launches of `kernel` on `device`, a device of `kind`
// (kernels::work_group_size, from the kernel's preferred multiple and largest work-group on that
// device). After a failed query the kernel's figures count as unknown.
std::size_t work_group_size_for(kernels::DeviceKind kind, cl_kernel kernel, cl_device_id device);

// The launches as error lines spell them, at set-up and per frame.
constexpr const char kLaunchDecodeText[] =
    "clEnqueueNDRangeKernel(queue, kernel_decode, 1, NULL, &global_work_size, NULL , 0, NULL, "
    "NULL)";
constexpr const char kLaunchRuvfullText[] =
    "clEnqueueNDRangeKernel(queue, kernel_ruvfull, 1, NULL, &global_work_size, NULL , 0, NULL, "
    "NULL)";
constexpr const char kLaunchDecodeRuvfullText[] =
    "clEnqueueNDRangeKernel(queue, kernel_decode_ruvfull, 1, NULL, &global_work_size, NULL , 0, "
    "NULL, NULL)";
constexpr const char kLaunchDqText[] =
    "clEnqueueNDRangeKernel(queue, kernel_dq, 1, NULL, &global_work_size, NULL , 0, NULL, NULL)";
constexpr const char kLaunchDecodeRuvfullDqText[] =
    "clEnqueueNDRangeKernel(queue, kernel_decode_ruvfull_dq, 1, NULL, &global_work_size, NULL , 0, "
    "NULL, NULL)";
