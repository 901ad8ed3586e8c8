// The library pelro under injected OpenCL faults (tests/support/cl_fault.h): the runtime's reason
// in pelro_open's message, and the programs pipelines share, counted by the fault shim. Apart from
// pipelines_test so that those run without the shim (which copies the host data of every write
// when it is enqueued; its records are no use with several queues at once).
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "include/pelro.h"
#include "tests/model/ideal_calibration.h"
#include "tests/support/cl_fault.h"
#include "tests/support/test_support.h"

using namespace test_support;

namespace {

using Coefficients = std::array<float, 64>;

// DQ parameters that really filter, in two variants that build two programs.
constexpr const char* kDqNew =
    "ShadowRegsDqScale 1\nShadowRegsDqDivShift 0\nShadowRegsMinWc 3\nShadowRegsDqKr 40\n";
constexpr const char* kDqInteger =
    "DQ_type 0\nShadowRegsSpatWeight 2\nShadowRegsMinWc 2\nShadowRegsDqKr 20\n";

Coefficients calibration(double baseline) {
    model::IdealPair pair;
    pair.baseline = baseline;
    return model::ideal_coefficients(pair);
}

struct PipelineCloser {
    void operator()(pelro_pipeline* pipeline) const { pelro_close(pipeline); }
};
using Pipeline = std::unique_ptr<pelro_pipeline, PipelineCloser>;

// Pipelines built for the same device with the same options share one program; other options
// build their own; closing every pipeline releases every OpenCL object.
TEST(PipelineFaults, SameOptionsShareOneProgramAndClosingReleasesEverything) {
    REQUIRE_CL_FAULT_SHIM();
    const Coefficients coef = calibration(75.0);
    pelro_options options = pelro_default_options();
    options.width = 20;
    options.height = 6;
    options.coefficients = coef.data();
    options.dq_params_text = kDqNew;
    auto open = [&] {
        pelro_pipeline* made = nullptr;
        EXPECT_EQ(pelro_open(&options, &made, nullptr, 0), etSuccess);
        return Pipeline(made);
    };
    const long objects_before = ClFaultShim::live_objects();
    {
        const Pipeline first = open();
        const long programs = ClFaultShim::calls("clCreateProgramWithSource");
        const long contexts = ClFaultShim::calls("clCreateContext");
        const Pipeline second = open();
        EXPECT_EQ(ClFaultShim::calls("clCreateProgramWithSource"), programs);
        EXPECT_EQ(ClFaultShim::calls("clCreateContext"), contexts);
        options.dq_params_text = kDqInteger;
        const Pipeline third = open();
        EXPECT_EQ(ClFaultShim::calls("clCreateProgramWithSource"), programs + 1);
    }
    EXPECT_EQ(ClFaultShim::live_objects(), objects_before);
}

TEST(PipelineFaults, NoPlatformGivesTheRuntimesReason) {
    REQUIRE_CL_FAULT_SHIM();
    ScopedEnv fault(kClFaultVariable, cl_fault("clGetPlatformIDs", 1, -1001).c_str());
    pelro_options options = pelro_default_options();
    options.width = 16;
    options.height = 4;
    options.target = PELRO_TARGET_COLUMN;
    pelro_pipeline* pipeline = nullptr;
    char message[256];
    EXPECT_EQ(pelro_open(&options, &pipeline, message, sizeof(message)), etFailure);
    EXPECT_STREQ(message,
                 "OpenCL Error: 'clGetPlatformIDs(100, platforms, &platforms_n)' returned -1001!");
}

TEST(PipelineFaults, NoDeviceIsSaidSo) {
    REQUIRE_CL_FAULT_SHIM();
    ScopedEnv devices(kClDevicesVariable, "none");
    pelro_options options = pelro_default_options();
    options.width = 16;
    options.height = 4;
    options.target = PELRO_TARGET_COLUMN;
    pelro_pipeline* pipeline = nullptr;
    char message[256];
    EXPECT_EQ(pelro_open(&options, &pipeline, message, sizeof(message)), etFailure);
    EXPECT_STREQ(message, "init_opencl no usable OpenCL device found");
}

}  // namespace
