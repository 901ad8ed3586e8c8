#include "tests/model/ideal_calibration.h"

#include <cmath>

namespace model {

std::array<float, 64> ideal_coefficients(const IdealPair& pair) {
    std::array<float, 64> c{};
    const double f = pair.focal_length;
    // Camera ray: the kernel's horizontal pixel position is in fifths of a pixel.
    c[2] = static_cast<float>(1.0 / (5.0 * f));        // a
    c[3] = static_cast<float>(1.0 / f);                // a1
    c[4] = static_cast<float>(-pair.principal_x / f);  // b
    c[5] = static_cast<float>(-pair.principal_y / f);  // c
    c[6] = 1.0f;                                       // d0: radial factor 1, no distortion
    c[12] = 1.0f;  // q: the ray (x, y, 1) has norm sqrt(x^2 + y^2 + 1)
    // Triangulation Z = B / (x - xp) = (0 * xp + B) / (-1 * xp + 1 * x).
    c[14] = static_cast<float>(pair.baseline);  // p2
    c[17] = -1.0f;                              // p5
    c[18] = 1.0f;                               // p6
    // Reprojection of (x Z, y Z, Z) onto the projector: xp = (x Z - B) / Z in the second
    // coordinate (the coded one), y Z / Z in the first.
    c[33] = 1.0f;                                // f0: first coordinate y
    c[35] = 1.0f;                                // f2: second coordinate x
    c[40] = 1.0f;                                // f7: denominator Z
    c[42] = static_cast<float>(-pair.baseline);  // f9
    // Column word (64 x column) to normalised projector position.
    c[46] =
        static_cast<float>(-pair.projector_principal_column / pair.projector_focal_length);  // o2
    c[47] = static_cast<float>(1.0 / (64.0 * pair.projector_focal_length));                  // o3
    c[54] = 1.0f;  // ip0: no column correction
    return c;
}

double ideal_projector_column(const IdealPair& pair, double u, double v, double z) {
    (void)v;  // the baseline is horizontal: the column does not depend on the row
    const double x = (u - pair.principal_x) / pair.focal_length;
    const double xp = x - pair.baseline / z;
    return xp * pair.projector_focal_length + pair.projector_principal_column;
}

double ideal_range(const IdealPair& pair, double u, double v, double z) {
    const double x = (u - pair.principal_x) / pair.focal_length;
    const double y = (v - pair.principal_y) / pair.focal_length;
    return z * std::sqrt(x * x + y * y + 1.0);
}

}  // namespace model
