#include "tools/synth/side_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "pipeline/side_file_formats.h"

namespace pelro::synth {

namespace {

void write_bytes(const std::string& path, const char* bytes, size_t count) {
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(bytes, static_cast<std::streamsize>(count)) || !file.flush()) {
        throw std::runtime_error("cannot write '" + path +
                                 "': " + (errno != 0 ? std::strerror(errno) : "I/O error"));
    }
}

}  // namespace

void write_coefficient_file(const std::string& path,
                            const std::array<float, kCoefficientCount>& coefficients) {
    const auto bytes = side_file_formats::coefficient_file_bytes(coefficients);
    write_bytes(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Why these values:
// - dq_new (DQ_type 1) divides exactly; with the weighted sum shifted right by 2 and the quotient
//   scaled by 4 the output is the weighted mean, and the shifted sum stays below its 32-bit cap
//   for every 16-bit input (45 x 4095 x 65535 / 4 < 2^32), where a shift of 0 would clip ranges
//   above about 2.3 m.
// - Range weight index = |difference| x 2 (shift 0, Kr 2): neighbours within 25 mm keep more than
//   90 % of the weight, 75 mm still half, and a step of 205 mm or more reaches the table's end
//   (0.6 %), so steps stay sharp.
// - Spatial table 1 lets the weight fall off towards the ends of the 15-column window.
// - Pixels with fewer than 15 valid window pixels, a weight sum below two full weights, or an
//   invalid centre give 0 (InconfMode 0): holes stay holes, borders of shadows are not invented.
// - Jump codes 5 and 6 (no sub-position) weigh a quarter.
std::string ideal_dq_params_text() {
    return "DQ_type 1\n"
           "ShadowRegsMinDen 8190\n"
           "ShadowRegsDqKr 2\n"
           "ShadowRegsDqSigmaJ 2\n"
           "ShadowRegsSpatWeight 1\n"
           "ShadowRegsDqBypas 0\n"
           "RegsDqShift 0\n"
           "ShadowRegsDqInconfMode 0\n"
           "ShadowRegsMinWc 15\n"
           "ShadowRegsDqDivShift 2\n"
           "ShadowRegsDqScale 4\n";
}

void write_text_file(const std::string& path, const std::string& text) {
    write_bytes(path, text.data(), text.size());
}

}  // namespace pelro::synth
