// Coefficient vectors of an ideal camera-projector pair: two pinholes without distortion, with
// parallel optical axes, the projector displaced from the camera by a baseline along the camera's
// x axis and coding its horizontal position as the projector column.
//
// With these coefficients the range model reduces to plain triangulation. For a camera pixel
// (u, v) the ray is x = (u - cx) / f, y = (v - cy) / f, and a projector column c at normalised
// position xp = (c - cp) / fp meets it at depth Z = B / (x - xp); zmode 0 returns the range
// Z * sqrt(x^2 + y^2 + 1), zmode 1 returns Z, both in the unit of the baseline.
#pragma once

#include <array>

namespace model {

struct IdealPair {
    double focal_length = 580.0;  // camera, in pixels
    double principal_x = 320.0;   // camera principal point, in pixels
    double principal_y = 240.0;
    double baseline = 75.0;                 // projector offset along the camera x axis
    double projector_focal_length = 420.0;  // in projector columns
    double projector_principal_column = 256.0;
};

// The 64 coefficients; the entries the range kernel does not read stay 0.
std::array<float, 64> ideal_coefficients(const IdealPair& pair);

// The projector column (in columns, not column words) that the pair sees at the camera position
// u (pixels, fractional for sub-pixel positions), v for a surface point at depth z.
double ideal_projector_column(const IdealPair& pair, double u, double v, double z);

// The range along the camera ray of pixel (u, v) to the surface point at depth z.
double ideal_range(const IdealPair& pair, double u, double v, double z);

}  // namespace model
