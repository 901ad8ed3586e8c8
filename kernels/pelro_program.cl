// Device program of the depth pipeline: decode -> ruvfull (range or Z) -> dq_new or dq (DQ filter);
// decode_ruvfull does the first two in one launch, and where DqBandRows is above 0
// decode_ruvfull_dq_new and decode_ruvfull_dq do all three.
//
// Each work-item handles a run of PixelsPerItem consecutive pixels, from pixel index
// get_global_id(0) * PixelsPerItem on (pixel index x + y * Width). A GPU gets one pixel per
// work-item, so that neighbouring work-items read neighbouring words; a CPU device gets runs of 16
// in 16-wide vector types, since its compiler does not vectorise these kernels across work-items.
// The launch covers Width * Height pixels with as many runs as it takes; when that is no multiple
// of PixelsPerItem the last run is short, and only its pixels inside the frame are written. The
// global size is padded to a whole number of work-groups: a work-item whose run starts past the
// frame returns at once (FIRST_PIXEL_OR_RETURN). The two range kernels (ruvfull, decode_ruvfull)
// take RangeRunsPerItem consecutive runs per work-item, the DQ kernels DqRowsPerItem runs one below
// the other.
//
// Built with -D definitions for Width, Height, zmode, PixelsPerItem, RangeRunsPerItem,
// DqRowsPerItem, DqBandRows and the DQ parameters
// (ShadowRegsMinDen, ShadowRegsDqKr, ShadowRegsDqSigmaJ, RegsDqShift, ShadowRegsDqInconfMode,
// ShadowRegsMinWc, ShadowRegsDqDivShift, ShadowRegsDqScale; ShadowRegsSpatWeight and
// ShadowRegsDqBypass are defined but not read here), and with -cl-single-precision-constant, so
// every literal is a float.
//
// No multiply-add contraction: every product is rounded before the sum that uses it, so a frame
// gives the same depth on every device and the scalar reference model matches bit for bit.
#pragma OPENCL FP_CONTRACT OFF

// Clang warns that 16-wide vectors change the calling convention on a CPU without 512-bit
// registers; every function here is inlined into its kernel and built for the one device, so no
// call crosses that boundary. The warning would only fill the build log (and PoCL's stderr).
#ifdef __clang__
#pragma clang diagnostic ignored "-Wpsabi"
#endif

// ---- A run of pixels as one value: the scalar types for one pixel, N-wide vectors otherwise.
// Comparisons give 1 on scalars and -1 (all bits) on vector lanes, so the kernels turn them into
// values only through select() and masks, which read both forms alike.
#define PIXELS (Width * Height)
#define PASTE(a, b) a##b
#define RUN_OF(name, n) PASTE(name, n)
#if PixelsPerItem == 1
#define ushortN ushort
#define intN int
#define uintN uint
#define longN long
#define floatN float
#define doubleN double
#define convert_ushortN convert_ushort
#define convert_intN convert_int
#define convert_longN convert_long
#define convert_floatN convert_float
#define convert_doubleN convert_double
#define as_intN as_int
#define as_uintN as_uint
#define vloadN(offset, p) ((p)[offset])
#define vstoreN(value, offset, p) ((p)[offset] = (value))
#define LANES 0
#elif PixelsPerItem == 2 || PixelsPerItem == 4 || PixelsPerItem == 8 || PixelsPerItem == 16
#define ushortN RUN_OF(ushort, PixelsPerItem)
#define intN RUN_OF(int, PixelsPerItem)
#define uintN RUN_OF(uint, PixelsPerItem)
#define longN RUN_OF(long, PixelsPerItem)
#define floatN RUN_OF(float, PixelsPerItem)
#define doubleN RUN_OF(double, PixelsPerItem)
#define convert_ushortN RUN_OF(convert_ushort, PixelsPerItem)
#define convert_intN RUN_OF(convert_int, PixelsPerItem)
#define convert_longN RUN_OF(convert_long, PixelsPerItem)
#define convert_floatN RUN_OF(convert_float, PixelsPerItem)
#define convert_doubleN RUN_OF(convert_double, PixelsPerItem)
#define as_intN RUN_OF(as_int, PixelsPerItem)
#define as_uintN RUN_OF(as_uint, PixelsPerItem)
#define vloadN RUN_OF(vload, PixelsPerItem)
#define vstoreN RUN_OF(vstore, PixelsPerItem)
#if PixelsPerItem == 2
#define LANES ((int2)(0, 1))
#elif PixelsPerItem == 4
#define LANES ((int4)(0, 1, 2, 3))
#elif PixelsPerItem == 8
#define LANES ((int8)(0, 1, 2, 3, 4, 5, 6, 7))
#else
#define LANES ((int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15))
#endif
#else
#error "PixelsPerItem must be 1, 2, 4, 8 or 16"
#endif

// The first pixel of the work-item's run; a work-item of the padding past the frame does nothing.
#define FIRST_PIXEL_OR_RETURN(first)                                                               \
    int first = get_global_id(0) * PixelsPerItem;                                                  \
    if (first >= PIXELS)                                                                           \
        return;

// The run's words of a frame. A short last run repeats the frame's last word in its lanes beyond
// the frame, which are computed but never stored.
ushortN load_run(__global const ushort* frame, int first)
{
#if PIXELS % PixelsPerItem != 0
    if (first + PixelsPerItem > PIXELS) {
        ushort lanes[PixelsPerItem];
        for (int l = 0; l < PixelsPerItem; l++)
            lanes[l] = frame[min(first + l, PIXELS - 1)];
        return vloadN(0, lanes);
    }
#endif
    return vloadN(0, frame + first);
}

// A whole run is stored as one vector: vstoreN of 16 words came out of PoCL's compiler as 16 word
// stores. A run starts at a multiple of its size within the frame, but a caller's frame on a CPU
// device may begin anywhere past a word boundary (a heap allocation's frame taken as it is), so
// the store asks for word alignment only: a clang-based compiler stores through a vector type of
// word alignment, which costs an aligned run nothing; any other compiler gets vstoreN, which
// needs no more.
#if PixelsPerItem > 1 && defined(__clang__)
typedef ushort word_aligned_ushortN __attribute__((ext_vector_type(PixelsPerItem), aligned(2)));
#define STORE_WHOLE_RUN(words, p) (*(__global word_aligned_ushortN*)(p) = (words))
#else
#define STORE_WHOLE_RUN(words, p) vstoreN(words, 0, p)
#endif
void store_run(ushortN words, __global ushort* frame, int first)
{
#if PIXELS % PixelsPerItem != 0
    if (first + PixelsPerItem > PIXELS) {
        ushort lanes[PixelsPerItem];
        vstoreN(words, 0, lanes);
        for (int l = 0; first + l < PIXELS; l++)
            frame[first + l] = lanes[l];
        return;
    }
#endif
    STORE_WHOLE_RUN(words, frame + first);
}

// table[index] for every lane: one load per lane, written out so that the compiler sees them
// side by side and may gather.
#if PixelsPerItem == 1
#define GATHER(table, index) (table)[index]
#elif PixelsPerItem == 2
#define GATHER(t, i) ((int2)((t)[(i).s0], (t)[(i).s1]))
#elif PixelsPerItem == 4
#define GATHER(t, i) ((int4)((t)[(i).s0], (t)[(i).s1], (t)[(i).s2], (t)[(i).s3]))
#elif PixelsPerItem == 8
#define GATHER(t, i)                                                                               \
    ((int8)((t)[(i).s0], (t)[(i).s1], (t)[(i).s2], (t)[(i).s3], (t)[(i).s4], (t)[(i).s5],           \
            (t)[(i).s6], (t)[(i).s7]))
#else
#define GATHER(t, i)                                                                               \
    ((int16)((t)[(i).s0], (t)[(i).s1], (t)[(i).s2], (t)[(i).s3], (t)[(i).s4], (t)[(i).s5],          \
             (t)[(i).s6], (t)[(i).s7], (t)[(i).s8], (t)[(i).s9], (t)[(i).sa], (t)[(i).sb],          \
             (t)[(i).sc], (t)[(i).sd], (t)[(i).se], (t)[(i).sf]))
#endif
intN lookup(__global const int* table, intN index)
{
    return GATHER(table, index);
}

// The words of a frame at the lanes' pixel indices.
intN lookup_word(__global const ushort* frame, intN index)
{
    return GATHER(frame, index);
}

// Column and row of every lane of the run from pixel `first` on. The one division is scalar (the
// CPU has no vector division); a run that passes the end of a row carries on in the next.
void run_coordinates(int first, intN* x, intN* y)
{
    *x = first % Width + LANES;
    *y = first / Width;
    for (int wrap = 0; wrap < (PixelsPerItem - 1) / Width + 1; wrap++) {
        intN past = *x >= Width;
        *x = select(*x, *x - Width, past);
        *y = select(*y, *y + 1, past);
    }
}

