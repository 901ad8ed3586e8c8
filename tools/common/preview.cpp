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
    {"...", "##.", "#.#", "#.#", "#.#"},  // n
    {"...", ".#.", "#.#", "#.#", ".#."},  // o
    {"...", "###", "###", "#..", "###"},  // e
};
constexpr const char kGlyphCharacters[] = "0123456789-.mnoe";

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

// The decimals that show every multiple of `step` (1, 2, 2.5 or 5 times a power of ten) exactly.
int decimals_for(double step) {
    if (!(step > 0)) {
        return 0;
    }
    const double power = std::floor(std::log10(step) + 1e-9);
    const double mantissa = step / std::pow(10.0, power);
    const int decimals = static_cast<int>(-power) + (std::fabs(mantissa - 2.5) < 1e-6 ? 1 : 0);
    return std::clamp(decimals, 0, 3);
}

constexpr int kLabelHeight = kGlyphHeight * kGlyphScale;

// The bar runs from the nearest word at its top to the farthest at its bottom, with up to five
// ticks on round values; below it, where the frame is tall enough, the legend of "no value".
void draw_colour_bar(Canvas& canvas, int panel_left, int height, const PreviewScale& scale) {
    const int top = height > 4 * kMargin ? kMargin : 0;
    const bool legend = height > 4 * kMargin + 6 * kLabelHeight;
    const int legend_height = legend ? kLabelHeight + kMargin : 0;
    const int bar_height = height - 2 * top - legend_height;
    for (int y = 0; y < bar_height; ++y) {
        const double along = bar_height > 1 ? static_cast<double>(y) / (bar_height - 1) : 0.0;
        const double word = scale.nearest + along * (scale.farthest - scale.nearest);
        canvas.fill(panel_left + kBarLeft, top + y, kBarWidth, 1,
                    map_colour(nearness(scale, word)));
    }
    if (legend) {
        const int swatch_top = top + bar_height + kMargin;
        canvas.fill(panel_left + kBarLeft - 1, swatch_top - 1, kBarWidth + 2, kLabelHeight + 2,
                    kText);
        canvas.fill(panel_left + kBarLeft, swatch_top, kBarWidth, kLabelHeight, kInvalid);
        canvas.text(panel_left + kLabelLeft, swatch_top, kNoValueLabel);
    }
    const int ticks = std::min(5, 1 + bar_height / (2 * kLabelHeight));
    if (ticks < 2) {
        return;
    }
    for (const ColourBarTick& tick : colour_bar_ticks(scale, ticks)) {
        const int y = top + static_cast<int>(std::lround(tick.along * (bar_height - 1)));
        canvas.fill(panel_left + kBarLeft - kTickLength - 1, y, kTickLength, 1, kText);
        const int label_top = std::clamp(y - kLabelHeight / 2, 0, height - kLabelHeight);
        canvas.text(panel_left + kLabelLeft, label_top, tick.label);
    }
}

}  // namespace

std::vector<ColourBarTick> colour_bar_ticks(const PreviewScale& scale, int max_ticks) {
    std::vector<ColourBarTick> ticks;
    const size_t characters = (kColourBarPanelWidth - kLabelLeft) / kGlyphAdvance;
    const double nearest = scale.nearest * scale.label_factor;
    const double farthest = scale.farthest * scale.label_factor;
    const double low = std::min(nearest, farthest);
    const double high = std::max(nearest, farthest);
    const double span = high - low;
    if (max_ticks < 1) {
        return ticks;
    }
    if (!(span > 0) || max_ticks < 2) {
        // A flat frame has no step: its one value alone sets the decimals.
        ticks.push_back({0.5, tick_label(nearest, decimals_for(std::fabs(nearest) / 10),
                                         scale.label_unit, characters)});
        return ticks;
    }
    // The smallest round step that keeps the ticks within `max_ticks` and their labels, with the
    // decimals the step needs, within the room beside the bar.
    auto fits = [&](double step) {
        char digits[64];
        std::snprintf(digits, sizeof digits, "%.*f", decimals_for(step),
                      std::max(std::fabs(low), std::fabs(high)) * (low < 0 ? -1 : 1));
        return std::strlen(digits) + scale.label_unit.size() <= characters;
    };
    const double decade = std::pow(10.0, std::floor(std::log10(span / max_ticks)));
    double step = decade;
    for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0}) {
        step = decade * factor;
        const double count = std::floor(high / step + 1e-9) - std::ceil(low / step - 1e-9) + 1;
        if (count <= max_ticks && fits(step)) {
            break;
        }
    }
    const int decimals = decimals_for(step);
    for (double multiple = std::ceil(low / step - 1e-9); multiple * step <= high + step * 1e-9;
         multiple += 1) {
        const double value = multiple * step + 0.0;  // never "-0"
        ticks.push_back({(value - nearest) / (farthest - nearest),
                         tick_label(value, decimals, scale.label_unit, characters)});
    }
    return ticks;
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
