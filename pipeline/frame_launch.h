// Launching a kernel over the frame of the pipeline: the one place that maps the frame's pixels
// onto work-items.
#pragma once

#include <CL/cl.h>

// Enqueues `kernel` over the whole frame the pipeline was built for: one work-item per run of the
// program's pixels_per_item pixels (the last run may be short), one dimension, no offset, the
// work-group size left to the device. Returns false after logging the
// failure with `call_text` (see cl_ok).
bool launch_over_frame(cl_kernel kernel, const char* call_text);
