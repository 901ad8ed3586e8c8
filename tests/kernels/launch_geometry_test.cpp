// The launch geometry of the device program: how many pixels a work-item takes on each kind of
// device, how many work-items cover a frame, and in which work-groups they run.
#include <gtest/gtest.h>

#include <string>

#include "kernels/kernels.h"

namespace {

TEST(LaunchGeometry, GpusTakeOnePixelPerWorkItemAndCpuDevicesARunTheProgramAccepts) {
    EXPECT_EQ(kernels::pixels_per_item(kernels::DeviceKind::Gpu), 1);
    const int cpu = kernels::pixels_per_item(kernels::DeviceKind::Cpu);
    EXPECT_TRUE(cpu == 1 || cpu == 2 || cpu == 4 || cpu == 8 || cpu == 16) << cpu;
}

TEST(LaunchGeometry, GlobalSizeCoversTheLastShortRun) {
    struct Case {
        std::size_t pixels;
        int pixels_per_item;
        std::size_t work_items;
    };
    const Case cases[] = {
        {1, 16, 1},
        {15, 16, 1},
        {16, 16, 1},
        {17, 16, 2},
        {640 * 480, 16, 19200},
        {333 * 97, 16, 2019},
        {333 * 97, 1, 32301},
        {1280 * 1024, 16, 81920},
        {1, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kernels::global_size(c.pixels, c.pixels_per_item), c.work_items)
            << c.pixels << " pixels, " << c.pixels_per_item << " per work-item";
}

TEST(LaunchGeometry, WorkGroupSizePerDeviceKind) {
    using kernels::DeviceKind;
    struct Case {
        DeviceKind kind;
        std::size_t preferred_multiple, largest, expected;
    };
    const Case cases[] = {
        {DeviceKind::Cpu, 8, 4096, 64},   // a CPU device's groups do not follow its multiple
        {DeviceKind::Cpu, 0, 0, 64},      // nor need its figures
        {DeviceKind::Cpu, 1, 32, 32},     // but stay within the largest group
        {DeviceKind::Gpu, 32, 1024, 64},  // two warps
        {DeviceKind::Gpu, 64, 256, 64},   // one wavefront
        {DeviceKind::Gpu, 48, 1024, 96},  // the least multiple of at least 64
        {DeviceKind::Gpu, 16, 0, 64},     // no known limit
        {DeviceKind::Gpu, 32, 40, 32},    // a kernel that takes fewer: a whole multiple of them
        {DeviceKind::Gpu, 64, 32, 0},     // not even one multiple: the device chooses
        {DeviceKind::Gpu, 0, 1024, 0},    // no multiple named: the device chooses
    };
    for (const Case& c : cases)
        EXPECT_EQ(kernels::work_group_size(c.kind, c.preferred_multiple, c.largest), c.expected)
            << (c.kind == DeviceKind::Gpu ? "GPU" : "CPU") << ", multiple " << c.preferred_multiple
            << ", largest " << c.largest;
}

TEST(LaunchGeometry, LaunchCoversTheFrameInWholeWorkGroups) {
    struct Case {
        std::size_t pixels;
        int pixels_per_item;
        std::size_t work_group_size, global, local;
    };
    const Case cases[] = {
        {640 * 480, 16, 64, 19200, 64},    // 300 whole groups, no padding
        {1280 * 1024, 16, 64, 81920, 64},  // 1280 groups
        {333 * 97, 16, 64, 2048, 64},      // 2019 runs, 29 work-items of padding
        {1, 16, 64, 64, 64},               // one pixel still makes one whole group
        {333 * 97, 1, 64, 32320, 64},      // one pixel per work-item
        {333 * 97, 1, 0, 32301, 0},        // the device's choice: exactly the runs, no padding
        {17, 16, 0, 2, 0},
    };
    for (const Case& c : cases) {
        const kernels::LaunchShape shape =
            kernels::launch_shape(c.pixels, c.pixels_per_item, c.work_group_size);
        EXPECT_EQ(shape.global, c.global)
            << c.pixels << " pixels in groups of " << c.work_group_size;
        EXPECT_EQ(shape.local, c.local) << c.pixels << " pixels in groups of " << c.work_group_size;
    }
}

// A form's launch is that of its own geometry function: a form that took another's would still
// give the right bits where it launches more work-items, only slower.
TEST(LaunchGeometry, EachFormLaunchesItsOwnGeometry) {
    using kernels::LaunchForm;
    EXPECT_EQ(kernels::frame_launch_shape(LaunchForm::RangeRuns, 333, 97, 16, 64, 0).global,
              kernels::range_launch_shape(333 * 97, 16, 64).global);
    EXPECT_EQ(kernels::frame_launch_shape(LaunchForm::DqTiles, 640, 480, 16, 64, 0).global,
              kernels::dq_launch_shape(640, 480, 16, 64).global);
    EXPECT_EQ(kernels::frame_launch_shape(LaunchForm::Bands, 640, 480, 16, 64, 8).local,
              kernels::dq_band_launch_shape(640, 480, 16, 8).local);
    EXPECT_EQ(kernels::frame_launch_shape(LaunchForm::Runs, 333, 97, 16, 64, 0).global,
              kernels::launch_shape(333 * 97, 16, 64).global);
}

// The range kernels take several consecutive runs per work-item where a work-item carries runs;
// the work-item at the frame's end takes what is left of it.
TEST(LaunchGeometry, RangeKernelsTakeSeveralRunsPerWorkItem) {
    EXPECT_EQ(kernels::range_runs_per_item(1), 1);
    const int runs = kernels::range_runs_per_item(16);
    EXPECT_GE(runs, 2);
    EXPECT_LE(runs, 4);  // the most the program takes
    // Whole groups that reach the frame's last pixel, and no group wholly past it.
    struct Case {
        std::size_t pixels;
        int pixels_per_item;
    };
    const Case cases[] = {{640 * 480, 16}, {333 * 97, 16}, {65, 16}, {1, 16}, {333 * 97, 1}};
    for (const Case& c : cases) {
        const kernels::LaunchShape shape =
            kernels::range_launch_shape(c.pixels, c.pixels_per_item, 64);
        const std::size_t item_pixels = static_cast<std::size_t>(
            c.pixels_per_item * kernels::range_runs_per_item(c.pixels_per_item));
        EXPECT_EQ(shape.local, 64u) << c.pixels;
        EXPECT_EQ(shape.global % 64, 0u) << c.pixels;
        EXPECT_GE(shape.global * item_pixels, c.pixels) << c.pixels;
        EXPECT_LT((shape.global - 64) * item_pixels, c.pixels) << c.pixels;
    }
}

// The DQ kernels take a column of runs per work-item where every run lies within one frame row;
// one tile per work-item, the last row of tiles cut by the bottom edge where the height is not a
// whole number of them.
TEST(LaunchGeometry, DqTilesCoverTheFrameInWholeWorkGroups) {
    const int rows = kernels::dq_rows_per_item(640, 16);
    EXPECT_GT(rows, 1);
    struct Case {
        int width, height, pixels_per_item;
        std::size_t work_group_size;
        int rows_per_item;
        std::size_t work_items;  // before the padding to whole groups
    };
    const Case cases[] = {
        {640, 480, 16, 64, rows, 40 * static_cast<std::size_t>((480 + rows - 1) / rows)},
        {48, 5, 16, 64, rows, 3 * static_cast<std::size_t>((5 + rows - 1) / rows)},
        {16, 1, 16, 0, rows, 1},
        {333, 97, 16, 64, 1, 2019},  // runs cross row ends: one run per work-item
        {40, 3, 16, 0, 1, 8},
        {640, 480, 1, 64, 1, 640 * 480},  // the one-pixel form
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                                 std::to_string(c.pixels_per_item) + " per run";
        EXPECT_EQ(kernels::dq_rows_per_item(c.width, c.pixels_per_item), c.rows_per_item) << what;
        const kernels::LaunchShape shape =
            kernels::dq_launch_shape(c.width, c.height, c.pixels_per_item, c.work_group_size);
        const std::size_t group = c.work_group_size == 0 ? 1 : c.work_group_size;
        EXPECT_EQ(shape.global, (c.work_items + group - 1) / group * group) << what;
        EXPECT_EQ(shape.local, c.work_group_size) << what;
    }
}

// The kernels of the whole route take bands of rows where the DQ kernels take tiles, if a band's
// work-items and its rows in local memory fit; one work-group per band, the last band cut by the
// bottom edge.
TEST(LaunchGeometry, WholeRouteBandsNeedTilesAndRoomForTheirRows) {
    const int rows = kernels::dq_rows_per_item(640, 16);
    struct Case {
        int width, pixels_per_item;
        unsigned long long local_memory;
        int band_rows;
    };
    const unsigned long long band_640 = 2ull * 10 * 640 * 2;  // two frames of 10 rows of words
    // The widest band of 1024 work-items: a run of 16 pixels per tile column, 8 / rows tile rows.
    const int widest = 1024 / (8 / rows) * 16;
    const Case cases[] = {
        {640, 16, 1 << 20, 8},
        {640, 16, band_640, 8},
        {640, 16, band_640 - 1, 0},  // a device with less local memory keeps two launches
        {640, 16, 0, 0},             // unknown local memory
        {333, 16, 1 << 20, 0},       // no tiles: runs cross row ends
        {640, 1, 1 << 20, 0},        // the one-pixel form
        {widest, 16, 1 << 20, 8},
        {widest + 16, 16, 1 << 20, 0},  // more than 1024 work-items in a group
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + " wide, " +
                                 std::to_string(c.pixels_per_item) + " per run, " +
                                 std::to_string(c.local_memory) + " bytes";
        EXPECT_EQ(kernels::dq_band_rows(c.width, c.pixels_per_item, c.local_memory), c.band_rows)
            << what;
    }
    // The library takes the route in one launch where the frame is small for the device's
    // workers: up to 40000 * (units - 2)^2 pixels, never on 2 units or fewer.
    struct Choice {
        unsigned units;
        int width, height;
        bool one_launch;
    };
    for (const Choice& c :
         {Choice{1, 16, 1, false}, Choice{2, 16, 1, false}, Choice{3, 200, 200, true},
          Choice{3, 200, 201, false}, Choice{4, 320, 240, true}, Choice{4, 640, 480, false},
          Choice{5, 640, 480, true}, Choice{7, 1280, 720, true}, Choice{7, 1280, 1024, false},
          Choice{8, 1280, 1024, true}, Choice{9, 1920, 1080, false}, Choice{10, 1920, 1080, true},
          Choice{15, 0, 480, false}, Choice{4096, 65535, 65535, true},
          Choice{4294967295u, 1 << 30, 1 << 30, true}})
        EXPECT_EQ(kernels::whole_route_in_one_launch(c.units, c.width, c.height), c.one_launch)
            << c.units << " units, " << c.width << "x" << c.height;
    struct Shape {
        int width, height;
        std::size_t bands;
    };
    for (const Shape& s : {Shape{640, 480, 60}, Shape{640, 481, 61}, Shape{48, 5, 1}}) {
        const kernels::LaunchShape shape = kernels::dq_band_launch_shape(s.width, s.height, 16, 8);
        const std::size_t items = static_cast<std::size_t>(s.width / 16 * (8 / rows));
        EXPECT_EQ(shape.local, items) << s.width << "x" << s.height;
        EXPECT_EQ(shape.global, items * s.bands) << s.width << "x" << s.height;
    }
}

}  // namespace
