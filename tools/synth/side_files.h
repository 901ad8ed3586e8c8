// The side files the library reads next to a frame: the calibration vector ("Rcoef.bin",
// "Zcoef.bin") and the DQ filter settings ("DQ_params.txt").
#pragma once

#include <array>
#include <string>

#include "tools/synth/ideal_rig.h"

namespace pelro::synth {

// 60 little-endian single-precision floats, no header. Throws std::runtime_error on failure.
void write_coefficient_file(const std::string& path,
                            const std::array<float, kCoefficientCount>& coefficients);

// DQ settings tuned for the synthetic scenes in 0.1 mm counts: they average away the column
// quantisation noise of a surface and keep depth steps of 100 mm and more sharp. One "key value"
// pair per line, all eleven keys.
std::string ideal_dq_params_text();

// Writes `text` to `path`. Throws std::runtime_error on failure.
void write_text_file(const std::string& path, const std::string& text);

}  // namespace pelro::synth
