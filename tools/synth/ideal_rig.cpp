#include "tools/synth/ideal_rig.h"

#include <cmath>

namespace pelro::synth {

IdealRig default_rig(int width, int height) {
    IdealRig rig;
    rig.width = width;
    rig.height = height;
    rig.principal_x = width / 2.0;
    rig.principal_y = height / 2.0;
    return rig;
}

// Why these values make the range kernel a pinhole triangulation. (xn, yn) is the normalised camera
// ray, xp the normalised projector coordinate of the stripe's centre line, s the column scale and
// B' = baseline / unit. The point Z (xn, yn, 1) lies in the stripe's plane when (Z xn - baseline) /
// Z = xp, so Z = B' / (xn - xp), and the range is Z sqrt(xn^2 + yn^2 + 1).
//
// Camera: the kernel forms x = a (5 u + J) + b and y = a1 v + c, so a = 1 / (5 f),
//   b = (1/10 - cx) / f (the centre of the fifth), a1 = 1 / f, c = (1/2 - cy) / f.
//   d0 = 1 and d1..d5 = 0 leave (xn, yn) undistorted.
// Triangulation: rz = (p1 yp + p2) / ((p3 xn + p4 yn + p5) yp + p6 xn + p7 yn + p8), in range
//   mode times sqrt(xn^2 + yn^2 + q): p2 = B', p5 = -1, p6 = 1, q = 1, the other p 0.
// Column: yo = o2 + o3 P with P = 64 c, so o3 = 1 / (64 s) (1 / s for plain column words) and
//   o2 = (1/2 - cp) / s. ip0 = 1, ip1..ip4 = 0 and o4 = 0 make the corrected coordinate yo.
// Reprojection of the first estimate into the projector: along the stripe yn = (1 yn rz + 0) /
//   (1 rz + 0), across it xn - B'/Z = (1 xn rz - B') / rz: f0 = 1, f2 = 1, f7 = 1, f9 = -B', the
//   other f 0. In range mode the kernel multiplies f8..f10 by the norm, which turns rz = Z norm
//   back into Z. dp1..dp5 = 0 leave the reprojected point undistorted.
// So the second pass finds xn - (xn - xp) = xp again, and both estimates are the exact
// triangulation up to float rounding.
std::array<float, kCoefficientCount> ideal_coefficients(const IdealRig& rig) {
    const double scaled_baseline = rig.baseline_mm / rig.unit_mm;
    const double column_word_factor =
        rig.column_word == ColumnWord::Decoded ? kDecodedColumnFactor : 1.0;

    using side_file_formats::coefficient_index;
    std::array<double, kCoefficientCount> coef{};
    coef[coefficient_index("a")] = 1.0 / (kSubPositions * rig.focal);
    coef[coefficient_index("a1")] = 1.0 / rig.focal;
    coef[coefficient_index("b")] = (0.5 / kSubPositions - rig.principal_x) / rig.focal;
    coef[coefficient_index("c")] = (0.5 - rig.principal_y) / rig.focal;
    coef[coefficient_index("d0")] = 1.0;
    coef[coefficient_index("q")] = 1.0;
    coef[coefficient_index("p2")] = scaled_baseline;
    coef[coefficient_index("p5")] = -1.0;
    coef[coefficient_index("p6")] = 1.0;
    coef[coefficient_index("f0")] = 1.0;
    coef[coefficient_index("f2")] = 1.0;
    coef[coefficient_index("f7")] = 1.0;
    coef[coefficient_index("f9")] = -scaled_baseline;
    coef[coefficient_index("o2")] = (0.5 - rig.projector_centre) / rig.column_scale;
    coef[coefficient_index("o3")] = 1.0 / (column_word_factor * rig.column_scale);
    coef[coefficient_index("o4")] = 0.0;
    coef[coefficient_index("dp1")] = 0.0;
    coef[coefficient_index("ip0")] = 1.0;

    std::array<float, kCoefficientCount> result{};
    for (int i = 0; i < kCoefficientCount; ++i) {
        result[i] = static_cast<float>(coef[i]);
    }
    return result;
}

CameraRay camera_ray(const IdealRig& rig, int column, int jump, int row) {
    const double u = column + (jump + 0.5) / kSubPositions;
    const double v = row + 0.5;
    return {(u - rig.principal_x) / rig.focal, (v - rig.principal_y) / rig.focal};
}

double projector_coordinate(const IdealRig& rig, double x_mm, double z_mm) {
    return rig.projector_centre + rig.column_scale * (x_mm - rig.baseline_mm) / z_mm;
}

double triangulated_depth_mm(const IdealRig& rig, int column, int jump, int row, int stripe) {
    const CameraRay ray = camera_ray(rig, column, jump, row);
    const double projector_x = (stripe + 0.5 - rig.projector_centre) / rig.column_scale;
    return rig.baseline_mm / (ray.x - projector_x);
}

double column_depth_step_mm(const IdealRig& rig, double z_mm) {
    return z_mm * z_mm / (std::fabs(rig.baseline_mm) * rig.column_scale);
}

uint16_t encode_raw_word(int column, int jump) {
    const unsigned gray = static_cast<unsigned>(column) ^ (static_cast<unsigned>(column) >> 1);
    unsigned word = 0;
    for (int bit = 0; bit < 9; ++bit) {
        // Gray bit 8 (most significant) goes to raw bit 0.
        word |= ((gray >> (8 - bit)) & 1u) << bit;
    }
    return static_cast<uint16_t>(word | (static_cast<unsigned>(jump) << 10));
}

}  // namespace pelro::synth
