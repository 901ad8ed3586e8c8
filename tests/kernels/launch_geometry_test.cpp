// The launch geometry of the device program: how many pixels a work-item takes on each kind of
// device, and how many work-items cover a frame.
#include <gtest/gtest.h>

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

}  // namespace
