#include "pipeline/frame_steps.h"

#include <algorithm>

#include "pipeline/frame_launch.h"
#include "pipeline/opencl_check.h"
#include "platform/platform.h"

namespace pelro {

namespace {

// Times consecutive stages in whole milliseconds.
class StageClock {
  public:
    void start() { m_Start = platform::clock_ms(); }
    // Milliseconds since the start of the stage; the next stage starts now.
    int lap() {
        const uint64_t now = platform::clock_ms();
        const uint64_t elapsed = now - m_Start;
        m_Start = now;
        return static_cast<int>(std::min<uint64_t>(elapsed, INT32_MAX));
    }

  private:
    uint64_t m_Start = 0;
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

bool run_step(PipelineContext& g, const Step& step, const Frames& frames, StageClock& clock,
              bool blocking) {
    switch (step.op) {
        case Op::Log:
            context_log(g, LOG_LEVEL_INFO, "%s", step.text);
            return true;
        case Op::StartClock:
            clock.start();
            return true;
        case Op::Lap:
            context_log(g, LOG_LEVEL_INFO, step.text, clock.lap());
            return true;
        case Op::OnHost:
            step.work(g, frames);
            return true;
        case Op::Write: {
            const HostSource from = host_source(g, step.host, frames);
            return cl_ok(g,
                         clEnqueueWriteBuffer(g.queue, g.*step.buffer, CL_FALSE, 0, from.bytes,
                                              from.data, 0, nullptr, nullptr),
                         step.text);
        }
        case Op::Launch:
            return launch_over_frame(g, g.*step.kernel, step.text);
        case Op::Read:
            return cl_ok(g,
                         clEnqueueReadBuffer(g.queue, g.*step.buffer, blocking ? CL_TRUE : CL_FALSE,
                                             0, g.geometry.bytes, destination(g, step.host, frames),
                                             0, nullptr, nullptr),
                         step.text);
    }
    return false;
}

bool is_command(const Step& step) {
    return step.op == Op::Write || step.op == Op::Launch || step.op == Op::Read;
}

// Whether the host waits for the read `at` of the route (see read() in frame_steps.h): it goes
// into the caller's output, or a Lap or host work comes before the route's next command, or it is
// the route's last command.
bool must_wait(const Step& read, const Steps* route, std::size_t count, const Steps* in,
               const Step* at) {
    if (read.host == Host::Output)
        return true;
    const Step* next = at + 1;
    for (const Steps* steps = in; steps != route + count; ++steps) {
        for (const Step* step = steps == in ? next : steps->first;
             step != steps->first + steps->count; ++step) {
            if (is_command(*step))
                return false;
            if (step->op == Op::Lap || step->op == Op::OnHost)
                return true;
        }
    }
    return true;  // the route's last command
}

}  // namespace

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
            break;
    }
    return "";
}

bool run_route(PipelineContext& g, const Steps* route, std::size_t count, const uint16_t* input,
               uint16_t* output) {
    const DrainOnExit drain(g.queue);
    const Frames frames = {input, output};
    const bool dq_kernel = g.DQ_params_obj.DQ_type == 0;
    StageClock clock;
    for (const Steps* steps = route; steps != route + count; ++steps) {
        for (const Step* step = steps->first; step != steps->first + steps->count; ++step) {
            if (step->only_for_dq_kernel && !dq_kernel)
                continue;
            const bool blocking =
                step->op == Op::Read && must_wait(*step, route, count, steps, step);
            if (!run_step(g, *step, frames, clock, blocking))
                return false;
            if (step->then_log != nullptr)
                context_log(g, LOG_LEVEL_INFO, "%s", step->then_log);
        }
    }
    return true;
}

}  // namespace pelro
