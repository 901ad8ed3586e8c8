#include "tools/transform/truth_comparison.h"

#include <algorithm>
#include <cmath>

#include "tools/transform/text_format.h"

namespace pelro::transform {

namespace {
constexpr uint16_t kTopOfWord = 65535;
}  // namespace

void TruthComparison::add(const std::vector<uint16_t>& result, const std::vector<uint16_t>& truth) {
    const size_t count = std::min(result.size(), truth.size());
    for (size_t i = 0; i < count; ++i) {
        if (truth[i] == 0) {
            m_Invented += result[i] != 0 ? 1 : 0;
            continue;
        }
        ++m_TruthPixels;
        if (result[i] == 0) {
            continue;
        }
        ++m_Kept;
        if (truth[i] == kTopOfWord) {
            ++m_Clipped;
            continue;
        }
        if (result[i] == kTopOfWord) {
            ++m_Saturated;
            continue;
        }
        ++m_Measured;
        const double error = static_cast<double>(result[i]) - truth[i];
        m_Worst = std::max(m_Worst, std::fabs(error));
        m_Sum += error;
        m_SumOfSquares += error * error;
    }
}

double TruthComparison::rms_error() const {
    return m_Measured == 0 ? 0.0 : std::sqrt(m_SumOfSquares / static_cast<double>(m_Measured));
}

double TruthComparison::mean_error() const {
    return m_Measured == 0 ? 0.0 : m_Sum / static_cast<double>(m_Measured);
}

std::string TruthComparison::summary(double unit_mm) const {
    const double kept_percent =
        m_TruthPixels == 0 ? 0.0 : 100.0 * static_cast<double>(m_Kept) / m_TruthPixels;
    std::string text = format("%zu of %zu pixels with a true value kept (%.1f %%), ", m_Kept,
                              m_TruthPixels, kept_percent);
    if (m_Measured == 0) {
        text += "no pixel to measure the error on";
    } else {
        text += format("error rms %.1f mm, worst %.1f mm, mean %+.1f mm", rms_error() * unit_mm,
                       m_Worst * unit_mm, mean_error() * unit_mm);
    }
    if (m_Saturated + m_Clipped > 0) {
        text += format(
            " (%zu saturated at 65535 in the result and %zu clipped to 65535 in the truth left "
            "out: their depth lies beyond the 16-bit word)",
            m_Saturated, m_Clipped);
    }
    return text + format("; %zu values where the truth has none", m_Invented);
}

}  // namespace pelro::transform
