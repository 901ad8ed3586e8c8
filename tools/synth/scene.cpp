/*
 * Ray-casts small analytic scenes into the raw word and truth frames. render_scene builds a scene
 * of planes and spheres once, then sends five camera rays through each pixel; observe follows each
 * to its first surface, casts a second ray from the projector to test for shadow, and finds the
 * stripe that lights the point. The fifth nearest to its stripe's centre line supplies the raw
 * word and both truth words, so the three frames describe the same point. Lengths are in
 * millimetres in camera coordinates until to_word turns them into counts.
 */
#include "tools/synth/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelro::synth {

namespace {

// Stands for "no hit": it loses every fmin against a finite hit, and it can never fall below 1 in
// the shadow test.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kDegree = 3.14159265358979323846 / 180.0;
// The shadow ray reaches the lit point at t = 1, but rounding can put the hit on the point's own
// surface slightly below that. Without this margin such points would count as shaded. For a point
// 1000 mm from the projector it amounts to 0.0001 mm.
constexpr double kSelfHitTolerance = 1e-7;  // of the ray parameter, around the lit point itself

struct Vec3 {
    double x;
    double y;
    double z;
};

Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(double s, const Vec3& v) {
    return {s * v.x, s * v.y, s * v.z};
}
double dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The plane dot(normal, P) = offset, cut to x_min <= X < x_max.
struct PlanePatch {
    // Need not have unit length: scaling normal and offset together cancels in the division in
    // intersect.
    Vec3 normal;
    double offset;
    double x_min = -kInfinity;
    double x_max = kInfinity;
};

struct Sphere {
    Vec3 centre;
    double radius;
};

// The ray parameter of the first hit of origin + t direction with t > t_min, or infinity.
double intersect(const PlanePatch& plane, const Vec3& origin, const Vec3& direction, double t_min) {
    const double along = dot(plane.normal, direction);
    // A ray parallel to the plane has no single crossing, and the division below would be by zero.
    if (along == 0.0) {
        return kInfinity;
    }
    const double t = (plane.offset - dot(plane.normal, origin)) / along;
    // Negated so that a NaN parameter counts as a miss too.
    if (!(t > t_min)) {
        return kInfinity;
    }
    const double x = origin.x + t * direction.x;
    return x >= plane.x_min && x < plane.x_max ? t : kInfinity;
}

// Solves a t^2 + 2 half_b t + c = 0 for a direction of any non-zero length. For the camera's axis
// ray (0, 0, 1) and the sphere of radius 300 at 1000 mm, a = 1, half_b = -1000 and c = 910000; the
// discriminant is 90000, so t is 700 or 1300 and 700 is returned.
double intersect(const Sphere& sphere, const Vec3& origin, const Vec3& direction, double t_min) {
    const Vec3 offset = origin - sphere.centre;
    const double a = dot(direction, direction);
    const double half_b = dot(direction, offset);
    const double c = dot(offset, offset) - sphere.radius * sphere.radius;
    const double discriminant = half_b * half_b - a * c;
    if (discriminant < 0.0) {
        return kInfinity;
    }
    const double root = std::sqrt(discriminant);
    // The nearer root is tried first, as a is positive. From an origin inside the sphere it is
    // negative, and the far side is the hit.
    for (const double t : {(-half_b - root) / a, (-half_b + root) / a}) {
        if (t > t_min) {
            return t;
        }
    }
    return kInfinity;
}

struct Scene {
    std::vector<PlanePatch> planes;
    std::vector<Sphere> spheres;

