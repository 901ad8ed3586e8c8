#include "kernels/kernels.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kernels {

namespace {

// A CPU device runs each work-group on one of its worker threads. Left to itself PoCL makes a few
// very large groups (5 at 640x480), so that one of three or four workers carries two fifths of a
// frame; groups of 64 work-items (1024 pixels) spread a frame evenly. 32 and 128 measured close to
// 64, 256 weaker.
constexpr std::size_t kCpuWorkGroupSize = 64;

// A GPU schedules its work-items in warps or wavefronts of the kernel's preferred multiple (8 to
// 64 on common devices); a group of at least 64 keeps every such unit full and leaves the device
// enough groups to spread over its compute units.
constexpr std::size_t kGpuLeastWorkGroupSize = 64;

// Four runs side by side in a range kernel: decode_ruvfull took 0.76-0.88 of the time of one run
// per work-item at 640x480 on 1 to 3 cores, 2 runs 0.86-0.88, 8 runs 0.68-0.92 (more registers
// spilt).
constexpr int kRangeRuns = 4;

// A tile of 4 runs reads 6 window rows where 4 work-items of one run read 12, and lays each of
// them out by pairs of words once (a near window's taps go two at a time). Tiles of 4 measured
// 0.93-0.95 of the time of tiles of 2 in dq_new on 2 and 3 cores at 640x480 and 1280x1024 (3 runs
// 0.95-0.97, 8 runs 0.96-0.98, 1 run the same as 2); 640x480 still makes 75 work-groups of 64.
constexpr int kDqTileRows = 4;

// Bands of 8 rows measured best on 15 cores (0.70 of the two launches' frame at 640x480, 0.87 at
// 1280x1024; 4 rows the same, 16 rows 0.73). The rows either side of a band are ranged by both
// bands that read them, a quarter more range work, which pays where each worker takes little of
// the frame and a launch wakes many: the two forms broke even at 320x240 on 3-4 workers, 640x480
// on 4-5, 1280x720 on 7, 1280x1024 on 7-8 and 1920x1080 on 9-10 (docs/performance.md, "Where
// the one launch pays"), each about 40000 * (workers - 2)^2 pixels (kOneLaunchPixels).
constexpr int kDqBandRows = 8;
constexpr std::size_t kDqBandLargestGroup = 1024;

// The band's work-items: one per tile.
std::size_t band_items(int width, int pixels_per_item, int band_rows) {
    return static_cast<std::size_t>(width / pixels_per_item) *
           static_cast<std::size_t>(band_rows / dq_rows_per_item(width, pixels_per_item));
}

LaunchShape padded(std::size_t items, std::size_t work_group_size) {
    if (work_group_size == 0)
        return {items, 0};
    const std::size_t groups = (items + work_group_size - 1) / work_group_size;
    return {groups * work_group_size, work_group_size};
}

}  // namespace

// A CPU device's compiler does not vectorise the kernels across work-items, so each work-item
// carries a run of 16 pixels in 16-wide vectors (two AVX2 or one AVX-512 register of floats).
int pixels_per_item(DeviceKind kind) {
    return kind == DeviceKind::Gpu ? 1 : 16;
}

std::size_t global_size(std::size_t pixels, int pixels_per_item) {
    const std::size_t run = static_cast<std::size_t>(pixels_per_item);
    return (pixels + run - 1) / run;
}

std::size_t work_group_size(DeviceKind kind, std::size_t preferred_multiple, std::size_t largest) {
    std::size_t size = kCpuWorkGroupSize;
    if (kind == DeviceKind::Gpu) {
        if (preferred_multiple == 0)
            return 0;
        size = (kGpuLeastWorkGroupSize + preferred_multiple - 1) / preferred_multiple *
               preferred_multiple;
        // A kernel that cannot take that many gets the largest whole number of the multiple.
        if (largest != 0 && size > largest)
            size = largest / preferred_multiple * preferred_multiple;
        return size;
    }
    if (largest != 0 && size > largest)
        size = largest;
    return size;
}

LaunchShape launch_shape(std::size_t pixels, int pixels_per_item, std::size_t work_group_size) {
    return padded(global_size(pixels, pixels_per_item), work_group_size);
}

int range_runs_per_item(int pixels_per_item) {
    return pixels_per_item > 1 ? kRangeRuns : 1;
}

LaunchShape range_launch_shape(std::size_t pixels, int pixels_per_item,
                               std::size_t work_group_size) {
    return launch_shape(pixels, pixels_per_item * range_runs_per_item(pixels_per_item),
                        work_group_size);
}

