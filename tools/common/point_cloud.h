// Depth images back to 3-D points: the camera half of the calibration (the scales, offsets and
// distortion terms the range kernel applies first) turns each pixel into its viewing ray, and the
// depth word places the point on it. Points are in metres in the camera's optical frame: x right,
// y down, z forward. tools/README.md gives the formula step by step; other implementations follow
// it to get the same float32 values.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pipeline/side_file_formats.h"
#include "tools/common/image_io.h"

namespace pelro::point_cloud {

// The camera terms of a calibration vector, widened to double.
struct CameraModel {
    double a = 0, a1 = 0;       // horizontal scale per fifth of a pixel, vertical scale per row
    double b = 0, c = 0;        // offsets: the ray coordinate of fifth 0 of column 0, of row 0
    std::array<double, 6> d{};  // d0..d5: d0, d1, d2, d5 radial, d3, d4 tangential
    double q = 0;               // constant under the ray norm of range words
};

// The camera terms of the floats of "Rcoef.bin" or "Zcoef.bin".
CameraModel camera_model(const std::array<float, COEF_FILE_COUNT>& coefficients);

// What the words of a depth image measure: the distance along the viewing ray, or Z.
enum class DepthKind { Range, Z };

struct Point {
    float x, y, z;
};

// 0 is no value; 65535 is where the kernel clamps every estimate beyond the word's reach, so it
// bounds the depth from below but measures nothing either.
bool holds_depth(uint16_t word);

// One point per pixel, row-major (width x height), NaN in all three coordinates where the pixel
// holds no depth or its point is not finite. `unit_mm`: millimetres per count of a word.
std::vector<Point> back_project(const CameraModel& camera, image_io::FrameSize size,
                                const uint16_t* words, DepthKind kind, double unit_mm);

bool is_valid(const Point& point);

// The pinhole part of the camera: focal lengths and principal point in pixels, with pixel centres
// at integer coordinates (pixel (u, v) is centred on (u, v)), as OpenCV, Open3D and ROS count.
struct PinholeIntrinsics {
    double fx, fy, cx, cy;
};

// Throws std::invalid_argument when a scale or d0 is 0: such a camera has no pinhole part.
PinholeIntrinsics pinhole_part(const CameraModel& camera);

// Whether the model bends rays beyond the pinhole (any of d1..d5 non-zero): then the pinhole part
// only approximates it, and the cloud carries the full model.
bool has_distortion(const CameraModel& camera);

}  // namespace pelro::point_cloud
