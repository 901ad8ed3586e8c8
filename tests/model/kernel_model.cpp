/*
 * Turns raw words into filtered ranges in steps that feed each other: decode splits a word into a
 * projector column and a jump code, ruvfull triangulates a range from both, and one of the two DQ
 * variants smooths it over 3 x 15 pixels. The jump code travels beside the range to the last step,
 * where it decides which taps count and how much they weigh. From ruvfull onwards a range of 0
 * means no value. Nothing is kept between calls, so the output depends only on the arguments.
 */
#include "tests/model/kernel_model.h"

#include <algorithm>
#include <cmath>

namespace model {
namespace {

// OpenCL C takes a shift count modulo the bit width of the shifted operand.
int32_t shift_right(int32_t value, int count) {
    // C++ leaves a shift by a negative count undefined, so the mask is needed: -3 becomes 29 here
    // and 61 in the 64-bit overload.
    return value >> (count & 31);
}
uint32_t shift_right(uint32_t value, int count) {
    return value >> (count & 31);
}
int64_t shift_right(int64_t value, int count) {
    return value >> (count & 63);
}

// One past the last row to process. Only the end is cut to the frame; rows.first is used as given
// and must not be negative.
int last_row(int height, RowRange rows) {
    return rows.count < 0 ? height : std::min(height, rows.first + rows.count);
}

// Nine Gray steps from the least significant decoded bit up; raw bit 0 is the column's most
// significant bit, so the nine bits are then reversed into bits 14 down to 6.
uint16_t decode_column(uint16_t word) {
    unsigned binary = word & 1u;
    // Each binary bit is the raw bit XOR the binary bit below it, so word 1 gives nine ones and
    // word 3 gives just bit 0.
    for (unsigned bit = 1; bit < 9; ++bit) {
        const unsigned previous = (binary >> (bit - 1)) & 1u;
        binary |= (((word >> bit) & 1u) ^ previous) << bit;
    }
    unsigned column = 0;
    for (unsigned bit = 0; bit < 9; ++bit) {
        // Word 3 thus ends as 16384, which is column 256 times 64. Bit 15 and bits 5 to 0 stay
        // clear.
        column |= ((binary >> bit) & 1u) << (14 - bit);
    }
    return static_cast<uint16_t>(column);
}

float at(const float* coef, const char* name) {
    return coef[side_file_formats::coefficient_index(name)];
}

// Coefficient vector entries by the names of the range kernel.
struct Coefficients {
    // Resolves the names once per object, so ruvfull builds it before its pixel loops.
    explicit Coefficients(const float* c)
        : a(at(c, "a")),
          a1(at(c, "a1")),
          b(at(c, "b")),
          cy(at(c, "c")),
          d0(at(c, "d0")),
          d1(at(c, "d1")),
          d2(at(c, "d2")),
          d3(at(c, "d3")),
          d4(at(c, "d4")),
          d5(at(c, "d5")),
          q(at(c, "q")),
          p1(at(c, "p1")),
          p2(at(c, "p2")),
          p3(at(c, "p3")),
          p4(at(c, "p4")),
          p5(at(c, "p5")),
          p6(at(c, "p6")),
          p7(at(c, "p7")),
          p8(at(c, "p8")),
          f0(at(c, "f0")),
          f1(at(c, "f1")),
          f2(at(c, "f2")),
          f3(at(c, "f3")),
          f4(at(c, "f4")),
          f5(at(c, "f5")),
          f6(at(c, "f6")),
          f7(at(c, "f7")),
          f8(at(c, "f8")),
          f9(at(c, "f9")),
          f10(at(c, "f10")),
          f11(at(c, "f11")),
          o2(at(c, "o2")),
          o3(at(c, "o3")),
          o4(at(c, "o4")),
          dp1(at(c, "dp1")),
          dp2(at(c, "dp2")),
          dp3(at(c, "dp3")),
          dp4(at(c, "dp4")),
          dp5(at(c, "dp5")),
          ip0(at(c, "ip0")),
          ip1(at(c, "ip1")),
          ip2(at(c, "ip2")),
          ip3(at(c, "ip3")),
          ip4(at(c, "ip4")) {}
    float a, a1, b, cy, d0, d1, d2, d3, d4, d5, q;
    float p1, p2, p3, p4, p5, p6, p7, p8;
    float f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11;
    float o2, o3, o4, dp1, dp2, dp3, dp4, dp5, ip0, ip1, ip2, ip3, ip4;
};

// The second triangulation estimate of one pixel, every float step spelled out left to right.
float second_estimate(const Coefficients& k, int xcam, int ycam, int jump, uint16_t column,
                      bool z_mode) {
    float x = k.a * (static_cast<float>(xcam) + static_cast<float>(jump)) + k.b;
    float y = k.a1 * static_cast<float>(ycam) + k.cy;
    float r2 = x * x + y * y;
    // Radial factor d0 + d1 r2 + d2 r2^2 + d5 r2^3. The grouping fixes the order of the float
    // roundings, so an algebraically equal form can differ in the last bits.
    float r2c = ((k.d1 * r2 + k.d0) + (k.d5 * r2) * (r2 * r2)) + (k.d2 * r2) * r2;
    float xc = (x * r2c + ((2.0f * k.d3) * x) * y) + k.d4 * ((x * 2.0f) * x + r2);
    const float yc = (y * r2c + ((2.0f * k.d4) * x) * y) + k.d3 * ((y * 2.0f) * y + r2);

    float triC0 = k.p1, triC1 = k.p2, repC3 = k.f8, repC4 = k.f9, repC5 = k.f10;
    // The ray length turns depth into range. The f8 to f10 terms take it too, because the first
    // estimate already carries it; the factor then cancels in the projected x and y.
    if (!z_mode) {
        const float norm = std::sqrt((xc * xc + yc * yc) + k.q);
        triC0 = k.p1 * norm;
        triC1 = k.p2 * norm;
        repC3 = k.f8 * norm;
        repC4 = k.f9 * norm;
        repC5 = k.f10 * norm;
    }
    const float triC2 = (k.p3 * xc + k.p4 * yc) + k.p5;
    const float triC3 = (k.p6 * xc + k.p7 * yc) + k.p8;
    const float repC0 = (k.f11 * xc + k.f0 * yc) + k.f1;
    const float repC1 = (k.f2 * xc + k.f3 * yc) + k.f4;
    const float repC2 = (k.f5 * xc + k.f6 * yc) + k.f7;

    const float yo = k.o2 + k.o3 * static_cast<float>(column);
    const float r2o = yo * yo;
    // At this point only the column is known, so the first correction uses yo alone.
    float ypCor =
        yo * ((k.ip0 + k.ip1 * r2o) + k.ip2 * (r2o * r2o)) + (k.o4 + 3.0f * (k.ip3 * r2o));
    const float first = (triC0 * ypCor + triC1) / (triC2 * ypCor + triC3);

    // Projects the first estimate to get the position the first correction lacked; ypCor is then
    // rebuilt from it and the triangulation is repeated once.
    const float xyden = repC2 * first + repC5;
    x = (repC0 * first + repC3) / xyden;
    y = (repC1 * first + repC4) / xyden;
    r2 = x * x + y * y;
    r2c = ((1.0f + k.dp1 * r2) + (k.dp5 * r2) * (r2 * r2)) + k.dp2 * (r2 * r2);
    xc = (r2c * x + 2.0f * (k.dp3 * (x * y))) + k.dp4 * (r2 + 2.0f * (x * x));
    r2 = xc * xc + r2o;
    r2c = (k.ip0 + k.ip1 * r2) + (k.ip2 * r2) * r2;
    ypCor = ((k.o4 + 2.0f * (k.ip4 * (xc * yo))) + k.ip3 * (r2 + (2.0f * xc) * xc)) + y * r2c;
    return (triC0 * ypCor + triC1) / (triC2 * ypCor + triC3);
}

// Half away from zero, then 0..65535; an infinite or undefined estimate carries no value.
uint16_t round_to_word(float estimate) {
    // Has to come first: NaN would pass both limit tests below, and converting it to an integer is
    // undefined.
    if (!std::isfinite(estimate))
        return 0;
    const float shifted = estimate >= 0.0f ? estimate + 0.5f : estimate - 0.5f;
    const float truncated = std::trunc(shifted);
    if (truncated > 65535.0f)
        return 65535;
    if (truncated < 0.0f)
        return 0;
    return static_cast<uint16_t>(truncated);
}

// Jump code 7 is the one ruvfull blanks; higher codes are refused here whatever their range.
bool is_valid(uint16_t range, uint16_t jump) {
    return jump < 7 && range > 0;
}

// Sums of one DQ window: weighted range, weight and count of valid taps. `range_index` maps the
// range difference to an ExpLUT index; the table is read there for a valid centre, at 0 otherwise.
struct WindowSums {
    // Needs 64 bits: 45 taps of weight 4095 and range 65535 sum to about 1.2e10.
    int64_t num = 0;
    int32_t den = 0;
    int32_t sumconf = 0;
};

// Reads the neighbours of the centre from rr, so a caller must write its results to another
// buffer, or later windows would mix filtered and unfiltered ranges.
template <typename RangeIndex>
WindowSums filter_window(const uint16_t* rr, const uint16_t* jjump, const int32_t* expLUT,
                         const int32_t* ws1, const int32_t* ws2, int width, int height, int x,
                         int y, int sigmaJ, RangeIndex range_index) {
    const int centre = x + y * width;
    const int32_t ro = rr[centre];
    const bool centreValid = is_valid(rr[centre], jjump[centre]);
    const int32_t* spatial = centreValid ? ws1 : ws2;
    WindowSums sums;
    for (int ii = -1; ii <= 1; ++ii) {
        // Past the border the edge pixel is repeated and counted again: at y = 0, rows -1 and 0
        // are both row 0.
        const int row = std::clamp(y + ii, 0, height - 1);
        for (int jj = -7; jj <= 7; ++jj) {
            const int k = std::clamp(x + jj, 0, width - 1) + row * width;
            const int32_t r0 = rr[k];
            const int32_t wc = is_valid(rr[k], jjump[k]) ? 1 : 0;
            const int32_t wj = jjump[k] <= 4 ? 1 : 0;
            const uint32_t difference = static_cast<uint32_t>(r0 > ro ? r0 - ro : ro - r0);
            // An invalid centre has no range to compare with, so its neighbours all start from the
            // weight of a zero difference.
            const int32_t wr = centreValid ? expLUT[range_index(difference)] : expLUT[0];
            // Jump codes above 4 cost sigmaJ extra bits. With sigmaJ 2 and a spatial shift of 1, a
            // weight of 127 drops to 127 >> 3 = 15.
            const int32_t shift = sigmaJ * (1 - wj) + spatial[(ii + 1) * 15 + (jj + 7)];
            const int32_t ww = shift_right(wc * wr, shift);
            sums.num += static_cast<int64_t>(ww) * r0;
            sums.den += ww;
            // A valid tap counts here even if the shift took its weight to 0.
            sums.sumconf += wc;
        }
    }
    return sums;
}

}  // namespace

void decode(const uint16_t* raw, int n, uint16_t* yp, uint16_t* jjump) {
    for (int i = 0; i < n; ++i) {
        yp[i] = decode_column(raw[i]);
        // Bit 9 goes to neither output. raw[i] is read again after yp[i] is written, so yp must
        // not be the raw buffer.
        jjump[i] = static_cast<uint16_t>(raw[i] >> 10);
    }
}

void ruvfull(const uint16_t* yp, const float* coef, const uint16_t* jjump, uint16_t* out, int width,
             int height, int zmode, RowRange rows) {
    const Coefficients k(coef);
    for (int y = rows.first; y < last_row(height, rows); ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = x + y * width;
            const int jump = jjump[i];
            if (jump == 7) {
                out[i] = 0;
                continue;
            }
            // An output pixel spans five camera columns: x = 10 with jump 3 looks through column
            // 53, while codes 5 and up use column 50.
            const int subPosition = jump >= 5 ? 0 : jump;
            out[i] = round_to_word(second_estimate(k, x * 5, y, subPosition, yp[i], zmode != 0));
        }
    }
}

