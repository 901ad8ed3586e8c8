// Launching a kernel over the frame of the pipeline: the one place that maps the frame's pixels
// onto work-items.
#pragma once

#include <CL/cl.h>

struct PipelineContext;

// Enqueues `kernel` on the pipeline's queue over the whole frame the pipeline was built for: one
// work-item per run of the program's pixels_per_item pixels (the last run may be short), one
// dimension, no offset, the work-group size left to the device. Returns false after logging the
// failure with `call_text` (see cl_ok).
bool launch_over_frame(PipelineContext& pipeline, cl_kernel kernel, const char* call_text);

// The three launches as error lines spell them, at set-up and per frame.
constexpr const char kLaunchDecodeText[] =
    "clEnqueueNDRangeKernel(queue, kernel_decode, 1, NULL, &global_work_size, NULL , 0, NULL, "
    "NULL)";
constexpr const char kLaunchRuvfullText[] =
    "clEnqueueNDRangeKernel(queue, kernel_ruvfull, 1, NULL, &global_work_size, NULL , 0, NULL, "
    "NULL)";
constexpr const char kLaunchDqText[] =
    "clEnqueueNDRangeKernel(queue, kernel_dq, 1, NULL, &global_work_size, NULL , 0, NULL, NULL)";