    double first_hit(const Vec3& origin, const Vec3& direction, double t_min) const {
        double nearest = kInfinity;
        for (const PlanePatch& plane : planes) {
            nearest = std::fmin(nearest, intersect(plane, origin, direction, t_min));
        }
        for (const Sphere& sphere : spheres) {
            nearest = std::fmin(nearest, intersect(sphere, origin, direction, t_min));
        }
        return nearest;
    }
};

const Vec3 kFacingCamera{0.0, 0.0, 1.0};

Scene build_scene(SceneKind kind, const IdealRig& rig, const SceneOptions& options) {
    Scene scene;
    switch (kind) {
        case SceneKind::Plane:
            scene.planes.push_back({kFacingCamera, options.distance_mm});
            break;
        case SceneKind::TiltedPlane:
            // Turned by 30 degrees about the vertical axis and 15 degrees about the horizontal
            // one: Z = distance - X tan 30 - Y tan 15, so depth changes along the baseline too.
            scene.planes.push_back(
                {{std::tan(30.0 * kDegree), std::tan(15.0 * kDegree), 1.0}, options.distance_mm});
            break;
        case SceneKind::SphereBeforeWall:
            scene.planes.push_back({kFacingCamera, 1800.0});
            scene.spheres.push_back({{0.0, 0.0, 1000.0}, 300.0});
            break;
        case SceneKind::Steps: {
            // Four fronto-parallel steps, each a quarter of the image wide, coming closer from
            // left to right, so that each nearer step shades a strip of the one behind it from
            // the projector.
            const double depths[] = {1600.0, 1300.0, 1000.0, 700.0};
            const int count = 4;
            for (int step = 0; step < count; ++step) {
                // Image borders as ray slopes, which the step's own depth turns into X. With the
                // default rig step 1 starts at (160 - 320) / 570 = -0.2807, or X = -364.9 mm at
                // 1300 mm. Step 0 ends on the same ray, at -449.1 mm at 1600 mm, so from the
                // camera the steps join without gap or overlap.
                const double left =
                    (rig.width * step / double(count) - rig.principal_x) / rig.focal;
                const double right =
                    (rig.width * (step + 1) / double(count) - rig.principal_x) / rig.focal;
                PlanePatch patch{kFacingCamera, depths[step]};
                // The outermost steps have no outer cut, so rounding at the image border cannot
                // leave a ray without a surface.
                patch.x_min = step == 0 ? -kInfinity : left * depths[step];
                patch.x_max = step == count - 1 ? kInfinity : right * depths[step];
                scene.planes.push_back(patch);
            }
            break;
        }
    }
    return scene;
}

// Rounds to the nearest count, so 1000.07 mm at 0.1 mm gives 10001. The clamp must precede the
// cast, because converting a double outside the range of uint16_t is undefined.
uint16_t to_word(double value_mm, double unit_mm) {
    const double counts = std::floor(value_mm / unit_mm + 0.5);
    return static_cast<uint16_t>(std::fmin(std::fmax(counts, 0.0), 65535.0));
}

struct Observation {
    int jump;
    // The projector stripe, not the camera column that observe takes under the same name.
    int column;
    Vec3 point;
    double off_centre;  // distance of the point's projector coordinate from the stripe's centre
};

// What fifth `jump` of the pixel sees, if the projector lights it.
std::optional<Observation> observe(const Scene& scene, const IdealRig& rig, int column, int jump,
                                   int row) {
    const CameraRay ray = camera_ray(rig, column, jump, row);
    // With z = 1 the ray parameter equals the depth, so first_hit returns Z in millimetres
    // directly.
    const Vec3 direction{ray.x, ray.y, 1.0};
    const double depth = scene.first_hit({0.0, 0.0, 0.0}, direction, 0.0);
    if (!std::isfinite(depth)) {
        return std::nullopt;
    }
    const Vec3 point = depth * direction;
    const Vec3 projector{rig.baseline_mm, 0.0, 0.0};
    // Left unnormalised so that t = 1 is the point itself and a smaller t is a surface in between.
    const Vec3 towards_point = point - projector;
    if (scene.first_hit(projector, towards_point, 0.0) < 1.0 - kSelfHitTolerance) {
        return std::nullopt;  // in the projector's shadow
    }
    const double coordinate = projector_coordinate(rig, point.x, point.z);
    const double stripe = std::floor(coordinate);
    // Tested before the cast to int, and negated so that NaN fails too. With the default rig the
    // wall point on the axis at 1800 mm gives 256 - 400 x 75 / 1800 = 239.33: stripe 239, 0.17 off
    // its centre.
    if (!(stripe >= 0.0 && stripe < kProjectorColumns)) {
        return std::nullopt;
    }
    return Observation{jump, static_cast<int>(stripe), point, std::fabs(coordinate - stripe - 0.5)};
}

}  // namespace

std::string scene_name(SceneKind kind) {
    switch (kind) {
        case SceneKind::Plane:
            return "plane";
        case SceneKind::TiltedPlane:
            return "tilted";
        case SceneKind::SphereBeforeWall:
            return "sphere";
        case SceneKind::Steps:
            return "steps";
    }
    return "";
}

const std::vector<SceneKind>& all_scenes() {
    // scene_from_name searches this list, so a new SceneKind must be added here as well as in
    // scene_name and build_scene.
    static const std::vector<SceneKind> scenes = {SceneKind::Plane, SceneKind::TiltedPlane,
                                                  SceneKind::SphereBeforeWall, SceneKind::Steps};
    return scenes;
}

std::optional<SceneKind> scene_from_name(const std::string& name) {
    for (const SceneKind kind : all_scenes()) {
        if (scene_name(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

RenderedScene render_scene(SceneKind kind, const IdealRig& rig, const SceneOptions& options) {
    const Scene scene = build_scene(kind, rig, options);
    const size_t pixels = static_cast<size_t>(rig.width) * rig.height;
    // All pixels start out invalid, with jump code 7 and zero truth; the loop overwrites those
    // where a fifth sees a lit point.
    RenderedScene frames{std::vector<uint16_t>(pixels, encode_raw_word(0, kInvalidJump)),
                         std::vector<uint16_t>(pixels, 0), std::vector<uint16_t>(pixels, 0)};
    for (int row = 0; row < rig.height; ++row) {
        for (int column = 0; column < rig.width; ++column) {
            std::optional<Observation> best;
            for (int jump = 0; jump < kSubPositions; ++jump) {
                const std::optional<Observation> seen = observe(scene, rig, column, jump, row);
                // The strict comparison keeps the lower jump code when two fifths are equally
                // close.
                if (seen && (!best || seen->off_centre < best->off_centre)) {
                    best = seen;
                }
            }
            if (!best) {
                continue;
            }
            const size_t i = static_cast<size_t>(row) * rig.width + column;
            frames.raw[i] = encode_raw_word(best->column, best->jump);
            frames.truth_z[i] = to_word(best->point.z, rig.unit_mm);
            const double range_mm = std::sqrt(dot(best->point, best->point));
            frames.truth_range[i] = to_word(range_mm, rig.unit_mm);
            // Tracked in millimetres because a clamped word could no longer show by how much the
            // scene exceeds it.
            frames.farthest_mm = std::max(frames.farthest_mm, range_mm);
        }
    }
    return frames;
}

}  // namespace pelro::synth
