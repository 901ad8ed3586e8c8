// The side files checked before the library runs, as the library will read them: a calibration
// shorter than its 60 floats, a DQ parameter the library would skip or read other than written, or
// a DQ target without "DQ_params.txt" (whose defaults scale every filtered value by 0) each give
// all-zero or wrong depth without an error from the library, so the tool stops on them. What the
// library merely ignores (an unknown key) is a warning. A missing calibration file is left to the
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
