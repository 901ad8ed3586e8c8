#include "tools/common/preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pelro::image_io {

namespace {

struct Rgb {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

// A perceptually uniform map from dark blue-violet through teal and green to yellow, sampled at
// nine evenly spaced points and interpolated linearly in between.
constexpr Rgb kColourMap[] = {{0x44, 0x01, 0x54}, {0x47, 0x2d, 0x7b}, {0x3b, 0x52, 0x8b},
                              {0x2c, 0x72, 0x8e}, {0x21, 0x90, 0x8c}, {0x27, 0xad, 0x81},
                              {0x5d, 0xc8, 0x63}, {0xaa, 0xdc, 0x32}, {0xfd, 0xe7, 0x25}};
constexpr int kColourMapPoints = sizeof kColourMap / sizeof kColourMap[0];

constexpr Rgb kInvalid{0, 0, 0};
constexpr Rgb kPanel{48, 48, 48};
constexpr Rgb kText{230, 230, 230};

// Panel layout, in pixels from the panel's left edge and the image's top.
constexpr int kTickLength = 3;  // ticks left of the bar, labels right of it
constexpr int kBarLeft = 8;
constexpr int kBarWidth = 12;
constexpr int kLabelLeft = kBarLeft + kBarWidth + 4;
constexpr int kMargin = 8;

// Digits of 3 x 5 cells, drawn at twice the size.
constexpr int kGlyphWidth = 3;
constexpr int kGlyphHeight = 5;
constexpr int kGlyphScale = 2;
constexpr int kGlyphAdvance = (kGlyphWidth + 1) * kGlyphScale;
constexpr const char* kGlyphs[][kGlyphHeight] = {
    {"###", "#.#", "#.#", "#.#", "###"},  // 0
    {".#.", "##.", ".#.", ".#.", "###"},  // 1
    {"###", "..#", "###", "#..", "###"},  // 2
    {"###", "..#", "###", "..#", "###"},  // 3
    {"#.#", "#.#", "###", "..#", "..#"},  // 4
    {"###", "#..", "###", "..#", "###"},  // 5
    {"###", "#..", "###", "#.#", "###"},  // 6
    {"###", "..#", "..#", ".#.", ".#."},  // 7
    {"###", "#.#", "###", "#.#", "###"},  // 8
    {"###", "#.#", "###", "..#", "###"},  // 9
    {"...", "...", "###", "...", "..."},  // -
    {"...", "...", "...", "...", ".#."},  // .
    {"...", "#.#", "###", "#.#", "#.#"},  // m
};
constexpr const char kGlyphCharacters[] = "0123456789-.m";

// t = 0 is the far end of the map, t = 1 the near end.
Rgb map_colour(double t) {
    const double position = std::clamp(t, 0.0, 1.0) * (kColourMapPoints - 1);
    const int lower = std::min(static_cast<int>(position), kColourMapPoints - 2);
    const double f = position - lower;
    auto blend = [f](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(std::lround(a + (b - a) * f));
    };
    const Rgb& a = kColourMap[lower];
    const Rgb& b = kColourMap[lower + 1];
    return {blend(a.r, b.r), blend(a.g, b.g), blend(a.b, b.b)};
}

class Canvas {
  public:
    explicit Canvas(RgbImage& image) : m_Image(image) {}

    void put(int x, int y, Rgb colour) {
        if (x < 0 || y < 0 || x >= m_Image.size.width || y >= m_Image.size.height) {
            return;
        }
        uint8_t* p = &m_Image.rgb[3 * (static_cast<size_t>(y) * m_Image.size.width + x)];
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }

    void fill(int x0, int y0, int width, int height, Rgb colour) {
        for (int y = y0; y < y0 + height; ++y) {
            for (int x = x0; x < x0 + width; ++x) {
                put(x, y, colour);
            }
        }
    }

    // Draws the characters of kGlyphCharacters; others are skipped.
    void text(int x, int y, const std::string& characters) {
        for (const char character : characters) {
            const char* found = std::strchr(kGlyphCharacters, character);
            if (character == '\0' || found == nullptr) {
                continue;
            }
            const auto glyph = found - kGlyphCharacters;
            for (int row = 0; row < kGlyphHeight; ++row) {
                for (int column = 0; column < kGlyphWidth; ++column) {
                    if (kGlyphs[glyph][row][column] == '#') {
                        fill(x + column * kGlyphScale, y + row * kGlyphScale, kGlyphScale,
                             kGlyphScale, kText);
                    }
                }
            }
            x += kGlyphAdvance;
        }
    }

