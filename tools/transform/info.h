// --info: what the library would use for a target type with the side files of a folder: the
// OpenCL platform and device it picks, the calibration coefficients with the range kernel's names
// for them, and the DQ filter parameters in force.
#pragma once

#include <filesystem>
#include <ostream>

#include "tools/transform/frame_types.h"

namespace pelro::transform {

void print_opencl_info(std::ostream& out);
void print_calibration_info(std::ostream& out, const std::filesystem::path& folder,
                            const TargetType& target);
// What the library's logging will be: the logger and its file or domain, or that logging is off
// and why (no INI file, not enabled, a log file that cannot be opened, a configuration file
// ignored for its owner or permissions).
void print_logging_info(std::ostream& out);
void print_dq_info(std::ostream& out, const std::filesystem::path& folder,
                   const TargetType& target);

}  // namespace pelro::transform