// Raw camera word: bits 0..8 the projector column as a reflected Gray code with its most
// significant bit at bit 0, bit 9 unused, bits 10..15 the jump code. YP gets 64 x column, JJUMP the
// jump code.
// Inlined into each kernel that uses it, as is range_runs (left a call, that took its run through
// memory).
__attribute__((always_inline)) void decode_run(ushortN w, ushortN* column_word, ushortN* jump)
{
    // Gray to binary: decoded bit k is the XOR of raw bits 0..k, a running XOR from bit 0 upwards
    // in four shifts (bits 9..15 only reach bits above 8, which the mask drops).
    ushortN result = w;
    result ^= result << 1;
    result ^= result << 2;
    result ^= result << 4;
    result ^= result << 8;
    result &= (ushort)0x1FF;

    // Bit 0 is the most significant column bit: reverse the sixteen bits (neighbours, pairs,
    // nibbles, bytes swapped), which puts bit k at bit 15 - k, and one shift down puts the nine
    // bits into bits 14..6.
    ushortN t = ((result & (ushort)0x5555) << 1) | ((result >> 1) & (ushort)0x5555);
    t = ((t & (ushort)0x3333) << 2) | ((t >> 2) & (ushort)0x3333);
    t = ((t & (ushort)0x0F0F) << 4) | ((t >> 4) & (ushort)0x0F0F);
    t = ((t << 8) | (t >> 8)) >> 1;

    *jump = w >> 10;
    *column_word = t;
}

__kernel void decode(__global const ushort* CameraOut, __global ushort* YP, __global ushort* JJUMP)
{
    FIRST_PIXEL_OR_RETURN(first)
    ushortN column_word, jump;
    decode_run(load_run(CameraOut, first), &column_word, &jump);
    store_run(jump, JJUMP, first);
    store_run(column_word, YP, first);
}

// EACH_RUN(statement) takes the statement for runs k = 0 .. runs - 1 of a function with a
// parameter `runs` (1 to RangeRunsPerItem, a constant at every call), written out with k a constant
// in each copy, so that the runs' values stay in registers whatever the compiler unrolls.
#if RangeRunsPerItem < 1 || RangeRunsPerItem > 4
#error "RangeRunsPerItem must be 1 to 4"
#endif
#define RUN_K(n, ...)                                                                              \
    if ((n) < runs) {                                                                              \
        const int k = (n);                                                                         \
        __VA_ARGS__;                                                                               \
    }
#if RangeRunsPerItem == 1
#define EACH_RUN(...) RUN_K(0, __VA_ARGS__)
#elif RangeRunsPerItem == 2
#define EACH_RUN(...) RUN_K(0, __VA_ARGS__) RUN_K(1, __VA_ARGS__)
#elif RangeRunsPerItem == 3
#define EACH_RUN(...) RUN_K(0, __VA_ARGS__) RUN_K(1, __VA_ARGS__) RUN_K(2, __VA_ARGS__)
#else
#define EACH_RUN(...)                                                                              \
    RUN_K(0, __VA_ARGS__) RUN_K(1, __VA_ARGS__) RUN_K(2, __VA_ARGS__) RUN_K(3, __VA_ARGS__)
#endif

// Triangulation of the decoded projector column against the camera ray of the pixel, with camera
// and projector distortion, in two passes: a first estimate, a reprojection onto the projector that
// corrects the column, and the final estimate. zmode 0 gives range along the ray, otherwise Z.
// Straight-line code (no early exit, no branch in the rounding), the same for every lane.
//
// range_runs ranges `runs` runs, run k from pixel first[k] on, with its decoded words
// column_word[k] and jump[k], into range[k]. Each step is taken for every run before the next: a
// run's steps are one long chain of dependent operations (a square root, four divisions), and the
// chains of several runs side by side keep the CPU's units busy where one chain leaves them
// waiting.
__attribute__((always_inline)) void range_runs(int runs, const int* first,
                                               const ushortN* column_word, const ushortN* jump,
                                               __global const float* coef, ushortN* range)
{
    // The calibration entries by their names; what each index holds is the coefficient layout of
    // pipeline/side_file_formats.h.
    float a = coef[2], a1 = coef[3], b = coef[4], c = coef[5];
    float d0 = coef[6], d1 = coef[7], d2 = coef[8], d3 = coef[9], d4 = coef[10], d5 = coef[11];
    float q = coef[12];
    float p1 = coef[13], p2 = coef[14], p3 = coef[15], p4 = coef[16];
    float p5 = coef[17], p6 = coef[18], p7 = coef[19], p8 = coef[20];
    float f0 = coef[33], f1 = coef[34], f2 = coef[35], f3 = coef[36];
    float f4 = coef[37], f5 = coef[38], f6 = coef[39], f7 = coef[40];
    float f8 = coef[41], f9 = coef[42], f10 = coef[43], f11 = coef[44];
    float o2 = coef[46], o3 = coef[47], o4 = coef[48];
    float dp1 = coef[49], dp2 = coef[50], dp3 = coef[51], dp4 = coef[52], dp5 = coef[53];
    float ip0 = coef[54], ip1 = coef[55], ip2 = coef[56], ip3 = coef[57], ip4 = coef[58];

    // Where no run crosses a row end, the run's row, and each term of the camera ray that depends
    // on the row alone, is one value for all lanes (RowValue): the same roundings, done once.
#if Width % PixelsPerItem == 0
#define RowValue float
#define convert_RowValue convert_float
    intN column[RangeRunsPerItem];
    int row[RangeRunsPerItem];
    EACH_RUN(column[k] = first[k] % Width + LANES);
    EACH_RUN(row[k] = first[k] / Width);
#else
#define RowValue floatN
#define convert_RowValue convert_floatN
    intN column[RangeRunsPerItem], row[RangeRunsPerItem];
    EACH_RUN(run_coordinates(first[k], &column[k], &row[k]));
#endif
    floatN P[RangeRunsPerItem];
    EACH_RUN(P[k] = convert_floatN(column_word[k]));
    intN J[RangeRunsPerItem], invalid[RangeRunsPerItem];
    EACH_RUN(J[k] = convert_intN(jump[k]));
    EACH_RUN(invalid[k] = J[k] == 7);
    EACH_RUN(J[k] = select(J[k], (intN)0, J[k] >= 5));  // 5, 6 (no sub-position), 8 and up act as 0

    // The jump code is the sub-position in fifths of a pixel.
    intN xcam[RangeRunsPerItem];
    EACH_RUN(xcam[k] = column[k] * 5);

    // Camera ray through the pixel, with the camera's distortion.
    floatN x[RangeRunsPerItem], r2[RangeRunsPerItem], r2c[RangeRunsPerItem];
    floatN xc[RangeRunsPerItem], yc[RangeRunsPerItem];
    RowValue yRay[RangeRunsPerItem];
    EACH_RUN(x[k] = a * (convert_floatN(xcam[k]) + convert_floatN(J[k])) + b);
    EACH_RUN(yRay[k] = a1 * convert_RowValue(row[k]) + c);
    EACH_RUN(r2[k] = x[k] * x[k] + yRay[k] * yRay[k]);
    EACH_RUN(r2c[k] = d1 * r2[k] + d0 + (d5 * r2[k]) * (r2[k] * r2[k]) + d2 * r2[k] * r2[k]);
    EACH_RUN(xc[k] = x[k] * r2c[k] + 2 * d3 * x[k] * yRay[k] + d4 * (x[k] * 2 * x[k] + r2[k]));
    EACH_RUN(yc[k] = yRay[k] * r2c[k] + 2 * d4 * x[k] * yRay[k] +
                     d3 * (yRay[k] * 2 * yRay[k] + r2[k]));
#undef RowValue
#undef convert_RowValue

    floatN TriC0[RangeRunsPerItem], TriC1[RangeRunsPerItem], TriC2[RangeRunsPerItem],
        TriC3[RangeRunsPerItem];
    floatN RepC0[RangeRunsPerItem], RepC1[RangeRunsPerItem], RepC2[RangeRunsPerItem],
        RepC3[RangeRunsPerItem], RepC4[RangeRunsPerItem], RepC5[RangeRunsPerItem];
#if zmode == 0
    floatN nrm[RangeRunsPerItem];
    EACH_RUN(nrm[k] = sqrt(xc[k] * xc[k] + yc[k] * yc[k] + q));
    EACH_RUN(TriC0[k] = p1 * nrm[k]);
    EACH_RUN(TriC1[k] = p2 * nrm[k]);
    EACH_RUN(RepC3[k] = f8 * nrm[k]);
    EACH_RUN(RepC4[k] = f9 * nrm[k]);
    EACH_RUN(RepC5[k] = f10 * nrm[k]);
#else
    EACH_RUN(TriC0[k] = p1, TriC1[k] = p2, RepC3[k] = f8, RepC4[k] = f9, RepC5[k] = f10);
#endif
    EACH_RUN(TriC2[k] = p3 * xc[k] + p4 * yc[k] + p5);
    EACH_RUN(TriC3[k] = p6 * xc[k] + p7 * yc[k] + p8);
    EACH_RUN(RepC0[k] = f11 * xc[k] + f0 * yc[k] + f1);
    EACH_RUN(RepC1[k] = f2 * xc[k] + f3 * yc[k] + f4);
    EACH_RUN(RepC2[k] = f5 * xc[k] + f6 * yc[k] + f7);

    // First estimate from the column as decoded.
    floatN yo[RangeRunsPerItem], r2o[RangeRunsPerItem], yp_cor[RangeRunsPerItem];
    floatN rz[RangeRunsPerItem];
    EACH_RUN(yo[k] = o2 + o3 * P[k]);
    EACH_RUN(r2o[k] = yo[k] * yo[k]);
    EACH_RUN(yp_cor[k] = yo[k] * ((ip0 + ip1 * r2o[k]) + ip2 * (r2o[k] * r2o[k])) +
                         (o4 + 3 * (ip3 * r2o[k])));
    EACH_RUN(rz[k] = (TriC0[k] * yp_cor[k] + TriC1[k]) / (TriC2[k] * yp_cor[k] + TriC3[k]));

    // Reproject that point onto the projector and correct the column for its distortion.
    floatN xyden[RangeRunsPerItem], y[RangeRunsPerItem];
    EACH_RUN(xyden[k] = RepC2[k] * rz[k] + RepC5[k]);
    EACH_RUN(x[k] = (RepC0[k] * rz[k] + RepC3[k]) / xyden[k]);
    EACH_RUN(y[k] = (RepC1[k] * rz[k] + RepC4[k]) / xyden[k]);
    EACH_RUN(r2[k] = x[k] * x[k] + y[k] * y[k]);
    EACH_RUN(r2c[k] =
                 ((1 + dp1 * r2[k]) + (dp5 * r2[k]) * (r2[k] * r2[k])) + dp2 * (r2[k] * r2[k]));
    EACH_RUN(xc[k] =
                 (r2c[k] * x[k] + 2 * (dp3 * (x[k] * y[k]))) + dp4 * (r2[k] + 2 * (x[k] * x[k])));
    EACH_RUN(r2[k] = xc[k] * xc[k] + r2o[k]);
    EACH_RUN(r2c[k] = ip0 + ip1 * r2[k] + ip2 * r2[k] * r2[k]);
    EACH_RUN(yp_cor[k] = o4 + 2 * (ip4 * (xc[k] * yo[k])) + ip3 * (r2[k] + 2 * xc[k] * xc[k]) +
                         y[k] * r2c[k]);

    // Second, final estimate.
    EACH_RUN(rz[k] = (TriC0[k] * yp_cor[k] + TriC1[k]) / (TriC2[k] * yp_cor[k] + TriC3[k]));

    // Round half away from zero and clamp to 0..65535 in float, where the conversion is exact (a
    // conversion of 2^31 and above would give INT_MIN on x86). A zero denominator above gives an
    // infinite or undefined estimate: no value.
    floatN rounded[RangeRunsPerItem];
    intN t[RangeRunsPerItem];
    EACH_RUN(rounded[k] = rz[k] >= 0.0f ? rz[k] + 0.5f : rz[k] - 0.5f);
    EACH_RUN(t[k] = convert_intN(fmin(fmax(rounded[k], 0.0f), 65535.0f)));
    EACH_RUN(range[k] = convert_ushortN(select(t[k], (intN)0, invalid[k] || !isfinite(rz[k]))));
}

