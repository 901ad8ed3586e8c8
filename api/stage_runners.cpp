// The stage runners are compositions of three device stages (decode, range, DQ) and one host step
// (the split of a camera-decoded frame). No device buffer is shared between two kernels, so every
// intermediate frame is read back into the context's host frames YP, JJUMP and R and written into
// the next stage's input buffer. Writes are non-blocking and reads blocking on the one in-order
// queue, so a stage's blocking read completes every write before it.
#include "api/stage_runners.h"

#include <algorithm>
#include <cstddef>

#include "pipeline/opencl_check.h"
#include "pipeline/pipeline_context.h"
#include "platform/platform.h"

namespace {

PipelineContext& g = g_PipelineContext;

// Bits of a camera-decoded frame word.
constexpr uint16_t kCameraColumnMask = 0x3FF;
constexpr int kCameraJumpShift = 10;
constexpr uint16_t kCameraJumpMask = 0x7;

constexpr uint16_t kReliableJumpCode = 0;

// Frame transfers move two bytes per pixel; launches run one work-item per pixel.
struct FrameSize {
    std::size_t pixels;
    std::size_t bytes;
};

FrameSize frame_size(int width, int height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return {pixels, pixels * sizeof(uint16_t)};
}

// A host frame together with the text that names its transfer in an error line.
struct HostFrame {
    uint16_t* data;
    const char* call_text;
};

struct ConstHostFrame {
    const uint16_t* data;
    const char* call_text;
};

bool write_buffer(cl_mem buffer, std::size_t bytes, const void* host, const char* call_text) {
    return cl_ok(
        clEnqueueWriteBuffer(g.queue, buffer, CL_FALSE, 0, bytes, host, 0, nullptr, nullptr),
        call_text);
}

bool read_buffer(cl_mem buffer, std::size_t bytes, void* host, const char* call_text) {
    return cl_ok(clEnqueueReadBuffer(g.queue, buffer, CL_TRUE, 0, bytes, host, 0, nullptr, nullptr),
                 call_text);
}

bool launch(cl_kernel kernel, std::size_t pixels, const char* call_text) {
    const std::size_t global_work_size = pixels;
    return cl_ok(clEnqueueNDRangeKernel(g.queue, kernel, 1, nullptr, &global_work_size, nullptr, 0,
                                        nullptr, nullptr),
                 call_text);
}

// The queue drains before anything is read; a device fault shows up in the read that follows.
void wait_for_queue() {
    (void)clFinish(g.queue);
}

// Times consecutive stages in whole milliseconds.
class StageClock {
  public:
    StageClock() : m_Start(platform::clock_ms()) {}
    // Milliseconds since the start of the stage; the next stage starts now.
    int lap() {
        const uint64_t now = platform::clock_ms();
        const uint64_t elapsed = now - m_Start;
        m_Start = now;
        return static_cast<int>(std::min<uint64_t>(elapsed, INT32_MAX));
    }

