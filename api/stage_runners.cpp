// The stage runners are compositions of three device stages (decode, range, DQ) and one host step
// (the split of a camera-decoded frame); the routes that decode and then range a raw frame do both
// in one launch. No device buffer is shared between two stages, so every intermediate frame is
// read back into the context's host frames YP, JJUMP and R and written into the next stage's input
// buffer, and every frame writes the tables of its kernels. On a CPU device
// both buffers live in that host frame (pipeline/device_buffers.h), so run_route leaves those two
// transfers out, and the tables' writes with them: a frame there is the caller's input written,
// the launches, and the output read (see read() in pipeline/frame_steps.h), and not even those
// where the caller's frames, or the staging frames they are copied through on the host, stand in
// for the first and the last buffer (pipeline/caller_frames.h). The one in-order
// queue runs the commands in order: writes do not block, and the host waits only at the reads that
// end a timed stage or the run.
//
// Each runner is a table of steps (pipeline/frame_steps.h): the transfers and launches of
// its stages, each with the text that names it in an error line, and the progress lines between
// them. run_route carries a frame through a table on the pipeline it is given. The frame size of
// every transfer and launch is the one the pipeline was built for; the entry point has checked the
// caller's size against it.
#include "api/stage_runners.h"

#include <algorithm>
#include <cstddef>

#include "pipeline/frame_launch.h"
#include "pipeline/frame_steps.h"

