/*
 * Formats the tool's two timing texts and redraws the progress line in place on a terminal.
 * ProgressBar takes its start time at construction; each update that passes its gate hands the
 * elapsed time to progress_line and prints the result over the previous line. finish ends that
 * line with a newline, so call it before printing other text to the same stream.
 */
#include "tools/transform/progress.h"

#include <algorithm>
#include <cmath>

#include "tools/transform/text_format.h"

namespace pelro::transform {

namespace {
constexpr size_t kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

namespace {
// "1:05" or "1:02:05".
std::string clock_time(double seconds) {
    // Rounding before splitting into fields keeps seconds below 60: 59.6 becomes 60 and prints
    // "1:00".
    const long total = std::lround(std::max(seconds, 0.0));
    if (total >= 3600) {
        return format("%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    }
    return format("%ld:%02ld", total / 60, total % 60);
}
}  // namespace

std::string progress_line(size_t done, size_t total, double seconds) {
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    if (total == 0) {  // frames of a stream, as many as come
        return format("%zu frames %7.1f frames/s, %s elapsed", done, rate,
                      clock_time(seconds).c_str());
    }
    // Multiplying before the integer division keeps the fraction: 12 of 40 gives 360 / 40 = 9
    // marks. `done` must not exceed `total`, or the unsigned subtraction below could wrap.
    const size_t filled = done * kBarWidth / total;
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
    // `done` is padded to the width of `total`, so the text after it does not shift as the count
    // grows.
    const int digits = static_cast<int>(std::to_string(total).size());
    // Mean time per frame times the frames to come: 12 of 40 after 0.5 s leaves 0.5 / 12 * 28,
    // about 1 s. Nothing is shown at 0 frames, which would divide by zero.
    const std::string left =
        done == 0 ? "" : ", " + clock_time(seconds / done * (total - done)) + " left";
    return format("[%s] %*zu/%zu frames %7.1f frames/s, %s elapsed%s", bar.c_str(), digits, done,
                  total, rate, clock_time(seconds).c_str(), left.c_str());
}

namespace {
double rate(size_t frames, double seconds) {
    return seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
}
}  // namespace

std::string timing_line(double initialisation_seconds, size_t frames, double first_frame_seconds,
                        double frame_seconds) {
    std::string line = format("initialisation %.2f s, ", initialisation_seconds);
    // Also keeps `frames - 1` below from wrapping at 0 frames.
    if (frames <= 1) {
        return line + format("%zu frame %.2f s", frames, frame_seconds);
    }
    // `frame_seconds` includes the first frame, so the steady rate takes it out of both terms: 9 /
    // (0.52 - 0.25) = 33.3.
    return line + format(
                      "%zu frames %.2f s (%.1f frames/s; the first %.2f s, the other %zu %.1f "
                      "frames/s)",
                      frames, frame_seconds, rate(frames, frame_seconds), first_frame_seconds,
                      frames - 1, rate(frames - 1, frame_seconds - first_frame_seconds));
}

ProgressBar::ProgressBar(std::FILE* out, size_t total, bool enabled)
    : m_Out(out), m_Total(total), m_Enabled(enabled), m_Start(Clock::now()), m_LastDraw(m_Start) {}

void ProgressBar::update(size_t done) {
    const Clock::time_point now = Clock::now();
    // At the last frame `done < m_Total` is false, so the full bar is drawn however recent the
    // previous draw was.
    if (!m_Enabled || (done < m_Total && now - m_LastDraw < kRedrawInterval)) {
        return;
    }
    m_LastDraw = now;
    m_Drawn = true;
    std::fprintf(m_Out, "\r%s", progress_line(done, m_Total, elapsed_seconds()).c_str());
    // The line has no newline, so a buffered stream might hold it back without the flush.
    std::fflush(m_Out);
}

void ProgressBar::finish() {
    if (m_Drawn) {
        std::fputc('\n', m_Out);
        // Cleared so that the destructor's call after an explicit finish adds no second newline.
        m_Drawn = false;
    }
}

double ProgressBar::elapsed_seconds() const {
    return std::chrono::duration<double>(Clock::now() - m_Start).count();
}

}  // namespace pelro::transform
