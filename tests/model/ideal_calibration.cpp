#include "tests/model/ideal_calibration.h"

#include <cmath>

#include "tools/synth/ideal_rig.h"

namespace model {

// The calibration itself is the synthetic rig's. The rig measures pixel and stripe coordinates from
// their edges and samples the centre of each fifth of a pixel and of each stripe, where this pair
// samples at u = column + J/5, v = row and at the column itself: shifting the principal point by
// 1/10 and 1/2 pixel and the projector's centre by 1/2 column makes the two descriptions the same
// camera. The rig's results are in counts of a unit; here they are in the baseline's unit.
std::array<float, 64> ideal_coefficients(const IdealPair& pair) {
    pelro::synth::IdealRig rig;
    rig.focal = pair.focal_length;
    rig.principal_x = pair.principal_x + 0.5 / pelro::synth::kSubPositions;
    rig.principal_y = pair.principal_y + 0.5;
    rig.baseline_mm = pair.baseline;
    rig.unit_mm = 1.0;
    rig.column_scale = pair.projector_focal_length;
    rig.projector_centre = pair.projector_principal_column + 0.5;
    const auto file_part = pelro::synth::ideal_coefficients(rig);
    std::array<float, 64> c{};
    for (int i = 0; i < pelro::synth::kCoefficientCount; ++i) {
        c[i] = file_part[i];
    }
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