// A work-item of the two range kernels takes RangeRunsPerItem consecutive runs, from pixel
// get_global_id(0) * PixelsPerItem * RangeRunsPerItem on (RANGE_RUNS_OF: of item `item`), and
// ranges them side by side; the work-item whose runs reach past the frame's end takes the runs left
// one at a time, the frame's short last run among them, and one past it none.
#define RANGE_ITEM_RUNS(first, RUNS) RANGE_RUNS_OF(get_global_id(0), first, RUNS)
#define RANGE_RUNS_OF(item, first, RUNS)                                                           \
    int first = (item) * (PixelsPerItem * RangeRunsPerItem);                                      \
    if (first + PixelsPerItem * RangeRunsPerItem <= PIXELS)                                       \
        RUNS(RangeRunsPerItem);                                                                    \
    else                                                                                           \
        for (; first < PIXELS; first += PixelsPerItem)                                             \
            RUNS(1);

// The range kernel's `runs` runs from `first` on, from YP and JJUMP.
__attribute__((always_inline)) void ruvfull_runs(int runs, int first, __global const ushort* YP,
                                                 __global const float* coef,
                                                 __global const ushort* JJUMP, __global ushort* R)
{
    int firsts[RangeRunsPerItem];
    ushortN column_word[RangeRunsPerItem], jump[RangeRunsPerItem], range[RangeRunsPerItem];
    EACH_RUN(firsts[k] = first + k * PixelsPerItem);
    EACH_RUN(column_word[k] = load_run(YP, firsts[k]));
    EACH_RUN(jump[k] = load_run(JJUMP, firsts[k]));
    range_runs(runs, firsts, column_word, jump, coef, range);
    EACH_RUN(store_run(range[k], R, firsts[k]));
}

__kernel void ruvfull(__global const ushort* YP, __global const float* coef,
                      __global const ushort* JJUMP, __global ushort* R)
{
#define RUVFULL_RUNS(runs) ruvfull_runs(runs, first, YP, coef, JJUMP, R)
    RANGE_ITEM_RUNS(first, RUVFULL_RUNS)
#undef RUVFULL_RUNS
}

// Decode and range in one launch: the decode kernel's YP and JJUMP and the range kernel's R of the
// same words, each written as the two kernels write them. The range reads the decoded runs where
// the decode left them, not back from YP and JJUMP.
__attribute__((always_inline)) void decode_ruvfull_runs(int runs, int first,
                                                        __global const ushort* CameraOut,
                                                        __global ushort* YP, __global ushort* JJUMP,
                                                        __global const float* coef,
                                                        __global ushort* R)
{
    int firsts[RangeRunsPerItem];
    ushortN column_word[RangeRunsPerItem], jump[RangeRunsPerItem], range[RangeRunsPerItem];
    EACH_RUN(firsts[k] = first + k * PixelsPerItem);
    EACH_RUN(decode_run(load_run(CameraOut, firsts[k]), &column_word[k], &jump[k]));
    EACH_RUN(store_run(jump[k], JJUMP, firsts[k]));
    EACH_RUN(store_run(column_word[k], YP, firsts[k]));
    range_runs(runs, firsts, column_word, jump, coef, range);
    EACH_RUN(store_run(range[k], R, firsts[k]));
}

__kernel void decode_ruvfull(__global const ushort* CameraOut, __global ushort* YP,
                             __global ushort* JJUMP, __global const float* coef, __global ushort* R)
{
#define DECODE_RUVFULL_RUNS(runs) decode_ruvfull_runs(runs, first, CameraOut, YP, JJUMP, coef, R)
    RANGE_ITEM_RUNS(first, DECODE_RUVFULL_RUNS)
#undef DECODE_RUVFULL_RUNS
}

// ---- The DQ filters. Each tap of the 3 x 15 window of a pixel weighs (Wc * Wr) >> s: Wc 1 for a
// valid neighbour (range above 0, jump code below 7), Wr the range weight ExpLUT[Rd] (ExpLUT[0]
// when the centre is invalid), s the tap's spatial shift from WS1 (valid centre) or WS2 plus
// ShadowRegsDqSigmaJ for a neighbour without sub-position (jump code above 4). Taps outside the
// frame repeat the edge pixel. The range-difference index is
// Rd = min((|R0 - Ro| >> differenceShift) * ShadowRegsDqKr, maxIndex) >> indexShift.
//
// The host's range weights are 0..4095, so a tap adds at most 4095 x 65535 to the weighted range
// and one window row of 15 taps at most 4.03e9, which fits 32 unsigned bits: a row is summed in
// 32 bits and only the three row sums in 64 (45 taps x 4095 x 65535 need them).
//
// The window code is inlined into each kernel, so that the range-index rule and the kind of run
// below are constants in every copy of the tap. Validity is a mask of all bits (valid -1, invalid
// 0): Wr & Wc weighs a neighbour, and subtracting Wc counts it.
#if PixelsPerItem == 1
#define ALL_BITS(condition) (-(int)(condition))
#else
#define ALL_BITS(condition) (condition)
#endif
#define DQ_INLINE inline __attribute__((always_inline))

// On a device with 512-bit two-table permutes (vpermi2d), reached through the x86 builtins of a
// clang-based device compiler: the range weights of the first 32 differences (|R0 - Ro| >>
// differenceShift below 32) are held in two vectors per work-group, and a tap whose lanes all fall
// among them takes its weights with one permute instead of a gather; a span at the frame's left or
// right border is picked from one run of words in the row; and the kind of a run's centres comes
// from one mask compare, where all() and any() came out lane by lane. A near window (dq_pair_row)
// goes through 16-bit words, two taps of every lane in one vector of 32 (AVX-512BW).
#if PixelsPerItem == 16 && defined(__AVX512F__) && defined(__clang__)
#define DQ_PERMUTES 1
#define PERMUTE2(low, index, high) __builtin_ia32_vpermi2vard512(low, index, high)
// The same over 64 words of 16 bits, and the word vectors of a run's two taps.
typedef short short32 __attribute__((ext_vector_type(32)));
typedef ushort ushort32 __attribute__((ext_vector_type(32)));
typedef short unaligned_short32 __attribute__((ext_vector_type(32), aligned(2)));
#define PERMUTE2_WORDS(low, index, high) __builtin_ia32_vpermi2varhi512(low, index, high)
#define WORD_LANES                                                                                 \
    ((short32)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,   \
               23, 24, 25, 26, 27, 28, 29, 30, 31))
#endif

// A run's centres: all valid (WS1 and a gathered range weight in every lane), none valid (WS2 and
// ExpLUT[0] in every lane, no gather), or mixed (both, chosen per lane). One pixel per work-item
// is always mixed, so that neighbouring work-items of a GPU take the same path.
#define DQ_MIXED 0
#define DQ_ALL_VALID 1
#define DQ_NONE_VALID 2

