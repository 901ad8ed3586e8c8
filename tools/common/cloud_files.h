// Files that carry points and cameras to the programs that work with them: PLY and PCD clouds, and
// the pinhole camera as Open3D's PinholeCameraIntrinsic JSON and as a ROS camera_info YAML, each
// the bytes of the whole file. A failure throws image_io::ImageIoError. The camera files' texts are
// templates shared with the Python package (python/pelro/camera_files/), embedded at build time.
#pragma once

#include <string>
#include <vector>

#include "tools/common/image_io.h"
#include "tools/common/point_cloud.h"

namespace pelro::point_cloud {

// Binary little-endian PLY, float x y z, the valid points only, in the given order.
image_io::Bytes ply_bytes(const std::vector<Point>& points);

// Binary PCD, organised: width x height points in row-major order, NaN where invalid (PCL's mark
// of a pixel without a point).
image_io::Bytes pcd_bytes(image_io::FrameSize size, const std::vector<Point>& points);

// Open3D's PinholeCameraIntrinsic: {"width", "height", "intrinsic_matrix" column-major}.
image_io::Bytes open3d_intrinsics_bytes(image_io::FrameSize size, const PinholeIntrinsics& pinhole);

// A ROS camera_info YAML (the camera calibration parsers' layout) without distortion: the pinhole
// part. `remark`, when not empty, goes into a comment at the top.
image_io::Bytes camera_info_yaml_bytes(image_io::FrameSize size, const PinholeIntrinsics& pinhole,
                                       const std::string& remark);

// What a camera file's reader should know when the calibration has distortion terms: the pinhole
// camera only approximates it (has_distortion).
std::string distortion_note();

}  // namespace pelro::point_cloud
