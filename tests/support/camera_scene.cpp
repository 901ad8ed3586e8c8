/*
 * Walks the frame pixel by pixel, takes a depth from an analytic surface, projects it to a
 * projector column through the ideal pair model and packs that column with a jump code into the
 * raw and decoded words. The coefficients come from the same pair, so calibration and frames
 * agree. The frames depend on the seed and on the order of the random draws.
 */
#include "tests/support/camera_scene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/model/ideal_calibration.h"

namespace test_support {
namespace {

constexpr int kColumns = 512;
constexpr uint16_t kInvalidJump = 7;

// The raw word's nine code bits: the column's reflected Gray code, most significant bit at bit 0.
uint16_t gray_bits(int column) {
    // Column 2 gives gray = 3, whose two low bits land in bits 8 and 7: 0x180.
    const unsigned gray = static_cast<unsigned>(column) ^ (static_cast<unsigned>(column) >> 1);
    uint16_t bits = 0;
    for (unsigned bit = 0; bit < 9; ++bit)
        bits |= ((gray >> (8 - bit)) & 1u) << bit;
    return bits;
}

// The dome takes 500 off at (0.6, 0.4) of the frame, leaving 1720 - 500 = 1220 there, and ends
// where du * du + dv * dv reaches 0.125.
double scene_depth(double u, double v, int width, int height) {
    const double du = u / width - 0.6, dv = v / height - 0.4;
    const double dome = std::max(0.0, 500.0 - 4000.0 * (du * du + dv * dv));
    return 700.0 + 1500.0 * u / width + 300.0 * v / height - dome;
}

}  // namespace

CameraScene make_camera_scene(int width, int height, uint32_t seed) {
    model::IdealPair pair;
    pair.focal_length = 0.9 * width;
    pair.principal_x = width / 2.0;
    pair.principal_y = height / 2.0;
    pair.projector_focal_length = 380.0;
    pair.projector_principal_column = 300.0;

    CameraScene scene;
    scene.width = width;
    scene.height = height;
    scene.coef = model::ideal_coefficients(pair);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    scene.raw.resize(pixels);
    scene.decoded.resize(pixels);
    scene.range.resize(pixels);

    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sub_position(0, 4), percent(0, 99), bit(0, 1), high(0, 7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * width;
            const int fifth = sub_position(random);
            // Jump code 3 at x = 10 samples the scene at u = 10.6.
            const double u = x + fifth / 5.0;
            const double z = scene_depth(u, y, width, height);
            const double column = model::ideal_projector_column(pair, u, y, z);
            const int code = std::clamp(static_cast<int>(std::lround(column)), 0, kColumns - 1);
            const int roll = percent(random);
            const uint16_t jump = roll < 10   ? kInvalidJump
                                  : roll < 15 ? static_cast<uint16_t>(5 + bit(random))
                                              : fifth;
            scene.raw[i] = static_cast<uint16_t>(gray_bits(code) | bit(random) << 9 | jump << 10);
            scene.decoded[i] = static_cast<uint16_t>(code | jump << 10 | high(random) << 13);
            const double range = model::ideal_range(pair, u, y, z);
            // Rolls 0 to 7 fall within the invalid-jump rolls 0 to 9, so rolls 8 and 9 keep a
            // range beside an invalid jump.
            scene.range[i] = roll < 8 ? 0 : static_cast<uint16_t>(std::lround(range));
        }
    }
    return scene;
}

}  // namespace test_support
