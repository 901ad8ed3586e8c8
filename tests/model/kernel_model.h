// Scalar reference model of the device program's four kernels, written from the arithmetic they
// must perform: the same integer widths, OpenCL C's shift rules (the count taken modulo the width
// of the shifted operand) and single-precision float steps grouped as the range kernel groups them,
// without multiply-add contraction. Results are meant to agree with the device bit for bit.
//
// Frames are row-major, width x height unsigned 16-bit words, pixel index x + y * width. The
// functions that depend on the pixel position take a row range, so that a caller can split a frame
// across threads; every other pixel of the output is left untouched.
#pragma once

#include <cstdint>

#include "pipeline/side_file_formats.h"

namespace model {

// Rows [first, first + count) of a frame; a negative count means "to the last row".
struct RowRange {
    int first = 0;
    int count = -1;
};

// The build-time definitions the DQ kernels read, with the defaults of an absent parameter file.
// ShadowRegsDqKr and ShadowRegsDqScale must not be negative.
struct DqDefinitions {
    int ShadowRegsMinDen = side_file_formats::default_dq_params().ShadowRegsMinDen;
    int ShadowRegsDqKr = side_file_formats::default_dq_params().ShadowRegsDqKr;
    int ShadowRegsDqSigmaJ = side_file_formats::default_dq_params().ShadowRegsDqSigmaJ;
    int RegsDqShift = side_file_formats::default_dq_params().RegsDqShift;
    int ShadowRegsDqInconfMode = side_file_formats::default_dq_params().ShadowRegsDqInconfMode;
    int ShadowRegsMinWc = side_file_formats::default_dq_params().ShadowRegsMinWc;
    int ShadowRegsDqDivShift = side_file_formats::default_dq_params().ShadowRegsDqDivShift;
    int ShadowRegsDqScale = side_file_formats::default_dq_params().ShadowRegsDqScale;
};

// Splits n raw words into column words (64 x the decoded Gray column) and jump codes.
void decode(const uint16_t* raw, int n, uint16_t* yp, uint16_t* jjump);

// Range (zmode 0) or Z (zmode non-zero) from column words, jump codes and the 64 coefficients.
void ruvfull(const uint16_t* yp, const float* coef, const uint16_t* jjump, uint16_t* out, int width,
             int height, int zmode, RowRange rows = {});

// The two DQ filter variants, with the tables in the kernels' argument order: expLUT (dq_new reads
// up to index 4095, dq up to 127), mulLUT (11476 reciprocals, dq only), ws1 and ws2 (3 x 15 spatial
// shifts for valid and for invalid centres).
void dq_new(const uint16_t* rr, const uint16_t* jjump, const int32_t* expLUT, const int32_t* ws1,
            const int32_t* ws2, uint16_t* out, int width, int height,
            const DqDefinitions& definitions, RowRange rows = {});
void dq(const uint16_t* rr, const uint16_t* jjump, const int32_t* expLUT, const int32_t* mulLUT,
        const int32_t* ws1, const int32_t* ws2, uint16_t* out, int width, int height,
        const DqDefinitions& definitions, RowRange rows = {});

}  // namespace model
