#include "pipeline/frame_steps.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "pipeline/caller_frames.h"
#include "pipeline/frame_launch.h"
#include "pipeline/opencl_check.h"
#include "pipeline/resident_route.h"
#include "platform/platform.h"

namespace pelro {

namespace {

// The progress lines of a run and its stage times. The queue keeps timestamps, so the host need
// not wait at the end of a stage to time it: a stage whose steps enqueue commands is timed by the
// device, from the end of the previous timed stage's last command to the end of its own last
// command (the first such stage from its start on the host clock to its first command, plus
// that command's time from its enqueue). Those times are known once the commands have run, so
// from the first such time line on, every line of the run waits, in its order, until the frame
// is done, or until a call fails, before its error line. A stage without commands is timed on the
// host clock, and its line goes out at once unless lines already wait.
class RunLog {
  public:
    explicit RunLog(PipelineContext& g) : m_Pipeline(g) {}
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;
    ~RunLog() {
        for (cl_event event : {m_Start, m_End, m_PreviousEnd, m_LastCommand})
            release(event);
        for (const Line& line : m_Waiting) {
            release(line.from);
            release(line.to);
        }
    }

    void start_clock() { m_StageStart = platform::clock_ms(); }

    // The event to enqueue the current stage's next command with (null: none), given whether it
    // is the stage's last command; `enqueued` follows a successful enqueue.
    cl_event* event_for(bool last_in_stage) {
        m_FirstOfRun = m_StageCommands == 0 && m_PreviousEnd == nullptr && m_Start == nullptr;
        ++m_StageCommands;
        if (m_FirstOfRun) {
            m_HostPrelude = platform::clock_ms() - m_StageStart;
            return m_Given = &m_Start;
        }
        return m_Given = last_in_stage ? &m_End : nullptr;
    }
    void enqueued(bool last_in_stage) {
        if (m_FirstOfRun && last_in_stage && clRetainEvent(m_Start) == CL_SUCCESS)
            m_End = m_Start;  // a stage of one command
        release(m_LastCommand);
        m_LastCommand = nullptr;
        if (m_Given != nullptr && *m_Given != nullptr && clRetainEvent(*m_Given) == CL_SUCCESS)
            m_LastCommand = *m_Given;
    }

    // Returns once the last command enqueued has run (or failed), where it carries an event:
    // watched, the host's core given away between looks, rather than slept on in clFinish. A
    // sleeping host thread wakes some tens of microseconds after a CPU device's last worker is
    // done, the longer the more workers there are.
    void watch_last_command() const {
        if (m_LastCommand == nullptr || clFlush(m_Pipeline.queue) != CL_SUCCESS)
            return;
        for (;;) {
            cl_int status = CL_QUEUED;
            if (clGetEventInfo(m_LastCommand, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status),
                               &status, nullptr) != CL_SUCCESS ||
                status <= CL_COMPLETE)
                return;
            platform::thread_yield();
        }
    }

    void line(const char* text) {
        if (m_Waiting.empty())
            context_log(m_Pipeline, LOG_LEVEL_INFO, "%s", text);
        else
            m_Waiting.push_back({text, Kind::Plain, 0, nullptr, false, nullptr});
    }

    void lap(const char* format) {
        const uint64_t now = platform::clock_ms();
        if (m_StageCommands == 0) {
            const uint64_t ms = now - m_StageStart;
            if (m_Waiting.empty())
                context_log(m_Pipeline, LOG_LEVEL_INFO, format, clamp_ms(ms));
            else
                m_Waiting.push_back({format, Kind::HostTime, ms, nullptr, false, nullptr});
        } else {
            Line line{format, Kind::DeviceTime, 0, nullptr, false, m_End};
            if (m_PreviousEnd != nullptr) {
                line.from = m_PreviousEnd;  // its reference passes to the line
            } else {
                line.from = m_Start;
                line.from_enqueue = true;
                line.ms = m_HostPrelude;
                m_Start = nullptr;
            }
            m_PreviousEnd = m_End;
            if (m_PreviousEnd != nullptr && clRetainEvent(m_PreviousEnd) != CL_SUCCESS)
                m_PreviousEnd = nullptr;
            m_End = nullptr;
            m_Waiting.push_back(line);
        }
        m_StageStart = now;
        m_StageCommands = 0;
    }

