#include "api/frame_report.h"

namespace pelro {

namespace {
constexpr unsigned kFirstInvalidJump = 7;
}

bool input_has_value(int source_type, uint16_t word) {
    switch (source_type) {
        case PELRO_SOURCE_RANGE:
        case PELRO_SOURCE_RANGE_ALT:
            return word != 0;
        case PELRO_SOURCE_DECODED:
            return ((word >> 10) & 7u) < kFirstInvalidJump;
        default:  // raw: the jump code in bits 10..15, 7 and above mark no reliable column
            return (word >> 10) < kFirstInvalidJump;
    }
}

pelro_frame_report count_frame(int source_type, const uint16_t* input, const uint16_t* output,
                               std::size_t pixels) {
    pelro_frame_report report{};
    for (std::size_t i = 0; i < pixels; ++i) {
        report.input_valid += input_has_value(source_type, input[i]) ? 1 : 0;
        report.output_valid += output_has_value(output[i]) ? 1 : 0;
        report.output_saturated += output[i] == UINT16_MAX ? 1 : 0;
    }
    report.empty = report.input_valid > 0 && report.output_valid == 0 ? 1 : 0;
    return report;
}

}  // namespace pelro
