// The one check for the status of an OpenCL call, at set-up and per frame.
#pragma once

#include <CL/cl.h>

struct PipelineContext;

// Returns true when `status` is CL_SUCCESS. Otherwise writes the error line
// "OpenCL Error: '<call_text>' returned <status>!" at LOG_LEVEL_ERROR through the
// pipeline's logger and returns false, so that
// the caller can stop and hand its failure on; `call_text` spells the failing call out for the log.
bool cl_ok(PipelineContext& context, cl_int status, const char* call_text);