  private:
    uint64_t m_Start;
};

// ---- Stages.

// Raw frame to column words in `columns`, and, when `keep_jump_codes`, jump codes in host JJUMP.
bool decode_stage(const uint16_t* in, const FrameSize& size, HostFrame columns,
                  bool keep_jump_codes) {
    if (!write_buffer(g.input_buffer_decode_In, size.bytes, in,
                      "clEnqueueWriteBuffer(queue, input_buffer_decode_In, CL_FALSE, 0, "
                      "sizeof(unsigned short)*Width*Height, in, 0, NULL, NULL)") ||
        !launch(
            g.kernel_decode, size.pixels,
            "clEnqueueNDRangeKernel(queue, kernel_decode, 1, NULL, &global_work_size, NULL , 0, "
            "NULL, NULL)"))
        return false;
    wait_for_queue();
    if (!read_buffer(g.output_buffer_decode_YP, size.bytes, columns.data, columns.call_text))
        return false;
    return !keep_jump_codes ||
           read_buffer(g.output_buffer_decode_JJUMP, size.bytes, g.JJUMP,
                       "clEnqueueReadBuffer(queue, output_buffer_decode_JJUMP, CL_TRUE, 0, "
                       "sizeof(unsigned short)*Width*Height, JJUMP, 0, NULL, NULL)");
}

// Decode into the host frames YP and JJUMP, for the range stage.
bool decode_to_host(const uint16_t* in, const FrameSize& size) {
    return decode_stage(in, size,
                        {g.YP,
                         "clEnqueueReadBuffer(queue, output_buffer_decode_YP, CL_TRUE, 0, "
                         "sizeof(unsigned short)*Width*Height, YP, 0, NULL, NULL)"},
                        true);
}

// Host split of a frame the camera decoded itself: the column goes on as a plain number 0..1023.
void split_on_host(const uint16_t* in, const FrameSize& size) {
    for (std::size_t i = 0; i < size.pixels; ++i) {
        g.YP[i] = in[i] & kCameraColumnMask;
        g.JJUMP[i] = (in[i] >> kCameraJumpShift) & kCameraJumpMask;
    }
}

// Host YP and JJUMP to range or Z in `result`.
bool range_stage(const FrameSize& size, HostFrame result) {
    if (!write_buffer(g.input_buffer_ruvfull_YP, size.bytes, g.YP,
                      "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_YP, CL_FALSE, 0, "
                      "sizeof(unsigned short)*Width*Height, YP, 0, NULL, NULL)") ||
        !write_buffer(g.input_buffer_ruvfull_JJUMP, size.bytes, g.JJUMP,
                      "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_JJUMP, CL_FALSE, 0, "
                      "sizeof(unsigned short)*Width*Height, JJUMP, 0, NULL, NULL)") ||
        !write_buffer(g.input_buffer_ruvfull_coef, sizeof(g.coef), g.coef,
                      "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_coef, CL_FALSE, 0, "
                      "sizeof(float)*COEF_MAX, coef , 0, NULL, NULL)") ||
        !launch(g.kernel_ruvfull, size.pixels,
                "clEnqueueNDRangeKernel(queue, kernel_ruvfull, 1, NULL, &global_work_size, NULL , "
                "0, NULL, NULL)"))
        return false;
    wait_for_queue();
    return read_buffer(g.output_buffer_ruvfull_R, size.bytes, result.data, result.call_text);
}

// Range or Z from `source` and jump codes from host JJUMP, filtered into `out`.
bool dq_stage(ConstHostFrame source, const FrameSize& size, uint16_t* out) {
    if (!write_buffer(g.input_buffer_dq_RR, size.bytes, source.data, source.call_text))
        return false;
    context_log(LOG_LEVEL_INFO, "DQ WriteBuffer input_buffer_dq_RR.\n");
    if (!write_buffer(g.input_buffer_dq_JJUMP, size.bytes, g.JJUMP,
                      "clEnqueueWriteBuffer(queue, input_buffer_dq_JJUMP, CL_FALSE, 0, "
                      "sizeof(unsigned short)*Width*Height, JJUMP, 0, NULL, NULL)"))
        return false;
    context_log(LOG_LEVEL_INFO, "DQ WriteBuffer input_buffer_dq_JJUMP.\n");
    if (!write_buffer(g.input_buffer_dq_ExpLUT, sizeof(g.ExpLUT), g.ExpLUT,
                      "clEnqueueWriteBuffer(queue, input_buffer_dq_ExpLUT, CL_FALSE, 0, "
                      "sizeof(int)*MAX_LUT_EXP, ExpLUT, 0, NULL, NULL)"))
        return false;
    context_log(LOG_LEVEL_INFO, "DQ WriteBuffer input_buffer_dq_ExpLUT.\n");
    if (g.DQ_params_obj.DQ_type == 0) {
        if (!write_buffer(g.input_buffer_dq_MulLUT, sizeof(int32_t) * MUL_LUT_SIZE, g.MulLUT,
                          "clEnqueueWriteBuffer(queue, input_buffer_dq_MulLUT, CL_FALSE, 0, "
                          "sizeof(int)*11476, MulLUT, 0, NULL, NULL)"))
            return false;
        context_log(LOG_LEVEL_INFO, "DQ WriteBuffer input_buffer_dq_MulLUT.\n");
    }
    // The parameter loader admits only 0..3, the indices of the four tables.
    if (!write_buffer(g.input_buffer_dq_WS1, sizeof(g.WS[0]),
                      g.WS[g.DQ_params_obj.ShadowRegsSpatWeight],
                      "clEnqueueWriteBuffer(queue, input_buffer_dq_WS1, CL_FALSE, 0, "
                      "sizeof(int)*3*15, WS[DQ_params_obj.ShadowRegsSpatWeight], 0, NULL, NULL)"))
        return false;
    context_log(LOG_LEVEL_INFO, "DQ WriteBuffer input_buffer_dq_WS1.\n");
    if (!write_buffer(g.input_buffer_dq_WS2, sizeof(g.WS[3]), g.WS[3],
                      "clEnqueueWriteBuffer(queue, input_buffer_dq_WS2, CL_FALSE, 0, "
                      "sizeof(int)*3*15, WS[3], 0, NULL, NULL)"))
        return false;
    context_log(LOG_LEVEL_INFO, "DQ WriteBuffer input_buffer_dq_WS2.\n");
    if (!launch(g.kernel_dq, size.pixels,
                "clEnqueueNDRangeKernel(queue, kernel_dq, 1, NULL, &global_work_size, NULL , 0, "
                "NULL, NULL)"))
        return false;
    context_log(LOG_LEVEL_INFO, "DQ RangeKernel kernel_dq.\n");
    wait_for_queue();
    return read_buffer(g.output_buffer_dq_DQOUT, size.bytes, out,
                       "clEnqueueReadBuffer(queue, output_buffer_dq_DQOUT, CL_TRUE, 0, "
                       "sizeof(unsigned short)*Width*Height, out, 0, NULL, NULL)");
}

// However a run ends, none of its commands stays queued: one that stops at a failed call may have
// left non-blocking writes from the caller's input frame or from the host frames behind, and they
// complete before the caller gets its frames back. After a complete run the queue is idle already.
class DrainOnExit {
  public:
    DrainOnExit() = default;
    DrainOnExit(const DrainOnExit&) = delete;
    DrainOnExit& operator=(const DrainOnExit&) = delete;
    ~DrainOnExit() { wait_for_queue(); }
};

// ---- Timed tails shared by the DQ routes.

bool timed_dq_stage(ConstHostFrame source, const FrameSize& size, uint16_t* out,
                    StageClock& clock) {
    if (!dq_stage(source, size, out))
        return false;
    context_log(LOG_LEVEL_INFO, "PELROTransfrom finish DQ \n");
    context_log(LOG_LEVEL_INFO, "  DQ time = %d\n", clock.lap());
    return true;
}

// Range stage into host R, then the DQ stage from it.
bool timed_range_and_dq(const FrameSize& size, uint16_t* out, StageClock& clock) {
    if (!range_stage(size, {g.R,
                            "clEnqueueReadBuffer(queue, output_buffer_ruvfull_R, CL_TRUE, 0, "
                            "sizeof(unsigned short)*Width*Height, R, 0,NULL, NULL)"}))
        return false;
    context_log(LOG_LEVEL_INFO, "PELROTransfrom finish RUVFULL \n");
    context_log(LOG_LEVEL_INFO, "  Ruv time = %d\n", clock.lap());
    return timed_dq_stage({g.R,
                           "clEnqueueWriteBuffer(queue, input_buffer_dq_RR, CL_FALSE, 0, "
                           "sizeof(unsigned short)*Width*Height, R, 0, NULL, NULL)"},
                          size, out, clock);
}

}  // namespace

