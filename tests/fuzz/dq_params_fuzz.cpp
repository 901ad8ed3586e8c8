// The DQ parameter parser on any text: every value in force lies in the range its parameter
// allows, every refusal names a value outside it, at most the pair limit is read, and every
// diagnostic can be told.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pipeline/side_file_formats.h"

using namespace side_file_formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const DqParamsReading reading =
        parse_dq_params(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const DqParameter& parameter : kDqParameters) {
        const int16_t value = reading.values.*parameter.member;
        if (value < parameter.minimum || value > parameter.maximum)
            std::abort();
    }
    int from_file = 0;
    for (int i = 0; i < kDqParameterCount; ++i) {
        from_file += reading.settings[i].from_file;
        if (!reading.settings[i].from_file &&
            reading.values.*kDqParameters[i].member != kDqParameters[i].default_value)
            std::abort();
    }
    if (from_file > kMaxDqPairs || reading.refusals.size() > static_cast<std::size_t>(kMaxDqPairs))
        std::abort();
    for (const DqRefusal& refusal : reading.refusals) {
        const DqParameter& parameter = kDqParameters[refusal.parameter];
        if (refusal.value >= parameter.minimum && refusal.value <= parameter.maximum)
            std::abort();
    }
    for (const Diagnostic& diagnostic : reading.diagnostics) {
        if (format_diagnostic(diagnostic).empty() || diagnostic.line < 1)
            std::abort();
    }
    return 0;
}
