#include "pipeline/opencl_check.h"

#include "pipeline/pipeline_context.h"

bool cl_ok(PipelineContext& context, cl_int status, const char* call_text) {
    if (status == CL_SUCCESS)
        return true;
    context_log(context, LOG_LEVEL_ERROR, "OpenCL Error: '%s' returned %d!\n", call_text, status);
    return false;
}
