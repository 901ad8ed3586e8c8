// The device pipeline: its process-wide context, the side-file readers, the weight tables and the
// OpenCL set-up that builds everything the stage runners use.
#pragma once

#include <cstddef>

#include "pipeline/pipeline_context.h"

// Result codes shared with the exported entry points.
constexpr int PIPELINE_OK = 0;
constexpr int PIPELINE_FAILURE = 2;
constexpr int PIPELINE_FILE_NOT_FOUND = 4;

// Sets `zmode` and fills coef[0..59] from "Rcoef.bin" or "Zcoef.bin", chosen by the target type.
// Returns 0, or 4 when the chosen file cannot be opened. A target type without a file changes
// nothing.
int load_coefficients(int target_type);

// Resets the eleven DQ parameters to their defaults, then reads "DQ_params.txt" and logs the set in
// force. Returns 0 when the file was read, 4 when it could not be opened.
int load_dq_params();

// Computes WinDy, WinDx, ExpLUT, MulLUT, WS[1] and WS[2] for the current DQ_type. Returns false
// when MulLUT cannot be allocated. Each call allocates a new MulLUT with new[] (release it with
// delete[]) and leaves the previous one to whoever kept it.
bool build_dq_tables();

// Formats the device program's build options (frame size, the ten DQ parameters that the kernels
// read as definitions, and zmode) into `out`. Returns the length written, as snprintf does.
int format_build_options(char* out, std::size_t size, int width, int height,
                         const DQ_params& params, uint16_t zmode);

// The build options of the program for a device: those above, then the number of pixels each
// work-item takes (see kernels::pixels_per_item). Returns the full length, as snprintf does.
int format_device_build_options(char* out, std::size_t size, int width, int height,
                                const DQ_params& params, uint16_t zmode, int pixels_per_item);

// Builds the whole pipeline for frames of width x height and the given target type.
// Returns 0, 2 (device-side failure) or 4 (coefficient file missing).
int init_opencl(int target_type, int width, int height);
