// The stage runners are compositions of three device stages (decode, range, DQ) and one host step
// (the split of a camera-decoded frame). No device buffer is shared between two kernels, so every
// intermediate frame is read back into the context's host frames YP, JJUMP and R and written into
// the next stage's input buffer. Writes are non-blocking and reads blocking on the one in-order
// queue, so a stage's blocking read completes every write before it.
//
// Each runner is a table of steps: the transfers, launches and waits of its stages, each with the
// text that names it in an error line, and the progress lines between them. run_route carries a
// frame through a table. The frame size of every transfer and launch is the one the pipeline was
// built for; the entry point has checked the caller's size against it.
#include "api/stage_runners.h"

#include <algorithm>
#include <cstddef>

#include "pipeline/frame_launch.h"
#include "pipeline/opencl_check.h"
#include "pipeline/pipeline_context.h"
#include "platform/platform.h"

namespace {

using Context = PipelineContext;
Context& g = g_PipelineContext;

// Bits of a camera-decoded frame word.
constexpr uint16_t kCameraColumnMask = 0x3FF;
constexpr int kCameraJumpShift = 10;
constexpr uint16_t kCameraJumpMask = 0x7;

constexpr uint16_t kReliableJumpCode = 0;

// The caller's frames of one run.
struct Frames {
    const uint16_t* input;
    uint16_t* output;
};

// The host side of a transfer.
enum class Host : uint8_t {
    Input,   // the caller's input frame
    Output,  // the caller's output frame
    YP,      // the context's host frames
    JJUMP,
    R,
    coef,  // the context's tables
    ExpLUT,
    MulLUT,
    WS1,  // WS[ShadowRegsSpatWeight]: the spatial weights the DQ parameters chose
    WS2,  // WS[3]: the weights around an invalid centre
};

enum class Op : uint8_t { Log, StartClock, Lap, OnHost, Write, Launch, Finish, Read };

struct Step {
    Op op = Op::Log;
    // Log: the line. Lap: its format, given the stage's milliseconds. Write, Launch, Read: the call
    // as an error line spells it.
    const char* text = nullptr;
    const char* then_log = nullptr;  // a line logged once the step has succeeded
    cl_mem Context::*buffer = nullptr;
    Host host = Host::Input;
    cl_kernel Context::*kernel = nullptr;
    void (*work)(const Frames&) = nullptr;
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

constexpr Step on_host(void (*work)(const Frames&)) {
    Step made = step(Op::OnHost, nullptr);
    made.work = work;
    return made;
}

// A non-blocking write of a whole host frame or table.
constexpr Step write(cl_mem Context::*buffer, Host from, const char* call_text,
                     const char* then_log = nullptr) {
    Step made = step(Op::Write, call_text);
    made.buffer = buffer;
    made.host = from;
    made.then_log = then_log;
    return made;
}

constexpr Step launch(cl_kernel Context::*kernel, const char* call_text,
                      const char* then_log = nullptr) {
    Step made = step(Op::Launch, call_text);
    made.kernel = kernel;
    made.then_log = then_log;
    return made;
}

// The queue drains before anything is read; a device fault shows up in the read that follows.
constexpr Step finish() {
    return step(Op::Finish, nullptr);
}

// A blocking read of a whole frame.
constexpr Step read(cl_mem Context::*buffer, Host to, const char* call_text) {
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

// ---- Host work.

// Host split of a frame the camera decoded itself: the column goes on as a plain number 0..1023.
void split_on_host(const Frames& frames) {
    for (std::size_t i = 0; i < g.geometry.pixels; ++i) {
        g.YP[i] = frames.input[i] & kCameraColumnMask;
        g.JJUMP[i] = (frames.input[i] >> kCameraJumpShift) & kCameraJumpMask;
    }
}

// A range frame carries no jump codes: every pixel counts as valid and reliable, and the range
// value alone says whether it has one.
void give_every_pixel_a_reliable_jump_code(const Frames&) {
    std::fill_n(g.JJUMP, g.geometry.pixels, kReliableJumpCode);
}

// ---- The stages.

// The raw frame through the decode kernel.
constexpr Step kDecode[] = {
    write(&Context::input_buffer_decode_In, Host::Input,
          "clEnqueueWriteBuffer(queue, input_buffer_decode_In, CL_FALSE, 0, "
          "sizeof(unsigned short)*Width*Height, in, 0, NULL, NULL)"),
    launch(&Context::kernel_decode, kLaunchDecodeText),
    finish(),
};

// Columns and jump codes into the host frames, for the range stage.
constexpr Step kDecodedToHost[] = {
    read(&Context::output_buffer_decode_YP, Host::YP,
         "clEnqueueReadBuffer(queue, output_buffer_decode_YP, CL_TRUE, 0, "
         "sizeof(unsigned short)*Width*Height, YP, 0, NULL, NULL)"),
    read(&Context::output_buffer_decode_JJUMP, Host::JJUMP,
         "clEnqueueReadBuffer(queue, output_buffer_decode_JJUMP, CL_TRUE, 0, "
         "sizeof(unsigned short)*Width*Height, JJUMP, 0, NULL, NULL)"),
};

// Host YP and JJUMP with the calibration through the range kernel.
constexpr Step kRange[] = {
    write(&Context::input_buffer_ruvfull_YP, Host::YP,
          "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_YP, CL_FALSE, 0, "
          "sizeof(unsigned short)*Width*Height, YP, 0, NULL, NULL)"),
    write(&Context::input_buffer_ruvfull_JJUMP, Host::JJUMP,
          "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_JJUMP, CL_FALSE, 0, "
          "sizeof(unsigned short)*Width*Height, JJUMP, 0, NULL, NULL)"),
    write(&Context::input_buffer_ruvfull_coef, Host::coef,
          "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_coef, CL_FALSE, 0, "
          "sizeof(float)*COEF_MAX, coef , 0, NULL, NULL)"),
    launch(&Context::kernel_ruvfull, kLaunchRuvfullText),
    finish(),
};

// Range or Z into host R for the DQ stage, the stage timed.
constexpr Step kRangeToHostTimed[] = {
    read(&Context::output_buffer_ruvfull_R, Host::R,
         "clEnqueueReadBuffer(queue, output_buffer_ruvfull_R, CL_TRUE, 0, "
         "sizeof(unsigned short)*Width*Height, R, 0,NULL, NULL)"),
    log_line("PELROTransfrom finish RUVFULL \n"),
    lap("  Ruv time = %d\n"),
};

// The DQ stage's range or Z input, from host R or from the caller's frame.
constexpr const char kDqInputWritten[] = "DQ WriteBuffer input_buffer_dq_RR.\n";
constexpr Step kDqInputFromHost[] = {
    write(&Context::input_buffer_dq_RR, Host::R,
          "clEnqueueWriteBuffer(queue, input_buffer_dq_RR, CL_FALSE, 0, "
          "sizeof(unsigned short)*Width*Height, R, 0, NULL, NULL)",
          kDqInputWritten),
};
constexpr Step kDqInputFromCaller[] = {
    write(&Context::input_buffer_dq_RR, Host::Input,
          "clEnqueueWriteBuffer(queue, input_buffer_dq_RR, CL_FALSE, 0, "
          "sizeof(unsigned short)*Width*Height, in, 0, NULL, NULL)",
          kDqInputWritten),
};

// Host JJUMP and the weight tables through the DQ kernel into the output frame, the stage timed.
// The tables do not change between frames; every frame writes them again all the same.
constexpr Step kDqToOutputTimed[] = {
    write(&Context::input_buffer_dq_JJUMP, Host::JJUMP,
          "clEnqueueWriteBuffer(queue, input_buffer_dq_JJUMP, CL_FALSE, 0, "
          "sizeof(unsigned short)*Width*Height, JJUMP, 0, NULL, NULL)",
          "DQ WriteBuffer input_buffer_dq_JJUMP.\n"),
    write(&Context::input_buffer_dq_ExpLUT, Host::ExpLUT,
          "clEnqueueWriteBuffer(queue, input_buffer_dq_ExpLUT, CL_FALSE, 0, "
          "sizeof(int)*MAX_LUT_EXP, ExpLUT, 0, NULL, NULL)",
          "DQ WriteBuffer input_buffer_dq_ExpLUT.\n"),
    only_for_dq_kernel(write(&Context::input_buffer_dq_MulLUT, Host::MulLUT,
                             "clEnqueueWriteBuffer(queue, input_buffer_dq_MulLUT, CL_FALSE, 0, "
                             "sizeof(int)*11476, MulLUT, 0, NULL, NULL)",
                             "DQ WriteBuffer input_buffer_dq_MulLUT.\n")),
    write(&Context::input_buffer_dq_WS1, Host::WS1,
          "clEnqueueWriteBuffer(queue, input_buffer_dq_WS1, CL_FALSE, 0, "
          "sizeof(int)*3*15, WS[DQ_params_obj.ShadowRegsSpatWeight], 0, NULL, NULL)",
          "DQ WriteBuffer input_buffer_dq_WS1.\n"),
    write(&Context::input_buffer_dq_WS2, Host::WS2,
          "clEnqueueWriteBuffer(queue, input_buffer_dq_WS2, CL_FALSE, 0, "
          "sizeof(int)*3*15, WS[3], 0, NULL, NULL)",
          "DQ WriteBuffer input_buffer_dq_WS2.\n"),
    launch(&Context::kernel_dq, kLaunchDqText, "DQ RangeKernel kernel_dq.\n"),
    finish(),
    read(&Context::output_buffer_dq_DQOUT, Host::Output,
         "clEnqueueReadBuffer(queue, output_buffer_dq_DQOUT, CL_TRUE, 0, "
         "sizeof(unsigned short)*Width*Height, out, 0, NULL, NULL)"),
    log_line("PELROTransfrom finish DQ \n"),
    lap("  DQ time = %d\n"),
};

// ---- The routes.

constexpr Step kDecodeEnter[] = {log_line("start running decode \n")};
constexpr Step kColumnsToOutput[] = {
    read(&Context::output_buffer_decode_YP, Host::Output,
         "clEnqueueReadBuffer(queue, output_buffer_decode_YP, CL_TRUE, 0, "
         "sizeof(unsigned short)*Width*Height, out, 0, NULL, NULL)"),
    log_line("end decode \n"),
};
constexpr Steps kDecodeRoute[] = {kDecodeEnter, kDecode, kColumnsToOutput};

constexpr Step kRangeToOutput[] = {
    read(&Context::output_buffer_ruvfull_R, Host::Output,
         "clEnqueueReadBuffer(queue, output_buffer_ruvfull_R, CL_TRUE, 0, "
         "sizeof(unsigned short)*Width*Height, out, 0,NULL, NULL)"),
};
constexpr Steps kRuvfullRoute[] = {kDecode, kDecodedToHost, kRange, kRangeToOutput};

constexpr const char kDecodeFinished[] = "PELROTransfrom finish DECODE \n";
constexpr Step kDqFullEnter[] = {log_line("PELROTransfrom ENTER  ttR_DQ_Kernel \n"), start_clock()};
constexpr Step kDecodeTimed[] = {log_line(kDecodeFinished), lap("  Decode time = %d\n")};
constexpr Steps kDqFullRoute[] = {kDqFullEnter,     kDecode,         kDecodedToHost,
                                  kDecodeTimed,     kRange,          kRangeToHostTimed,
                                  kDqInputFromHost, kDqToOutputTimed};

// The split's time line has one leading space where the device decode's has two.
constexpr Step kSplitTimed[] = {
    log_line("PELROTransfrom ENTER  ttR_DQ_PostDecodeKernel \n"),
    start_clock(),
    on_host(split_on_host),
    log_line(kDecodeFinished),
    lap(" Decode time = %d\n"),
};
constexpr Steps kDqPostDecodeRoute[] = {kSplitTimed, kRange, kRangeToHostTimed, kDqInputFromHost,
                                        kDqToOutputTimed};

constexpr Step kDqPostRuvEnter[] = {
    log_line("PELROTransfrom ENTER  ttR_DQ_PostRuvKernel \n"),
    start_clock(),
    on_host(give_every_pixel_a_reliable_jump_code),
};
constexpr Steps kDqPostRuvRoute[] = {kDqPostRuvEnter, kDqInputFromCaller, kDqToOutputTimed};

// ---- Carrying a frame through a route.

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
    DrainOnExit() = default;
    DrainOnExit(const DrainOnExit&) = delete;
    DrainOnExit& operator=(const DrainOnExit&) = delete;
    ~DrainOnExit() { (void)clFinish(g.queue); }
};

struct HostSource {
    const void* data;
    std::size_t bytes;
};

HostSource source(Host host, const Frames& frames) {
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
        default:
            return {nullptr, 0};  // nothing is written from the caller's output frame
    }
}

// Reads go into frames only: the caller's output or a host frame.
uint16_t* destination(Host host, const Frames& frames) {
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

bool run_step(const Step& step, const Frames& frames, StageClock& clock) {
    switch (step.op) {
        case Op::Log:
            context_log(LOG_LEVEL_INFO, "%s", step.text);
            return true;
        case Op::StartClock:
            clock.start();
            return true;
        case Op::Lap:
            context_log(LOG_LEVEL_INFO, step.text, clock.lap());
            return true;
        case Op::OnHost:
            step.work(frames);
            return true;
        case Op::Write: {
            const HostSource from = source(step.host, frames);
            return cl_ok(clEnqueueWriteBuffer(g.queue, g.*step.buffer, CL_FALSE, 0, from.bytes,
                                              from.data, 0, nullptr, nullptr),
                         step.text);
        }
        case Op::Launch:
            return launch_over_frame(g.*step.kernel, step.text);
        case Op::Finish:
            (void)clFinish(g.queue);
            return true;
        case Op::Read:
            return cl_ok(clEnqueueReadBuffer(g.queue, g.*step.buffer, CL_TRUE, 0, g.geometry.bytes,
                                             destination(step.host, frames), 0, nullptr, nullptr),
                         step.text);
    }
    return false;
}

// Runs the steps of `route` in order and stops at the first that fails (its error line is then
// the run's last line).
template <std::size_t Count>
bool run_route(const Steps (&route)[Count], const uint16_t* input, uint16_t* output) {
    const DrainOnExit drain;
    const Frames frames = {input, output};
    const bool dq_kernel = g.DQ_params_obj.DQ_type == 0;
    StageClock clock;
    for (const Steps& steps : route) {
        for (const Step* step = steps.first; step != steps.first + steps.count; ++step) {
            if (step->only_for_dq_kernel && !dq_kernel)
                continue;
            if (!run_step(*step, frames, clock))
                return false;
            if (step->then_log != nullptr)
                context_log(LOG_LEVEL_INFO, "%s", step->then_log);
        }
    }
    return true;
}

}  // namespace

bool run_decode(const uint16_t* input, int, int, uint16_t* output) {
    return run_route(kDecodeRoute, input, output);
}

bool run_ruvfull(const uint16_t* input, int, int, uint16_t* output) {
    return run_route(kRuvfullRoute, input, output);
}

bool run_dq_full(const uint16_t* input, int, int, uint16_t* output) {
    return run_route(kDqFullRoute, input, output);
}

bool run_dq_post_decode(const uint16_t* input, int, int, uint16_t* output) {
    return run_route(kDqPostDecodeRoute, input, output);
}

bool run_dq_post_ruv(const uint16_t* input, int, int, uint16_t* output) {
    return run_route(kDqPostRuvRoute, input, output);
}
