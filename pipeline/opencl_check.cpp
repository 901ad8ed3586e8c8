/*
 * Turns a call's status into a logged pass or fail, and separately repeats a failed build on the
 * same program object, leaving its final status for the caller to report.
 */
#include "pipeline/opencl_check.h"

#include "pipeline/pipeline_context.h"

bool cl_ok(PipelineContext& context, cl_int status, const char* call_text) {
    if (status == CL_SUCCESS)
        return true;
    context_log(context, LOG_LEVEL_ERROR, "OpenCL Error: '%s' returned %d!\n", call_text, status);
    return false;
}

cl_int build_program(cl_program program, cl_device_id device, const char* options,
                     const std::function<void()>& before_retry) {
    cl_int status = clBuildProgram(program, 1, &device, options, nullptr, nullptr);
    // `tries` starts at 1 to count the build above, so a limit of 3 leaves two rebuilds.
    for (int tries = 1; status == CL_BUILD_PROGRAM_FAILURE && tries < kProgramBuildTries; ++tries) {
        // Calling an empty std::function would throw.
        if (before_retry)
            before_retry();
        status = clBuildProgram(program, 1, &device, options, nullptr, nullptr);
    }
    return status;
}
