// Device program of the depth pipeline: decode -> ruvfull (range or Z) -> dq_new or dq (DQ filter).
//
// One work-item per pixel; the global index is the pixel index x + y * Width and the launch size is
// exactly Width * Height, so no kernel tests its index.
//
// Built with -D definitions for Width, Height, zmode and the DQ parameters (ShadowRegsMinDen,
// ShadowRegsDqKr, ShadowRegsDqSigmaJ, RegsDqShift, ShadowRegsDqInconfMode, ShadowRegsMinWc,
// ShadowRegsDqDivShift, ShadowRegsDqScale; ShadowRegsSpatWeight and ShadowRegsDqBypass are defined
// but not read here), and with -cl-single-precision-constant, so every literal is a float.
//
// No multiply-add contraction: every product is rounded before the sum that uses it, so a frame
// gives the same depth on every device and the scalar reference model matches bit for bit.
#pragma OPENCL FP_CONTRACT OFF

// Raw camera word: bits 0..8 the projector column as a reflected Gray code with its most
// significant bit at bit 0, bit 9 unused, bits 10..15 the jump code. YP gets 64 x column, JJUMP the
// jump code.
__kernel void decode(__global const ushort* CameraOut, __global ushort* YP, __global ushort* JJUMP)
{
    int i = get_global_id(0);
    ushort w = CameraOut[i];

    // Gray to binary, one bit per step: bit k is raw bit k XOR decoded bit k-1.
    ushort result = w & 1;
    result |= (w ^ (result << 1)) & 2;
    result |= (w ^ (result << 1)) & 4;
    result |= (w ^ (result << 1)) & 8;
    result |= (w ^ (result << 1)) & 16;
    result |= (w ^ (result << 1)) & 32;
    result |= (w ^ (result << 1)) & 64;
    result |= (w ^ (result << 1)) & 128;
    result |= (w ^ (result << 1)) & 256;

    // Bit 0 is the most significant column bit: reverse the nine bits into bits 6..14.
    ushort t = 0;
    t |= (result & 1) << 14;
    t |= (result & 2) << 12;
    t |= (result & 4) << 10;
    t |= (result & 8) << 8;
    t |= (result & 16) << 6;
    t |= (result & 32) << 4;
    t |= (result & 64) << 2;
    t |= (result & 128);
    t |= (result & 256) >> 2;

    JJUMP[i] = w >> 10;
    YP[i] = t;
}

// Triangulation of the decoded projector column against the camera ray of the pixel, with camera
// and projector distortion, in two passes: a first estimate, a reprojection onto the projector that
// corrects the column, and the final estimate. zmode 0 gives range along the ray, otherwise Z.
// Straight-line code (no early exit, no branch in the rounding) so the compiler can vectorise it
// across work-items.
__kernel void ruvfull(__global const ushort* YP, __global const float* coef,
                      __global const ushort* JJUMP, __global ushort* R)
{
    int i = get_global_id(0);
    float P = (float)YP[i];
    int J = JJUMP[i];
    int invalid = J == 7;
    J = J >= 5 ? 0 : J;  // 5, 6 (no sub-position) and 8 and above act as 0

    int xcam = (i % Width) * 5;  // the jump code is the sub-position in fifths of a pixel
    int ycam = i / Width;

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

    // Camera ray through the pixel, with the camera's distortion.
    float x = a * ((float)xcam + (float)J) + b;
    float y = a1 * (float)ycam + c;
    float r2 = x * x + y * y;
    float r2c = d1 * r2 + d0 + (d5 * r2) * (r2 * r2) + d2 * r2 * r2;
    float xc = x * r2c + 2 * d3 * x * y + d4 * (x * 2 * x + r2);
    float yc = y * r2c + 2 * d4 * x * y + d3 * (y * 2 * y + r2);

    float TriC0 = p1, TriC1 = p2, RepC3 = f8, RepC4 = f9, RepC5 = f10;
#if zmode == 0
    float nrm = sqrt(xc * xc + yc * yc + q);
    TriC0 = p1 * nrm;
    TriC1 = p2 * nrm;
    RepC3 = f8 * nrm;
    RepC4 = f9 * nrm;
    RepC5 = f10 * nrm;
#endif
    float TriC2 = p3 * xc + p4 * yc + p5;
    float TriC3 = p6 * xc + p7 * yc + p8;
    float RepC0 = f11 * xc + f0 * yc + f1;
    float RepC1 = f2 * xc + f3 * yc + f4;
    float RepC2 = f5 * xc + f6 * yc + f7;

    // First estimate from the column as decoded.
    float yo = o2 + o3 * P;
    float r2o = yo * yo;
    float yp_cor = yo * ((ip0 + ip1 * r2o) + ip2 * (r2o * r2o)) + (o4 + 3 * (ip3 * r2o));
    float rz = (TriC0 * yp_cor + TriC1) / (TriC2 * yp_cor + TriC3);

    // Reproject that point onto the projector and correct the column for its distortion.
    float xyden = RepC2 * rz + RepC5;
    x = (RepC0 * rz + RepC3) / xyden;
    y = (RepC1 * rz + RepC4) / xyden;
    r2 = x * x + y * y;
    r2c = ((1 + dp1 * r2) + (dp5 * r2) * (r2 * r2)) + dp2 * (r2 * r2);
    xc = (r2c * x + 2 * (dp3 * (x * y))) + dp4 * (r2 + 2 * (x * x));
    r2 = xc * xc + r2o;
    r2c = ip0 + ip1 * r2 + ip2 * r2 * r2;
    yp_cor = o4 + 2 * (ip4 * (xc * yo)) + ip3 * (r2 + 2 * xc * xc) + y * r2c;

    // Second, final estimate.
    rz = (TriC0 * yp_cor + TriC1) / (TriC2 * yp_cor + TriC3);

    // Round half away from zero and clamp to 0..65535 in float, where the conversion is exact.
    // A zero denominator above gives an infinite or undefined estimate: no value.
    float rounded = rz >= 0.0f ? rz + 0.5f : rz - 0.5f;
    int t = (int)fmin(fmax(rounded, 0.0f), 65535.0f);
    R[i] = (ushort)select(t, 0, invalid || !isfinite(rz));
}

