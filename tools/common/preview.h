// False-colour previews of depth frames, for a person to look at: a perceptual colour map (dark
// blue-violet far, yellow near) over the valid depth range, black where a pixel holds no value (0),
// and to the right of the frame a colour bar with ticks on round depth values and, below it, the
// black of "no value".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/image_io.h"

namespace pelro::image_io {

struct PreviewScale {
    // Depth words mapped to the two ends of the colour map; both 0 picks the smallest and largest
    // valid word of the frame.
    uint16_t nearest = 0;
    uint16_t farthest = 0;
    // Labels show word x label_factor followed by label_unit (0.0001 and "m" for 0.1 mm words
    // labelled in metres), with one decimal more (up to 3) than tells neighbouring ticks apart.
    double label_factor = 1.0;
    std::string label_unit{};  // digits, '-', '.', 'm', 'n', 'o' and 'e' can be drawn
};

// Width in pixels of the panel with the colour bar, added to the right of the frame.
constexpr int kColourBarPanelWidth = 64;

// A tick of the colour bar: where it lies, from 0 at the near end (the top) to 1 at the far end,
// and its label.
struct ColourBarTick {
    double along;
    std::string label;
};

// At most `max_ticks` ticks on round values of the label unit (steps of 1, 2, 2.5 or 5 times a
// power of ten, as many as fit), each labelled with the decimals its step needs and narrowed to the
// characters that fit beside the bar (dropping decimals first). A flat frame gets one tick.
std::vector<ColourBarTick> colour_bar_ticks(const PreviewScale& scale, int max_ticks);

// The label of the legend entry below the bar, beside the colour of pixels without a value.
constexpr const char* kNoValueLabel = "none";

RgbImage render_preview(FrameSize size, const uint16_t* words, const PreviewScale& scale = {});
// The preview as the bytes of a PNG file.
Bytes preview_png_bytes(FrameSize size, const uint16_t* words, const PreviewScale& scale = {},
                        int compression = kDefaultPngCompression);
void write_preview_png(const std::string& path, FrameSize size, const uint16_t* words,
                       const PreviewScale& scale = {});

}  // namespace pelro::image_io
