// Where the frames come from and where the results go. The input is one raw file holding one or
// more frames back to back, or a folder of such files ("*.raw", in natural order: "f2.raw" before
// "f10.raw"). Frames are numbered from 0 in file names and messages. Raw output keeps
// the frames of one input file together in one file, as they came; PGM and PNG output and previews
// get one file per frame, numbered when an input file holds several.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/image_io.h"
#include "tools/common/point_cloud.h"

namespace pelro::transform {

// A problem with the input or output files, told in one line that says what to do.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct FrameFile {
    std::filesystem::path path;
    size_t frames = 0;
};

struct InputFrames {
    bool from_folder = false;
    std::vector<FrameFile> files;
    size_t total_frames = 0;
};

// Checks that every file holds a whole number of frames of `size`. Throws FileError.
InputFrames find_input_frames(const std::filesystem::path& input, image_io::FrameSize size);

// The formats of the files the tool writes: frames (raw, PGM, PNG) and point clouds (PLY, PCD).
enum class ImageFormat { Raw, Pgm, Png, Ply, Pcd };

// The frame format named by a file extension (".raw", ".pgm", ".png") or by --format ("raw", ...).
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);
std::optional<ImageFormat> format_from_name(const std::string& name);
// The cloud format named by a file extension (".ply", ".pcd").
std::optional<ImageFormat> cloud_format_from_extension(const std::filesystem::path& path);

// The camera files --intrinsics writes: Open3D's PinholeCameraIntrinsic (".json") and a ROS
// camera_info (".yaml", ".yml").
enum class IntrinsicsFormat { Open3dJson, RosYaml };
std::optional<IntrinsicsFormat> intrinsics_format_from_extension(const std::filesystem::path& path);

struct OutputPlace {
    std::filesystem::path path;  // a file, or a folder for folder input
    bool folder = false;
    ImageFormat format = ImageFormat::Raw;
    std::string folder_suffix;  // added to the stem of each file in a folder ("_preview")
    std::vector<image_io::PngText> png_texts{};  // written into every PNG frame
};

// The file that frame `index` (0-based) of `input` goes to; raw output of a file with several
// frames is one file.
std::filesystem::path output_path(const OutputPlace& place, const FrameFile& input, size_t index);

// Writes frame `index` to `path` (the file of output_path, under the name it is written to) in the
// place's frame format; raw frames after the first of their file are appended. Throws
// image_io::ImageIoError.
void write_frame(const OutputPlace& place, const std::string& path, size_t index,
                 image_io::FrameSize size, const std::vector<uint16_t>& words);

// Writes the points of one frame to `path` (as for write_frame) in the place's cloud format. Throws
// image_io::ImageIoError.
void write_cloud(const OutputPlace& place, const std::string& path, image_io::FrameSize size,
                 const std::vector<point_cloud::Point>& points);

}  // namespace pelro::transform
