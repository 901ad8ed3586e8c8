// A one-line progress bar with the frame rate, the time taken and the time left, redrawn in place
// on a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace pelro::transform {

// "[#########...........]  12/40 frames    24.0 frames/s, 0:00 elapsed, 0:01 left" after `seconds`;
// for a stream, whose frames are not known before (`total` 0), "12 frames    24.0 frames/s, 0:00
// elapsed".
std::string progress_line(size_t done, size_t total, double seconds);

// The summary's time line. The initialisation (device set-up and program build) and the first
// frame (a device may compile its kernels at their first launch) are told apart from the steady
// rate: "initialisation 0.41 s, 10 frames 0.52 s (19.2 frames/s; the first 0.25 s, the other 9
// 33.3 frames/s)".
std::string timing_line(double initialisation_seconds, size_t frames, double first_frame_seconds,
                        double frame_seconds);

class ProgressBar {
  public:
    // Draws on `out` only when `enabled` (a terminal and more than one frame).
    ProgressBar(std::FILE* out, size_t total, bool enabled);
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // After frame `done` of the total; redrawn at most ten times a second, and at the last frame.
    void update(size_t done);
    // Ends the line, if one was drawn.
    void finish();

    double elapsed_seconds() const;

  private:
    using Clock = std::chrono::steady_clock;
    std::FILE* m_Out;
    size_t m_Total;
    bool m_Enabled;
    bool m_Drawn = false;
    Clock::time_point m_Start;
    Clock::time_point m_LastDraw;
};

}  // namespace pelro::transform
