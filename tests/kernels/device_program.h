// Test harness for the device program: builds the embedded program text on this machine's OpenCL
// device with the library's build options and runs one kernel at a time over a frame, with fresh
// buffers for every launch. Failures of OpenCL calls throw std::runtime_error naming the call, and
// so does a kernel that writes past the end of an output frame.
//
// The program comes in two forms, one pixel per work-item (GPU) and runs of pixels (CPU devices).
// A test process builds the form named by --kernel-form=gpu or --kernel-form=cpu on its command
// line, otherwise the one the library would choose for this machine's device, so that both forms
// are checked on whatever device runs the tests.
#pragma once

#include <CL/cl.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "pipeline/pipeline_context.h"
#include "tests/model/kernel_model.h"

namespace kernel_test {

using Frame = std::vector<uint16_t>;
using Table = std::vector<int32_t>;
using CoefficientVector = std::array<float, COEF_MAX>;

// Takes --kernel-form=gpu|cpu out of the command line; returns false for any other value.
bool select_kernel_form(int& argc, char** argv);

// The device kind whose launch form this process tests, and its pixels per work-item. Each form
// launches as the library does on such a device: in its work-groups, the global size padded.
kernels::DeviceKind kernel_form();
int pixels_per_item();

// The DQ parameters of an absent "DQ_params.txt".
DQ_params default_dq_params();

// The build-time definitions of `params` as the reference model takes them.
model::DqDefinitions model_definitions(const DQ_params& params);

// The DQ kernels' tables, in their argument order.
struct DqTables {
    Table expLUT = Table(MAX_LUT_EXP, 0);
    Table mulLUT = Table(MUL_LUT_SIZE, 0);
    Table ws1 = Table(DQ_WINDOW_CELLS, 0);
    Table ws2 = Table(DQ_WINDOW_CELLS, 0);
};

// The tables the library computes for `params` (its DQ_type and ShadowRegsSpatWeight).
DqTables library_tables(const DQ_params& params);

// The program text built for one frame size, one DQ parameter set and one zmode, as the library
// builds it ("-cl-single-precision-constant -cl-mad-enable" and the -D definitions), in the form
// of pixels_per_item().
class DeviceProgram {
  public:
    DeviceProgram(int width, int height, const DQ_params& params, uint16_t zmode = 0);
    ~DeviceProgram();
    DeviceProgram(const DeviceProgram&) = delete;
    DeviceProgram& operator=(const DeviceProgram&) = delete;

    int width() const { return m_Width; }
    int height() const { return m_Height; }
    int pixels() const { return m_Width * m_Height; }

    void decode(const Frame& raw, Frame& yp, Frame& jjump) const;
    Frame ruvfull(const Frame& yp, const CoefficientVector& coef, const Frame& jjump) const;
    // Decode and range in one launch: YP and JJUMP as decode() gives them, and the range.
    Frame decode_ruvfull(const Frame& raw, const CoefficientVector& coef, Frame& yp,
                         Frame& jjump) const;
    Frame dq_new(const Frame& rr, const Frame& jjump, const Table& expLUT, const Table& ws1,
                 const Table& ws2) const;
    Frame dq(const Frame& rr, const Frame& jjump, const Table& expLUT, const Table& mulLUT,
             const Table& ws1, const Table& ws2) const;
    // The rows of a band of the whole-route kernels on this device and frame; 0: the program has
    // none.
    int band_rows() const { return m_BandRows; }
    // The names of the kernels the built program holds; none where the runtime does not list them
    // (CL_PROGRAM_KERNEL_NAMES is OpenCL 1.2).
    std::vector<std::string> kernel_names() const;
    // The whole DQ route in one launch, with the "dq_new" filter or the "dq" filter (which alone
    // reads `mulLUT`): the filtered frame, and YP, JJUMP and R as the separate kernels give them.
    Frame decode_ruvfull_dq(bool dq_new, const Frame& raw, const CoefficientVector& coef,
                            const Table& expLUT, const Table& mulLUT, const Table& ws1,
                            const Table& ws2, Frame& yp, Frame& jjump, Frame& r) const;

    // A resident kernel: the whole route with the "dq_new" or the "dq" filter, decode and range,
    // or decode.
    enum class Resident { DqNew, Dq, DecodeRange, Decode };
    // The resident kernel on a launch of `groups` work-groups that take `spins` looks after a
    // frame (the kernels' control words of kernels::ResidentWord): the first of `raws` goes with
    // the launch (none: the launch has no frame), each later one is posted to the watching
    // work-groups once the frame before is done, into the same input frame. Then, if `stop`, they
    // are told to stop; either way the launch ends. Each frame's outputs as decode_ruvfull_dq gives
    // them (no filtered frames from decode and range, and no R from decode), and the control words
    // after the launch.
    // Throws when a frame is not done within a minute, or when the work-groups left before a frame
    // could be posted.
    struct RouteFrames {
        std::vector<Frame> out, yp, jjump, r;
        std::vector<int32_t> control;
    };
    RouteFrames resident_route(Resident kernel, const std::vector<Frame>& raws,
                               const CoefficientVector& coef, const DqTables& tables, int groups,
                               int spins, bool stop) const;
    // The bands of a frame of the resident kernel.
    int resident_bands(Resident kernel) const;

  private:
    struct Argument {
        const void* data;  // input contents, or null for an output frame
        std::size_t bytes;
        uint16_t* output;  // where an output frame is read back to
    };
    void run(const char* kernel_name, const std::vector<Argument>& arguments) const;

    int m_Width;
    int m_Height;
    int m_BandRows = 0;
    int m_PixelsPerItem;
    cl_program m_Program = nullptr;
};

}  // namespace kernel_test
