// The two exports' default pipeline where it goes beyond a single process with good side files:
// a calibration shorter than its 60 floats on every entry, and a child forked after the parent
// used the library.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/host_fixture.h"

using host_test::Host;
using host_test::model_output;
using host_test::random_raw_frame;

namespace {

constexpr int kWidth = 21;
constexpr int kHeight = 5;
constexpr int kRawSource = 4;
constexpr int kZDq = 6;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

class DefaultPipeline : public Host {
  protected:
    DefaultPipeline() {
        write_calibrations();
        write_dq_params("ShadowRegsDqScale 1\nShadowRegsMinWc 3\n");
    }
    std::vector<uint16_t> m_Input = random_raw_frame(kWidth, kHeight, 3);
    std::vector<uint16_t> m_Output = std::vector<uint16_t>(kWidth * kHeight);
};

}  // namespace

// The triangulation of a short calibration would be wrong everywhere: both entries fail with
// etFailure and a level-3 line naming the file and what it holds, and the next call tries again.
TEST_F(DefaultPipeline, ShortCalibrationFailsTheInitialisationOnEveryEntry) {
    const std::vector<float> part(25, 1.0f);
    test_support::write_binary(folder("Zcoef.bin"), part.data(), 100);
    EXPECT_EQ(PELROTransfromInit(kWidth, kHeight, kZDq), etFailure);
    EXPECT_EQ(PELROTransfrom(kRawSource, kZDq, kWidth, kHeight, m_Input.data(), m_Output.data()),
              etFailure);
    const std::vector<std::string> lines = log();
    EXPECT_TRUE(contains(lines, "load_coefficients Zcoef.bin holds only 25 of 60 floats\n"));
    EXPECT_EQ(
        log_after("PELROTransfromInit fail \n"),
        (std::vector<std::string>{"test \n", "init_opencl enter \n",
                                  "load_coefficients Zcoef.bin holds only 25 of 60 floats\n"}));

    write_calibrations();
    EXPECT_EQ(PELROTransfrom(kRawSource, kZDq, kWidth, kHeight, m_Input.data(), m_Output.data()),
              etSuccess);
    EXPECT_EQ(m_Output, model_output(kRawSource, kZDq, kWidth, kHeight, m_Input));
}

#if !defined(_WIN32)
// In a child forked after the parent initialised, both exports fail at once with a level-3 line
// that says what to do instead (the runtime's worker threads do not exist there, and a first call
// into it would never return); the parent goes on.
TEST_F(DefaultPipeline, ForkedChildFailsAtOnceAndTheParentGoesOn) {
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, kZDq), etSuccess);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const auto start = std::chrono::steady_clock::now();
        const int transform =
            PELROTransfrom(kRawSource, kZDq, kWidth, kHeight, m_Input.data(), m_Output.data());
        const int init = PELROTransfromInit(kWidth, kHeight, kZDq);
        const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
        _exit(transform == etFailure && init == etFailure && quick ? 0 : 1);
    }
    int status = 0;
    if (!test_support::wait_for_child(child, status, 10))
        FAIL() << "the child hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string line =
        "PELROTransfrom etFailure the OpenCL runtime was started by the parent of this forked "
        "process and cannot run here: initialise in the child before any pipeline exists in the "
        "parent, or start the child by spawning\n";
    EXPECT_TRUE(contains(log(), line));
    EXPECT_TRUE(contains(log(), "PELROTransfromInit" + line.substr(14)));

    EXPECT_EQ(PELROTransfrom(kRawSource, kZDq, kWidth, kHeight, m_Input.data(), m_Output.data()),
              etSuccess);
    EXPECT_EQ(m_Output, model_output(kRawSource, kZDq, kWidth, kHeight, m_Input));
}
#endif