#ifdef DQ_PERMUTES
// What a work-group's first work-item makes for all its work-items (DQ_GROUP_TABLES): the range
// weights of the shifted differences 0..31 as lanes of 32 bits, and of 0..63 as words; and the
// spatial shifts of WS1 (valid centres) and WS2 (invalid centres) by pairs of taps, vector k of
// window row r holding tap 2k in its even words and tap 2k + 1 in its odd ones (32, no weight, for
// the 16th tap of the row). pairsUsable: every shift lies in 0..31 with the jump-code shift added
// or not, so that the word pairs need no mask of the shift count (dq_pair_row).
typedef struct {
    int16 near[2];
    short32 nearWords[2];
    short32 shiftPairs[3 * 8];
    short32 invalidCentreShiftPairs[3 * 8];
    int pairsUsable;
} DqGroupTables;
#endif

// What the taps of one run share: the centre ranges and validity, ExpLUT[0], the range-index rule
// and the work-group's tables.
typedef struct {
    intN Ro;
    intN valid;
    int firstWeight;
#ifdef DQ_PERMUTES
    int16 nearWeights[2];  // the range weights of differences 0..15 and 16..31
    short32 nearWords[2];  // and as words, of 0..31 and 32..63
    __local const DqGroupTables* group;
#endif
    int differenceShift;
    int maxIndex;
    int indexShift;
} DqCentre;

typedef struct {
    longN num;
    intN den;
    intN sumconf;
} DqSums;

// One tap for every lane, with the tap's two spatial shifts and the neighbour's range R0,
// validity mask Wc and jump-code shift. rowNum collects the window row's weighted range. Where
// `near` holds, every valid neighbour's shifted range difference is known to lie below 32
// (dq_spread): the weights come from the permute, without a test, and an invalid neighbour's index
// need not be cleared first, since its weight is masked out below. The centre tap (the pixel
// itself) goes through the same steps: its range difference 0 gives ExpLUT's weight of index 0.
DQ_INLINE void dq_tap(int kind, bool near, const DqCentre* centre, __global const int* ExpLUT,
                      int shiftValidCentre, int shiftInvalidCentre, intN R0, intN Wc,
                      intN neighbourShift, uintN* rowNum, DqSums* sums)
{
    intN Wr = (intN)centre->firstWeight;
    if (kind != DQ_NONE_VALID) {
        // |R0 - Ro| as max(d, -d): both ranges are 0..65535, so -d cannot overflow, and the
        // compiler makes one vector instruction of it where abs() of a 16-wide vector came out
        // lane by lane.
        intN signedDifference = R0 - centre->Ro;
        uintN difference = as_uintN(max(signedDifference, -signedDifference));
        // An invalid centre takes ExpLUT[0], the weight of difference 0, and so may an invalid
        // neighbour, whose weight is masked out below.
        uintN shifted = difference >> centre->differenceShift;
        if (kind == DQ_MIXED)
            shifted &= as_uintN(centre->valid);
#ifdef DQ_PERMUTES
        if (!near)
            shifted &= as_uintN(Wc);
        if (near || __builtin_expect(__builtin_ia32_ucmpd512_mask(as_intN(shifted), (intN)32, 1,
                                                                  0xFFFF) == 0xFFFF,
                                     1)) {
            Wr = PERMUTE2(centre->nearWeights[0], as_intN(shifted), centre->nearWeights[1]);
        } else
#endif
        {
            uintN scaled = shifted * (uint)(ShadowRegsDqKr);
            intN Rd = min(as_intN(scaled), centre->maxIndex) >> centre->indexShift;
            Wr = lookup(ExpLUT, Rd);
        }
    }
    intN s = (kind == DQ_ALL_VALID ? (intN)shiftValidCentre
              : kind == DQ_NONE_VALID
                  ? (intN)shiftInvalidCentre
                  : select((intN)shiftInvalidCentre, (intN)shiftValidCentre, centre->valid)) +
             neighbourShift;
    intN WW = (Wr & Wc) >> s;
    *rowNum += as_uintN(WW * R0);
    sums->den += WW;
    sums->sumconf -= Wc;
}

// The 15 taps of window row ii (-1, 0, 1) of a run within one frame row, read from the spans of
// the run's neighbours in that row. The taps stay a loop: unrolled, the compiler kept the spans in
// registers and built each tap's words from their pieces (1.9 times the kernel's time).
DQ_INLINE void dq_span_row(int kind, bool near, int ii, const DqCentre* centre,
                           __global const int* ExpLUT, __global const int* WS1,
                           __global const int* WS2, const int* spanR, const int* spanValid,
                           const int* spanShift, DqSums* sums)
{
    uintN rowNum = 0;
    int tap = (ii + 1) * 15;
    for (int jj = 0; jj < 15; jj++)
        dq_tap(kind, near, centre, ExpLUT, WS1[tap + jj], WS2[tap + jj], vloadN(0, spanR + jj),
               vloadN(0, spanValid + jj), vloadN(0, spanShift + jj), &rowNum, sums);
    sums->num += convert_longN(rowNum);
}

// The words of a run's neighbours in one window row, in whole runs.
#define DQ_SPAN ((PixelsPerItem + 14 + PixelsPerItem - 1) / PixelsPerItem * PixelsPerItem)

// A run's neighbours in one window row (the run and 7 pixels either side, and up to the end of its
// last run of words), each judged once for all the taps that read it.
typedef struct {
    intN R[DQ_SPAN / PixelsPerItem];
    intN valid[DQ_SPAN / PixelsPerItem];
    intN shift[DQ_SPAN / PixelsPerItem];
#ifdef DQ_PERMUTES
    // The same as words by pairs: word m of the span at word 2m and word m + 1 at word 2m + 1
    // (m 0..31), so that the 32 words from word 2 x jj on hold taps jj and jj + 1 of the run's 16
    // lanes. Of the ranges, and of the gates: the neighbour's jump-code shift, plus 32 where it is
    // invalid, so that a shift by its tap's spatial shift plus the gate leaves no weight.
    short32 pairR[2];
    short32 pairGate[2];
#endif
} DqSpan;

// A span's run of words that starts at column `start` of the row from rowStart on and reaches past
// the frame's left or right border: its columns are clamped, so that the edge pixel repeats.
#ifdef DQ_PERMUTES
// The run of words within the row nearest to the span's run, and the lanes of the span picked from
// it (16 <= Width, since the run lies in the row).
#define DQ_BORDER_RUN(RR, JJUMP, rowStart, start, R, J)                                            \
    {                                                                                              \
        int loadStart = clamp(start, 0, Width - PixelsPerItem);                                    \
        intN index = clamp(start + LANES, 0, Width - 1) - loadStart;                               \
        intN words = convert_intN(vloadN(0, RR + rowStart + loadStart));                           \
        intN jumps = convert_intN(vloadN(0, JJUMP + rowStart + loadStart));                        \
        R = PERMUTE2(words, index, words);                                                         \
        J = PERMUTE2(jumps, index, jumps);                                                         \
    }
#else
#define DQ_BORDER_RUN(RR, JJUMP, rowStart, start, R, J)                                            \
    {                                                                                              \
        ushort words[PixelsPerItem], jumps[PixelsPerItem];                                         \
        for (int l = 0; l < PixelsPerItem; l++) {                                                  \
            int k = rowStart + clamp(start + l, 0, Width - 1);                                     \
            words[l] = RR[k];                                                                      \
            jumps[l] = JJUMP[k];                                                                   \
        }                                                                                          \
        R = convert_intN(vloadN(0, words));                                                        \
        J = convert_intN(vloadN(0, jumps));                                                        \
    }
#endif

// A span's ranges and gates by pairs of words: picked from the low words of its 32-bit lanes, word
// 2m of the 64 words that two vectors of lanes make.
#ifdef DQ_PERMUTES
#define DQ_PAIR_SPAN(span)                                                                         \
    {                                                                                              \
        short32 pairIndex = (WORD_LANES + (short)1) & (short)~1;                                   \
        short32 r0 = __builtin_astype(span->R[0], short32);                                        \
        short32 r1 = __builtin_astype(span->R[1], short32);                                        \
        short32 g0 = __builtin_astype(span->shift[0] + (~span->valid[0] & 32), short32);           \
        short32 g1 = __builtin_astype(span->shift[1] + (~span->valid[1] & 32), short32);           \
        span->pairR[0] = PERMUTE2_WORDS(r0, pairIndex, r1);                                        \
        span->pairR[1] = PERMUTE2_WORDS(r0, pairIndex + (short)32, r1);                            \
        span->pairGate[0] = PERMUTE2_WORDS(g0, pairIndex, g1);                                     \
        span->pairGate[1] = PERMUTE2_WORDS(g0, pairIndex + (short)32, g1);                         \
    }
#else
#define DQ_PAIR_SPAN(span)
#endif

