// The side files checked before the library runs, by the library's own check of them
// (side_file_formats::check_side_files, which pelro_open refuses them by): a calibration shorter
// than its 60 floats, a DQ parameter the library would skip or read other than written, or a DQ
// target without "DQ_params.txt" (whose defaults scale every filtered value by 0). The tool shows
// the warnings (what the library merely ignores, an unknown key) and stops on the errors before any
// frame is read, each as "file:line: what is wrong". A missing calibration file is left to the
// library, which refuses it with etFileNotFound.
#pragma once

#include <filesystem>
#include <vector>

#include "pipeline/side_file_formats.h"
#include "tools/transform/frame_types.h"

namespace pelro::transform {

// The problems of the side files in `folder` that `target` reads, errors and warnings, each with
// its file and line ("side/DQ_params.txt:3: ...").
std::vector<side_file_formats::Diagnostic> check_side_files(const std::filesystem::path& folder,
                                                            const TargetType& target);

}  // namespace pelro::transform
