#include "pipeline/frame_size_check.h"

#include <algorithm>
#include <cstdlib>

#include "include/PELROFormatTransformer.h"

namespace {

constexpr int kNoColumn = -1;
constexpr unsigned kInvalidJump = 7;
constexpr int kColumnCodes = 1024;  // decoded columns use bits 0..9
constexpr size_t kMinimumValidPixels = 64;

// The projector column of one word, or kNoColumn where the camera saw nothing.
int column_of(uint16_t word, int source_type) {
    if (((word >> 10) & 7u) == kInvalidJump) {
        return kNoColumn;
    }
    if (source_type == PELRO_SOURCE_DECODED) {
        return word & 0x3ff;
    }
    // Raw bit 0 is the most significant Gray bit: each binary bit is the XOR of the raw bits up to
    // it, and the binary bits are then reversed into the column.
    unsigned binary = 0;
    unsigned running = 0;
    for (unsigned bit = 0; bit < 9; ++bit) {
        running ^= (word >> bit) & 1u;
        binary |= running << (8 - bit);
    }
    return static_cast<int>(binary);
}

bool has_columns(int source_type) {
    return source_type == PELRO_SOURCE_RAW || source_type == PELRO_SOURCE_RAW_ALT ||
           source_type == PELRO_SOURCE_DECODED;
}

// A step between positions b and b + 1 of a line with the neighbours a = b - 1 and c = b + 2, all
// valid, that is larger than `limit` on both spans.
bool breaks(int a, int b, int c, int d, int limit) {
    if (a == kNoColumn || b == kNoColumn || c == kNoColumn || d == kNoColumn) {
        return false;
    }
    return std::abs(c - b) > limit && std::abs(d - a) > limit;
}

}  // namespace

extern "C" int pelro_check_frame_size(const uint16_t* words, size_t count, int width, int height,
                                      int source_type) {
    if (words == nullptr || width < 1 || height < 1) {
        return pelroSizeBadArgument;
    }
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (!has_columns(source_type) || count < pixels || width < 4 || height < 4) {
        return pelroSizeCannotTell;
    }
    auto column = [&](int x, int y) {
        return column_of(
            words[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)],
            source_type);
    };

    size_t histogram[kColumnCodes] = {};
    size_t valid = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const int c = column_of(words[i], source_type);
        if (c != kNoColumn) {
            ++histogram[c];
            ++valid;
        }
    }
    if (valid < kMinimumValidPixels) {
        return pelroSizeCannotTell;
    }
    auto percentile = [&](size_t rank) {
        size_t seen = 0;
        for (int c = 0; c < kColumnCodes; ++c) {
            seen += histogram[c];
            if (seen > rank) {
                return c;
            }
        }
        return kColumnCodes - 1;
    };
    const int span = percentile(valid * 98 / 100) - percentile(valid * 2 / 100);
    const int limit = std::max(span / 4, 1);

    size_t rows_with_pairs = 0;
    size_t rows_with_breaks = 0;
    for (int y = 0; y < height; ++y) {
        bool pairs = false;
        bool broken = false;
        for (int x = 1; x + 2 < width && !broken; ++x) {
            const int a = column(x - 1, y), b = column(x, y), c = column(x + 1, y),
                      d = column(x + 2, y);
            if (a != kNoColumn && b != kNoColumn && c != kNoColumn && d != kNoColumn) {
                pairs = true;
                broken = breaks(a, b, c, d, limit);
            }
        }
        rows_with_pairs += pairs ? 1 : 0;
        rows_with_breaks += broken ? 1 : 0;
    }
    // Between rows the column changes about as little as along a row (less, for stripes that run
    // down the frame); a row that continues another part of a camera row changes it by the many
    // pixels between the two parts. Steps are clipped at the limit, so that depth edges count as
    // no more than a break.
    size_t vertical_pairs = 0;
    size_t vertical_breaks = 0;
    size_t vertical_change = 0;
    for (int y = 1; y + 2 < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int a = column(x, y - 1), b = column(x, y), c = column(x, y + 1),
                      d = column(x, y + 2);
            if (a != kNoColumn && b != kNoColumn && c != kNoColumn && d != kNoColumn) {
                ++vertical_pairs;
                vertical_breaks += breaks(a, b, c, d, limit) ? 1 : 0;
                vertical_change += static_cast<size_t>(std::min(std::abs(c - b), limit));
            }
        }
    }
    size_t horizontal_pairs = 0;
    size_t horizontal_change = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x + 1 < width; ++x) {
            const int b = column(x, y), c = column(x + 1, y);
            if (b != kNoColumn && c != kNoColumn) {
                ++horizontal_pairs;
                horizontal_change += static_cast<size_t>(std::min(std::abs(c - b), limit));
            }
        }
    }
    if (rows_with_pairs == 0 && vertical_pairs == 0) {
        return pelroSizeCannotTell;
    }
    const bool rows_joined = rows_with_pairs > 0 && 4 * rows_with_breaks > rows_with_pairs;
    // Mean changes compared as cross products: vertical / vertical_pairs > 8 x horizontal /
    // horizontal_pairs + 1 stripe.
    const bool rows_cut =
        vertical_pairs > 0 &&
        (4 * vertical_breaks > vertical_pairs ||
         (horizontal_pairs > 0 && vertical_change * horizontal_pairs >
                                      (8 * horizontal_change + horizontal_pairs) * vertical_pairs));
    return rows_joined || rows_cut ? pelroSizeLooksWrong : pelroSizeLooksRight;
}