// The span of the run from column X on in the row from rowStart on, of ranges RR and jump codes
// JJUMP in address space `space`: inside the frame's columns read as runs of consecutive words, at
// the borders through DQ_BORDER_RUN. Each neighbour is judged once for all the taps that read it.
#define DQ_DEFINE_READ_SPAN(name, space)                                                           \
    DQ_INLINE void name(space const ushort* RR, space const ushort* JJUMP, int rowStart, int X,    \
                        DqSpan* span)                                                              \
    {                                                                                              \
        bool insideColumns = X >= 7 && X + DQ_SPAN - 7 <= Width;                                   \
        for (int o = 0; o < DQ_SPAN / PixelsPerItem; o++) {                                        \
            int at = o * PixelsPerItem;                                                            \
            intN R, J;                                                                             \
            if (insideColumns) {                                                                   \
                R = convert_intN(vloadN(0, RR + rowStart + X - 7 + at));                           \
                J = convert_intN(vloadN(0, JJUMP + rowStart + X - 7 + at));                        \
            } else                                                                                 \
                DQ_BORDER_RUN(RR, JJUMP, rowStart, X - 7 + at, R, J)                               \
            span->R[o] = R;                                                                        \
            span->valid[o] = ALL_BITS(J < 7 && R > 0);                                             \
            span->shift[o] = select((intN)0, (intN)(ShadowRegsDqSigmaJ), J > 4);                   \
        }                                                                                          \
        DQ_PAIR_SPAN(span)                                                                         \
    }
// From the frames, and from a work-group's band of rows in local memory.
DQ_DEFINE_READ_SPAN(dq_read_span, __global)
DQ_DEFINE_READ_SPAN(dq_read_band_span, __local)

// The kind of a run's centres.
DQ_INLINE int dq_kind(const DqCentre* centre)
{
#ifdef DQ_PERMUTES
    int lanes = __builtin_ia32_cmpd512_mask(centre->valid, (intN)0, 4, 0xFFFF);
    return lanes == 0xFFFF ? DQ_ALL_VALID : lanes == 0 ? DQ_NONE_VALID : DQ_MIXED;
#else
#if PixelsPerItem > 1
    if (all(centre->valid))
        return DQ_ALL_VALID;
#endif
    if (!any(centre->valid))
        return DQ_NONE_VALID;
    return DQ_MIXED;
#endif
}

// How near the valid neighbours of the run's three window rows lie to each other and so to every
// valid centre: the spread of their ranges, shifted as a tap shifts its difference, which no tap's
// shifted difference can exceed; and in `base` their lowest range. The spans reach a little past
// the lanes' windows, which only makes the spread more cautious. Without the permutes, 32: no run
// counts as near.
DQ_INLINE uint dq_spread(const DqCentre* centre, const DqSpan* rows, int* base)
{
#ifdef DQ_PERMUTES
    intN highest = 0, lowest = 65535;
    for (int r = 0; r < 3; r++)
        for (int o = 0; o < DQ_SPAN / PixelsPerItem; o++) {
            highest = max(highest, select((intN)0, rows[r].R[o], rows[r].valid[o]));
            lowest = min(lowest, select((intN)65535, rows[r].R[o], rows[r].valid[o]));
        }
    *base = __builtin_reduce_min(lowest);
    uint spread = (uint)(__builtin_reduce_max(highest) - *base);
    return spread >> centre->differenceShift;
#else
    return 32u;
#endif
}

#ifdef DQ_PERMUTES
// Taps 2k and 2k + 1 of a window row for every lane, in words: word 2i and 2i + 1 are lane i's
// two taps, the same steps as dq_tap's in 16 bits. Every valid neighbour's shifted difference lies
// below 64, which the word permute covers, and its R0 - base in 0..(64 << differenceShift) - 1,
// which a signed word holds for a difference shift up to 9: the pair's WW x (R0 - base) come
// summed in 32 bits from one multiply-add (vpmaddwd). An invalid neighbour's gate leaves it no
// weight, whatever its words give. Spatial shifts of 0..31 plus the gate need no mask: a count of
// 16 and more leaves 0, as the weights' 12 bits shifted by 12 and more do.
DQ_INLINE void dq_tap_pair(int kind, int k, const DqCentre* centre, short32 RoPair,
                           short32 basePair, short32 validPair, int differenceShift,
                           __local const short32* shiftPairs,
                           __local const short32* invalidCentreShiftPairs, const DqSpan* span,
                           int16* weighted, short32* weights, short32* invalid)
{
    short32 R0 = *(const unaligned_short32*)((const short*)span->pairR + 4 * k);
    short32 gate = *(const unaligned_short32*)((const short*)span->pairGate + 4 * k);
    ushort32 shifted =
        __builtin_astype(__builtin_elementwise_abs(R0 - RoPair), ushort32) >> differenceShift;
    short32 s = shiftPairs[k];
    if (kind == DQ_MIXED) {
        shifted &= __builtin_astype(validPair, ushort32);
        s = validPair ? s : invalidCentreShiftPairs[k];
    }
    short32 Wr = PERMUTE2_WORDS(centre->nearWords[0], __builtin_astype(shifted, short32),
                                centre->nearWords[1]);
    short32 WW = __builtin_ia32_psrlv32hi(Wr, s + gate);
    *weighted += __builtin_ia32_pmaddwd512(WW, R0 - basePair);
    *weights += WW;
    // The invalid neighbours counted; the 16th tap lies past the window, only the even words of
    // the last pair count.
    short32 gone = __builtin_astype(__builtin_astype(gate, ushort32) >> 5, short32);
    if (k == 7)
        gone &= __builtin_astype((int16)0xFFFF, short32);
    *invalid += gone;
}

// The 15 taps of window row ii of a run whose valid neighbours lie near (dq_spread below 64), as
// seven pairs of words and the 15th with the 16th past the window. The row's weighted range is
// base x (its weight sum) plus the sum of WW x (R0 - base): the sum of WW x R0 of the taps, which
// fits 32 unsigned bits, the same number as dq_span_row's. Row weight sums (at most 15 x 4095) and
// counts fit the words, two per lane.
DQ_INLINE void dq_pair_row(int kind, int ii, const DqCentre* centre, int base,
                           const DqSpan* span, DqSums* sums)
{
    int differenceShift = centre->differenceShift & 31;
    short32 RoPair = __builtin_astype(centre->Ro | (centre->Ro << 16), short32);
    short32 basePair = (short32)(short)base;
    short32 validPair = __builtin_astype(centre->valid, short32);
    __local const short32* shiftPairs = centre->group->shiftPairs + (ii + 1) * 8;
    __local const short32* invalidCentreShiftPairs =
        centre->group->invalidCentreShiftPairs + (ii + 1) * 8;
    int16 weighted = 0;
    short32 weights = 0, invalid = 0;
    for (int k = 0; k < 7; k++)
        dq_tap_pair(kind, k, centre, RoPair, basePair, validPair, differenceShift, shiftPairs,
                    invalidCentreShiftPairs, span, &weighted, &weights, &invalid);
    dq_tap_pair(kind, 7, centre, RoPair, basePair, validPair, differenceShift, shiftPairs,
                invalidCentreShiftPairs, span, &weighted, &weights, &invalid);
    uint16 w = __builtin_astype(weights, uint16), v = __builtin_astype(invalid, uint16);
    uint16 rowWeight = (w & 0xFFFF) + (w >> 16);
    uint16 rowNum = (uint)base * rowWeight + as_uint16(weighted);
    sums->num += convert_long16(rowNum);
    sums->den += as_int16(rowWeight);
    sums->sumconf += 15 - as_int16((v & 0xFFFF) + (v >> 16));
}
#endif

// The window sums of a run within one frame row from the spans of its three window rows: tap jj
// of every lane reads the words jj along from the start of the span. The kind of the centres and
// whether the run is near are decided once for the window, so that every tap is of one form: by
// pairs of words where the spread allows and the work-group's shifts need no mask, else one tap at
// a time, by permute where the spread is below 32.
DQ_INLINE void dq_span_window(__global const int* ExpLUT, __global const int* WS1,
                              __global const int* WS2, const DqCentre* centre,
                              const DqSpan* rows, DqSums* sums)
{
    int kind = PixelsPerItem > 1 ? dq_kind(centre) : DQ_MIXED;
    int base = 0;
    uint spread = kind != DQ_NONE_VALID ? dq_spread(centre, rows, &base) : 64u;
    bool near = spread < 32u;
#ifdef DQ_PERMUTES
    if (spread < 64u && (centre->differenceShift & 31) <= 9 && centre->group->pairsUsable) {
        for (int ii = -1; ii <= 1; ii++) {
            if (kind == DQ_ALL_VALID)
                dq_pair_row(DQ_ALL_VALID, ii, centre, base, rows + ii + 1, sums);
            else
                dq_pair_row(DQ_MIXED, ii, centre, base, rows + ii + 1, sums);
        }
        return;
    }
#endif
    for (int ii = -1; ii <= 1; ii++) {
        const int* R = (const int*)rows[ii + 1].R;
        const int* valid = (const int*)rows[ii + 1].valid;
        const int* shift = (const int*)rows[ii + 1].shift;
        if (kind == DQ_ALL_VALID && near)
            dq_span_row(DQ_ALL_VALID, true, ii, centre, ExpLUT, WS1, WS2, R, valid, shift, sums);
        else if (kind == DQ_ALL_VALID)
            dq_span_row(DQ_ALL_VALID, false, ii, centre, ExpLUT, WS1, WS2, R, valid, shift, sums);
        else if (kind == DQ_NONE_VALID)
            dq_span_row(DQ_NONE_VALID, false, ii, centre, ExpLUT, WS1, WS2, R, valid, shift, sums);
        else if (near)
            dq_span_row(DQ_MIXED, true, ii, centre, ExpLUT, WS1, WS2, R, valid, shift, sums);
        else
            dq_span_row(DQ_MIXED, false, ii, centre, ExpLUT, WS1, WS2, R, valid, shift, sums);
    }
}

