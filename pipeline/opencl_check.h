// The one check for the status of an OpenCL call, at set-up and per frame, and the one way a
// program is built.
#pragma once

#include <CL/cl.h>

#include <functional>

struct PipelineContext;

// Returns true when `status` is CL_SUCCESS. Otherwise writes the error line
// "OpenCL Error: '<call_text>' returned <status>!" at LOG_LEVEL_ERROR through the
// pipeline's logger and returns false, so that
// the caller can stop and hand its failure on; `call_text` spells the failing call out for the log.
bool cl_ok(PipelineContext& context, cl_int status, const char* call_text);

// How many builds a program gets before its build counts as failed.
constexpr int kProgramBuildTries = 3;

// Builds `program` for `device` with `options` and returns the status of the last build. A build
// that returns CL_BUILD_PROGRAM_FAILURE is tried again, up to kProgramBuildTries builds in all;
// `before_retry`, when set, is called before each further build. A CPU device's program cache is
// shared by all processes of the user: when two of them build the same program at the same moment,
// one of the builds can fail on the file the other is writing, and a second build then finds the
// finished entry. A program that cannot build fails every try, so its build log is the last
// build's. Other statuses are returned at once.
cl_int build_program(cl_program program, cl_device_id device, const char* options,
                     const std::function<void()>& before_retry = {});
