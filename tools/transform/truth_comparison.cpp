#include "tools/transform/truth_comparison.h"

#include <algorithm>
#include <cmath>

#include "tools/transform/text_format.h"

namespace pelro::transform {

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
        const double error = static_cast<double>(result[i]) - truth[i];
        m_Worst = std::max(m_Worst, std::fabs(error));
        m_Sum += error;
        m_SumOfSquares += error * error;
    }
}

double TruthComparison::rms_error() const {
    return m_Kept == 0 ? 0.0 : std::sqrt(m_SumOfSquares / static_cast<double>(m_Kept));
}

double TruthComparison::mean_error() const {
    return m_Kept == 0 ? 0.0 : m_Sum / static_cast<double>(m_Kept);
}

std::string TruthComparison::summary(double unit_mm) const {
    const double kept_percent =
        m_TruthPixels == 0 ? 0.0 : 100.0 * static_cast<double>(m_Kept) / m_TruthPixels;
    return format(
        "%zu of %zu pixels with a true value kept (%.1f %%), error rms %.1f mm, worst %.1f mm, "
        "mean %+.1f mm; %zu values where the truth has none",
        m_Kept, m_TruthPixels, kept_percent, rms_error() * unit_mm, m_Worst * unit_mm,
        mean_error() * unit_mm, m_Invented);
}

}  // namespace pelro::transform
