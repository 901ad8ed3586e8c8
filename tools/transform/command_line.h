// The pelro-transform command line: what to read, what to make and where the results go.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "tools/common/image_io.h"
#include "tools/common/preview.h"
#include "tools/transform/frame_files.h"
#include "tools/transform/frame_types.h"

namespace pelro::transform {

struct TransformOptions {
    image_io::FrameSize size{640, 480};
    SourceType source = *find_source_type("raw");
    TargetType target = *find_target_type("z-dq");
    std::vector<std::filesystem::path> inputs;  // files, folders, or "-" (standard input) alone
    std::filesystem::path side_folder = ".";
    std::optional<std::filesystem::path> out;
    std::optional<FrameFormat> format;
    int png_compression = image_io::kDefaultPngCompression;
    std::optional<std::filesystem::path> preview;
    // The colour map's near and far end in the unit of the colour bar: metres for depth, stripes
    // for columns; each frame's own range when not given.
    std::optional<std::pair<double, double>> preview_range;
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