    // Logs the waiting lines; every command whose time they carry has run.
    void flush() {
        for (const Line& line : m_Waiting) {
            switch (line.kind) {
                case Kind::Plain:
                    context_log(m_Pipeline, LOG_LEVEL_INFO, "%s", line.text);
                    break;
                case Kind::HostTime:
                    context_log(m_Pipeline, LOG_LEVEL_INFO, line.text, clamp_ms(line.ms));
                    break;
                case Kind::DeviceTime: {
                    const uint64_t start =
                        timestamp(line.from, line.from_enqueue ? CL_PROFILING_COMMAND_QUEUED
                                                               : CL_PROFILING_COMMAND_END);
                    const uint64_t end = timestamp(line.to, CL_PROFILING_COMMAND_END);
                    const uint64_t device_ms =
                        start != 0 && end > start ? (end - start) / 1000000 : 0;
                    context_log(m_Pipeline, LOG_LEVEL_INFO, line.text,
                                clamp_ms(line.ms + device_ms));
                    break;
                }
            }
            release(line.from);
            release(line.to);
        }
        m_Waiting.clear();
    }

  private:
    enum class Kind : uint8_t { Plain, HostTime, DeviceTime };
    struct Line {
        const char* text;  // a line, or a time line's format
        Kind kind;
        uint64_t ms;        // a host-clock time, or a device-timed stage's host part
        cl_event from;      // a device-timed stage: the command it starts after (or with)
        bool from_enqueue;  // ... from that command's enqueue rather than its end
        cl_event to;        // ... and the command it ends with
    };

    static int clamp_ms(uint64_t ms) { return static_cast<int>(std::min<uint64_t>(ms, INT32_MAX)); }
    static void release(cl_event event) {
        if (event != nullptr)
            clReleaseEvent(event);
    }
    static uint64_t timestamp(cl_event event, cl_profiling_info which) {
        cl_ulong value = 0;
        if (event == nullptr ||
            clGetEventProfilingInfo(event, which, sizeof(value), &value, nullptr) != CL_SUCCESS)
            return 0;
        return value;
    }

    PipelineContext& m_Pipeline;
    uint64_t m_StageStart = 0;
    uint64_t m_HostPrelude = 0;
    int m_StageCommands = 0;
    bool m_FirstOfRun = false;
    cl_event m_Start = nullptr;        // the run's first command
    cl_event m_End = nullptr;          // the current stage's last command
    cl_event m_PreviousEnd = nullptr;  // the previous timed stage's last command
    cl_event* m_Given = nullptr;       // the event the next command is enqueued with
    cl_event m_LastCommand = nullptr;  // the last command enqueued, where it has an event
    std::vector<Line> m_Waiting;
};

// The frames of all pipelines of the process that are in run_route at this moment.
std::atomic<int> g_FramesInFlight{0};

class InFlight {
  public:
    InFlight() { g_FramesInFlight.fetch_add(1, std::memory_order_relaxed); }
    ~InFlight() { g_FramesInFlight.fetch_sub(1, std::memory_order_relaxed); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};

// However a run ends, none of its commands stays queued: one that stops at a failed call may have
// left non-blocking writes from the caller's input frame or from the host frames behind, and they
// complete before the caller gets its frames back. After a complete run the queue is idle already.
class DrainOnExit {
  public:
    explicit DrainOnExit(cl_command_queue queue) : m_Queue(queue) {}
    DrainOnExit(const DrainOnExit&) = delete;
    DrainOnExit& operator=(const DrainOnExit&) = delete;
    ~DrainOnExit() { (void)clFinish(m_Queue); }

