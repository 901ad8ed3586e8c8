#include "tools/common/point_cloud.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pelro::point_cloud {

namespace {

using side_file_formats::coefficient_index;

// The kernel's horizontal pixel coordinate counts fifths of a pixel (5 u + J for jump code J,
// each value standing for the centre of its fifth); the middle fifth, 2, is the pixel's centre.
constexpr int kFifthsPerPixel = 5;
constexpr int kCentreFifth = 2;

constexpr uint16_t kClampedWord = 65535;

}  // namespace

CameraModel camera_model(const std::array<float, COEF_FILE_COUNT>& coefficients) {
    constexpr const char* kDistortionNames[] = {"d0", "d1", "d2", "d3", "d4", "d5"};
    CameraModel camera;
    camera.a = coefficients[coefficient_index("a")];
    camera.a1 = coefficients[coefficient_index("a1")];
    camera.b = coefficients[coefficient_index("b")];
    camera.c = coefficients[coefficient_index("c")];
    for (size_t k = 0; k < camera.d.size(); ++k) {
        camera.d[k] = coefficients[coefficient_index(kDistortionNames[k])];
    }
    camera.q = coefficients[coefficient_index("q")];
    return camera;
}

bool holds_depth(uint16_t word) {
    return word != 0 && word != kClampedWord;
}

bool is_valid(const Point& point) {
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
}

std::vector<Point> back_project(const CameraModel& camera, image_io::FrameSize size,
                                const uint16_t* words, DepthKind kind, double unit_mm) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double metres = image_io::metres_per_count(unit_mm);
    const auto& [d0, d1, d2, d3, d4, d5] = camera.d;
    std::vector<Point> points(size.pixels(), Point{nan, nan, nan});
    for (int v = 0; v < size.height; ++v) {
        for (int u = 0; u < size.width; ++u) {
            const size_t i = static_cast<size_t>(v) * size.width + u;
            if (!holds_depth(words[i])) {
                continue;
            }
            // The ray through the pixel's centre, bent by the camera's distortion, as the range
            // kernel computes it (its grouping of every sum and product kept).
            const double x = camera.a * (kFifthsPerPixel * u + kCentreFifth) + camera.b;
            const double y = camera.a1 * v + camera.c;
            const double r2 = x * x + y * y;
            const double r2c = ((d1 * r2 + d0) + (d5 * r2) * (r2 * r2)) + (d2 * r2) * r2;
            const double xc = (x * r2c + ((2 * d3) * x) * y) + d4 * ((2 * x) * x + r2);
            const double yc = (y * r2c + ((2 * d4) * x) * y) + d3 * ((2 * y) * y + r2);
            // The ray is (xc, yc, 1); a range word is Z times the kernel's ray norm.
            const double depth = words[i] * metres;
            const double z =
                kind == DepthKind::Z ? depth : depth / std::sqrt((xc * xc + yc * yc) + camera.q);
            const Point point{static_cast<float>(xc * z), static_cast<float>(yc * z),
                              static_cast<float>(z)};
            if (is_valid(point)) {
                points[i] = point;
            }
        }
    }
    return points;
}

PinholeIntrinsics pinhole_part(const CameraModel& camera) {
    const double d0 = camera.d[0];
    if (camera.a == 0 || camera.a1 == 0 || d0 == 0) {
        throw std::invalid_argument(
            "the calibration has a camera scale (a, a1) or d0 of 0: no pinhole camera");
    }
    // Without d1..d5 the ray is d0 (a (5 u + 2) + b, a1 v + c) = ((u - cx) / fx, (v - cy) / fy).
    PinholeIntrinsics pinhole;
    pinhole.fx = 1.0 / (kFifthsPerPixel * camera.a * d0);
    pinhole.fy = 1.0 / (camera.a1 * d0);
    pinhole.cx = -(kCentreFifth * camera.a + camera.b) / (kFifthsPerPixel * camera.a);
    pinhole.cy = -camera.c / camera.a1;
    return pinhole;
}

bool has_distortion(const CameraModel& camera) {
    for (size_t k = 1; k < camera.d.size(); ++k) {
        if (camera.d[k] != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace pelro::point_cloud
