// Weight tables of the DQ filter, computed once per initialisation so that the device needs no
// exponential, no logarithm and (kernel "dq") no division.
#include <cmath>
#include <new>

#include "pipeline/pipeline.h"

namespace {

constexpr int DQ_LUT_SIZE = 128;  // entries the "dq" kernel reads from ExpLUT

// One range-weight table: entry j is floor(S * exp(-j^2 / D)) in single precision, except that
// entry 0 is S - 1, so that every entry fits the bits of the largest weight.
void fill_range_weights(int32_t* table, int entries, float divisor, float scale) {
    table[0] = static_cast<int32_t>(scale) - 1;
    for (int j = 1; j < entries; ++j) {
        const float quotient = static_cast<float>(-(j * j)) / divisor;
        const float weight = std::exp(quotient);
        const float product = weight * scale;
        table[j] = static_cast<int32_t>(std::floor(product));
    }
}

// Reciprocals of the weight sums in units of 1/16384, rounded half up; entry 1 is 16383 so that
// every entry fits 14 bits, and entry 0 (a weight sum forced to 0) gives 0.
void fill_reciprocals(int32_t* table) {
    table[0] = 0;
    table[1] = 16383;
    for (int j = 2; j < MUL_LUT_SIZE; ++j) {
        table[j] = static_cast<int32_t>(std::floor(16384.0 / j + 0.5));
    }
}

// The base-2 logarithm of the factor exp(d^2 / sigma) by which a window cell's weight falls at
// squared distance d^2 from the centre, rounded to the nearest integer: the cell's right shift.
// `exponent(d2)` gives -d^2 / sigma in single precision.
template <typename Exponent>
void fill_spatial_shifts(const PipelineContext& ctx, int32_t* table, Exponent exponent) {
    const float ln2 = std::log(2.0f);
    for (int k = 0; k < DQ_WINDOW_CELLS; ++k) {
        const int dy = ctx.WinDy[k];
        const int dx = ctx.WinDx[k];
        const float t = exponent(dy * dy + dx * dx);
        const float p = 128.0f * std::exp(t);
        const float log2p = std::log(p) / ln2;
        table[k] = 7 - static_cast<int32_t>(std::floor(log2p + 0.5f));
    }
}

}  // namespace

bool build_dq_tables(PipelineContext& ctx) {
    // A previous initialisation's table belongs to the objects that set-up keeps; it is not freed.
    int32_t* reciprocals = new (std::nothrow) int32_t[MUL_LUT_SIZE];
    if (reciprocals == nullptr)
        return false;
    ctx.MulLUT = reciprocals;

    for (int k = 0; k < DQ_WINDOW_CELLS; ++k) {
        ctx.WinDy[k] = k / DQ_WINDOW_COLUMNS - 1;
        ctx.WinDx[k] = k % DQ_WINDOW_COLUMNS - 7;
    }

    // "dq" reads only the first 128 entries; entries above keep what an earlier "dq_new" set up.
    if (ctx.DQ_params_obj.DQ_type == 0) {
        fill_range_weights(ctx.ExpLUT, DQ_LUT_SIZE, 3200.0f, 128.0f);
    } else {
        fill_range_weights(ctx.ExpLUT, MAX_LUT_EXP, 3276800.0f, 4096.0f);
    }
    context_log(ctx, LOG_LEVEL_INFO, "init_opencl ExpLUT \n");

    fill_reciprocals(ctx.MulLUT);
    context_log(ctx, LOG_LEVEL_INFO, "init_opencl MulLUT \n");

    fill_spatial_shifts(ctx, ctx.WS[1], [](int d2) { return static_cast<float>(-d2) * 0.03125f; });
    fill_spatial_shifts(ctx, ctx.WS[2], [](int d2) { return static_cast<float>(-d2) / 18.0f; });
    context_log(ctx, LOG_LEVEL_INFO, "init_opencl MulLUT \n");
    return true;
}

bool build_dq_tables() {
    return build_dq_tables(g_PipelineContext);
}
