// The bytes of the files pelro-transform writes for a result frame: the frame as raw words, PGM or
// PNG (with the text chunks that say what its words measure), and its points as a PLY or PCD cloud
// from the calibration the library ran with. The tool writes these; the writer library
// (tools/writers) hands the same bytes to other programs. A failure throws
// image_io::ImageIoError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/common/image_io.h"
#include "tools/common/point_cloud.h"
#include "tools/transform/frame_types.h"

namespace pelro::transform {

// The formats of the files the tool writes: frames and point clouds.
enum class FrameFormat { Raw, Pgm, Png };
enum class CloudFormat { Ply, Pcd };

// The text chunks of a depth PNG of a target with `calibration`, whose words count `unit_mm`.
std::vector<image_io::PngText> png_texts(Calibration calibration, double unit_mm);

// The bytes of one result frame in `format`.
image_io::Bytes frame_bytes(FrameFormat format, image_io::FrameSize size,
                            const std::vector<uint16_t>& words,
                            const std::vector<image_io::PngText>& png_texts, int png_compression);

// The camera of the calibration file `calibration` reads in `side_folder`. Throws ImageIoError
// when it cannot be read.
point_cloud::CameraModel camera_of(const std::filesystem::path& side_folder,
                                   Calibration calibration);

// The points of one result frame of a target with `calibration` (Range or Z).
std::vector<point_cloud::Point> cloud_points(const point_cloud::CameraModel& camera,
                                             image_io::FrameSize size, const uint16_t* words,
                                             Calibration calibration, double unit_mm);

// The bytes of the points of one frame in `format`.
image_io::Bytes cloud_bytes(CloudFormat format, image_io::FrameSize size,
                            const std::vector<point_cloud::Point>& points);

}  // namespace pelro::transform
