/*
 * Builds the option string for the OpenCL kernels, passing frame size and parameters as -D macros.
 * The device variant appends its own definitions to the common ones in the same buffer. Lengths
 * are added up as snprintf reports them, so a result can exceed what was stored.
 */
#include <algorithm>
#include <cstdio>

#include "kernels/kernels.h"
#include "pipeline/pipeline.h"

int format_build_options(char* out, std::size_t size, int width, int height,
                         const DQ_params& params, uint16_t zmode) {
    return std::snprintf(
        out, size,
        "-cl-single-precision-constant -cl-mad-enable -D Width=%d -D Height=%d "
        "-D ShadowRegsMinDen=%d -D ShadowRegsDqKr=%d -D ShadowRegsDqSigmaJ=%d "
        "-D ShadowRegsSpatWeight=%d -D ShadowRegsDqBypass=%d -D RegsDqShift=%d "
        "-D ShadowRegsDqInconfMode=%d -D ShadowRegsMinWc=%d -D ShadowRegsDqDivShift=%d  "
        "-D ShadowRegsDqScale=%d -D zmode=%u",
        width, height, params.ShadowRegsMinDen, params.ShadowRegsDqKr, params.ShadowRegsDqSigmaJ,
        params.ShadowRegsSpatWeight, params.ShadowRegsDqBypass, params.RegsDqShift,
        params.ShadowRegsDqInconfMode, params.ShadowRegsMinWc, params.ShadowRegsDqDivShift,
        params.ShadowRegsDqScale, static_cast<unsigned>(zmode));
}

int format_device_build_options(char* out, std::size_t size, int width, int height,
                                const DQ_params& params, uint16_t zmode, int pixels_per_item,
                                int dq_band_rows) {
    const int length = format_build_options(out, size, width, height, params, zmode);
    // Clamps to the terminator's position, since snprintf returns the full length even when it
    // cuts the text: with size 100 and length 250, used is 99 and one byte remains. For size 0 it
    // is 0, so the subtraction below cannot wrap.
    const std::size_t used = std::min(static_cast<std::size_t>(length), size == 0 ? 0 : size - 1);
    const int definition = std::snprintf(
        out + used, size - used,
        " -D PixelsPerItem=%d -D RangeRunsPerItem=%d -D DqRowsPerItem=%d -D DqBandRows=%d",
        pixels_per_item, kernels::range_runs_per_item(pixels_per_item),
        kernels::dq_rows_per_item(width, pixels_per_item), dq_band_rows);
    // Without a positive band height the resident definitions are left out, though DqBandRows is
    // still defined.
    if (dq_band_rows <= 0)
        return length + definition;
    // The same clamp for the second piece: used 80 plus 50 in a buffer of 100 gives 99.
    const std::size_t defined =
        std::min(used + static_cast<std::size_t>(definition), size == 0 ? 0 : size - 1);
    return length + definition + kernels::resident_definitions(out + defined, size - defined);
}
