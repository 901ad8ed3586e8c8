// The frame geometry of an initialisation: the counts a size gives, the sizes refused, and the size
// check of a transform.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "pipeline/frame_geometry.h"

namespace {

TEST(FrameGeometry, CountsPixelsAndBytesUpToTheLargestFrameOf32BitBytes) {
    struct Case {
        int width;
        int height;
        std::size_t pixels;
        std::size_t bytes;
    };
    // 65535 x 32768 is 2^32 - 2^17 bytes, the largest of these that a 32-bit byte count holds.
    for (const Case& c : {Case{1, 1, 1, 2}, Case{13, 5, 65, 130}, Case{640, 480, 307200, 614400},
                          Case{65535, 32768, 2147450880u, 4294901760u}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto geometry = frame_geometry(c.width, c.height);
        ASSERT_TRUE(geometry.has_value());
        EXPECT_EQ(geometry->width, c.width);
        EXPECT_EQ(geometry->height, c.height);
        EXPECT_EQ(geometry->pixels, c.pixels);
        EXPECT_EQ(geometry->bytes, c.bytes);
    }
}

TEST(FrameGeometry, RefusesSidesThatAreNotPositiveAndFramesBeyond32BitBytes) {
    struct Size {
        int width;
        int height;
    };
    // 65536 x 32768 needs exactly 2^32 bytes; the products of the last two wrap in 32 bits.
    for (const Size& size : {Size{0, 480}, Size{640, 0}, Size{-1, 5}, Size{INT_MIN, -1},
                             Size{65536, 32768}, Size{65536, 65536}, Size{INT_MAX, INT_MAX}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        EXPECT_FALSE(frame_geometry(size.width, size.height).has_value());
    }
}

TEST(FrameGeometry, TransformSizeMustMatchBothSidesNotJustThePixelCount) {
    const FrameGeometry geometry = *frame_geometry(640, 480);
    EXPECT_TRUE(geometry.matches(640, 480));
    EXPECT_FALSE(geometry.matches(480, 640));
    EXPECT_FALSE(geometry.matches(1280, 240));
    EXPECT_FALSE(geometry.matches(640, 481));
    // The empty geometry of a context without a pipeline matches no frame a camera gives.
    EXPECT_FALSE(FrameGeometry{}.matches(640, 480));
}

}  // namespace
