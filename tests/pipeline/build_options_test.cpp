// The device program's build options: the compiler flags, then every definition the kernels read,
// in a fixed order and spelling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "pipeline/pipeline.h"

namespace {

DQ_params distinct_params() {
    DQ_params p;
    p.DQ_type = 77;  // not a definition
    p.ShadowRegsMinDen = 1000;
    p.ShadowRegsDqKr = 12;
    p.ShadowRegsDqSigmaJ = -3;
    p.ShadowRegsSpatWeight = 2;
    p.ShadowRegsDqBypass = 1;
    p.RegsDqShift = 4;
    p.ShadowRegsDqInconfMode = 2;
    p.ShadowRegsMinWc = 15;
    p.ShadowRegsDqDivShift = -32768;
    p.ShadowRegsDqScale = 32767;
    return p;
}

TEST(BuildOptions, DefinitionsInOrder) {
    char out[INFO_BUFFER_SIZE];
    const std::string expected =
        "-cl-single-precision-constant -cl-mad-enable -D Width=640 -D Height=480 "
        "-D ShadowRegsMinDen=1000 -D ShadowRegsDqKr=12 -D ShadowRegsDqSigmaJ=-3 "
        "-D ShadowRegsSpatWeight=2 -D ShadowRegsDqBypass=1 -D RegsDqShift=4 "
        "-D ShadowRegsDqInconfMode=2 -D ShadowRegsMinWc=15 -D ShadowRegsDqDivShift=-32768  "
        "-D ShadowRegsDqScale=32767 -D zmode=1";
    EXPECT_EQ(format_build_options(out, sizeof(out), 640, 480, distinct_params(), 1),
              static_cast<int>(expected.size()));
    EXPECT_EQ(out, expected);
}

TEST(BuildOptions, ZmodeIsUnsigned) {
    char out[INFO_BUFFER_SIZE];
    format_build_options(out, sizeof(out), 1, 1, DQ_params{}, 65535);
    EXPECT_NE(std::strstr(out, " -D zmode=65535"), nullptr) << out;
}

TEST(BuildOptions, TruncatesToTheBufferAndReportsTheFullLength) {
    char full[INFO_BUFFER_SIZE];
    const int length = format_build_options(full, sizeof(full), 64, 8, distinct_params(), 0);
    char small[20];
    EXPECT_EQ(format_build_options(small, sizeof(small), 64, 8, distinct_params(), 0), length);
    EXPECT_EQ(std::string(small), std::string(full, sizeof(small) - 1));
}

// The device's options are the fixed text above with the pixels per work-item, the range and DQ
// kernels' runs per work-item and the rows of a band after it, and in a program with bands the
// indices of the resident kernels' control words and the runs of their bands, so a
// program built for any device carries every definition of the fixed text unchanged.
TEST(BuildOptions, DeviceOptionsAppendThePixelsPerWorkItem) {
    char fixed[INFO_BUFFER_SIZE];
    format_build_options(fixed, sizeof(fixed), 640, 480, distinct_params(), 1);
    const std::string runs =
        std::string(fixed) + " -D PixelsPerItem=16 -D RangeRunsPerItem=" +
        std::to_string(kernels::range_runs_per_item(16)) +
        " -D DqRowsPerItem=" + std::to_string(kernels::dq_rows_per_item(640, 16)) +
        " -D DqBandRows=";
    char without_bands[INFO_BUFFER_SIZE];
    EXPECT_EQ(format_device_build_options(without_bands, sizeof(without_bands), 640, 480,
                                          distinct_params(), 1, 16, 0),
              static_cast<int>(runs.size() + 1));
    EXPECT_EQ(without_bands, runs + "0");
    const std::string expected = runs +
                                 "8 -D ResidentState=0 -D ResidentIndex=1 -D ResidentNext=2 "
                                 "-D ResidentDone=3 -D ResidentStop=4 -D ResidentBandRuns=" +
                                 std::to_string(kernels::kResidentBandRuns);
    char out[INFO_BUFFER_SIZE];
    EXPECT_EQ(format_device_build_options(out, sizeof(out), 640, 480, distinct_params(), 1, 16, 8),
              static_cast<int>(expected.size()));
    EXPECT_EQ(out, expected);

    // Cut inside the fixed text, inside the definitions and inside the control words' indices: the
    // prefix that fits, the full length.
    for (std::size_t size :
         {std::size_t{20}, std::strlen(fixed) + 1, std::strlen(fixed) + 6, runs.size() + 10}) {
        std::vector<char> small(size);
        EXPECT_EQ(
            format_device_build_options(small.data(), size, 640, 480, distinct_params(), 1, 16, 8),
            static_cast<int>(expected.size()));
        EXPECT_EQ(std::string(small.data()), expected.substr(0, size - 1)) << size;
    }
}

}  // namespace
