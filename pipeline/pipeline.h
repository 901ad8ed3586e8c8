// The device pipeline: its process-wide context, the side-file step, the weight tables and the
// OpenCL set-up that builds everything the stage runners use. The side-file formats themselves
// stand alone in pipeline/side_file_formats.h, free of OpenCL and logging.
#pragma once

#include <cstddef>

#include "include/PELROFormatTransformer.h"
#include "pipeline/pipeline_context.h"

// The pipeline answers with the library's own result codes, which the entry points pass on.

// Sets `zmode` and fills coef[0..59] from "Rcoef.bin" or "Zcoef.bin", chosen by the target type.
// Returns etSuccess, or etFileNotFound when the chosen file cannot be opened or is no regular file
// (a folder, say). A target type without a file changes nothing.
int load_coefficients(int target_type);

// Resets the eleven DQ parameters to their defaults, then reads "DQ_params.txt" and logs the set in
// force. Returns etSuccess when the file was read, etFileNotFound when it could not be opened or is
// no regular file.
int load_dq_params();

// For a pipeline whose frames pass the DQ filter: logs at level 3 when the DQ parameters in force
// will spoil every frame (DQ_type other than 0 with ShadowRegsDqScale 0: the dq_new kernel
// multiplies every filtered value by 0), and which setting to change.
void warn_about_dq_params();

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

// Builds the whole pipeline for frames of width x height and the given target type, and runs each
// kernel once over such a frame so that the host's first frame costs no more than any other.
// Returns etSuccess, etFailure (device-side failure) or etFileNotFound (coefficient file missing).
int init_opencl(int target_type, int width, int height);
