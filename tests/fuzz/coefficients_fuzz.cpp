// The coefficient reader on any file, through the format module and through the library's
// side-file step: both take float i from bytes 4 i to 4 i + 3, little-endian, and 0 where the file
// ends, and agree bit for bit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "pipeline/pipeline.h"
#include "pipeline/side_file_formats.h"
#include "tests/fuzz/capturing_log.h"
#include "tests/fuzz/fuzz_support.h"

using namespace side_file_formats;

namespace {
uint32_t bits_of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::side_file_step_log();  // the step logs short files; nothing here reads that

    const CoefficientReading parsed = parse_coefficients(data, size, kZCoefficientFileName);
    const int expected_floats = static_cast<int>(std::min<std::size_t>(size / 4, COEF_FILE_COUNT));
    if (parsed.floats_read != expected_floats)
        std::abort();
    for (int i = 0; i < COEF_FILE_COUNT; ++i) {
        const uint32_t word = i < expected_floats
                                  ? uint32_t{data[4 * i]} | uint32_t{data[4 * i + 1]} << 8 |
                                        uint32_t{data[4 * i + 2]} << 16 |
                                        uint32_t{data[4 * i + 3]} << 24
                                  : 0;
        if (bits_of(parsed.values[i]) != word)
            std::abort();
    }

    fuzz::write_scratch_file(kZCoefficientFileName, data, size);
    const std::optional<CoefficientReading> from_file =
        read_coefficient_file(kZCoefficientFileName);
    if (!from_file || from_file->floats_read != parsed.floats_read)
        std::abort();
    std::memset(g_PipelineContext.coef, 0xA5, sizeof g_PipelineContext.coef);
    if (load_coefficients(6) != etSuccess || g_PipelineContext.zmode != 1)
        std::abort();
    for (int i = 0; i < COEF_FILE_COUNT; ++i) {
        if (bits_of(from_file->values[i]) != bits_of(parsed.values[i]) ||
            bits_of(g_PipelineContext.coef[i]) != bits_of(parsed.values[i]))
            std::abort();
    }
    return 0;
}
