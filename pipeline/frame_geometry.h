// The size of the frames a pipeline is built for and the counts that follow from it, worked out
// once at initialisation: the host frames, the frame-sized device buffers, every frame transfer
// and launch, and the size check of each transform use these numbers and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

struct FrameGeometry {
    int32_t width = 0;
    int32_t height = 0;
    std::size_t pixels = 0;  // width x height, one 16-bit word each
    std::size_t bytes = 0;   // one frame: 2 bytes per pixel

    // Compares the sides as given, so that no size of a caller's can overflow a product.
    bool matches(int other_width, int other_height) const {
        return other_width == width && other_height == height;
    }
};

// The geometry of width x height frames; none when a side is not positive or a frame would take
// more than 32 bits of bytes, which the transfer sizes of a 32-bit host cannot express.
constexpr std::optional<FrameGeometry> frame_geometry(int width, int height) {
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t bytes = sizeof(uint16_t) * pixels;
    if (bytes > UINT32_MAX)
        return std::nullopt;
    return FrameGeometry{width, height, static_cast<std::size_t>(pixels),
                         static_cast<std::size_t>(bytes)};
}