// The window sums of the run of pixels from `first` on. `tileRows`, where not 0, holds the spans
// of the run's three window rows, read already.
DQ_INLINE DqSums dq_window(__global const ushort* RR, __global const ushort* JJUMP,
                           __global const int* ExpLUT, __global const int* WS1,
                           __global const int* WS2, int first, const DqCentre* centre,
                           const DqSpan* tileRows)
{
    DqSums sums;
    sums.num = 0;
    sums.den = 0;
    sums.sumconf = 0;
    int X = first % Width;
    int Y = first / Width;
    if (tileRows) {
        dq_span_window(ExpLUT, WS1, WS2, centre, tileRows, &sums);
    } else if (X + PixelsPerItem <= Width) {
        // Runs within one row (every run when the width is a multiple of the run): the window
        // rows are the run's own row and its neighbours, clamped to the frame. All three spans
        // are written before the first tap reads them.
        DqSpan rows[3];
        for (int ii = -1; ii <= 1; ii++)
            dq_read_span(RR, JJUMP, clamp(Y + ii, 0, Height - 1) * Width, X, &rows[ii + 1]);
        dq_span_window(ExpLUT, WS1, WS2, centre, rows, &sums);
    } else {
        // Runs across a row end: each lane clamps its own taps to the frame.
        // Lanes past the end of a short last run get rows below the frame, clamped like the rest.
        intN laneX, laneY;
        run_coordinates(first, &laneX, &laneY);
        for (int ii = -1; ii <= 1; ii++) {
            uintN rowNum = 0;
            intN rowStart = clamp(laneY + ii, 0, Height - 1) * Width;
            for (int jj = -7; jj <= 7; jj++) {
                int tap = (ii + 1) * 15 + jj + 7;
                intN k = clamp(laneX + jj, 0, Width - 1) + rowStart;
                intN R0 = lookup_word(RR, k);
                intN J0 = lookup_word(JJUMP, k);
                dq_tap(DQ_MIXED, false, centre, ExpLUT, WS1[tap], WS2[tap], R0,
                       ALL_BITS(J0 < 7 && R0 > 0),
                       select((intN)0, (intN)(ShadowRegsDqSigmaJ), J0 > 4), &rowNum, &sums);
            }
            sums.num += convert_longN(rowNum);
        }
    }
    return sums;
}

// A work-group's DqGroupTables under a kernel's range-index rule and the spatial tables WS1 and
// WS2 of its arguments, made by its first work-item before any work-item of the group returns.
#ifdef DQ_PERMUTES
#define DQ_GROUP_TABLES(group, ExpLUT, maxIndex, indexShift)                                       \
    __local DqGroupTables group[1];                                                                \
    if (get_local_id(0) == 0) {                                                                    \
        for (int part = 0; part < 4; part++) {                                                     \
            uint16 shifted = convert_uint16(LANES + 16 * part);                                    \
            int16 weights = lookup(                                                                \
                ExpLUT, min(as_int16(shifted * (uint)(ShadowRegsDqKr)), maxIndex) >> indexShift);  \
            if (part < 2)                                                                          \
                group->near[part] = weights;                                                       \
            ((__local short16*)group->nearWords)[part] = convert_short16(weights);                 \
        }                                                                                          \
        int usable = ShadowRegsDqSigmaJ >= 0 && ShadowRegsDqSigmaJ <= 31;                          \
        for (int t = 0; t < 45; t++)                                                               \
            usable &= WS1[t] >= 0 && WS1[t] <= 31 - ShadowRegsDqSigmaJ && WS2[t] >= 0 &&           \
                      WS2[t] <= 31 - ShadowRegsDqSigmaJ;                                           \
        group->pairsUsable = usable;                                                               \
        for (int r = 0; r < 3; r++)                                                                \
            for (int k = 0; k < 8; k++) {                                                          \
                int t = r * 15 + 2 * k;                                                            \
                bool pad = 2 * k + 1 == 15;                                                        \
                group->shiftPairs[r * 8 + k] = __builtin_astype(                                   \
                    (int16)((WS1[t] & 0xFFFF) | (pad ? 32 : WS1[t + 1]) << 16), short32);          \
                group->invalidCentreShiftPairs[r * 8 + k] = __builtin_astype(                      \
                    (int16)((WS2[t] & 0xFFFF) | (pad ? 32 : WS2[t + 1]) << 16), short32);          \
            }                                                                                      \
    }                                                                                              \
    barrier(CLK_LOCAL_MEM_FENCE);
#else
#define DQ_GROUP_TABLES(group, ExpLUT, maxIndex, indexShift) __local void* group = 0;
#endif

// The centres of a run of ranges Ro and jump codes J, with the range-index rule of a kernel.
#ifdef DQ_PERMUTES
#define DqGroupTablesPointer __local const DqGroupTables*
#else
#define DqGroupTablesPointer __local const void*
#endif
DQ_INLINE DqCentre dq_centre_of(intN Ro, intN J, __global const int* ExpLUT,
                                DqGroupTablesPointer group, int differenceShift, int maxIndex,
                                int indexShift)
{
    DqCentre centre;
    centre.Ro = Ro;
    centre.valid = ALL_BITS(Ro > 0 && J < 7);
    centre.firstWeight = ExpLUT[0];
    centre.differenceShift = differenceShift;
    centre.maxIndex = maxIndex;
    centre.indexShift = indexShift;
#ifdef DQ_PERMUTES
    centre.nearWeights[0] = group->near[0];
    centre.nearWeights[1] = group->near[1];
    centre.nearWords[0] = group->nearWords[0];
    centre.nearWords[1] = group->nearWords[1];
    centre.group = group;
#endif
    return centre;
}

// The centres of the run of pixels from `first` on.
DQ_INLINE DqCentre dq_centre(__global const ushort* RR, __global const ushort* JJUMP,
                             __global const int* ExpLUT, DqGroupTablesPointer group, int first,
                             int differenceShift, int maxIndex, int indexShift)
{
    return dq_centre_of(convert_intN(load_run(RR, first)), convert_intN(load_run(JJUMP, first)),
                        ExpLUT, group, differenceShift, maxIndex, indexShift);
}