bool run_decode(const uint16_t* input, int width, int height, uint16_t* output) {
    const DrainOnExit drain;
    context_log(LOG_LEVEL_INFO, "start running decode \n");
    if (!decode_stage(input, frame_size(width, height),
                      {output,
                       "clEnqueueReadBuffer(queue, output_buffer_decode_YP, CL_TRUE, 0, "
                       "sizeof(unsigned short)*Width*Height, out, 0, NULL, NULL)"},
                      false))
        return false;
    context_log(LOG_LEVEL_INFO, "end decode \n");
    return true;
}

bool run_ruvfull(const uint16_t* input, int width, int height, uint16_t* output) {
    const DrainOnExit drain;
    const FrameSize size = frame_size(width, height);
    return decode_to_host(input, size) &&
           range_stage(size, {output,
                              "clEnqueueReadBuffer(queue, output_buffer_ruvfull_R, CL_TRUE, 0, "
                              "sizeof(unsigned short)*Width*Height, out, 0,NULL, NULL)"});
}

bool run_dq_full(const uint16_t* input, int width, int height, uint16_t* output) {
    const DrainOnExit drain;
    const FrameSize size = frame_size(width, height);
    context_log(LOG_LEVEL_INFO, "PELROTransfrom ENTER  ttR_DQ_Kernel \n");
    StageClock clock;
    if (!decode_to_host(input, size))
        return false;
    context_log(LOG_LEVEL_INFO, "PELROTransfrom finish DECODE \n");
    context_log(LOG_LEVEL_INFO, "  Decode time = %d\n", clock.lap());
    return timed_range_and_dq(size, output, clock);
}

bool run_dq_post_decode(const uint16_t* input, int width, int height, uint16_t* output) {
    const DrainOnExit drain;
    const FrameSize size = frame_size(width, height);
    context_log(LOG_LEVEL_INFO, "PELROTransfrom ENTER  ttR_DQ_PostDecodeKernel \n");
    StageClock clock;
    split_on_host(input, size);
    context_log(LOG_LEVEL_INFO, "PELROTransfrom finish DECODE \n");
    context_log(LOG_LEVEL_INFO, " Decode time = %d\n", clock.lap());
    return timed_range_and_dq(size, output, clock);
}

bool run_dq_post_ruv(const uint16_t* input, int width, int height, uint16_t* output) {
    const DrainOnExit drain;
    const FrameSize size = frame_size(width, height);
    context_log(LOG_LEVEL_INFO, "PELROTransfrom ENTER  ttR_DQ_PostRuvKernel \n");
    StageClock clock;
    std::fill_n(g.JJUMP, size.pixels, kReliableJumpCode);
    return timed_dq_stage({input,
                           "clEnqueueWriteBuffer(queue, input_buffer_dq_RR, CL_FALSE, 0, "
                           "sizeof(unsigned short)*Width*Height, in, 0, NULL, NULL)"},
                          size, output, clock);
}
