/*
 * Recognises result frames that came out entirely 0 or entirely 65535 and words an explanation for
 * the user. An EmptyResult comes either from scanning the words (find_empty_result) or from the
 * counts in the library's report (empty_result_of). Its saturated flag selects the branch in
 * empty_result_cause, whose text empty_result_message then joins to the frame's name and the count
 * of valid input pixels.
 */
#include "tools/transform/result_check.h"

#include <algorithm>

#include "api/frame_report.h"
#include "pipeline/side_file_formats.h"

namespace pelro::transform {

namespace {

constexpr uint16_t kSaturated = 65535;

}  // namespace

size_t valid_input_pixels(const SourceType& source, const std::vector<uint16_t>& input) {
    return static_cast<size_t>(std::count_if(input.begin(), input.end(), [&](uint16_t word) {
        return input_has_value(source.code, word);
    }));
}

std::optional<EmptyResult> find_empty_result(const SourceType& source,
                                             const std::vector<uint16_t>& input,
                                             const std::vector<uint16_t>& result) {
    if (result.empty()) {
        return std::nullopt;
    }
    const uint16_t first = result.front();
    // The first word settles what all the others must equal, and the scan stops at the first that
    // differs. A frame mixing 0 and 65535 is therefore not empty.
    if ((first != 0 && first != kSaturated) ||
        !std::all_of(result.begin(), result.end(), [&](uint16_t word) { return word == first; })) {
        return std::nullopt;
    }
    const size_t valid = valid_input_pixels(source, input);
    // An input without valid pixels explains an empty result by itself, so it is not reported.
    // Counting comes last because it walks the whole input.
    if (valid == 0) {
        return std::nullopt;
    }
    return EmptyResult{valid, first == kSaturated};
}

EmptyResult empty_result_of(const pelro_frame_report& report, size_t pixels) {
    // The caller has already established that the frame is empty; this only tells the two kinds
    // apart. The test of `pixels` keeps 0 == 0 from passing as saturated.
    return EmptyResult{report.input_valid, pixels > 0 && report.output_saturated == pixels};
}

// Goes from the most specific evidence to the least, and the first match returns: saturation, no
// calibration file, an unfiltered target, a DQ scale of 0, then the DQ settings or the calibration
// together.
std::string empty_result_cause(const TargetType& target, const std::filesystem::path& side_folder,
                               bool saturated) {
    const char* coefficients = coefficient_file(target.calibration);
    const std::string calibration =
        coefficients != nullptr ? "'" + (side_folder / coefficients).string() + "'" : "";
    if (saturated) {
        return "the depth lies beyond what the word holds in the calibration's unit, or the "
               "calibration " +
               calibration + " does not fit the camera (pelro-transform --info shows it)";
    }
    if (coefficients == nullptr) {
        return "the decode found no column: check --source";
    }
    const std::string no_triangulation =
        "the calibration " + calibration + " triangulates no pixel: check it and --source";
    if (!target.filtered) {
        return no_triangulation + " (pelro-transform --info shows the calibration)";
    }
    const std::filesystem::path path = side_folder / side_file_formats::kDqParamsFileName;
    const auto file = side_file_formats::read_dq_params_file(path.string());
    // Without a readable file the defaults stand in, so the scale test below covers both cases and
    // the message says which one applied.
    const DQ_params params = file ? file->values : side_file_formats::default_dq_params();
    // The scale is blamed only when DQ_type is not 0; otherwise the broader message at the end is
    // used.
    if (params.DQ_type != 0 && params.ShadowRegsDqScale == 0) {
        return "ShadowRegsDqScale is 0" +
               std::string(file ? " in '" + path.string() + "'"
                                : ", the library's default without '" + path.string() + "'") +
               ", so the DQ filter multiplies every value by 0; set it (pelro-transform --info "
               "shows the settings)";
    }
    return "the DQ settings in '" + path.string() + "' keep no pixel, or " + no_triangulation +
           " (the target without -dq shows the unfiltered depth; pelro-transform --info shows "
           "the settings)";
}

// With 1200 valid pixels and no saturation the middle reads "every pixel is 0 though 1200 of its
// input pixels hold a value".
std::string empty_result_message(const EmptyResult& empty, const std::string& frame,
                                 const std::string& cause) {
    return frame + " comes out empty: every pixel is " +
           (empty.saturated ? "65535, the top of the 16-bit word," : "0") + " though " +
           std::to_string(empty.valid_input_pixels) + " of its input pixels hold a value; " +
           cause + "; --allow-empty accepts such frames";
}

}  // namespace pelro::transform
