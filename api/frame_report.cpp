#include "api/frame_report.h"

namespace pelro {

pelro_frame_report count_frame(int source_type, const uint16_t* input, const uint16_t* output,
                               std::size_t pixels) {
    pelro_frame_report report{};
    for (std::size_t i = 0; i < pixels; ++i) {
        report.input_valid += input_has_value(source_type, input[i]) ? 1 : 0;
        report.output_valid += output_has_value(output[i]) ? 1 : 0;
        report.output_saturated += output[i] == UINT16_MAX ? 1 : 0;
    }
    // No depth anywhere: all 0, or all at the top of the word (a frame with some of each has
    // pixels beyond the word's range, which are values).
    const bool nothing = report.output_valid == 0 &&
                         (report.output_saturated == 0 || report.output_saturated == pixels);
    report.empty = report.input_valid > 0 && nothing ? 1 : 0;
    return report;
}

}  // namespace pelro
