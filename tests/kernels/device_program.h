// Test harness for the device program: builds the embedded program text on this machine's OpenCL
// device with the library's build options and runs one kernel at a time over a frame, with fresh
// buffers for every launch. Failures of OpenCL calls throw std::runtime_error naming the call.
#pragma once

#include <CL/cl.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/pipeline_context.h"
#include "tests/model/kernel_model.h"

namespace kernel_test {

using Frame = std::vector<uint16_t>;
using Table = std::vector<int32_t>;
using CoefficientVector = std::array<float, COEF_MAX>;

// The DQ parameters of an absent "DQ_params.txt".
DQ_params default_dq_params();

// The build-time definitions of `params` as the reference model takes them.
model::DqDefinitions model_definitions(const DQ_params& params);

// The program text built for one frame size, one DQ parameter set and one zmode, as the library
// builds it ("-cl-single-precision-constant -cl-mad-enable" and the -D definitions).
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
    Frame dq_new(const Frame& rr, const Frame& jjump, const Table& expLUT, const Table& ws1,
                 const Table& ws2) const;
    Frame dq(const Frame& rr, const Frame& jjump, const Table& expLUT, const Table& mulLUT,
             const Table& ws1, const Table& ws2) const;

  private:
    struct Argument {
        const void* data;  // input contents, or null for an output frame
        std::size_t bytes;
        uint16_t* output;  // where an output frame is read back to
    };
    void run(const char* kernel_name, const std::vector<Argument>& arguments) const;

    int m_Width;
    int m_Height;
    cl_program m_Program = nullptr;
};

}  // namespace kernel_test
