/*
 * Describes the folder and target to the library's own checker, asking for strict checking and
 * disallowing default DQ parameters, and returns its diagnostics unchanged.
 */
#include "tools/transform/side_file_check.h"

namespace pelro::transform {

std::vector<side_file_formats::Diagnostic> check_side_files(const std::filesystem::path& folder,
                                                            const TargetType& target) {
    SideFileSource source;
    source.folder = folder.u8string();
    source.strict = true;
    source.filtered_target = target.filtered;
    source.allow_default_dq_params = false;
    return side_file_formats::check_side_files(source, target.code);
}

}  // namespace pelro::transform