namespace {

using pelro::Frames;
using pelro::Host;
using pelro::lap;
using pelro::launch;
using pelro::log_line;
using pelro::on_host;
using pelro::only_for_dq_kernel;
using pelro::read;
using pelro::start_clock;
using pelro::Step;
using pelro::Steps;
using pelro::write;
using pelro::write_table;
using Context = PipelineContext;

// Bits of a camera-decoded frame word.
constexpr uint16_t kCameraColumnMask = 0x3FF;
constexpr int kCameraJumpShift = 10;
constexpr uint16_t kCameraJumpMask = 0x7;

constexpr uint16_t kReliableJumpCode = 0;

// ---- Host work.

// Host split of a frame the camera decoded itself: the column goes on as a plain number 0..1023.
void split_on_host(Context& g, const Frames& frames) {
    for (std::size_t i = 0; i < g.geometry.pixels; ++i) {
        g.YP[i] = frames.input[i] & kCameraColumnMask;
        g.JJUMP[i] = (frames.input[i] >> kCameraJumpShift) & kCameraJumpMask;
    }
}

// A range frame carries no jump codes: every pixel counts as valid and reliable, and the range
// value alone says whether it has one.
void give_every_pixel_a_reliable_jump_code(Context& g, const Frames&) {
    std::fill_n(g.JJUMP, g.geometry.pixels, kReliableJumpCode);
}

// ---- The stages.

constexpr Step kWriteRawFrame =
    write(&Context::input_buffer_decode_In, Host::Input,
          "clEnqueueWriteBuffer(queue, input_buffer_decode_In, CL_FALSE, 0, "
          "sizeof(unsigned short)*Width*Height, in, 0, NULL, NULL)");
constexpr Step kWriteCoefficients =
    write_table(&Context::input_buffer_ruvfull_coef,
                "clEnqueueWriteBuffer(queue, input_buffer_ruvfull_coef, CL_FALSE, 0, "
                "sizeof(float)*COEF_MAX, coef , 0, NULL, NULL)");

// The raw frame through the decode kernel.
constexpr Step kDecode[] = {kWriteRawFrame, launch(&Context::kernel_decode, kLaunchDecodeText)};

// The raw frame through decode and range in one launch, which writes the decode kernel's YP and
// JJUMP buffers and the range kernel's R buffer (pipeline/device_buffers.h): the steps after it
// are those after the two launches, less the range stage's inputs, which nothing reads.
constexpr Step kDecodeAndRangeInputs[] = {kWriteRawFrame, kWriteCoefficients};
constexpr Step kDecodeAndRangeLaunch[] = {
    launch(&Context::kernel_decode_ruvfull, kLaunchDecodeRuvfullText),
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
    kWriteCoefficients,
    launch(&Context::kernel_ruvfull, kLaunchRuvfullText),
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
// The tables do not change between frames; where the buffers have memory of their own, every frame
// writes them again all the same.
constexpr Step kDqInputs[] = {
    write(&Context::input_buffer_dq_JJUMP, Host::JJUMP,
          "clEnqueueWriteBuffer(queue, input_buffer_dq_JJUMP, CL_FALSE, 0, "
          "sizeof(unsigned short)*Width*Height, JJUMP, 0, NULL, NULL)",
          "DQ WriteBuffer input_buffer_dq_JJUMP.\n"),
    write_table(&Context::input_buffer_dq_ExpLUT,
                "clEnqueueWriteBuffer(queue, input_buffer_dq_ExpLUT, CL_FALSE, 0, "
                "sizeof(int)*MAX_LUT_EXP, ExpLUT, 0, NULL, NULL)",
                "DQ WriteBuffer input_buffer_dq_ExpLUT.\n"),
    only_for_dq_kernel(
        write_table(&Context::input_buffer_dq_MulLUT,
                    "clEnqueueWriteBuffer(queue, input_buffer_dq_MulLUT, CL_FALSE, 0, "
                    "sizeof(int)*11476, MulLUT, 0, NULL, NULL)",
                    "DQ WriteBuffer input_buffer_dq_MulLUT.\n")),
    write_table(&Context::input_buffer_dq_WS1,
                "clEnqueueWriteBuffer(queue, input_buffer_dq_WS1, CL_FALSE, 0, "
                "sizeof(int)*3*15, WS[DQ_params_obj.ShadowRegsSpatWeight], 0, NULL, NULL)",
                "DQ WriteBuffer input_buffer_dq_WS1.\n"),
    write_table(&Context::input_buffer_dq_WS2,
                "clEnqueueWriteBuffer(queue, input_buffer_dq_WS2, CL_FALSE, 0, "
                "sizeof(int)*3*15, WS[3], 0, NULL, NULL)",
                "DQ WriteBuffer input_buffer_dq_WS2.\n"),
};
constexpr const char kDqLaunched[] = "DQ RangeKernel kernel_dq.\n";
constexpr Step kDqLaunch[] = {launch(&Context::kernel_dq, kLaunchDqText, kDqLaunched)};
constexpr Step kDqOutputTimed[] = {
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
constexpr Steps kRuvfullRoute[] = {kDecodeAndRangeInputs, kDecodeAndRangeLaunch, kDecodedToHost,
                                   kRangeToOutput};

constexpr const char kDecodeFinished[] = "PELROTransfrom finish DECODE \n";
constexpr Step kDqFullEnter[] = {log_line("PELROTransfrom ENTER  ttR_DQ_Kernel \n"), start_clock()};
constexpr Step kDecodeTimed[] = {log_line(kDecodeFinished), lap("  Decode time = %d\n")};
// Decode and range run in one launch, which ends the decode stage: "Decode time" covers both, and
// "Ruv time" what follows it up to R in the host frame (the read of R where the buffers have memory
// of their own, else nothing).
constexpr Steps kDqFullRoute[] = {
    kDqFullEnter, kDecodeAndRangeInputs, kDecodeAndRangeLaunch, kDecodedToHost,
    kDecodeTimed, kRangeToHostTimed,     kDqInputFromHost,      kDqInputs,
    kDqLaunch,    kDqOutputTimed};
// Where the pipeline has the kernel of the whole route (a CPU device, pipeline/device_buffers.h),
// its one launch takes the DQ kernel's place and writes every buffer the two launches write. Its
// buffers live in the host frames, so the transfers between its launches move nothing and are left
// out (pipeline/frame_steps.h): the stages before the DQ stage have no command and log the host's
// time of them, about 0, and "DQ time" covers the whole route.
constexpr Step kWholeRouteLaunch[] = {
    launch(&Context::kernel_decode_ruvfull_dq, kLaunchDecodeRuvfullDqText, kDqLaunched)};
constexpr Steps kDqFullRouteInOneLaunch[] = {kDqFullEnter, kDecodeAndRangeInputs, kDecodedToHost,
                                             kDecodeTimed, kRangeToHostTimed,     kDqInputFromHost,
                                             kDqInputs,    kWholeRouteLaunch,     kDqOutputTimed};

// The split's time line has one leading space where the device decode's has two.
constexpr Step kSplitTimed[] = {
    log_line("PELROTransfrom ENTER  ttR_DQ_PostDecodeKernel \n"),
    start_clock(),
    on_host(split_on_host),
    log_line(kDecodeFinished),
    lap(" Decode time = %d\n"),
};
constexpr Steps kDqPostDecodeRoute[] = {kSplitTimed, kRange,    kRangeToHostTimed, kDqInputFromHost,
                                        kDqInputs,   kDqLaunch, kDqOutputTimed};

constexpr Step kDqPostRuvEnter[] = {
    log_line("PELROTransfrom ENTER  ttR_DQ_PostRuvKernel \n"),
    start_clock(),
    on_host(give_every_pixel_a_reliable_jump_code),
};
constexpr Steps kDqPostRuvRoute[] = {kDqPostRuvEnter, kDqInputFromCaller, kDqInputs, kDqLaunch,
                                     kDqOutputTimed};

}  // namespace

bool run_decode(PipelineContext& pipeline, const uint16_t* input, uint16_t* output) {
    return pelro::run_route(pipeline, kDecodeRoute, input, output);
}

bool run_ruvfull(PipelineContext& pipeline, const uint16_t* input, uint16_t* output) {
    return pelro::run_route(pipeline, kRuvfullRoute, input, output);
}

bool run_dq_full(PipelineContext& pipeline, const uint16_t* input, uint16_t* output) {
    if (pipeline.kernel_decode_ruvfull_dq != nullptr)
        return pelro::run_route(pipeline, kDqFullRouteInOneLaunch, input, output);
    return pelro::run_route(pipeline, kDqFullRoute, input, output);
}

bool run_dq_post_decode(PipelineContext& pipeline, const uint16_t* input, uint16_t* output) {
    return pelro::run_route(pipeline, kDqPostDecodeRoute, input, output);
}

bool run_dq_post_ruv(PipelineContext& pipeline, const uint16_t* input, uint16_t* output) {
    return pelro::run_route(pipeline, kDqPostRuvRoute, input, output);
}

bool run_decode(const uint16_t* input, int, int, uint16_t* output) {
    return run_decode(g_PipelineContext, input, output);
}

bool run_ruvfull(const uint16_t* input, int, int, uint16_t* output) {
    return run_ruvfull(g_PipelineContext, input, output);
}

bool run_dq_full(const uint16_t* input, int, int, uint16_t* output) {
    return run_dq_full(g_PipelineContext, input, output);
}

bool run_dq_post_decode(const uint16_t* input, int, int, uint16_t* output) {
    return run_dq_post_decode(g_PipelineContext, input, output);
}

bool run_dq_post_ruv(const uint16_t* input, int, int, uint16_t* output) {
    return run_dq_post_ruv(g_PipelineContext, input, output);
}