void dq_new(const uint16_t* rr, const uint16_t* jjump, const int32_t* expLUT, const int32_t* ws1,
            const int32_t* ws2, uint16_t* out, int width, int height,
            const DqDefinitions& definitions, RowRange rows) {
    const auto rangeIndex = [&](uint32_t difference) {
        // A difference is at most 65535, so a factor up to 32767 keeps the product below 2^31 and
        // the index non-negative. With shift 4 and factor 12, a difference of 1000 gives 62 * 12 =
        // 744.
        const uint32_t scaled = shift_right(difference, definitions.RegsDqShift) *
                                static_cast<uint32_t>(definitions.ShadowRegsDqKr);
        return std::min(static_cast<int32_t>(scaled), 4095);
    };
    for (int y = rows.first; y < last_row(height, rows); ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = x + y * width;
            const WindowSums sums = filter_window(rr, jjump, expLUT, ws1, ws2, width, height, x, y,
                                                  definitions.ShadowRegsDqSigmaJ, rangeIndex);
            uint16_t result = 0;
            if (sums.den != 0) {
                // The scale can undo the shift: with shift 4 and scale 16, num 100000 and den 100
                // give 6250 / 100 * 16 = 1000.
                const int64_t num = std::min<int64_t>(
                    shift_right(sums.num, definitions.ShadowRegsDqDivShift), 4294967295LL);
                double value = static_cast<double>(num) / static_cast<double>(sums.den);
                value = value * static_cast<double>(definitions.ShadowRegsDqScale) + 0.5;
                result = static_cast<uint16_t>(std::min(value, 65535.0));
            }
            const bool confident = sums.den >= definitions.ShadowRegsMinDen &&
                                   sums.sumconf >= definitions.ShadowRegsMinWc &&
                                   is_valid(rr[i], jjump[i]);
            // Mode 0 blanks an unsure pixel and mode 1 passes its unfiltered range on. In other
            // modes the filtered value stays, so an invalid centre can be filled from its
            // neighbours.
            if (!confident && definitions.ShadowRegsDqInconfMode == 0)
                result = 0;
            if (!confident && definitions.ShadowRegsDqInconfMode == 1)
                result = rr[i];
            out[i] = result;
        }
    }
}

