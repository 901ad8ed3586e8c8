// Synthetic frames of a scene in front of an ideal camera-projector pair, in the forms the library
// takes them: raw camera frames, frames the camera decoded itself, and range frames.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace test_support {

using Frame = std::vector<uint16_t>;

struct CameraScene {
    int width = 0;
    int height = 0;
    std::array<float, 64> coef{};  // the pair's calibration, for "Rcoef.bin" and "Zcoef.bin"
    Frame raw;      // Gray-coded projector column in bits 0..8, jump code in bits 10..15
    Frame decoded;  // the same column unscaled in bits 0..9, jump code in 10..12, noise in 13..15
    Frame range;    // range values 0..65535, a few pixels 0 (no value)
};

// A tilted plane with a dome on it, 0.6 to 2.6 range units away, seen by a pair whose camera
// spans `width` x `height` pixels. Pixels carry sub-pixel jump codes 0..4; about one in ten is
// invalid (7), one in twenty has no sub-position (5 or 6), and bit 9 of the raw words is random.
CameraScene make_camera_scene(int width, int height, uint32_t seed);

}  // namespace test_support
