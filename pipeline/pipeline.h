// The device pipeline: its context, the side-file step, the weight tables and the OpenCL set-up
// that builds everything the stage runners use, each on the pipeline it is given. The side-file
// formats themselves stand alone in pipeline/side_file_formats.h, free of OpenCL and logging.
//
// Each step also comes in the form the two exports use, on the default pipeline g_PipelineContext
// with its side files from the working directory.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "include/pelro.h"
#include "pipeline/pipeline_context.h"
#include "pipeline/side_file_formats.h"

// The pipeline answers with the library's own result codes, which the entry points pass on, and
// with etInvalidSideFile (include/pelro.h) for a side file that a strict set-up refuses. Where the
// side files come from is a SideFileSource (pipeline/side_file_formats.h).

// The side-file step of every set-up: sets `zmode` and fills coef[0..59] from "Rcoef.bin" or
// "Zcoef.bin" (or the coefficients given), chosen by the target type. Returns etSuccess;
// etFileNotFound when the chosen file cannot be opened or is no regular file (a folder, say);
// etFailure, after a level-3 line naming the file and the floats it holds, when it holds fewer
// than 60 (etInvalidSideFile when strict). A target type without a file changes nothing. The
// module's diagnostics are appended to `problems` when given.
int load_coefficients(PipelineContext& pipeline, int target_type, const SideFileSource& source,
                      std::vector<side_file_formats::Diagnostic>* problems = nullptr);
// On the default pipeline, from the working directory; a short file fills what it holds, leaves
// the rest 0, logs its level-3 line and returns etSuccess (the set-up refuses it).
int load_coefficients(int target_type);

// Resets the eleven DQ parameters to their defaults, then reads "DQ_params.txt" (or the text
// given) and logs the set in force. Returns etSuccess when there were parameters to read,
// etFileNotFound when the file could not be opened or is no regular file. Diagnostics are
// appended to `problems` when given.
int load_dq_params(PipelineContext& pipeline, const SideFileSource& source,
                   std::vector<side_file_formats::Diagnostic>* problems = nullptr);
int load_dq_params();

// For a pipeline whose frames pass the DQ filter: logs at level 3 when the DQ parameters in force
// will spoil every frame (DQ_type other than 0 with ShadowRegsDqScale 0: the dq_new kernel
// multiplies every filtered value by 0), and which setting to change.
void warn_about_dq_params(PipelineContext& pipeline);
void warn_about_dq_params();

// Computes WinDy, WinDx, ExpLUT, MulLUT, WS[1] and WS[2] for the current DQ_type. Returns false
// when MulLUT cannot be allocated. Each call allocates a new MulLUT with new[] (release it with
// delete[]) and leaves the previous one to whoever kept it.
bool build_dq_tables(PipelineContext& pipeline);
bool build_dq_tables();

// Formats the device program's build options (frame size, the ten DQ parameters that the kernels
// read as definitions, and zmode) into `out`. Returns the length written, as snprintf does.
int format_build_options(char* out, std::size_t size, int width, int height,
                         const DQ_params& params, uint16_t zmode);

// The build options of the program for a device: those above, then the number of pixels each
// work-item takes (see kernels::pixels_per_item), the runs a work-item of the range kernels takes
// (kernels::range_runs_per_item), the runs a work-item of the DQ kernels takes on frames of that
// width (kernels::dq_rows_per_item), and the rows of a band of the kernels that do the whole DQ
// route in one launch (kernels::dq_band_rows; 0: the program has none). Returns the full length,
// as snprintf does.
int format_device_build_options(char* out, std::size_t size, int width, int height,
                                const DQ_params& params, uint16_t zmode, int pixels_per_item,
                                int dq_band_rows);

// Builds the whole pipeline for frames of width x height and the given target type, and runs each
// kernel once over such a frame so that the host's first frame costs no more than any other.
// Returns etSuccess, etFailure (device-side failure, an unusable size, a short calibration file),
// etFileNotFound (coefficient file missing) or, for a strict source, etInvalidSideFile. A failure
// leaves the pipeline empty, its first level-3 line in `failure`; problems as load_coefficients.
int init_opencl(PipelineContext& pipeline, int target_type, int width, int height,
                const SideFileSource& source,
                std::vector<side_file_formats::Diagnostic>* problems = nullptr);
int init_opencl(int target_type, int width, int height);

// Releases every object of the pipeline and leaves it empty (frame size 0 x 0). The OpenCL objects
// are released only when `runtime` is true; a forked child frees the host memory alone.
void release_pipeline(PipelineContext& pipeline, bool runtime = true);

// ---- The OpenCL runtime of the process.

// Prepares the process's environment for the OpenCL runtime before its platform is first
// queried (the CPU device's worker count, ...), remembers that this process uses the runtime, and
// returns the process-wide lock under which a set-up meets the runtime (platform and device
// queries, the program build, kernels and queue), held. Every set-up calls it first.
std::unique_lock<std::mutex> prepare_opencl_runtime();

// Whether the OpenCL runtime was first used by another process than this one: true in a child
// forked after its parent used it, where the runtime's worker threads do not exist and any call
// into it may hang. Nothing may touch the runtime then.
bool opencl_runtime_of_another_process();

// The level-3 line that says so.
extern const char kOpenclRuntimeOfParentLine[];
