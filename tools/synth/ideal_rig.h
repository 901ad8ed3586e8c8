// An ideal camera-projector pair: pinhole camera without distortion at the origin, looking along +Z
// (x to the right, y down), and a pinhole projector of 512 vertical stripes with the same
// orientation, shifted by the baseline along the camera's x axis. From it come the calibration
// vector that makes the range kernel an exact triangulation, the camera rays of the pixels' sub-
// positions, the projector coordinate of a scene point and the raw word layout.
//
// Pixel coordinates have pixel edges at integers: camera pixel (u, v) covers [u, u + 1) x [v, v +
// 1), and its fifth J (the jump code 0 to 4) covers [u + J/5, u + (J + 1)/5) and is represented by
// its centre u + J/5 + 1/10. Projector stripe c covers the projector coordinate [c, c + 1); its
// centre line c + 1/2 is where the stripe's ray plane lies.
#pragma once

#include <array>
#include <cstdint>

#include "pipeline/side_file_formats.h"

namespace pelro::synth {

constexpr int kCoefficientCount = COEF_FILE_COUNT;  // floats in "Rcoef.bin" and "Zcoef.bin"
constexpr int kProjectorColumns = 512;              // a 9-bit Gray code
constexpr int kSubPositions = 5;                    // jump codes 0 to 4: fifths of a pixel
constexpr int kInvalidJump = 7;
constexpr int kDecodedColumnFactor = 64;  // the decoded column word is 64 x column

// Which column word the range kernel is fed: the device decode gives 64 x column, frames that are
// handed in already decoded carry the plain column.
enum class ColumnWord { Decoded, Plain };

struct IdealRig {
    int width = 640;
    int height = 480;
    double focal = 570.0;        // camera focal length in pixels, both axes
    double principal_x = 320.0;  // camera principal point, pixel edges at integers
    double principal_y = 240.0;
    double baseline_mm = 75.0;        // projector centre at (baseline, 0, 0); negative: to the left
    double column_scale = 400.0;      // projector columns per unit of tangent (its focal length)
    double projector_centre = 256.0;  // projector column coordinate of its optical axis
    double unit_mm = 0.1;             // millimetres per count of a range or Z word
    ColumnWord column_word = ColumnWord::Decoded;
};

// The default rig for a frame size: principal point in the middle of the frame.
IdealRig default_rig(int width, int height);

// The calibration vector of the rig, indices as the range kernel reads them. The same vector serves
// range and Z: only the range path reads the constant under the ray norm.
std::array<float, kCoefficientCount> ideal_coefficients(const IdealRig& rig);

// Normalised camera ray (x/z, y/z) through the centre of fifth `jump` of pixel (column, row).
struct CameraRay {
    double x;
    double y;
};
CameraRay camera_ray(const IdealRig& rig, int column, int jump, int row);

// Continuous projector column coordinate of a scene point (millimetres, camera coordinates); stripe
// c is lit at [c, c + 1).
double projector_coordinate(const IdealRig& rig, double x_mm, double z_mm);

// Depth in millimetres where the ray of fifth `jump` of pixel (column, row) meets the centre plane
// of projector stripe `stripe`: the triangulation the calibration vector encodes.
double triangulated_depth_mm(const IdealRig& rig, int column, int jump, int row, int stripe);

// Depth difference, in millimetres, between neighbouring projector stripes at depth z: the
// resolution that the column alone gives (z^2 / (baseline x column scale)).
double column_depth_step_mm(const IdealRig& rig, double z_mm);

// The raw camera word: the column as a 9-bit reflected Gray code in bits 0 to 8 with the most
// significant Gray bit at bit 0, the jump code in bits 10 to 15.
uint16_t encode_raw_word(int column, int jump);

}  // namespace pelro::synth
