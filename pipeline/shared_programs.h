// The built device programs of the process, shared by its pipelines: one OpenCL context and one
// program per (device, build options). A pipeline that needs a program built for a device with
// some options takes the one another pipeline holds, if any, instead of building it again; the
// last pipeline to let go of a program releases it with its context.
#pragma once

#include <CL/cl.h>

#include <optional>

namespace pelro {

struct SharedProgram {
    cl_context context;
    cl_program program;
};

// The program some pipeline holds for `device` built with `options`, and its context; the caller
// becomes one more holder. Nothing when no pipeline holds such a program.
std::optional<SharedProgram> share_program(cl_device_id device, const char* options);

// Makes a program just built, which the caller holds, available to share_program.
void offer_program(cl_device_id device, const char* options, cl_context context,
                   cl_program program);

// Lets go of a program and its context (either may be null): the last holder of an offered
// program releases both; one never offered is released at once.
void release_program(cl_context context, cl_program program);

}  // namespace pelro
