// The per-frame step engine of a pipeline: the kinds of step a route is made of (transfers,
// launches, waits, host work, progress lines, stage times), the host data a transfer reads or
// writes, and run_route, which carries one frame through a list of steps on one pipeline. The
// routes themselves are tables of steps written by the stage runners (api/stage_runners.cpp); the
// warm start of the set-up writes its inputs through the same host sources.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>

#include "pipeline/pipeline_context.h"

namespace pelro {

// The host side of a transfer.
enum class Host : uint8_t {
    Input,   // the caller's input frame
    Output,  // the caller's output frame
    YP,      // the pipeline's host frames
    JJUMP,
    R,
    coef,  // the pipeline's tables
    ExpLUT,
    MulLUT,
    WS1,       // WS[ShadowRegsSpatWeight]: the spatial weights the DQ parameters chose
    WS2,       // WS[3]: the weights around an invalid centre
    PerFrame,  // in the buffer list: a frame-sized buffer, whose data each step names
    Device,    // in the buffer list: a buffer with memory of its own on every device
};

// The host data a table buffer of pipeline/device_buffers.h is written from (its `source`
// column); Host::PerFrame for a frame-sized buffer.
constexpr Host table_source(cl_mem PipelineContext::*buffer) {
#define PELRO_TABLE_SOURCE(kernel, name, element, elements, access, bound, source, home) \
    if (buffer == &PipelineContext::name)                                                \
        return Host::source;
    PELRO_DEVICE_BUFFERS(PELRO_TABLE_SOURCE)
#undef PELRO_TABLE_SOURCE
    return Host::PerFrame;
}

// The host frame a buffer of pipeline/device_buffers.h lives in where the device shares the host's
// memory (its `home` column): Host::YP, JJUMP or R, or Host::Device.
constexpr Host buffer_home(cl_mem PipelineContext::*buffer) {
#define PELRO_BUFFER_HOME(kernel, name, element, elements, access, bound, source, home) \
    if (buffer == &PipelineContext::name)                                               \
        return Host::home;
    PELRO_DEVICE_BUFFERS(PELRO_BUFFER_HOME)
#undef PELRO_BUFFER_HOME
    return Host::Device;
}

// Whether the pipeline's buffers live where the buffer list's `home` column says: on a device that
// works in the host's memory (a CPU device), whose buffers are then the host frames themselves.
inline bool buffers_live_in_host_frames(const PipelineContext& pipeline) {
    return pipeline.device_kind == kernels::DeviceKind::Cpu;
}

// The caller's frames of one run.
struct Frames {
    const uint16_t* input;
    uint16_t* output;
};

struct HostSource {
    const void* data;
    std::size_t bytes;
};

// The data a write from `host` sends: a whole frame of the pipeline's size or a whole table.
// Nothing (null, 0 bytes) for the caller's output frame and for PerFrame.
HostSource host_source(PipelineContext& pipeline, Host host, const Frames& frames);

// The host data as an error line names it ("in", "YP", "coef", "WS[3]"...).
const char* host_name(Host host);

enum class Op : uint8_t { Log, StartClock, Lap, OnHost, Write, Launch, Read };

struct Step {
    Op op = Op::Log;
    // Log: the line. Lap: its format, given the stage's milliseconds. Write, Launch, Read: the call
    // as an error line spells it.
    const char* text = nullptr;
    const char* then_log = nullptr;  // a line logged once the step has succeeded
    cl_mem PipelineContext::*buffer = nullptr;
    Host host = Host::Input;
    cl_kernel PipelineContext::*kernel = nullptr;
    void (*work)(PipelineContext&, const Frames&) = nullptr;
    bool only_for_dq_kernel = false;  // skipped unless the "dq" kernel (DQ_type 0) filters
};

constexpr Step step(Op op, const char* text) {
    Step made;
    made.op = op;
    made.text = text;
    return made;
}

constexpr Step log_line(const char* line) {
    return step(Op::Log, line);
}

constexpr Step start_clock() {
    return step(Op::StartClock, nullptr);
}

constexpr Step lap(const char* format) {
    return step(Op::Lap, format);
}

constexpr Step on_host(void (*work)(PipelineContext&, const Frames&)) {
    Step made = step(Op::OnHost, nullptr);
    made.work = work;
    return made;
}

// A non-blocking write of a whole host frame.
constexpr Step write(cl_mem PipelineContext::*buffer, Host from, const char* call_text,
                     const char* then_log = nullptr) {
    Step made = step(Op::Write, call_text);
    made.buffer = buffer;
    made.host = from;
    made.then_log = then_log;
    return made;
}

// A non-blocking write of a whole table, from the host data its row of the buffer list names.
constexpr Step write_table(cl_mem PipelineContext::*buffer, const char* call_text,
                           const char* then_log = nullptr) {
    return write(buffer, table_source(buffer), call_text, then_log);
}

constexpr Step launch(cl_kernel PipelineContext::*kernel, const char* call_text,
                      const char* then_log = nullptr) {
    Step made = step(Op::Launch, call_text);
    made.kernel = kernel;
    made.then_log = then_log;
    return made;
}

// A read of a whole frame. The queue runs its commands in order, so no read needs a wait before
// it, and a later write from the same host frame sends what the read brought: the host waits only
// at a read into the caller's output frame, before host work and at the route's end. The stages
// are timed from the queue's timestamps (see run_route), not by waiting at their ends.
//
// Where the buffers live in the host frames (buffers_live_in_host_frames), run_route leaves out
// the transfers that move no data: a read from a buffer into the host frame it lives in, a write
// into a buffer from the host frame it lives in (the kernel that wrote the one buffer wrote the
// frame the other reads), and the writes of the tables, which do not change between frames and
// which the initialisation's warm start has written. Their steps still log their lines. The host
// frames then hold each stage's result once the queue is done, as the reads would have left them.
// So does the write from the caller's input, and the read into the caller's output, of a buffer
// for which a buffer on the caller's frame stands in (pipeline/caller_frames.h): the first kernel
// then reads the input where the caller keeps it, and the last writes the output there; the wait
// at the route's end is then the one the frame needs.
constexpr Step read(cl_mem PipelineContext::*buffer, Host to, const char* call_text) {
    Step made = step(Op::Read, call_text);
    made.buffer = buffer;
    made.host = to;
    return made;
}

constexpr Step only_for_dq_kernel(Step made) {
    made.only_for_dq_kernel = true;
    return made;
}

// A run of steps; a route is a list of them.
struct Steps {
    template <std::size_t Count>
    constexpr Steps(const Step (&table)[Count]) : first(table), count(Count) {}
    const Step* first;
    std::size_t count;
};

// Runs the steps of `route` in order on `pipeline` and stops at the first that fails (its error
// line is then the run's last line). However the run ends, none of its commands stays queued.
// Before the first step, the buffers on the caller's frames are bound where they can stand in
// (pipeline/caller_frames.h); a pipeline buffer that cannot be bound back fails the run first.
// A stage with commands is timed by the device's timestamps, so its time line, and every line
// after it, is logged once the frame is done (or, should a call fail, before its error line), in
// the order of the steps. Returns true when every step succeeded.
bool run_route(PipelineContext& pipeline, const Steps* route, std::size_t count,
               const uint16_t* input, uint16_t* output);

// The frames that the process's pipelines carry through run_route at this moment. A frame's host
// thread watches its last command only while its frame is the only one: beside other frames the
// watching host threads take the workers' time (four pipelines at 640x480 on 15 cores gave
// 3400-3700 frames/s watching, 4700 sleeping).
int frames_in_flight();

template <std::size_t Count>
bool run_route(PipelineContext& pipeline, const Steps (&route)[Count], const uint16_t* input,
               uint16_t* output) {
    return run_route(pipeline, route, Count, input, output);
}

}  // namespace pelro
