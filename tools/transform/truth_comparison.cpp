/*
 * Sorts each pixel into counts and adds up the errors of the measured ones, keeping only totals.
 * The percentage, the rms and mean errors and the summary line are worked out from these totals
 * when asked for, so merging two comparisons needs no pixels.
 */
#include "tools/transform/truth_comparison.h"

#include <algorithm>
#include <cmath>

#include "tools/transform/text_format.h"

namespace pelro::transform {

namespace {
constexpr uint16_t kTopOfWord = 65535;
}  // namespace

void TruthComparison::add(const std::vector<uint16_t>& result, const std::vector<uint16_t>& truth) {
    add(result.data(), truth.data(), std::min(result.size(), truth.size()));
}

void TruthComparison::add(const uint16_t* result, const uint16_t* truth, size_t count) {
    Sums& s = m_Sums;
    for (size_t i = 0; i < count; ++i) {
        if (truth[i] == 0) {
            s.invented += result[i] != 0 ? 1 : 0;
            continue;
        }
        ++s.truth_pixels;
        if (result[i] == 0) {
            continue;
        }
        ++s.kept;
        // The truth is tested before the result's own limit, so a pixel at 65535 on both sides
        // counts as clipped and not as saturated.
        if (truth[i] == kTopOfWord) {
            ++s.clipped;
            continue;
        }
        if (result[i] == kTopOfWord) {
            ++s.saturated;
            continue;
        }
        ++s.measured;
        // The error is signed: a result of 990 for a truth of 1000 gives -10, which puts -10 into
        // the sum, 100 into the squares and 10 up for the worst.
        const double error = static_cast<double>(result[i]) - truth[i];
        s.worst = std::max(s.worst, std::fabs(error));
        s.sum += error;
        s.sum_of_squares += error * error;
    }
}

void TruthComparison::add(const TruthComparison& other) {
    const Sums& o = other.m_Sums;
    Sums& s = m_Sums;
    s.truth_pixels += o.truth_pixels;
    s.kept += o.kept;
    s.invented += o.invented;
    s.saturated += o.saturated;
    s.clipped += o.clipped;
    s.measured += o.measured;
    // The one field that is not added: the worst of both is the larger one.
    s.worst = std::max(s.worst, o.worst);
    s.sum += o.sum;
    s.sum_of_squares += o.sum_of_squares;
}

double TruthComparison::kept_percent() const {
    return m_Sums.truth_pixels == 0 ? 0.0
                                    : 100.0 * static_cast<double>(m_Sums.kept) /
                                          static_cast<double>(m_Sums.truth_pixels);
}

double TruthComparison::rms_error() const {
    // Errors of +3 and -4 have squares adding up to 25, over 2 pixels an rms of about 3.5, while
    // their mean is -0.5.
    return m_Sums.measured == 0
               ? 0.0
               : std::sqrt(m_Sums.sum_of_squares / static_cast<double>(m_Sums.measured));
}

double TruthComparison::mean_error() const {
    return m_Sums.measured == 0 ? 0.0 : m_Sums.sum / static_cast<double>(m_Sums.measured);
}

std::string TruthComparison::summary(double unit_mm) const {
    const Sums& s = m_Sums;
    std::string text = format("%zu of %zu pixels with a true value kept (%.1f %%), ", s.kept,
                              s.truth_pixels, kept_percent());
    if (s.measured == 0) {
        text += "no pixel to measure the error on";
    } else {
        // The errors are held in counts, so the unit is applied only when printing.
        text += format("error rms %.1f mm, worst %.1f mm, mean %+.1f mm", rms_error() * unit_mm,
                       s.worst * unit_mm, mean_error() * unit_mm);
    }
    if (s.saturated + s.clipped > 0) {
        text += format(
            " (%zu saturated at 65535 in the result and %zu clipped to 65535 in the truth left "
            "out: their depth lies beyond the 16-bit word)",
            s.saturated, s.clipped);
    }
    return text + format("; %zu values where the truth has none", s.invented);
}

}  // namespace pelro::transform