// A DQ work-item's pixels: one run, or on a frame whose rows are whole runs a tile of DqRowsPerItem
// runs one below the other, which reads each of its DqRowsPerItem + 2 window rows once (the tiles
// of work-item i lie in column of runs i % (Width / PixelsPerItem), tile row i / that). A tile
// cut by the frame's bottom edge filters its runs inside the frame.
#if DqRowsPerItem > 1 && (PixelsPerItem == 1 || Width % PixelsPerItem != 0)
#error "a tile of DqRowsPerItem runs needs rows of whole runs"
#elif DqRowsPerItem > 1
#define DQ_TILE(first, k, tileRows)                                                                \
    int item = get_global_id(0);                                                                   \
    int tileX = item % (Width / PixelsPerItem) * PixelsPerItem;                                    \
    int tileY = item / (Width / PixelsPerItem) * DqRowsPerItem;                                    \
    if (tileY >= Height)                                                                           \
        return;                                                                                    \
    DqSpan spans[DqRowsPerItem + 2];                                                               \
    for (int r = 0; r < DqRowsPerItem + 2; r++)                                                    \
        dq_read_span(RR, JJUMP, clamp(tileY - 1 + r, 0, Height - 1) * Width, tileX, &spans[r]);    \
    for (int k = 0; k < DqRowsPerItem && tileY + k < Height; k++) {                                \
        int first = (tileY + k) * Width + tileX;                                                   \
        const DqSpan* tileRows = spans + k;
#define DQ_TILE_END }
#elif DqRowsPerItem == 1
#define DQ_TILE(first, k, tileRows)                                                                \
    FIRST_PIXEL_OR_RETURN(first)                                                                   \
    for (int k = 0; k < 1; k++) {                                                                  \
        const DqSpan* tileRows = 0;
#define DQ_TILE_END }
#else
#error "DqRowsPerItem must be 1 or more"
#endif

// DQ filter with a double-precision division and confidence rules. A pixel whose weight sum is
// below ShadowRegsMinDen, whose valid taps are fewer than ShadowRegsMinWc, or whose centre is
// invalid gets 0 (ShadowRegsDqInconfMode 0), its own value (mode 1), or keeps the mean (others).
// dq_new_run filters the run of pixels from `first` on, with its centres and, where `tileRows` is
// not 0, the spans of its three window rows.
DQ_INLINE void dq_new_run(__global const ushort* RR, __global const ushort* JJUMP,
                          __global const int* ExpLUT, __global const int* WS1,
                          __global const int* WS2, __global ushort* DQOUT, int first,
                          const DqCentre* centre, const DqSpan* tileRows)
{
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#if ShadowRegsDqInconfMode == 0 || ShadowRegsDqInconfMode == 1
    // The result of an invalid centre is 0 or its own value whatever its window holds: a run
    // without a valid centre skips the window.
    if (dq_kind(centre) == DQ_NONE_VALID) {
        store_run(convert_ushortN(ShadowRegsDqInconfMode == 0 ? (intN)0 : centre->Ro), DQOUT,
                  first);
        return;
    }
#endif
    DqSums sums = dq_window(RR, JJUMP, ExpLUT, WS1, WS2, first, centre, tileRows);

    // Lanes without weight divide by 1 and are then given 0.
    intN noWeight = sums.den == 0;
    longN capped = min(sums.num >> (ShadowRegsDqDivShift), 4294967295L);
    doubleN den = convert_doubleN(select(sums.den, (intN)1, noWeight));
    doubleN value = (convert_doubleN(capped) / den) * (double)(ShadowRegsDqScale) + 0.5;
    intN RO = convert_intN(fmin(value, (double)65535));
    RO = select(RO, (intN)0, noWeight);

    intN lowConfidence =
        sums.den < (ShadowRegsMinDen) || sums.sumconf < (ShadowRegsMinWc) || !centre->valid;
#if ShadowRegsDqInconfMode == 0
    RO = select(RO, (intN)0, lowConfidence);
#elif ShadowRegsDqInconfMode == 1
    RO = select(RO, centre->Ro, lowConfidence);
#endif
    store_run(convert_ushortN(RO), DQOUT, first);
}

__kernel void dq_new(__global const ushort* RR, __global const ushort* JJUMP,
                     __global const int* ExpLUT, __global const int* WS1, __global const int* WS2,
                     __global ushort* DQOUT)
{
    DQ_GROUP_TABLES(group, ExpLUT, 4095, 0)
    DQ_TILE(first, k, tileRows)
    DqCentre centre = dq_centre(RR, JJUMP, ExpLUT, group, first, RegsDqShift, 4095, 0);
    dq_new_run(RR, JJUMP, ExpLUT, WS1, WS2, DQOUT, first, &centre, tileRows);
    DQ_TILE_END
}

// The whole route in one launch, where the DQ kernels filter tiles (a CPU device): each work-group
// takes a band of DqBandRows frame rows. It decodes and ranges the band and the row above and below
// it (clamped to the frame, as the window's rows are) into local memory, writes YP, JJUMP and R of
// the band's own rows as decode_ruvfull does, and after a barrier filters the band's tiles from
// local memory. The rows either side of a band are ranged twice, by each band that reads them.
// A work-item ranges its runs of the band RangeRunsPerItem at a time, side by side, and the runs
// left over one at a time. A run is stored into local memory as one vector, as store_run stores
// it: the band's rows are aligned to 64 bytes, each row is whole runs long and each run starts at
// a multiple of its size.
#if DqBandRows > 0
#define DQ_BAND_RUNS (Width / PixelsPerItem)
#define DQ_BAND_ITEMS (DQ_BAND_RUNS * (DqBandRows / DqRowsPerItem))
#define DQ_BAND_ALL_RUNS ((DqBandRows + 2) * DQ_BAND_RUNS)

// `runs` of a band's runs, run k the band's run `run` + k x DQ_BAND_ITEMS (its rows from the row
// above the band on), decoded and ranged side by side into the band's local rows bandR and bandJ;
// the runs of the band's own rows also into YP, JJUMP and R.
__attribute__((always_inline)) void dq_band_runs(int runs, int run, int bandY,
                                                 __global const ushort* CameraOut,
                                                 __global ushort* YP, __global ushort* JJUMP,
                                                 __global const float* coef, __global ushort* R,
                                                 __local ushort* bandR, __local ushort* bandJ)
{
    int bandRow[RangeRunsPerItem], x[RangeRunsPerItem], frameRow[RangeRunsPerItem];
    int first[RangeRunsPerItem];
    ushortN column_word[RangeRunsPerItem], jump[RangeRunsPerItem], range[RangeRunsPerItem];
    EACH_RUN(bandRow[k] = (run + k * DQ_BAND_ITEMS) / DQ_BAND_RUNS);
    EACH_RUN(x[k] = (run + k * DQ_BAND_ITEMS) % DQ_BAND_RUNS * PixelsPerItem);
    EACH_RUN(frameRow[k] = bandY - 1 + bandRow[k]);
    EACH_RUN(first[k] = clamp(frameRow[k], 0, Height - 1) * Width + x[k]);
    EACH_RUN(decode_run(load_run(CameraOut, first[k]), &column_word[k], &jump[k]));
    range_runs(runs, first, column_word, jump, coef, range);
    EACH_RUN(*(__local ushortN*)(bandR + bandRow[k] * Width + x[k]) = range[k]);
    EACH_RUN(*(__local ushortN*)(bandJ + bandRow[k] * Width + x[k]) = jump[k]);
    EACH_RUN(if (bandRow[k] >= 1 && bandRow[k] <= DqBandRows && frameRow[k] < Height) {
        store_run(jump[k], JJUMP, first[k]);
        store_run(column_word[k], YP, first[k]);
        store_run(range[k], R, first[k]);
    });
}

// The band's two frames of local rows, at the kernel's outermost scope.
#define DQ_BAND_ROWS                                                                               \
    __local ushort bandR[(DqBandRows + 2) * Width] __attribute__((aligned(64)));                  \
    __local ushort bandJ[(DqBandRows + 2) * Width] __attribute__((aligned(64)));

// Work-item `item`'s share of decoding and ranging the band from frame row bandY on.
#define DQ_BAND_RANGE(item, bandY, CameraOut, YP, JJUMP, coef, R)                                  \
    {                                                                                              \
        int run = item;                                                                            \
        for (; run + (RangeRunsPerItem - 1) * DQ_BAND_ITEMS < DQ_BAND_ALL_RUNS;                    \
             run += RangeRunsPerItem * DQ_BAND_ITEMS)                                              \
            dq_band_runs(RangeRunsPerItem, run, bandY, CameraOut, YP, JJUMP, coef, R, bandR,       \
                         bandJ);                                                                   \
        for (; run < DQ_BAND_ALL_RUNS; run += DQ_BAND_ITEMS)                                       \
            dq_band_runs(1, run, bandY, CameraOut, YP, JJUMP, coef, R, bandR, bandJ);              \
    }

// Opens the filter of work-item `item`'s tile of the band from frame row bandY on, once the band's
// rows are in local memory: a tile below the frame's bottom edge takes `past_frame` (return, or
// continue in a loop over the items) and each of its runs the statements up to DQ_TILE_END, with
// `first` (its first pixel), `Ro` and `Jo` (its centres) and `tileRows` (its window rows).
#define DQ_BAND_TILE(item, bandY, past_frame)                                                      \
    int tileX = (item) % DQ_BAND_RUNS * PixelsPerItem;                                             \
    int tileRow = (item) / DQ_BAND_RUNS * DqRowsPerItem;                                           \
    if ((bandY) + tileRow >= Height)                                                               \
        past_frame;                                                                                \
    DqSpan spans[DqRowsPerItem + 2];                                                               \
    for (int r = 0; r < DqRowsPerItem + 2; r++)                                                    \
        dq_read_band_span(bandR, bandJ, (tileRow + r) * Width, tileX, &spans[r]);                  \
    for (int k = 0; k < DqRowsPerItem && (bandY) + tileRow + k < Height; k++) {                    \
        int first = ((bandY) + tileRow + k) * Width + tileX;                                       \
        int at = (tileRow + 1 + k) * Width + tileX;                                                \
        intN Ro = convert_intN(vloadN(0, bandR + at));                                             \
        intN Jo = convert_intN(vloadN(0, bandJ + at));                                             \
        const DqSpan* tileRows = spans + k;

// A work-group's band: its work-items range it together, then each filters its tile.
#define DQ_BAND(CameraOut, YP, JJUMP, coef, R, ExpLUT, maxIndex, indexShift)                       \
    DQ_BAND_ROWS                                                                                   \
    int bandY = get_group_id(0) * DqBandRows;                                                      \
    int item = get_local_id(0);                                                                    \
    DQ_BAND_RANGE(item, bandY, CameraOut, YP, JJUMP, coef, R)                                      \
    barrier(CLK_LOCAL_MEM_FENCE);                                                                  \
    DQ_GROUP_TABLES(group, ExpLUT, maxIndex, indexShift)                                           \
    DQ_BAND_TILE(item, bandY, return)
#endif

// DQ filter in integers only: a coarser range index (0..127), and the division by the weight sum
// replaced by a reciprocal from MulLUT with 14 fraction bits. No confidence rules; a weight sum
// below ShadowRegsMinDen gives 0 (MulLUT[0] is 0). dq_run filters the run of pixels from `first`
// on, as dq_new_run does.
DQ_INLINE void dq_run(__global const ushort* RR, __global const ushort* JJUMP,
                      __global const int* ExpLUT, __global const int* MulLUT,
                      __global const int* WS1, __global const int* WS2, __global ushort* DQOUT,
                      int first, const DqCentre* centre, const DqSpan* tileRows)
{
    DqSums sums = dq_window(RR, JJUMP, ExpLUT, WS1, WS2, first, centre, tileRows);
    intN den = select(sums.den, (intN)0, sums.den < (ShadowRegsMinDen));
    longN m = convert_longN(lookup(MulLUT, den));
    store_run(convert_ushortN(min((sums.num * m) >> 14, 65535L)), DQOUT, first);
}

__kernel void dq(__global const ushort* RR, __global const ushort* JJUMP,
                 __global const int* ExpLUT, __global const int* MulLUT, __global const int* WS1,
                 __global const int* WS2, __global ushort* DQOUT)
{
    DQ_GROUP_TABLES(group, ExpLUT, 511, 2)
    DQ_TILE(first, k, tileRows)
    DqCentre centre = dq_centre(RR, JJUMP, ExpLUT, group, first, 8, 511, 2);
    dq_run(RR, JJUMP, ExpLUT, MulLUT, WS1, WS2, DQOUT, first, &centre, tileRows);
    DQ_TILE_END
}

#if DqBandRows > 0
// The whole route in one launch with dq_new's or dq's filter. Both take the reciprocal table, which
// only dq reads, so that the two take the same arguments.
__kernel __attribute__((reqd_work_group_size(DQ_BAND_ITEMS, 1, 1))) void decode_ruvfull_dq_new(
    __global const ushort* CameraOut, __global ushort* YP, __global ushort* JJUMP,
    __global const float* coef, __global ushort* R, __global const int* ExpLUT,
    __global const int* MulLUT, __global const int* WS1, __global const int* WS2,
    __global ushort* DQOUT)
{
    DQ_BAND(CameraOut, YP, JJUMP, coef, R, ExpLUT, 4095, 0)
    DqCentre centre = dq_centre_of(Ro, Jo, ExpLUT, group, RegsDqShift, 4095, 0);
    dq_new_run(R, JJUMP, ExpLUT, WS1, WS2, DQOUT, first, &centre, tileRows);
    DQ_TILE_END
}

__kernel __attribute__((reqd_work_group_size(DQ_BAND_ITEMS, 1, 1))) void decode_ruvfull_dq(
    __global const ushort* CameraOut, __global ushort* YP, __global ushort* JJUMP,
    __global const float* coef, __global ushort* R, __global const int* ExpLUT,
    __global const int* MulLUT, __global const int* WS1, __global const int* WS2,
    __global ushort* DQOUT)
{
    DQ_BAND(CameraOut, YP, JJUMP, coef, R, ExpLUT, 511, 2)
    DqCentre centre = dq_centre_of(Ro, Jo, ExpLUT, group, 8, 511, 2);
    dq_run(R, JJUMP, ExpLUT, MulLUT, WS1, WS2, DQOUT, first, &centre, tileRows);
    DQ_TILE_END
}

// The whole route in one launch that stays for the frames after it: a work-group of one work-item
// per worker, each taking band after band of a frame as decode_ruvfull_dq_new and decode_ruvfull_dq
// do them, then watching the control words for the next frame for `spins` looks before it leaves.
// A frame whose work-groups are already at work needs no launch and no wake-up of the workers.
// The control words (their indices from the build options, Resident*):
//   ResidentState  the work-groups still watching << 16 | the posted frame's number (16 bits);
//                  the host posts a frame and a work-group leaves by compare-and-swap, so a frame
//                  is posted only while a work-group will see it
//   ResidentIndex  the posted frame's index since the launch, written before it is posted
//   ResidentNext   the next band, counted from the launch on: frame i's bands are i x bands on
//   ResidentDone   the bands done since the launch; the host waits for (i + 1) x bands
//   ResidentStop   nonzero: leave at once (the host posts nothing more to this launch)
#ifdef ResidentState
#define RESIDENT_BANDS ((Height + DqBandRows - 1) / DqBandRows)

// The index of the next frame posted after the one numbered `seen` (which it then numbers), or
// -1 once the work-group has left: after `spins` looks without a frame, counted from the end of
// frame `index` (when its last band of `bands` is done, by whichever work-group), or when told to
// stop.
int resident_next_frame(volatile __global int* control, int* seen, int index, int spins,
                        int bands)
{
    for (int look = 0;;) {
        int state = control[ResidentState];
        if ((state & 0xFFFF) != *seen) {
            *seen = state & 0xFFFF;
            return control[ResidentIndex];
        }
        if (look < spins && control[ResidentDone] >= (index + 1) * bands)
            look++;
        if ((look >= spins || control[ResidentStop] != 0) &&
            atomic_cmpxchg(&control[ResidentState], state, state - 0x10000) == state)
            return -1;
    }
}

// The next band of frame `index` of `bands` not yet taken, or -1 when all are.
int resident_next_band(volatile __global int* control, int index, int bands)
{
    for (;;) {
        int band = control[ResidentNext];
        if (band >= (index + 1) * bands)
            return -1;
        if (atomic_cmpxchg(&control[ResidentNext], band, band + 1) == band)
            return band - index * bands;
    }
}

// A resident work-group's frames, in a kernel with `control` and `spins`: `band_work` for each
// band it takes (`band`, of `bands` a frame), each then counted done.
#define RESIDENT_FRAMES(bands, band_work)                                                          \
    int seen = 0;                                                                                  \
    for (int index = -1; (index = resident_next_frame(control, &seen, index, spins, bands)) >= 0;) \
        for (int band; (band = resident_next_band(control, index, bands)) >= 0;) {                 \
            band_work;                                                                             \
            mem_fence(CLK_GLOBAL_MEM_FENCE);                                                       \
            atomic_inc(&control[ResidentDone]);                                                    \
        }

#define RESIDENT_KERNEL(name, maxIndex, indexShift, centre_of, filter_run)                        \
    __kernel __attribute__((reqd_work_group_size(1, 1, 1))) void name(                             \
        __global const ushort* CameraOut, __global ushort* YP, __global ushort* JJUMP,             \
        __global const float* coef, __global ushort* R, __global const int* ExpLUT,                \
        __global const int* MulLUT, __global const int* WS1, __global const int* WS2,              \
        __global ushort* DQOUT, volatile __global int* control, int spins)                        \
    {                                                                                              \
        DQ_BAND_ROWS                                                                               \
        DQ_GROUP_TABLES(group, ExpLUT, maxIndex, indexShift)                                       \
        RESIDENT_FRAMES(RESIDENT_BANDS, {                                                          \
            int bandY = band * DqBandRows;                                                         \
            for (int item = 0; item < DQ_BAND_ITEMS; item++)                                       \
                DQ_BAND_RANGE(item, bandY, CameraOut, YP, JJUMP, coef, R)                          \
            for (int item = 0; item < DQ_BAND_ITEMS; item++) {                                     \
                DQ_BAND_TILE(item, bandY, continue)                                                \
                centre_of;                                                                         \
                filter_run;                                                                        \
                DQ_TILE_END                                                                        \
            }                                                                                      \
        })                                                                                         \
    }

RESIDENT_KERNEL(decode_ruvfull_dq_new_resident, 4095, 0,
                DqCentre centre = dq_centre_of(Ro, Jo, ExpLUT, group, RegsDqShift, 4095, 0),
                dq_new_run(R, JJUMP, ExpLUT, WS1, WS2, DQOUT, first, &centre, tileRows))
RESIDENT_KERNEL(decode_ruvfull_dq_resident, 511, 2,
                DqCentre centre = dq_centre_of(Ro, Jo, ExpLUT, group, 8, 511, 2),
                dq_run(R, JJUMP, ExpLUT, MulLUT, WS1, WS2, DQOUT, first, &centre, tileRows))

// Decode, and decode and range in one launch, on work-groups that stay, as the whole route's
// resident kernels do: band after band of ResidentBandRuns runs, each run as decode and
// decode_ruvfull take it.
#if ResidentBandRuns % RangeRunsPerItem != 0
#error "a band of runs must hold whole work-items of decode_ruvfull"
#endif
#define RESIDENT_RUN_BANDS                                                                         \
    (((PIXELS + PixelsPerItem - 1) / PixelsPerItem + ResidentBandRuns - 1) / ResidentBandRuns)

#define RESIDENT_RUNS_KERNEL(name, arguments, band_work)                                          \
    __kernel __attribute__((reqd_work_group_size(1, 1, 1))) void name arguments                    \
    {                                                                                              \
        RESIDENT_FRAMES(RESIDENT_RUN_BANDS, band_work)                                             \
    }

// The band's runs, one at a time.
DQ_INLINE void resident_decode_band(int band, __global const ushort* CameraOut,
                                    __global ushort* YP, __global ushort* JJUMP)
{
    for (int run = band * ResidentBandRuns; run < (band + 1) * ResidentBandRuns; run++) {
        int first = run * PixelsPerItem;
        if (first >= PIXELS)
            return;
        ushortN column_word, jump;
        decode_run(load_run(CameraOut, first), &column_word, &jump);
        store_run(jump, JJUMP, first);
        store_run(column_word, YP, first);
    }
}

// The band's work-items of decode_ruvfull.
DQ_INLINE void resident_decode_ruvfull_band(int band, __global const ushort* CameraOut,
                                            __global ushort* YP, __global ushort* JJUMP,
                                            __global const float* coef, __global ushort* R)
{
#define DECODE_RUVFULL_RUNS(runs) decode_ruvfull_runs(runs, first, CameraOut, YP, JJUMP, coef, R)
    for (int item = band * (ResidentBandRuns / RangeRunsPerItem);
         item < (band + 1) * (ResidentBandRuns / RangeRunsPerItem); item++) {
        RANGE_RUNS_OF(item, first, DECODE_RUVFULL_RUNS)
    }
#undef DECODE_RUVFULL_RUNS
}

RESIDENT_RUNS_KERNEL(decode_resident,
                     (__global const ushort* CameraOut, __global ushort* YP, __global ushort* JJUMP,
                      volatile __global int* control, int spins),
                     resident_decode_band(band, CameraOut, YP, JJUMP))
RESIDENT_RUNS_KERNEL(decode_ruvfull_resident,
                     (__global const ushort* CameraOut, __global ushort* YP, __global ushort* JJUMP,
                      __global const float* coef, __global ushort* R,
                      volatile __global int* control, int spins),
                     resident_decode_ruvfull_band(band, CameraOut, YP, JJUMP, coef, R))
#endif
#endif
