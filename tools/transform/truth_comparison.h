// How far result frames lie from ground-truth frames of the same size: over the pixels where the
// truth has a value (not 0), how many the result keeps, and the error of those it keeps. A word of
// 65535 says only "this far or farther": result pixels saturated at it and truth pixels clipped to
// it are counted apart and left out of the error, which they would otherwise hide (a far scene
// clipped on both sides would show no error at all). Comparisons add up (frames, recordings, the
// parts of a batch made elsewhere) before the error is taken, so that the error of several is that
// of all their pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelro::transform {

class TruthComparison {
  public:
    // What a comparison holds: its counts, and the largest, the sum and the sum of squares of the
    // errors of the measured pixels, in counts of the word.
    struct Sums {
        size_t truth_pixels = 0;
        size_t kept = 0;
        size_t invented = 0;
        size_t saturated = 0;
        size_t clipped = 0;
        size_t measured = 0;
        double worst = 0;
        double sum = 0;
        double sum_of_squares = 0;
    };

    TruthComparison() = default;
    explicit TruthComparison(const Sums& sums) : m_Sums(sums) {}

    // The first min(result, truth) words of each.
    void add(const std::vector<uint16_t>& result, const std::vector<uint16_t>& truth);
    void add(const uint16_t* result, const uint16_t* truth, size_t count);
    // The pixels of another comparison.
    void add(const TruthComparison& other);

    const Sums& sums() const { return m_Sums; }

    size_t truth_pixels() const { return m_Sums.truth_pixels; }
    size_t kept_pixels() const { return m_Sums.kept; }
    size_t invented_pixels() const { return m_Sums.invented; }  // a value where the truth has none
    size_t saturated_pixels() const { return m_Sums.saturated; }  // result 65535, truth below it
    size_t clipped_pixels() const { return m_Sums.clipped; }      // truth 65535
    size_t measured_pixels() const {
        return m_Sums.measured;
    }                                                    // kept, neither saturated nor clipped
    double worst_error() const { return m_Sums.worst; }  // counts
    double kept_percent() const;                         // of the truth pixels
    double rms_error() const;
    double mean_error() const;

    // One line, errors in millimetres (`unit_mm` per count).
    std::string summary(double unit_mm) const;

  private:
    Sums m_Sums;
};

}  // namespace pelro::transform
