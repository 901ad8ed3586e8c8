// What the benchmarks share: the cores the process may use, medians, timing, and failing loudly.
#pragma once

#include <CL/cl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace bench {

// The cores this process may run on (taskset, a container's CPU set).
inline int usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The median of `values`; 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

template <typename Work>
double milliseconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The start of the last call timed by paced_milliseconds, one for the whole program.
inline std::chrono::steady_clock::time_point& last_paced_start() {
    static std::chrono::steady_clock::time_point start;
    return start;
}

// The time of `work` in ms at a camera's pace: with `interval_ms` above 0 the call starts that long
// after the start of the call timed here before it, whatever work that was (33 ms for 30
// frames/s), so that the threads of the library and of native code have gone to sleep, as they
// have when a camera's next frame comes. 0: at once. Only the work is timed, not the wait for its
// turn.
template <typename Work>
double paced_milliseconds(double interval_ms, Work&& work) {
    std::chrono::steady_clock::time_point& previous = last_paced_start();
    if (interval_ms > 0)
        std::this_thread::sleep_until(previous +
                                      std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::duration<double, std::milli>(interval_ms)));
    previous = std::chrono::steady_clock::now();
    return milliseconds(work);
}

// "--interval=MS" (MS above 0): the pace of paced_milliseconds.
inline bool interval_option(const char* argument, double* interval_ms) {
    double value = 0;
    char rest = 0;
    if (std::sscanf(argument, "--interval=%lf%c", &value, &rest) != 1 || !(value > 0))
        return false;
    *interval_ms = value;
    return true;
}

// The pace of paced_milliseconds in words, for a benchmark's header line.
inline std::string pace_text(double interval_ms) {
    if (!(interval_ms > 0))
        return "back to back";
    char text[64];
    std::snprintf(text, sizeof(text), "a frame every %g ms", interval_ms);
    return text;
}

// A caller's frame of 16-bit words at the start of a page, which meets any device's base address
// alignment, or with `unaligned` 16 bytes past it, where a large heap allocation puts a frame.
class HostFrame {
  public:
    HostFrame(std::size_t words, bool unaligned)
        : m_Storage(words + kPageWords + kPageWords), m_Words(words) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(m_Storage.data());
        m_Data = reinterpret_cast<uint16_t*>((base + kPage - 1) / kPage * kPage) +
                 (unaligned ? 16 / sizeof(uint16_t) : 0);
    }
    HostFrame(const std::vector<uint16_t>& frame, bool unaligned)
        : HostFrame(frame.size(), unaligned) {
        std::copy(frame.begin(), frame.end(), m_Data);
    }
    uint16_t* data() { return m_Data; }
    const uint16_t* data() const { return m_Data; }
    std::vector<uint16_t> words() const { return std::vector<uint16_t>(m_Data, m_Data + m_Words); }

  private:
    static constexpr std::size_t kPage = 4096;
    static constexpr std::size_t kPageWords = kPage / sizeof(uint16_t);
    std::vector<uint16_t> m_Storage;
    std::size_t m_Words;
    uint16_t* m_Data;
};

// "--unaligned": the caller's frames of a benchmark 16 bytes past a page start (see HostFrame).
inline bool unaligned_option(const char* argument) {
    return std::string(argument) == "--unaligned";
}

[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

// Fails unless an OpenCL call succeeded.
inline void check(cl_int status, const char* call) {
    if (status != CL_SUCCESS)
        fail(std::string(call) + " returned " + std::to_string(status));
}

}  // namespace bench
