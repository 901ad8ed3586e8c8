/*
 * Turns result words into file contents in memory and leaves writing them to the caller. Frames go
 * through frame_bytes, with png_texts supplying the metadata for PNG. Clouds take three steps:
 * camera_of loads the calibration, cloud_points projects the words with it, and cloud_bytes
 * encodes the points. The unit given to png_texts and cloud_points must be the one the words were
 * made with, or the metadata and the geometry will disagree with the frame.
 */
#include "tools/transform/result_formats.h"

#include <cstdio>
#include <string>

#include "pipeline/side_file_formats.h"
#include "tools/common/cloud_files.h"
#include "tools/common/command_line.h"

namespace pelro::transform {

namespace {

// Ten significant digits hide binary rounding noise and %g drops trailing zeros, so 0.25 prints as
// "0.25". The longest such text fits well within 32 characters.
std::string decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

}  // namespace

std::vector<image_io::PngText> png_texts(Calibration calibration, double unit_mm) {
    const std::string software = command_line::version_line("pelro-transform");
    // Column words measure no depth, so `unit_mm` is ignored and no depth keys are written.
    if (calibration == Calibration::None) {
        return {{"Description", "decoded projector column words: 64 counts per stripe"},
                {"Software", software}};
    }
    const char* kind = calibration == Calibration::Z ? "Z" : "range";
    const std::string unit = decimal(unit_mm);
    // The reciprocal of metres per count: 0.00025 m per count gives "4000".
    const std::string per_metre = decimal(1 / image_io::metres_per_count(unit_mm));
    return {
        {"Description", std::string(kind) + " in counts of " + unit + " mm (" + per_metre +
                            " per metre); 0 no value, 65535 at or beyond the reach of the word"},
        {"depth_kind", calibration == Calibration::Z ? "z" : "range"},
        {"depth_unit_mm", unit},
        {"depth_scale", per_metre},
        {"Software", software}};
}

image_io::Bytes frame_bytes(FrameFormat format, image_io::FrameSize size,
                            const std::vector<uint16_t>& words,
                            const std::vector<image_io::PngText>& png_texts, int png_compression) {
    // Only PNG uses the texts and the compression level. Raw output is given the word count but no
    // frame size; the PGM and PNG encoders get the size but no word count, so `words` must cover
    // the whole frame.
    switch (format) {
        case FrameFormat::Raw:
            return image_io::raw16_bytes(words.data(), words.size());
        case FrameFormat::Pgm:
            return image_io::pgm16_bytes(size, words.data());
        case FrameFormat::Png:
            break;
    }
    return image_io::png16_bytes(size, words.data(), png_texts, png_compression);
}

point_cloud::CameraModel camera_of(const std::filesystem::path& side_folder,
                                   Calibration calibration) {
    const char* name = coefficient_file(calibration);
    // A target without a coefficient file has no camera model to project with.
    if (name == nullptr) {
        throw image_io::ImageIoError("a cloud needs the calibration of a range or Z target");
    }
    const std::filesystem::path path = side_folder / name;
    const auto file = side_file_formats::read_coefficient_file(path.string());
    if (!file) {
        throw image_io::ImageIoError("cannot read '" + path.string() +
                                     "' for the cloud or intrinsics");
    }
    return point_cloud::camera_model(file->values);
}

std::vector<point_cloud::Point> cloud_points(const point_cloud::CameraModel& camera,
                                             image_io::FrameSize size, const uint16_t* words,
                                             Calibration calibration, double unit_mm) {
    // Everything other than Z is treated as range, so a target without calibration must be kept
    // out by the caller; camera_of throws for one that has no coefficient file.
    const auto kind =
        calibration == Calibration::Z ? point_cloud::DepthKind::Z : point_cloud::DepthKind::Range;
    return point_cloud::back_project(camera, size, words, kind, unit_mm);
}

image_io::Bytes cloud_bytes(CloudFormat format, image_io::FrameSize size,
                            const std::vector<point_cloud::Point>& points) {
    // Only PCD is given the frame size; PLY is built from the points alone.
    return format == CloudFormat::Pcd ? point_cloud::pcd_bytes(size, points)
                                      : point_cloud::ply_bytes(points);
}

}  // namespace pelro::transform
