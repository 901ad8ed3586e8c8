// The device program: OpenCL C source text with the kernels decode, ruvfull, decode_ruvfull (the
// two in one launch), dq_new and dq, carried in the library as lines, and the launch geometry its
// kernels expect.
#pragma once

#include <cstddef>

namespace kernels {

// The program text as an array of program_line_count() zero-terminated lines, each ending in a line
// feed, in the form clCreateProgramWithSource takes (count, strings, no lengths).
const char* const* program_lines();
std::size_t program_line_count();

// The kind of device the program is built for, which decides how many pixels a work-item takes.
enum class DeviceKind { Gpu, Cpu };

// The program's build-time definition PixelsPerItem for a device: 1 on a GPU (neighbouring
// work-items read neighbouring words), runs of 16 in vector types on a CPU device.
int pixels_per_item(DeviceKind kind);

// The global size of a one-dimensional launch over `pixels` pixels when each work-item takes
// `pixels_per_item` of them: enough work-items to cover the last, possibly short, run.
std::size_t global_size(std::size_t pixels, int pixels_per_item);

// The work-items per work-group a launch on a device of `kind` asks for, given the kernel's
// preferred work-group size multiple and the largest work-group it takes (0: no limit known):
// 64 on a CPU device (within `largest`); on a GPU the least multiple of `preferred_multiple` of
// at least 64 that `largest` admits. 0, the device's own choice, for a GPU whose kernel names no
// preferred multiple.
std::size_t work_group_size(DeviceKind kind, std::size_t preferred_multiple, std::size_t largest);

// A one-dimensional launch: `global` work-items in groups of `local` (0: the device chooses).
struct LaunchShape {
    std::size_t global;
    std::size_t local;
};

// The launch over `pixels` pixels in runs of `pixels_per_item`, in groups of `work_group_size`
// work-items (0: the device's choice): the global size is padded to a whole number of groups, and
// every kernel leaves the work-items past the frame's last run without work.
LaunchShape launch_shape(std::size_t pixels, int pixels_per_item, std::size_t work_group_size);

// The runs a work-item of the two range kernels (ruvfull, decode_ruvfull) takes side by side, the
// program's build-time definition RangeRunsPerItem: several on a CPU device, where one run's long
// chain of dependent operations would leave the vector units waiting; 1 in the one-pixel form.
int range_runs_per_item(int pixels_per_item);
// The launch of a range kernel over `pixels` pixels: launch_shape's with a work-item per
// range_runs_per_item runs (the last work-item may take fewer, and a short run among them).
LaunchShape range_launch_shape(std::size_t pixels, int pixels_per_item,
                               std::size_t work_group_size);
// The runs a work-item of the DQ kernels (dq_new, dq) filters, one below the other in a column of
// runs, on width-wide frames in runs of `pixels_per_item`: the program's build-time definition
// DqRowsPerItem. Such a tile reads each of its window rows once for all its runs; it needs every
// run to lie within one frame row, so frames whose width is not a whole number of runs, and the
// one-pixel form, keep one run per work-item.
int dq_rows_per_item(int width, int pixels_per_item);

// The launch of a DQ kernel over a width x height frame: launch_shape's over the frame's pixels
// with one run per work-item, else one work-item per tile (the last row of tiles may be cut by
// the frame's bottom edge), in groups of `work_group_size` and padded as launch_shape pads.
LaunchShape dq_launch_shape(int width, int height, int pixels_per_item,
                            std::size_t work_group_size);

// The frame rows of one work-group of the kernels that do the whole DQ route in one launch
// (decode_ruvfull_dq_new, decode_ruvfull_dq): where the DQ kernels take tiles (dq_rows_per_item
// above 1), bands of 8 rows, if the band's work-items (a tile column per run of a row, a tile row
// per dq_rows_per_item rows) fit in 1024 and its two frames of band rows (the band and the rows
// above and below, 16-bit words) fit in the device's `local_memory_bytes`; otherwise 0: the program
// has no such kernels.
int dq_band_rows(int width, int pixels_per_item, unsigned long long local_memory_bytes);

// How a kernel of the program covers a frame: a run per work-item, range_runs_per_item runs per
// work-item (the range kernels), a tile per work-item (the DQ kernels), a band per work-group
// (the kernels of the whole route in one launch), or band after band on work-groups of one
// work-item that stay for the frames after it (the resident kernels, below: no launch over a
// frame).
enum class LaunchForm { Runs, RangeRuns, DqTiles, Bands, Resident };
// The form of the program's kernel `name`, from the one table of the kernels' forms; Runs for a
// name the table does not have.
LaunchForm launch_form(const char* name);
// The launch of a kernel of `form` over a width x height frame, on a program of `pixels_per_item`
// and `band_rows`: launch_shape's, range_launch_shape's or dq_launch_shape's in groups of
// `work_group_size`, or dq_band_launch_shape's in groups of a band; resident_launch_shape's on a
// device of one compute unit for the resident form, which the frame does not size.
LaunchShape frame_launch_shape(LaunchForm form, int width, int height, int pixels_per_item,
                               std::size_t work_group_size, int band_rows);
// A CPU device of this many compute units (workers) or more spends much of a small frame waking
// them: each launch wakes every worker, and the host thread that sleeps until the last command is
// done wakes late, the later the more workers there are.
constexpr unsigned kManyComputeUnits = 8;

// Whether the library runs the whole DQ route of a width x height frame in one launch (where
// dq_band_rows allows) on a device of `compute_units`: where the frame has at most
// kOneLaunchPixels * (compute_units - 2)^2 pixels, never on 2 units or fewer. The launch it saves
// costs more the more workers it wakes; the rows that two bands both range cost more the more of
// the frame each worker takes.
constexpr unsigned long long kOneLaunchPixels = 40000;
bool whole_route_in_one_launch(unsigned compute_units, int width, int height);

// The launch of a whole-route kernel over a width x height frame in bands of `band_rows`: one
// work-group per band, the last cut by the frame's bottom edge, of the band's work-items.
LaunchShape dq_band_launch_shape(int width, int height, int pixels_per_item, int band_rows);

// The kernels that stay resident for the frames after the one they were launched for, in a
// program with bands: the whole DQ route (decode_ruvfull_dq_new_resident,
// decode_ruvfull_dq_resident), decode and range (decode_ruvfull_resident) and decode
// (decode_resident). One work-item per work-group, each group taking band after band of a frame,
// then watching a buffer of control words for the next frame before it leaves. The words' indices
// in that buffer, which the program takes as build-time definitions of the same names
// (resident_definitions); what each word holds is told with the kernels.
enum ResidentWord : int {
    ResidentState,  // the work-groups still watching << 16 | the posted frame's number (16 bits)
    ResidentIndex,  // the posted frame's index since the launch
    ResidentNext,   // the next band to take, counted from the launch on
    ResidentDone,   // the bands done since the launch
    ResidentStop,   // nonzero: the work-groups leave at once
    ResidentWords
};

// A band of the resident kernels of decode and of decode and range: this many runs of the frame
// (4096 pixels on a CPU device, 75 bands at 640x480), a whole number of decode_ruvfull's
// work-items.
constexpr int kResidentBandRuns = 256;

// The build-time definitions of the control words' indices and of kResidentBandRuns,
// " -D ResidentState=0 ... -D ResidentBandRuns=256", into `out` of `size` bytes (cut to fit); the
// length of the whole text, as snprintf counts it.
int resident_definitions(char* out, std::size_t size);

// The bands of a width x height frame that a resident kernel takes, on a program of
// `pixels_per_item` and `band_rows`: the whole route's bands of `band_rows` (`whole_route`), or
// bands of kResidentBandRuns runs.
int resident_bands(bool whole_route, int width, int height, int pixels_per_item, int band_rows);

// The launch of a resident kernel on a device of `compute_units`: a work-group of one work-item
// per unit but one, which the host thread that posts the frames keeps; at least one.
LaunchShape resident_launch_shape(unsigned compute_units);

// The looks at the control words a resident work-group takes after the end of a frame before it
// leaves, if no frame comes: about 0.1 ms on the cores this was measured on (0.06-0.23 ms on a
// busy machine), about as long as native code's threads spin after a job.
constexpr int kResidentSpins = 50000;

}  // namespace kernels
