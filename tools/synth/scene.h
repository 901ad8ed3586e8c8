// Synthetic scenes seen by the ideal camera-projector pair, and the frames rendered from them: the
// raw camera frame and the ground-truth Z and range frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/synth/ideal_rig.h"

namespace pelro::synth {

enum class SceneKind { Plane, TiltedPlane, SphereBeforeWall, Steps };

// The scene's name on the command line ("plane", "tilted", "sphere", "steps").
std::string scene_name(SceneKind kind);
std::optional<SceneKind> scene_from_name(const std::string& name);
const std::vector<SceneKind>& all_scenes();

struct SceneOptions {
    double distance_mm =
        1000.0;  // the fronto-parallel plane; the tilted plane crosses the axis here
};

// One rendered scene. Every frame is width x height words, row-major. Where the raw word carries
// jump code 7 (no surface, or a surface the projector does not light) both truth frames hold 0;
// elsewhere they hold the depth and the range, in counts of the rig's unit, of the surface point
// at the centre of the fifth of the pixel that the jump code names.
struct RenderedScene {
    std::vector<uint16_t> raw;
    std::vector<uint16_t> truth_z;
    std::vector<uint16_t> truth_range;
    double farthest_mm = 0;  // the largest range of a valid pixel, before the words clamp it
};

// For every pixel the camera looks along the rays through the centres of its five fifths. The
// projector lights each visible point with the stripe c in whose cell [c, c + 1) its projector
// coordinate falls; the pixel reports the fifth whose point lies closest to the centre line of its
// stripe, and that stripe. A pixel is invalid when no fifth sees a lit point within the projector's
// 512 stripes. Since the reported point is never more than half a stripe from the centre line, the
// triangulated depth is off by at most half the column depth step.
RenderedScene render_scene(SceneKind kind, const IdealRig& rig, const SceneOptions& options = {});

}  // namespace pelro::synth
