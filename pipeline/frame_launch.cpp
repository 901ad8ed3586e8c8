/*
 * Launches a kernel over the pipeline's frame: the kernel's own name selects its launch form, and
 * the form with the context's geometry and group settings gives the global and local sizes to
 * enqueue.
 */
#include "pipeline/frame_launch.h"

#include "pipeline/opencl_check.h"
#include "pipeline/pipeline_context.h"

namespace {

// The launch form of `kernel`, by its name in the program. A failed query (no kernel, say) gives
// its status, which the launch then returns.
cl_int launch_form_of(cl_kernel kernel, kernels::LaunchForm& form) {
    char name[128] = {};
    // The size passed leaves the last zeroed byte alone, so the name stays terminated; a name over
    // 126 characters fails the query instead of being cut.
    const cl_int status =
        clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name) - 1, name, nullptr);
    if (status == CL_SUCCESS)
        form = kernels::launch_form(name);
    return status;
}

}  // namespace

cl_int enqueue_over_frame(PipelineContext& g, cl_kernel kernel, cl_event* event) {
    kernels::LaunchForm form = kernels::LaunchForm::Runs;
    // On failure nothing is enqueued and `event` is left unset.
    if (const cl_int status = launch_form_of(kernel, form); status != CL_SUCCESS)
        return status;
    const kernels::LaunchShape shape =
        kernels::frame_launch_shape(form, g.geometry.width, g.geometry.height, g.pixels_per_item,
                                    g.work_group_size, g.dq_band_rows);
    // A local size of 0 becomes a null pointer, which leaves the group size to the OpenCL runtime.
    return clEnqueueNDRangeKernel(g.queue, kernel, 1, nullptr, &shape.global,
                                  shape.local == 0 ? nullptr : &shape.local, 0, nullptr, event);
}

// Success means the launch was queued, not that it has run.
bool launch_over_frame(PipelineContext& g, cl_kernel kernel, const char* call_text) {
    return cl_ok(g, enqueue_over_frame(g, kernel, nullptr), call_text);
}

std::size_t work_group_size_for(kernels::DeviceKind kind, cl_kernel kernel, cl_device_id device) {
    std::size_t preferred = 0, largest = 0;
    // If either query fails both figures are dropped, so a preferred multiple is never used
    // without its upper limit.
    if (clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE,
                                 sizeof(preferred), &preferred, nullptr) != CL_SUCCESS ||
        clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof(largest),
                                 &largest, nullptr) != CL_SUCCESS)
        return kernels::work_group_size(kind, 0, 0);
    return kernels::work_group_size(kind, preferred, largest);
}
