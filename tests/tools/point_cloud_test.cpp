// The back-projection against the ideal rig, whose camera is known exactly: pixel centres, range
// against Z, the words that hold no depth, and the pinhole part in centre-based pixel coordinates.
#include "tools/common/point_cloud.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tools/synth/ideal_rig.h"

namespace {

using namespace pelro::point_cloud;
using pelro::image_io::FrameSize;

// A rig whose principal point lies off the middle and off the half-pixel grid, so that a wrong
// pixel-centre convention shows.
pelro::synth::IdealRig off_centre_rig() {
    pelro::synth::IdealRig rig = pelro::synth::default_rig(40, 30);
    rig.focal = 55.0;
    rig.principal_x = 17.3;
    rig.principal_y = 12.6;
    return rig;
}

TEST(PointCloud, PointsLieOnThePixelCentreRaysAtTheirDepthOrRange) {
    const pelro::synth::IdealRig rig = off_centre_rig();
    const CameraModel camera = camera_model(pelro::synth::ideal_coefficients(rig));
    const FrameSize size{rig.width, rig.height};
    std::vector<uint16_t> words(size.pixels());
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint16_t>(5000 + 37 * i);
    }
    const double unit_mm = 0.25;
    const std::vector<Point> z_points =
        back_project(camera, size, words.data(), DepthKind::Z, unit_mm);
    const std::vector<Point> range_points =
        back_project(camera, size, words.data(), DepthKind::Range, unit_mm);
    for (int v = 0; v < size.height; ++v) {
        for (int u = 0; u < size.width; ++u) {
            const size_t i = static_cast<size_t>(v) * size.width + u;
            const double metres = words[i] * unit_mm / 1000;
            // Pixel (u, v) covers [u, u + 1) x [v, v + 1) in the rig's edge-based coordinates.
            const double xn = (u + 0.5 - rig.principal_x) / rig.focal;
            const double yn = (v + 0.5 - rig.principal_y) / rig.focal;
            const Point& z = z_points[i];
            EXPECT_NEAR(z.z, metres, 1e-6);
            EXPECT_NEAR(z.x, xn * metres, 1e-5) << u << "," << v;
            EXPECT_NEAR(z.y, yn * metres, 1e-5) << u << "," << v;
            const Point& r = range_points[i];
            EXPECT_NEAR(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z), metres, 1e-5);
            EXPECT_NEAR(r.x / r.z, xn, 1e-5);
            EXPECT_NEAR(r.y / r.z, yn, 1e-5);
        }
    }
}

TEST(PointCloud, NoValueAndTheClampedWordGiveNoPoint) {
    const CameraModel camera = camera_model(pelro::synth::ideal_coefficients(off_centre_rig()));
    const std::vector<uint16_t> words = {0, 1, 65534, 65535};
    const std::vector<Point> points =
        back_project(camera, {4, 1}, words.data(), DepthKind::Range, 0.1);
    EXPECT_FALSE(is_valid(points[0]));
    EXPECT_TRUE(is_valid(points[1]));
    EXPECT_TRUE(is_valid(points[2]));
    EXPECT_FALSE(is_valid(points[3]));
    EXPECT_TRUE(std::isnan(points[0].x) && std::isnan(points[0].y) && std::isnan(points[0].z));
}

TEST(PointCloud, PinholePartCountsFromPixelCentres) {
    const pelro::synth::IdealRig rig = off_centre_rig();
    CameraModel camera = camera_model(pelro::synth::ideal_coefficients(rig));
    const PinholeIntrinsics pinhole = pinhole_part(camera);
    EXPECT_NEAR(pinhole.fx, rig.focal, 1e-4);
    EXPECT_NEAR(pinhole.fy, rig.focal, 1e-4);
    EXPECT_NEAR(pinhole.cx, rig.principal_x - 0.5, 1e-4);
    EXPECT_NEAR(pinhole.cy, rig.principal_y - 0.5, 1e-4);
    EXPECT_FALSE(has_distortion(camera));

    camera.d[0] = 2.0;  // a radial factor of 2 halves the focal lengths, the centre stays
    EXPECT_NEAR(pinhole_part(camera).fx, rig.focal / 2, 1e-4);
    EXPECT_NEAR(pinhole_part(camera).cx, rig.principal_x - 0.5, 1e-4);
    EXPECT_FALSE(has_distortion(camera));
    for (size_t k = 1; k < camera.d.size(); ++k) {
        CameraModel distorted = camera;
        distorted.d[k] = 1e-3;
        EXPECT_TRUE(has_distortion(distorted)) << "d" << k;
    }
    camera.a = 0;
    EXPECT_THROW(pinhole_part(camera), std::invalid_argument);
}

}  // namespace
