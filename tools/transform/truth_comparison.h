// How far result frames lie from ground-truth frames of the same size: over the pixels where the
// truth has a value (not 0), how many the result keeps, and the error of those it keeps. A word of
// 65535 says only "this far or farther": result pixels saturated at it and truth pixels clipped to
// it are counted apart and left out of the error, which they would otherwise hide (a far scene
// clipped on both sides would show no error at all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelro::transform {

class TruthComparison {
  public:
    void add(const std::vector<uint16_t>& result, const std::vector<uint16_t>& truth);

    size_t truth_pixels() const { return m_TruthPixels; }
    size_t kept_pixels() const { return m_Kept; }
    size_t invented_pixels() const { return m_Invented; }    // a value where the truth has none
    size_t saturated_pixels() const { return m_Saturated; }  // result 65535, truth below it
    size_t clipped_pixels() const { return m_Clipped; }      // truth 65535
    size_t measured_pixels() const { return m_Measured; }    // kept, neither saturated nor clipped
    double worst_error() const { return m_Worst; }           // counts
    double rms_error() const;
    double mean_error() const;

    // One line, errors in millimetres (`unit_mm` per count).
    std::string summary(double unit_mm) const;

  private:
    size_t m_TruthPixels = 0;
    size_t m_Kept = 0;
    size_t m_Invented = 0;
    size_t m_Saturated = 0;
    size_t m_Clipped = 0;
    size_t m_Measured = 0;
    double m_Worst = 0;
    double m_Sum = 0;
    double m_SumOfSquares = 0;
};

}  // namespace pelro::transform