int dq_rows_per_item(int width, int pixels_per_item) {
    return pixels_per_item > 1 && width % pixels_per_item == 0 ? kDqTileRows : 1;
}

LaunchShape dq_launch_shape(int width, int height, int pixels_per_item,
                            std::size_t work_group_size) {
    const int rows = dq_rows_per_item(width, pixels_per_item);
    const std::size_t tile_rows = static_cast<std::size_t>((height + rows - 1) / rows);
    if (rows == 1)
        return launch_shape(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                            pixels_per_item, work_group_size);
    return padded(static_cast<std::size_t>(width / pixels_per_item) * tile_rows, work_group_size);
}

int dq_band_rows(int width, int pixels_per_item, unsigned long long local_memory_bytes) {
    if (dq_rows_per_item(width, pixels_per_item) == 1 ||
        band_items(width, pixels_per_item, kDqBandRows) > kDqBandLargestGroup)
        return 0;
    const unsigned long long band_bytes =
        2ull * (kDqBandRows + 2) * static_cast<unsigned long long>(width) * sizeof(uint16_t);
    return band_bytes <= local_memory_bytes ? kDqBandRows : 0;
}

LaunchForm launch_form(const char* name) {
    struct Named {
        const char* name;
        LaunchForm form;
    };
    static constexpr Named kForms[] = {
        {"ruvfull", LaunchForm::RangeRuns},
        {"decode_ruvfull", LaunchForm::RangeRuns},
        {"dq_new", LaunchForm::DqTiles},
        {"dq", LaunchForm::DqTiles},
        {"decode_ruvfull_dq_new", LaunchForm::Bands},
        {"decode_ruvfull_dq", LaunchForm::Bands},
        {"decode_ruvfull_dq_new_resident", LaunchForm::Resident},
        {"decode_ruvfull_dq_resident", LaunchForm::Resident},
        {"decode_ruvfull_resident", LaunchForm::Resident},
        {"decode_resident", LaunchForm::Resident},
    };
    for (const Named& named : kForms)
        if (std::strcmp(name, named.name) == 0)
            return named.form;
    return LaunchForm::Runs;
}

LaunchShape frame_launch_shape(LaunchForm form, int width, int height, int pixels_per_item,
                               std::size_t work_group_size, int band_rows) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    switch (form) {
        case LaunchForm::RangeRuns:
            return range_launch_shape(pixels, pixels_per_item, work_group_size);
        case LaunchForm::DqTiles:
            return dq_launch_shape(width, height, pixels_per_item, work_group_size);
        case LaunchForm::Bands:
            return dq_band_launch_shape(width, height, pixels_per_item, band_rows);
        case LaunchForm::Resident:
            return resident_launch_shape(1);
        case LaunchForm::Runs:
            break;
    }
    return launch_shape(pixels, pixels_per_item, work_group_size);
}

bool whole_route_in_one_launch(unsigned compute_units, int width, int height) {
    if (compute_units <= 2 || width <= 0 || height <= 0)
        return false;
    const unsigned long long pixels =
        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    const unsigned long long spare = compute_units - 2ull;
    // From 2^24 on the bound is past any frame of int sides; below it, it fits in 64 bits.
    return spare >= (1ull << 24) || pixels <= kOneLaunchPixels * spare * spare;
}

LaunchShape dq_band_launch_shape(int width, int height, int pixels_per_item, int band_rows) {
    const std::size_t items = band_items(width, pixels_per_item, band_rows);
    const std::size_t bands = static_cast<std::size_t>((height + band_rows - 1) / band_rows);
    return {items * bands, items};
}

LaunchShape resident_launch_shape(unsigned compute_units) {
    return {compute_units > 1 ? compute_units - 1 : 1, 1};
}

int resident_definitions(char* out, std::size_t size) {
    return std::snprintf(out, size,
                         " -D ResidentState=%d -D ResidentIndex=%d -D ResidentNext=%d"
                         " -D ResidentDone=%d -D ResidentStop=%d -D ResidentBandRuns=%d",
                         ResidentState, ResidentIndex, ResidentNext, ResidentDone, ResidentStop,
                         kResidentBandRuns);
}

int resident_bands(bool whole_route, int width, int height, int pixels_per_item, int band_rows) {
    if (whole_route) {
        const LaunchShape bands = dq_band_launch_shape(width, height, pixels_per_item, band_rows);
        return static_cast<int>(bands.global / bands.local);
    }
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t runs = (pixels + static_cast<std::size_t>(pixels_per_item) - 1) /
                             static_cast<std::size_t>(pixels_per_item);
    return static_cast<int>((runs + kResidentBandRuns - 1) / kResidentBandRuns);
}

}  // namespace kernels