  private:
    cl_command_queue m_Queue;
};

// Reads go into frames only: the caller's output or a host frame.
uint16_t* destination(PipelineContext& g, Host host, const Frames& frames) {
    switch (host) {
        case Host::Output:
            return frames.output;
        case Host::YP:
            return g.YP;
        case Host::JJUMP:
            return g.JJUMP;
        case Host::R:
            return g.R;
        default:
            return nullptr;
    }
}

// Enqueues the command of a Write, Launch or Read step with `event` (null: none); its status.
cl_int enqueue(PipelineContext& g, const Step& step, const Frames& frames, bool blocking,
               cl_event* event) {
    switch (step.op) {
        case Op::Write: {
            const HostSource from = host_source(g, step.host, frames);
            return clEnqueueWriteBuffer(g.queue, g.*step.buffer, CL_FALSE, 0, from.bytes, from.data,
                                        0, nullptr, event);
        }
        case Op::Launch:
            return enqueue_over_frame(g, g.*step.kernel, event);
        case Op::Read:
            return clEnqueueReadBuffer(g.queue, g.*step.buffer, blocking ? CL_TRUE : CL_FALSE, 0,
                                       g.geometry.bytes, destination(g, step.host, frames), 0,
                                       nullptr, event);
        default:
            return CL_SUCCESS;
    }
}

bool is_command(const Step& step) {
    return step.op == Op::Write || step.op == Op::Launch || step.op == Op::Read;
}

// What one run decides before its first step: whether the "dq" kernel filters, the buffers its
// route writes from the caller's input and reads into the caller's output, and which of the two
// are bound in place on the caller's frames (pipeline/caller_frames.h).
struct RunPlan {
    bool dq_kernel = false;
    CallerFrameRequest caller_frames;
    InPlace in_place;
};

// Whether a transfer of the route names the host data `host` (a frame) besides the caller's.
bool transfers_name(const Steps* route, std::size_t count, bool dq_kernel, Host host) {
    for (const Steps* steps = route; steps != route + count; ++steps)
        for (const Step* step = steps->first; step != steps->first + steps->count; ++step)
            if ((step->op == Op::Write || step->op == Op::Read) && step->host == host &&
                (dq_kernel || !step->only_for_dq_kernel))
                return true;
    return false;
}

// The buffers the route's steps write from the caller's input and read into its output, for which
// the caller's frames can stand in: a buffer with memory of its own, or one that lives in a host
// frame that no other transfer of the route names (that frame then does not take the caller's
// data, as it does not on a device whose buffers have memory of their own).
CallerFrameRequest caller_frame_request(const Steps* route, std::size_t count, bool dq_kernel) {
    CallerFrameRequest request;
    for (const Steps* steps = route; steps != route + count; ++steps) {
        for (const Step* step = steps->first; step != steps->first + steps->count; ++step) {
            if ((step->only_for_dq_kernel && !dq_kernel) ||
                (step->op != Op::Write && step->op != Op::Read))
                continue;
            const Host home = buffer_home(step->buffer);
            if (home != Host::Device && transfers_name(route, count, dq_kernel, home))
                continue;
            if (step->op == Op::Write && step->host == Host::Input)
                request.input_buffer = step->buffer;
            if (step->op == Op::Read && step->host == Host::Output)
                request.output_buffer = step->buffer;
        }
    }
    return request;
}

// Whether a Write or Read moves data (see read() in frame_steps.h): not where the buffer lives in
// the very host frame of the transfer, nor a table's write where the buffers live in the host
// frames, nor a transfer of the caller's frame where that frame stands in for the buffer.
bool moves_data(const PipelineContext& g, const Step& step, const RunPlan& plan) {
    if (step.op == Op::Write && step.host == Host::Input && plan.in_place.input &&
        step.buffer == plan.caller_frames.input_buffer)
        return false;
    if (step.op == Op::Read && step.host == Host::Output && plan.in_place.output &&
        step.buffer == plan.caller_frames.output_buffer)
        return false;
    if ((step.op != Op::Write && step.op != Op::Read) || !buffers_live_in_host_frames(g))
        return true;
    if (step.op == Op::Write && table_source(step.buffer) != Host::PerFrame)
        return false;
    return buffer_home(step.buffer) != step.host;
}

// The steps a run takes: those of its DQ kernel, and of the commands those that move data.
bool taken(const PipelineContext& g, const Step& step, const RunPlan& plan) {
    return (plan.dq_kernel || !step.only_for_dq_kernel) &&
           (!is_command(step) || moves_data(g, step, plan));
}

// What comes after the step `at` of the route, of what decides how a command is made: the next
// command, a Lap (so `at` ends a timed stage), host work, or the end of the route.
enum class Next : uint8_t { Command, Lap, OnHost, End };

Next next_after(const PipelineContext& g, const Steps* route, std::size_t count, const Steps* in,
                const Step* at, const RunPlan& plan) {
    for (const Steps* steps = in; steps != route + count; ++steps) {
        for (const Step* step = steps == in ? at + 1 : steps->first;
             step != steps->first + steps->count; ++step) {
            if (!taken(g, *step, plan))
                continue;
            if (is_command(*step))
                return Next::Command;
            if (step->op == Op::Lap)
                return Next::Lap;
            if (step->op == Op::OnHost)
                return Next::OnHost;
        }
    }
    return Next::End;
}

}  // namespace

int frames_in_flight() {
    return g_FramesInFlight.load(std::memory_order_relaxed);
}

HostSource host_source(PipelineContext& g, Host host, const Frames& frames) {
    const std::size_t frame = g.geometry.bytes;
    switch (host) {
        case Host::Input:
            return {frames.input, frame};
        case Host::YP:
            return {g.YP, frame};
        case Host::JJUMP:
            return {g.JJUMP, frame};
        case Host::R:
            return {g.R, frame};
        case Host::coef:
            return {g.coef, sizeof(g.coef)};
        case Host::ExpLUT:
            return {g.ExpLUT, sizeof(g.ExpLUT)};
        case Host::MulLUT:
            return {g.MulLUT, sizeof(int32_t) * MUL_LUT_SIZE};
        case Host::WS1:
            // The parameter loader admits only 0..3, the indices of the four tables.
            return {g.WS[g.DQ_params_obj.ShadowRegsSpatWeight], sizeof(g.WS[0])};
        case Host::WS2:
            return {g.WS[3], sizeof(g.WS[3])};
        case Host::Output:
        case Host::PerFrame:
        case Host::Device:
            break;
    }
    return {nullptr, 0};
}

const char* host_name(Host host) {
    switch (host) {
        case Host::Input:
            return "in";
        case Host::Output:
            return "out";
        case Host::YP:
            return "YP";
        case Host::JJUMP:
            return "JJUMP";
        case Host::R:
            return "R";
        case Host::coef:
            return "coef";
        case Host::ExpLUT:
            return "ExpLUT";
        case Host::MulLUT:
            return "MulLUT";
        case Host::WS1:
            return "WS[DQ_params_obj.ShadowRegsSpatWeight]";
        case Host::WS2:
            return "WS[3]";
        case Host::PerFrame:
        case Host::Device:
            break;
    }
    return "";
}

bool run_route(PipelineContext& g, const Steps* route, std::size_t count, const uint16_t* input,
               uint16_t* output) {
    const InFlight in_flight;
    const bool after_its_own_frame = note_frame_of(g);
    const DrainOnExit drain(g.queue);
    const Frames frames = {input, output};
    RunPlan plan;
    plan.dq_kernel = g.DQ_params_obj.DQ_type == 0;
    plan.caller_frames = caller_frame_request(route, count, plan.dq_kernel);
    if (!bind_caller_frames(g, plan.caller_frames, input, output, plan.in_place))
        return false;
    RunLog log(g);
    bool waited = false;        // the last command was a blocking read
    bool enqueued_any = false;  // a command of the run is in the queue
    bool resident = false;      // the route ran on the resident work-groups
    for (const Steps* steps = route; steps != route + count; ++steps) {
        for (const Step* step = steps->first; step != steps->first + steps->count; ++step) {
            if (step->only_for_dq_kernel && !plan.dq_kernel)
                continue;
            if (!taken(g, *step, plan)) {
                // Host work after a read left out finds the stage's result in the frame once the
                // queue is done.
                if (step->op == Op::Read &&
                    next_after(g, route, count, steps, step, plan) == Next::OnHost)
                    (void)clFinish(g.queue);
                if (step->then_log != nullptr)
                    log.line(step->then_log);
                continue;
            }
            switch (step->op) {
                case Op::Log:
                    log.line(step->text);
                    break;
                case Op::StartClock:
                    log.start_clock();
                    break;
                case Op::Lap:
                    log.lap(step->text);
                    break;
                case Op::OnHost:
                    step->work(g, frames);
                    break;
                case Op::Write:
                case Op::Launch:
                case Op::Read: {
                    if (step->op == Op::Launch && !enqueued_any &&
                        resident_route_usable(g, step->kernel, after_its_own_frame)) {
                        // The launch on the resident work-groups, done when this returns; the
                        // wait at the route's end still reports a queue that fails.
                        const cl_int status =
                            run_resident_frame(g, step->kernel, plan.caller_frames, plan.in_place);
                        if (status != CL_SUCCESS) {
                            log.flush();
                            return cl_ok(g, status, step->text);
                        }
                        waited = false;
                        resident = true;
                        break;
                    }
                    // The workers are free for the command: the pipeline's own watching
                    // work-groups leave a worker free for a transfer, any others leave, and all
                    // leave before a launch.
                    if (!enqueued_any || step->op == Op::Launch)
                        send_resident_routes_away(resident && step->op != Op::Launch ? &g
                                                                                     : nullptr);
                    enqueued_any = true;
                    const Next next = next_after(g, route, count, steps, step, plan);
                    const bool blocking =
                        step->op == Op::Read &&
                        (step->host == Host::Output || next == Next::OnHost || next == Next::End);
                    const bool ends_stage = next == Next::Lap;
                    const cl_int status =
                        enqueue(g, *step, frames, blocking, log.event_for(ends_stage));
                    if (status != CL_SUCCESS) {
                        // The lines before the failed call, then its error line.
                        (void)clFinish(g.queue);
                        log.flush();
                        return cl_ok(g, status, step->text);
                    }
                    log.enqueued(ends_stage);
                    waited = blocking;
                    break;
                }
            }
            if (step->then_log != nullptr)
                log.line(step->then_log);
        }
    }
    // After the blocking read that ended the route the queue is idle already; a route whose output
    // the last kernel wrote in place waits here, its one wait, and fails when that fails. On a CPU
    // device of many workers the host watches the last command until it has run, and clFinish then
    // returns at once: 0.90-0.96 of the frame at 640x480 on 15 cores. On few workers, and beside
    // other frames in flight, the watching host takes the workers' time (1.02-1.12 of the frame on
    // 2 and 3 cores), and sleeps instead.
    if (!waited && buffers_live_in_host_frames(g) &&
        g.compute_units >= kernels::kManyComputeUnits && frames_in_flight() == 1)
        log.watch_last_command();
    const cl_int finished = clFinish(g.queue);
    log.flush();
    if (!waited && !cl_ok(g, finished, "clFinish(queue)"))
        return false;
    copy_staged_output(g, plan.in_place, output);
    return true;
}

}  // namespace pelro