  private:
    RgbImage& m_Image;
};

PreviewScale resolve_scale(FrameSize size, const uint16_t* words, PreviewScale scale) {
    if (scale.nearest != 0 || scale.farthest != 0) {
        return scale;
    }
    uint16_t nearest = 65535;
    uint16_t farthest = 0;
    for (size_t i = 0; i < size.pixels(); ++i) {
        if (words[i] != 0) {
            nearest = std::min(nearest, words[i]);
            farthest = std::max(farthest, words[i]);
        }
    }
    scale.nearest = farthest == 0 ? 0 : nearest;
    scale.farthest = farthest;
    return scale;
}

double nearness(const PreviewScale& scale, double word) {
    const double span = static_cast<double>(scale.farthest) - scale.nearest;
    return span == 0.0 ? 0.5 : (scale.farthest - word) / span;
}

// The value of a tick with `decimals` decimals and the unit, narrowed to at most `characters`
// characters by dropping decimals while it is wider.
std::string tick_label(double value, int decimals, const std::string& unit, size_t characters) {
    for (;; --decimals) {
        char digits[64];
        std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
        const std::string label = digits + unit;
        if (label.size() <= characters || decimals == 0) {
            return label;
        }
    }
}

// Ticks `step` apart: one decimal more than tells them apart, so that each label stays within a
// few per cent of a step of its tick's value (0.275 m steps: 0.70, 0.98, 1.25, ...); up to 3.
int decimals_for(double step) {
    if (!(step > 0)) {
        return 0;
    }
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)) + 1, 0, 3);
}

// The bar runs from the nearest word at its top to the farthest at its bottom, with up to five
// labelled ticks.
void draw_colour_bar(Canvas& canvas, int panel_left, int height, const PreviewScale& scale) {
    const int top = height > 4 * kMargin ? kMargin : 0;
    const int bar_height = height - 2 * top;
    for (int y = 0; y < bar_height; ++y) {
        const double along = bar_height > 1 ? static_cast<double>(y) / (bar_height - 1) : 0.0;
        const double word = scale.nearest + along * (scale.farthest - scale.nearest);
        canvas.fill(panel_left + kBarLeft, top + y, kBarWidth, 1,
                    map_colour(nearness(scale, word)));
    }
    const int label_height = kGlyphHeight * kGlyphScale;
    const int ticks = std::min(5, 1 + bar_height / (2 * label_height));
    if (ticks < 2) {
        return;
    }
    const std::vector<std::string> labels = colour_bar_labels(scale, ticks);
    for (int tick = 0; tick < ticks; ++tick) {
        const double along = static_cast<double>(tick) / (ticks - 1);
        const int y = top + static_cast<int>(std::lround(along * (bar_height - 1)));
        canvas.fill(panel_left + kBarLeft - kTickLength - 1, y, kTickLength, 1, kText);
        const int label_top = std::clamp(y - label_height / 2, 0, height - label_height);
        canvas.text(panel_left + kLabelLeft, label_top, labels[tick]);
    }
}

}  // namespace

std::vector<std::string> colour_bar_labels(const PreviewScale& scale, int ticks) {
    std::vector<std::string> labels;
    if (ticks < 2) {
        return labels;
    }
    const double step =
        std::fabs((scale.farthest - scale.nearest) * scale.label_factor) / (ticks - 1);
    // A flat frame has no step: its one value alone sets the decimals.
    const int decimals =
        decimals_for(step > 0 ? step : std::fabs(scale.nearest * scale.label_factor));
    const size_t characters = (kColourBarPanelWidth - kLabelLeft) / kGlyphAdvance;
    for (int tick = 0; tick < ticks; ++tick) {
        const double along = static_cast<double>(tick) / (ticks - 1);
        const double word = scale.nearest + along * (scale.farthest - scale.nearest);
        labels.push_back(
            tick_label(word * scale.label_factor, decimals, scale.label_unit, characters));
    }
    return labels;
}

RgbImage render_preview(FrameSize size, const uint16_t* words, const PreviewScale& requested) {
    const PreviewScale scale = resolve_scale(size, words, requested);
    RgbImage image{{size.width + kColourBarPanelWidth, size.height}, {}};
    image.rgb.resize(3 * image.size.pixels());
    Canvas canvas(image);
    canvas.fill(size.width, 0, kColourBarPanelWidth, size.height, kPanel);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const uint16_t word = words[static_cast<size_t>(y) * size.width + x];
            canvas.put(x, y, word == 0 ? kInvalid : map_colour(nearness(scale, word)));
        }
    }
    draw_colour_bar(canvas, size.width, size.height, scale);
    return image;
}

Bytes preview_png_bytes(FrameSize size, const uint16_t* words, const PreviewScale& scale,
                        int compression) {
    return png_rgb_bytes(render_preview(size, words, scale), compression);
}

void write_preview_png(const std::string& path, FrameSize size, const uint16_t* words,
                       const PreviewScale& scale) {
    write_png_rgb(path, render_preview(size, words, scale));
}

}  // namespace pelro::image_io