// Sums over the 3 x 15 window of pixel i, shared by both DQ filters. Each tap weighs
// (Wc * Wr) >> s: Wc 1 for a valid neighbour (range above 0, jump code below 7), Wr the range
// weight ExpLUT[Rd] (ExpLUT[0] when the centre is invalid), s the tap's spatial shift from T plus
// ShadowRegsDqSigmaJ for a neighbour without sub-position (jump code above 4). Taps outside the
// frame repeat the edge pixel. The range-difference index is
// Rd = min((|R0 - Ro| >> differenceShift) * ShadowRegsDqKr, maxIndex) >> indexShift.
// num, the weighted range, needs 64 bits: 45 taps x 4095 x 65535.
void dq_window(__global const ushort* RR, __global const ushort* JJUMP, __global const int* ExpLUT,
               __global const int* T, int i, int Ro, int centreValid, int differenceShift,
               int maxIndex, int indexShift, long* num, int* den, int* sumconf)
{
    int X = i % Width;
    int Y = i / Width;
    *num = 0;
    *den = 0;
    *sumconf = 0;
    for (int ii = -1; ii <= 1; ii++) {
        int rowStart = min(Height - 1, max(0, Y + ii)) * Width;
        for (int jj = -7; jj <= 7; jj++) {
            int k = min(Width - 1, max(0, X + jj)) + rowStart;
            int R0 = RR[k];
            int J0 = JJUMP[k];
            int Wc = J0 < 7 && R0 > 0;
            int Wj = J0 <= 4;
            uint difference = abs(R0 - Ro);
            uint scaled = (difference >> differenceShift) * (uint)(ShadowRegsDqKr);
            int Rd = min((int)scaled, maxIndex) >> indexShift;
            int s = (ShadowRegsDqSigmaJ) * (1 - Wj) + T[(ii + 1) * 15 + jj + 7];
            int Wr = ExpLUT[centreValid ? Rd : 0];
            int WW = (Wc * Wr) >> s;
            *num += (long)WW * R0;
            *den += WW;
            *sumconf += Wc;
        }
    }
}

// DQ filter with a double-precision division and confidence rules. A pixel whose weight sum is
// below ShadowRegsMinDen, whose valid taps are fewer than ShadowRegsMinWc, or whose centre is
// invalid gets 0 (ShadowRegsDqInconfMode 0), its own value (mode 1), or keeps the mean (others).
__kernel void dq_new(__global const ushort* RR, __global const ushort* JJUMP,
                     __global const int* ExpLUT, __global const int* WS1, __global const int* WS2,
                     __global ushort* DQOUT)
{
#pragma OPENCL EXTENSION cl_khr_fp64 : enable 
    int i = get_global_id(0);
    int Ro = RR[i];
    int centreValid = Ro > 0 && JJUMP[i] < 7;
    long num;
    int den, sumconf;
    dq_window(RR, JJUMP, ExpLUT, centreValid ? WS1 : WS2, i, Ro, centreValid, RegsDqShift, 4095, 0,
              &num, &den, &sumconf);

    ushort RO = 0;
    if (den != 0) {
        long capped = min(num >> (ShadowRegsDqDivShift), 4294967295L);
        double value = ((double)capped / (double)den) * (double)(ShadowRegsDqScale) + 0.5;
        if (value > 65535.0) value = 65535.0;
        RO = (ushort)value;
    }

    if (den < (ShadowRegsMinDen) || sumconf < (ShadowRegsMinWc) || !centreValid) {
#if ShadowRegsDqInconfMode == 0
        RO = 0;
#elif ShadowRegsDqInconfMode == 1
        RO = Ro;
#endif
    }
    DQOUT[i] = RO;
}

// DQ filter in integers only: a coarser range index (0..127), and the division by the weight sum
// replaced by a reciprocal from MulLUT with 14 fraction bits. No confidence rules; a weight sum
// below ShadowRegsMinDen gives 0 (MulLUT[0] is 0).
__kernel void dq(__global const ushort* RR, __global const ushort* JJUMP,
                 __global const int* ExpLUT, __global const int* MulLUT, __global const int* WS1,
                 __global const int* WS2, __global ushort* DQOUT)
{
    int i = get_global_id(0);
    int Ro = RR[i];
    int centreValid = Ro > 0 && JJUMP[i] < 7;
    long num;
    int den, sumconf;
    dq_window(RR, JJUMP, ExpLUT, centreValid ? WS1 : WS2, i, Ro, centreValid, 8, 511, 2, &num, &den,
              &sumconf);

    if (den < (ShadowRegsMinDen)) den = 0;
    long m = MulLUT[den];
    DQOUT[i] = (ushort)min((num * m) >> 14, 65535L);
}
