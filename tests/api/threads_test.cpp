// A camera host with a capture thread and a control thread: the exported functions called from
// several threads at once, each frame checked against what one thread alone gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/host_fixture.h"

using host_test::model_output;
using host_test::random_raw_frame;

#if defined(__SANITIZE_ADDRESS__)
// The OpenCL compiler (LLVM inside PoCL) gives the thread that first builds a program an
// alternate signal stack of its own. AddressSanitizer, which would have installed one itself,
// then tries to unmap LLVM's stack when that host thread ends and stops the process. Without
// AddressSanitizer's stacks the two do not meet; its checks of memory stay as they are.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "use_sigaltstack=0";
}
#endif

namespace {

constexpr int kWidth = 37;
constexpr int kHeight = 9;
constexpr int kRawSource = 4;
constexpr int kRangeDq = 5;
constexpr int kZDq = 6;

// DQ parameters that really filter: the defaults scale every result by 0.
constexpr const char* kFilteringDqParams =
    "ShadowRegsDqScale 1\nShadowRegsDqDivShift 0\nShadowRegsMinWc 3\nShadowRegsDqKr 40\n";

// Lets every thread past `arrive_and_wait` only when all have arrived, so that their first calls
// really start together.
class StartLine {
  public:
    explicit StartLine(int count) : m_Waiting(count) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (--m_Waiting == 0)
            m_AllThere.notify_all();
        else
            m_AllThere.wait(lock, [this] { return m_Waiting == 0; });
    }

  private:
    std::mutex m_Mutex;
    std::condition_variable m_AllThere;
    int m_Waiting;
};

class Threads : public host_test::Host {
  protected:
    Threads() {
        write_calibrations();
        write_dq_params(kFilteringDqParams);
    }
};

}  // namespace

TEST_F(Threads, FirstCallsFromSeveralThreadsInitialiseOnceAndEachGetsItsFrame) {
    // The first transform reads the default INI file.
    const host_test::DefaultConfigFile config(
        "[Logger]\nLoggerEnable=on\nLoggerType=file\nLogFilePath=" + m_LogPath +
        "\nLogPriority=7\n");
    constexpr int kThreads = 6;
    std::vector<std::vector<uint16_t>> inputs, expected;
    for (int t = 0; t < kThreads; ++t) {
        inputs.push_back(random_raw_frame(kWidth, kHeight, 100 + t));
        expected.push_back(model_output(kRawSource, kRangeDq, kWidth, kHeight, inputs.back()));
    }
    std::vector<std::vector<uint16_t>> outputs(kThreads,
                                               std::vector<uint16_t>(kWidth * kHeight, 0xBEEF));
    std::vector<int> results(kThreads, -1);
    StartLine start(kThreads);
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([&, t] {
            start.arrive_and_wait();
            results[t] = PELROTransfrom(kRawSource, kRangeDq, kWidth, kHeight, inputs[t].data(),
                                        outputs[t].data());
        });
    }
    for (std::thread& host : hosts)
        host.join();

    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(results[t], etSuccess);
        EXPECT_EQ(outputs[t], expected[t]);
    }
    const auto lines = log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "test \n"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "init_opencl enter \n"), 1);
}

// Capture threads of both filtered targets run frames without pause while a control thread
// switches the pipeline between them. Every transform either gets exactly the frame of its target
// or is refused as inconsistent with the target in force; the control thread switches only after a
// frame of the current target has come through, so that both targets are really served.
TEST_F(Threads, TransformsWhileAnotherThreadReinitialisesGetTheSingleThreadedFrames) {
    const auto input = random_raw_frame(kWidth, kHeight, 7);
    const std::vector<uint16_t> expected[2] = {
        model_output(kRawSource, kRangeDq, kWidth, kHeight, input),
        model_output(kRawSource, kZDq, kWidth, kHeight, input),
    };
    ASSERT_NE(expected[0], expected[1]);
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, kRangeDq), etSuccess);

    constexpr int kCaptureThreadsPerTarget = 2;
    constexpr int kSwitches = 8;
    std::atomic<bool> stop{false};
    std::atomic<int> served[2] = {{0}, {0}};
    std::atomic<int> wrong_frames{0}, unexpected_results{0};
    std::vector<std::thread> capture;
    for (int t = 0; t < 2 * kCaptureThreadsPerTarget; ++t) {
        const int which = t % 2;
        capture.emplace_back([&, which] {
            std::vector<uint16_t> output(input.size());
            while (!stop) {
                std::fill(output.begin(), output.end(), 0xBEEF);
                const int result = PELROTransfrom(kRawSource, which == 0 ? kRangeDq : kZDq, kWidth,
                                                  kHeight, input.data(), output.data());
                if (result == etSuccess) {
                    wrong_frames += output != expected[which];
                    ++served[which];
                } else if (result != etTargetTypeEconsist) {
                    ++unexpected_results;
                }
            }
        });
    }

    int switch_results_failed = 0;
    bool stalled = false;
    int current = 0;
    for (int s = 0; s < kSwitches && !stalled; ++s) {
        const int before = served[current];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (served[current] == before && !stalled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stalled = std::chrono::steady_clock::now() > deadline;
        }
        current = 1 - current;
        switch_results_failed +=
            PELROTransfromInit(kWidth, kHeight, current == 0 ? kRangeDq : kZDq) != etSuccess;
    }
    stop = true;
    for (std::thread& thread : capture)
        thread.join();

    EXPECT_FALSE(stalled) << "no frame of the current target within two minutes";
    EXPECT_EQ(switch_results_failed, 0);
    EXPECT_EQ(unexpected_results, 0);
    EXPECT_EQ(wrong_frames, 0);
    EXPECT_GE(served[0], kSwitches / 2);
    EXPECT_GE(served[1], kSwitches / 2);
}
