// The whole DQ route, decode and range, or decode, on work-groups that stay: on a CPU device of
// many workers, PoCL wakes every sleeping worker for each launch, one after another, and back to
// back that wake-up is much of a small frame. A resident launch (the *_resident kernels of
// kernels/kernels.h) takes its first frame, then its work-groups watch a page of control words for
// about 0.1 ms before they leave; a frame that comes in that time is posted to them through the
// page, without a launch. The launch runs on a queue of its own, so the pipeline's queue never
// waits for its watching.
//
// A pipeline has a resident route only where its buffers live in the host frames, its device has
// kernels::kManyComputeUnits or more and the program has the whole route in one launch. It stands
// in for the launch of that kernel (kernel_decode_ruvfull_dq), of decode and range in one launch
// (kernel_decode_ruvfull) and of the decode kernel, a launch of its own for each: a frame of
// another of them, or of other buffers, takes a new launch. A frame takes it only while it is the
// process's only frame in flight, the process's frame before it was the pipeline's own, and no
// command of its own is queued before the route's launch; any other frame, of this pipeline or
// another, first sends the watching work-groups away, so that they never hold the workers from
// other commands.
#pragma once

#include <CL/cl.h>

#include "pipeline/caller_frames.h"
#include "pipeline/pipeline_context.h"

namespace pelro {

class ResidentRoute;

// Makes the pipeline's resident route where it applies (see above) and launches it once with
// nothing to do, so that the device compiles its work-group code now rather than in the first
// frame. Where any of that fails the pipeline goes without, as where the route does not apply:
// its frames then take the launch of every frame.
void create_resident_route(PipelineContext& pipeline);

// The looks the route's work-groups take after a frame before they leave, from its next launch
// on: kernels::kResidentSpins unless set. (The tests set more, so that frames back to back meet
// the work-groups still watching on any machine.)
void set_resident_route_looks(PipelineContext& pipeline, int looks);

// Notes a frame of `pipeline` as the process's latest; whether the one before was the pipeline's
// too. Every frame notes itself before its first step.
bool note_frame_of(const PipelineContext& pipeline);

// Whether the frame's launch of `kernel` may go to the resident route: see above, and only
// `after_its_own_frame` (note_frame_of). Frames of several pipelines that take turns go
// without: a launch that the next pipeline's frame sends away saves nothing. Two pipelines on two
// threads on all 15 cores gave 2860-3110 frames/s at 640x480 with this rule, 2620-2880 without (3
// runs each, alternating processes), and the same at 1280x1024.
bool resident_route_usable(const PipelineContext& pipeline, cl_kernel PipelineContext::*kernel,
                           bool after_its_own_frame);

// Runs the frame's launch of `kernel` on the resident route, with that kernel's buffers but those
// for which the caller's frames stand in (`request`, `in_place`: pipeline/caller_frames.h): posted
// to the watching work-groups, or in a new launch when none watch any more, or they watch for
// another kernel or other buffers.
// Returns once the frame's bands are all done, every output in its frame, or with the status of
// the call that failed.
cl_int run_resident_frame(PipelineContext& pipeline, cl_kernel PipelineContext::*kernel,
                          const CallerFrameRequest& request, const InPlace& in_place);

// Sends any watching work-groups of the process away, but those of `keep` (null: all): before a
// command that needs the workers. Does not wait for them.
void send_resident_routes_away(const PipelineContext* keep);

// Sends the route's work-groups away, waits until its launch has ended and releases it, where
// `runtime` says the OpenCL objects are this process's; else frees only its host memory.
void release_resident_route(ResidentRoute* route, bool runtime);

}  // namespace pelro