extern "C" size_t pelro_plausible_frame_sizes(const uint16_t* words, size_t count, int width,
                                              int height, int source_type, PelroFrameSize* sizes,
                                              size_t capacity) {
    // Common sizes of depth and structured-light cameras, smallest first.
    static const PelroFrameSize kCommon[] = {{160, 120},   {320, 240},   {424, 240},  {640, 360},
                                             {640, 400},   {640, 480},   {848, 480},  {800, 600},
                                             {1024, 768},  {1280, 720},  {1280, 800}, {1280, 960},
                                             {1280, 1024}, {1600, 1200}, {1920, 1080}};
    constexpr size_t kCommonCount = sizeof kCommon / sizeof kCommon[0];
    constexpr int kScales = 5;  // quarter, half, as given, double, four times
    PelroFrameSize candidates[kCommonCount + 2 * kScales] = {};
    size_t candidate_count = 0;
    auto add = [&](int w, int h) {
        if (w < 1 || h < 1) {
            return;
        }
        for (size_t i = 0; i < candidate_count; ++i) {
            if (candidates[i].width == w && candidates[i].height == h) {
                return;
            }
        }
        candidates[candidate_count++] = {w, h};
    };
    for (const PelroFrameSize& size : kCommon) {
        add(size.width, size.height);
    }
    // The given size scaled on both sides (a frame of another resolution) or on one side up and
    // the other down (rows cut or joined), kept to the shapes of camera frames.
    static const int kNumerator[kScales] = {1, 1, 1, 2, 4};
    static const int kDenominator[kScales] = {4, 2, 1, 1, 1};
    for (int i = 0; i < kScales; ++i) {
        for (const int j : {i, kScales - 1 - i}) {
            if (width % kDenominator[i] != 0 || height % kDenominator[j] != 0) {
                continue;
            }
            const int w = width / kDenominator[i] * kNumerator[i];
            const int h = height / kDenominator[j] * kNumerator[j];
            if (2 * w >= 2 * h && 2 * w <= 5 * h) {  // 1:1 to 5:2, landscape
                add(w, h);
            }
        }
    }
    size_t found = 0;
    for (size_t i = 0; i < candidate_count; ++i) {
        const size_t area =
            static_cast<size_t>(candidates[i].width) * static_cast<size_t>(candidates[i].height);
        if (count == 0 || count % area != 0 ||
            pelro_check_frame_size(words, count, candidates[i].width, candidates[i].height,
                                   source_type) != pelroSizeLooksRight) {
            continue;
        }
        if (sizes != nullptr && found < capacity) {
            sizes[found] = candidates[i];
        }
        ++found;
    }
    return found;
}
