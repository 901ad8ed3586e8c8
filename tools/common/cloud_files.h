// Files that carry points and cameras to the programs that work with them: PLY and PCD clouds, and
// the pinhole camera as Open3D's PinholeCameraIntrinsic JSON and as a ROS camera_info YAML. Every
// failure throws image_io::ImageIoError naming the file. The camera files' texts are templates
// shared with the Python package (python/pelro/camera_files/), embedded at build time.
#pragma once

#include <string>
#include <vector>

#include "tools/common/image_io.h"
#include "tools/common/point_cloud.h"

namespace pelro::point_cloud {

// Binary little-endian PLY, float x y z, the valid points only, in the given order.
void write_ply(const std::string& path, const std::vector<Point>& points);

// Binary PCD, organised: width x height points in row-major order, NaN where invalid (PCL's mark
// of a pixel without a point).
void write_pcd(const std::string& path, image_io::FrameSize size, const std::vector<Point>& points);

// Open3D's PinholeCameraIntrinsic: {"width", "height", "intrinsic_matrix" column-major}.
void write_open3d_intrinsics(const std::string& path, image_io::FrameSize size,
                             const PinholeIntrinsics& pinhole);

// A ROS camera_info YAML (the camera calibration parsers' layout) without distortion: the pinhole
// part. `remark`, when not empty, goes into a comment at the top.
void write_camera_info_yaml(const std::string& path, image_io::FrameSize size,
                            const PinholeIntrinsics& pinhole, const std::string& remark);

// What a camera file's reader should know when the calibration has distortion terms: the pinhole
// camera only approximates it (has_distortion).
std::string distortion_note();

}  // namespace pelro::point_cloud