void dq(const uint16_t* rr, const uint16_t* jjump, const int32_t* expLUT, const int32_t* mulLUT,
        const int32_t* ws1, const int32_t* ws2, uint16_t* out, int width, int height,
        const DqDefinitions& definitions, RowRange rows) {
    const auto rangeIndex = [&](uint32_t difference) {
        // Differences below 256 count as equal. With factor 12, a difference of 2560 gives 10 * 12
        // = 120 and index 30; the cap of 511 makes 127 the highest index.
        const uint32_t scaled =
            (difference >> 8) * static_cast<uint32_t>(definitions.ShadowRegsDqKr);
        return shift_right(std::min(static_cast<int32_t>(scaled), 511), 2);
    };
    for (int y = rows.first; y < last_row(height, rows); ++y) {
        for (int x = 0; x < width; ++x) {
            const WindowSums sums = filter_window(rr, jjump, expLUT, ws1, ws2, width, height, x, y,
                                                  definitions.ShadowRegsDqSigmaJ, rangeIndex);
            // A weak window is blanked through mulLUT[0], which must be 0. The weights may sum to
            // 11475 at most, the last index of the table.
            const int32_t den = sums.den < definitions.ShadowRegsMinDen ? 0 : sums.den;
            // The table holds 2^14 / den, so this replaces a division: num 4000 and den 4 give
            // 4000 * 4096 >> 14 = 1000.
            const int64_t scaled = shift_right(sums.num * mulLUT[den], 14);
            out[x + y * width] = static_cast<uint16_t>(std::min<int64_t>(scaled, 65535));
        }
    }
}

}  // namespace model
