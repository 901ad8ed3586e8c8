// Where the frames come from and where the results go. The input is raw files holding one or more
// frames back to back, folders of such files ("*.raw", in natural order: "f2.raw" before
// "f10.raw"), or the standard input ("-"). Frames are numbered from 0 in file names and messages.
// Raw output keeps the frames of one input file together in one file, as they came; PGM and PNG
// output and previews get one file per frame, numbered when an input file holds several. A stream
// output ("-", a device, a pipe) takes every frame, one after the other.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/image_io.h"
#include "tools/common/point_cloud.h"
#include "tools/transform/result_formats.h"

namespace pelro::transform {

// A problem with the input or output files, told in one line that says what to do.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct FrameFile {
    std::filesystem::path path;  // "-": the standard input
    size_t frames = 0;           // 0 for the standard input, whose frames are not known before
};

struct InputFrames {
    bool several = false;  // a folder or more than one input: every output is a folder
    std::vector<FrameFile> files;
    size_t total_frames = 0;  // 0 when the standard input is read
};

// The frame files of `inputs` (files, folders, or "-" alone), each checked to hold a whole number
// of frames of `size`. Throws FileError.
InputFrames find_input_frames(const std::vector<std::filesystem::path>& inputs,
                              image_io::FrameSize size);

// A warning when `count` words (a whole recording, or at least its first frame) do not look like
// frames of `size` for source code `source`, naming the sizes that fit them and look right; empty
// when they do, or when the frames cannot tell.
std::string frame_size_warning(const std::string& name, const uint16_t* words, size_t count,
                               image_io::FrameSize size, int source);
// The same for a whole frame file, mapped into memory (only the first frames of each size are
// read).
std::string frame_size_warning(const FrameFile& file, image_io::FrameSize size, int source);

// The frame format named by a file extension (".raw", ".pgm", ".png") or by --format ("raw", ...).
std::optional<FrameFormat> format_from_extension(const std::filesystem::path& path);
std::optional<FrameFormat> format_from_name(const std::string& name);
// The cloud format named by a file extension (".ply", ".pcd").
std::optional<CloudFormat> cloud_format_from_extension(const std::filesystem::path& path);
const char* extension_of(FrameFormat format);
const char* extension_of(CloudFormat format);

// The camera files --intrinsics writes: Open3D's PinholeCameraIntrinsic (".json") and a ROS
// camera_info (".yaml", ".yml").
enum class IntrinsicsFormat { Open3dJson, RosYaml };
std::optional<IntrinsicsFormat> intrinsics_format_from_extension(const std::filesystem::path& path);

struct OutputPlace {
    std::filesystem::path path;  // a file, or a folder when the input is several
    bool folder = false;
    std::string extension;         // of each file in a folder (".raw")
    bool frames_together = false;  // the frames of one input file go to one file (raw)
    std::string folder_suffix{};   // added to the stem of each file in a folder ("_preview")
};

// The file that frame `index` (0-based) of `input` goes to; `several` says whether the input file
// holds more than one frame (numbered files then, unless the frames go together).
std::filesystem::path output_path(const OutputPlace& place, const FrameFile& input, size_t index,
                                  bool several);

}  // namespace pelro::transform
