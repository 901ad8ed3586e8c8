// A one-line progress bar with the frame rate, redrawn in place on a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace pelro::transform {

// "[#########...........]  12/40 frames   31.2 frames/s"
std::string progress_line(size_t done, size_t total, double seconds);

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
