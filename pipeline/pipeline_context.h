// The record of one device pipeline: calibration, DQ parameters, weight tables, host staging
// frames, the OpenCL objects and the frame size of the initialisation. A pipeline owns one; the
// set-up, the weight tables, the launches and the frame steps all take the record they work on.
// g_PipelineContext is the default pipeline's, which the two exports drive.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "kernels/kernels.h"
#include "logging/logging.h"
#include "pipeline/device_buffers.h"
#include "pipeline/frame_geometry.h"
#include "pipeline/side_file_formats.h"

constexpr int COEF_MAX = 64;  // floats in the coefficient vector (COEF_FILE_COUNT from the file)
static_assert(COEF_MAX >= COEF_FILE_COUNT, "the vector holds the whole file");
constexpr int MAX_LUT_EXP = 4096;    // entries of the range-weight table
constexpr int MUL_LUT_SIZE = 11476;  // entries of the reciprocal table of the "dq" kernel
constexpr int DQ_WINDOW_ROWS = 3;
constexpr int DQ_WINDOW_COLUMNS = 15;
constexpr int DQ_WINDOW_CELLS = DQ_WINDOW_ROWS * DQ_WINDOW_COLUMNS;
constexpr int MAX_PLATFORMS = 100;
constexpr int MAX_DEVICES = 100;
constexpr int INFO_BUFFER_SIZE = 10240;

struct PipelineContext;
namespace pelro {
class ResidentRoute;
}

// The pipeline's own host frames begin on a page, which meets any device's base address alignment
// (CL_DEVICE_MEM_BASE_ADDR_ALIGN, 128 bytes on PoCL's CPU device): a CPU device then takes a frame
// as the memory of the buffers that live in it.
constexpr std::align_val_t kHostFrameAlignment{4096};

// What the device answered about frames at a heap allocation's alignment (see
// pipeline/caller_frames.h): not asked yet, taken as they are, or staged.
enum class HeapFrames { NotAsked, AsTheyAre, Staged };

// A buffer made on one of the caller's frames (CL_MEM_USE_HOST_PTR), or on the slot's staging
// frame for a caller's frame that cannot take one; see pipeline/caller_frames.h.
struct CallerFrameBuffer {
    cl_mem buffer = nullptr;      // made on `frame`, or null
    const void* frame = nullptr;  // the caller's frame (or `staging`) it was made on
    uint16_t* staging = nullptr;  // a host frame of the pipeline's, made at the first use
    bool bound = false;           // bound in place of the pipeline's own buffer (perhaps partly)
    cl_mem PipelineContext::*in_place_of = nullptr;  // that buffer
};

struct PipelineContext {
    // Calibration and range/Z choice.
    float coef[COEF_MAX] = {};
    uint16_t zmode = 0;
    DQ_params DQ_params_obj;

    // DQ weight tables. WS[0] (no spatial fall-off) and WS[3] (the pattern for invalid centres)
    // are constant; WS[1] and WS[2] are computed at initialisation.
    int32_t ExpLUT[MAX_LUT_EXP] = {};
    int32_t* MulLUT = nullptr;
    int32_t WS[WS_TABLE_COUNT][DQ_WINDOW_CELLS] = {
        {},
        {},
        {},
        {7, 7, 7, 7, 7, 7, 0, 0, 0, 7, 7, 7, 7, 7, 7,  //
         7, 7, 7, 7, 7, 7, 0, 0, 0, 7, 7, 7, 7, 7, 7,  //
         7, 7, 7, 7, 7, 7, 0, 0, 0, 7, 7, 7, 7, 7, 7},
    };
    int32_t WinDy[DQ_WINDOW_CELLS] = {};
    int32_t WinDx[DQ_WINDOW_CELLS] = {};

    // Host staging frames between the stages, one word per pixel.
    uint16_t* YP = nullptr;
    uint16_t* JJUMP = nullptr;
    uint16_t* R = nullptr;

    // Frame size the pipeline was built for (all zero while no initialisation has succeeded).
    FrameGeometry geometry;

    CLogWrapper* log_wrapper = nullptr;
    // The first level-3 line written through context_log since clear_failure(), cut to fit: what
    // went wrong, for a caller that gets a message besides the result code.
    char failure[512] = {};

    // OpenCL discovery and scratch text.
    cl_platform_id platforms[MAX_PLATFORMS] = {};
    cl_device_id devices[MAX_DEVICES] = {};
    char buffer[INFO_BUFFER_SIZE] = {};

    cl_context context = nullptr;
    cl_program program = nullptr;
    kernels::DeviceKind device_kind = kernels::DeviceKind::Gpu;  // of devices[0], once built
    int pixels_per_item = 1;          // the program's PixelsPerItem, chosen for its device's kind
    int dq_band_rows = 0;             // the program's DqBandRows (kernels::dq_band_rows)
    unsigned compute_units = 0;       // of devices[0]; 0: unknown
    std::size_t work_group_size = 0;  // of every launch; 0 leaves it to the device
    // What `program` was built from besides the program text: its device and build options. A
    // re-initialisation that would build the same program again keeps the built one.
    cl_device_id program_device = nullptr;
    char program_options[INFO_BUFFER_SIZE] = {};
    cl_command_queue queue = nullptr;
    cl_kernel kernel_decode = nullptr;
    cl_kernel kernel_ruvfull = nullptr;
    cl_kernel kernel_decode_ruvfull = nullptr;  // decode and range in one launch
    cl_kernel kernel_dq = nullptr;
    // The whole DQ route in one launch; null where the program has no such kernel (dq_band_rows 0).
    cl_kernel kernel_decode_ruvfull_dq = nullptr;
    // The whole route on work-groups that stay between frames (pipeline/resident_route.h); null
    // where the pipeline has none.
    pelro::ResidentRoute* resident = nullptr;

    // The device's base address alignment in bytes (CL_DEVICE_MEM_BASE_ADDR_ALIGN); 0: unknown.
    std::size_t base_address_alignment = 0;
    // Whether the device takes a frame at a heap allocation's alignment, off its base address
    // alignment, as a buffer's memory as it is: asked at the first such frame.
    HeapFrames heap_frames = HeapFrames::NotAsked;
    // The buffers on the caller's input and output frames of the last frames that used them.
    CallerFrameBuffer caller_input;
    CallerFrameBuffer caller_output;

    // The device buffers of pipeline/device_buffers.h, each bound to its kernel argument once.
#define PELRO_DEVICE_BUFFER_FIELD(kernel, name, element, elements, access, bound, source, home) \
    cl_mem name = nullptr;
    PELRO_DEVICE_BUFFERS(PELRO_DEVICE_BUFFER_FIELD)
#undef PELRO_DEVICE_BUFFER_FIELD
};

// The default pipeline of the process, which the two exports drive.
extern PipelineContext g_PipelineContext;

// Writes one line in category LOG_CAT_MARKER through the context's logger reference; a context
// without a logger drops the line. The first line at LOG_LEVEL_ERROR or more severe is also kept
// in `failure`, whether or not a logger takes it.
void context_log(PipelineContext& context, int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Forgets the failure kept by context_log.
inline void clear_failure(PipelineContext& context) {
    context.failure[0] = '\0';
}
