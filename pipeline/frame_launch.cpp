#include "pipeline/frame_launch.h"

#include <cstddef>

#include "kernels/kernels.h"
#include "pipeline/opencl_check.h"
#include "pipeline/pipeline_context.h"

bool launch_over_frame(PipelineContext& g, cl_kernel kernel, const char* call_text) {
    const std::size_t global_work_size = kernels::global_size(g.geometry.pixels, g.pixels_per_item);
    return cl_ok(g,
                 clEnqueueNDRangeKernel(g.queue, kernel, 1, nullptr, &global_work_size, nullptr, 0,
                                        nullptr, nullptr),
                 call_text);
}
