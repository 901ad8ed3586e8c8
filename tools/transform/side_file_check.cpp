#include "tools/transform/side_file_check.h"

namespace pelro::transform {

namespace fs = std::filesystem;
using side_file_formats::Diagnostic;

std::vector<Diagnostic> check_side_files(const fs::path& folder, const TargetType& target) {
    std::vector<Diagnostic> problems;
    if (const char* name = coefficient_file(target.calibration)) {
        if (const auto reading =
                side_file_formats::read_coefficient_file((folder / name).string())) {
            problems = reading->diagnostics;
        }
    }
    if (!target.filtered) {
        return problems;  // the DQ parameters act on the filtered targets only
    }
    const fs::path path = folder / side_file_formats::kDqParamsFileName;
    const auto reading = side_file_formats::read_dq_params_file(path.string());
    if (!reading) {
        Diagnostic missing;
        missing.file = path.string();
        missing.severity = side_file_formats::Severity::Error;
        missing.message =
            "is missing: the DQ filter would run with the library's defaults, whose "
            "ShadowRegsDqScale of 0 makes every filtered pixel 0; put the camera's DQ parameters "
            "there (pelro-transform --info shows the settings)";
        problems.push_back(missing);
        return problems;
    }
    problems.insert(problems.end(), reading->diagnostics.begin(), reading->diagnostics.end());
    return problems;
}

}  // namespace pelro::transform
