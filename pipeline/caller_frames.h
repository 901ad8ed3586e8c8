// The caller's frames in place: on a device that works in the host's memory, a frame's first
// kernel may read the caller's input frame where it is, and its last kernel write the caller's
// output frame, through buffers made on those frames (CL_MEM_USE_HOST_PTR) and bound in place of
// the pipeline's own input and output buffers. The write of the input and the read of the output
// then move nothing, and a frame leaves them out (see run_route in pipeline/frame_steps.h).
//
// A buffer on a caller's frame is kept, and stays bound, while the caller passes the same frame;
// another frame gets a buffer of its own, and the old one is released. Nothing touches a caller's
// frame between two calls: the commands that read or write it have all run when run_route
// returns, and releasing a buffer made on a frame leaves the frame's memory alone, so a caller
// may free its frames after a call, and a new frame at a freed one's address is the same memory.
//
// A frame off the device's base address alignment but at a heap allocation's alignment (16
// bytes; a large allocation lands 16 bytes past a page start) takes such a buffer too where the
// device takes that memory as it is: the pipeline asks the device once, at the first such frame,
// with a buffer on a few words of its own (PoCL's CPU device does; a device that copies such
// memory answers no). The kernels store runs needing word alignment only.
//
// A caller's frame that cannot take such a buffer (one off both alignments, or any off the base
// address alignment where the device said no, or an output frame that overlaps the input frame)
// is staged instead: the slot's staging frame, a page-aligned host frame of the pipeline's made
// at its first use, takes the buffer, the caller's input is copied into it on the host before the
// frame's first command, and the output is copied from it into the caller's frame once the
// frame's commands have run. A host copy costs a fraction of a transfer command and the idle gap
// before it.
//
// Where neither can be taken (a device with memory of its own, a staging frame or a buffer that
// could not be made or bound), the frame passes through the pipeline's own buffers with the
// transfers of before; a frame never fails because the in-place form was not possible.
#pragma once

#include <CL/cl.h>

#include "pipeline/pipeline_context.h"

namespace pelro {

// What a route's frame asks of the caller's frames: the pipeline's buffer written from the
// caller's input, and the one read into the caller's output (null: none).
struct CallerFrameRequest {
    cl_mem PipelineContext::*input_buffer = nullptr;
    cl_mem PipelineContext::*output_buffer = nullptr;
};

struct InPlace {
    bool input = false;          // the input's buffer is bound in place...
    bool output = false;         // ... and the output's
    bool input_staged = false;   // ... on the staging frame, the caller's input copied into it
    bool output_staged = false;  // ... on the staging frame: copy_staged_output() after the frame
};

// Binds, for one frame, buffers on the caller's `input` and `output` (or on the staging frames) in
// place of the pipeline's buffers the request names where the in-place form can be taken, and the
// pipeline's own buffers everywhere else; `in_place` says which were taken. A staged input is
// copied here: the queue is idle at the start of a frame. Returns false, after the error line of
// the call, only when a pipeline buffer could not be bound back; the pipeline's own buffers then
// stay bound where they could be, and the frame must not be run.
bool bind_caller_frames(PipelineContext& pipeline, const CallerFrameRequest& request,
                        const void* input, void* output, InPlace& in_place);

// Copies the staged output into the caller's `output`, once the frame's commands have run.
void copy_staged_output(const PipelineContext& pipeline, const InPlace& in_place, void* output);

// Binds `bound` as every kernel argument that the pipeline's buffer `own` is (the argument lists of
// pipeline/device_buffers.h). When a binding fails, logs its error line if `log_failure` and
// returns false; the arguments bound before it stay bound.
bool bind_in_place_of(PipelineContext& pipeline, cl_mem PipelineContext::*own, cl_mem bound,
                      bool log_failure);

}  // namespace pelro
