// The pelro-transform command line: what to read, what to make and where the results go.
#pragma once

#include <filesystem>
#include <optional>

#include "tools/common/image_io.h"
#include "tools/common/preview.h"
#include "tools/transform/frame_files.h"
#include "tools/transform/frame_types.h"

namespace pelro::transform {

struct TransformOptions {
    image_io::FrameSize size{640, 480};
    SourceType source = *find_source_type("raw");
    TargetType target = *find_target_type("z-dq");
    std::optional<std::filesystem::path> input;
    std::filesystem::path side_folder = ".";
    std::optional<std::filesystem::path> out;
    std::optional<ImageFormat> format;
    std::optional<std::filesystem::path> preview;
    image_io::PreviewScale preview_scale;
    std::optional<std::filesystem::path> cloud;       // .ply or .pcd
    std::optional<std::filesystem::path> intrinsics;  // .json or .yaml
    double unit_mm = 0.1;
    std::optional<std::filesystem::path> truth;
    bool allow_empty = false;  // take result frames with nothing in them
    bool quiet = false;
    bool info = false;
};

// Fills `options` from the command line; false when --help or --version has been printed instead.
// Throws command_line::UsageError for anything it cannot read; what the options mean together is
// checked by the run.
bool parse_transform_options(int argc, char** argv, TransformOptions& options);

}  // namespace pelro::transform
