// Frame files and images: byte order and headers of raw and PGM files, PNG files read back with
// libpng, multi-frame raw files, and the false-colour preview.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tools/common/image_io.h"
#include "tools/common/preview.h"

namespace {

using namespace pelro::image_io;
using test_support::TempDir;

// Stream buffer iterators take the bytes as they are, whereas formatted reading would skip those
// that look like white space. A missing file gives an empty vector, which then fails the
// comparison.
std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the file is complete on
// return. Only its length matters to the tests.
void write_bytes(const std::string& path, size_t count) {
    std::ofstream(path, std::ios::binary) << std::string(count, '\x01');
}

// A PNG file as libpng decodes it, without any transformation: rows of samples in file order.
struct DecodedPng {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    std::vector<unsigned char> bytes;  // rows back to back
};

// Returns false when the file cannot be opened or libpng reports an error; `out` may then be
// partly filled.
bool decode_png(const std::string& path, DecodedPng& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp then returns non-zero. The reader
    // and the file are released at this one place for a failure in any of the calls below.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.colour_type = png_get_color_type(png, info);
    // The row length comes from libpng, as it depends on depth and channels: 37 grey pixels of 16
    // bits take 74 bytes, 4 RGB pixels of 8 bits take 12.
    const size_t row_bytes = png_get_rowbytes(png, info);
    out.bytes.assign(row_bytes * out.height, 0);
    for (png_uint_32 y = 0; y < out.height; ++y) {
        png_read_row(png, &out.bytes[y * row_bytes], nullptr);
    }
    // Reads on to the closing chunk, so a file cut off after its pixels is also reported as an
    // error.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// Words that exercise both bytes: the extremes, byte boundaries and random values.
std::vector<uint16_t> test_words(size_t count) {
    std::vector<uint16_t> words = {0, 1, 255, 256, 0x0102, 0x8000, 65534, 65535};
    // The fixed seed gives the same words in each run, so a failure can be repeated.
    std::mt19937 random(7);
    while (words.size() < count) {
        words.push_back(static_cast<uint16_t>(random()));
    }
    // Cuts the list when fewer words are asked for than the eight fixed ones: a count of 3 leaves
    // 0, 1 and 255.
    words.resize(count);
    return words;
}

// The bytes are checked as well as the round trip, since a writer and a reader that both swapped
// the bytes would still agree with each other. 0x0102 has to appear as 02 01.
TEST(ImageFiles, RawWordsAreLittleEndianAndReadBack) {
    TempDir dir;
    const std::vector<uint16_t> words = {0x0102, 0xa0b0, 0, 65535};
    write_raw16(dir.file("f.raw"), words.data(), words.size());
    EXPECT_EQ(file_bytes(dir.file("f.raw")),
              (std::vector<unsigned char>{0x02, 0x01, 0xb0, 0xa0, 0, 0, 0xff, 0xff}));
    EXPECT_EQ(read_raw16(dir.file("f.raw")), words);
}

TEST(ImageFiles, PgmHasBinaryHeaderAndBigEndianWords) {
    TempDir dir;
    const std::vector<uint16_t> words = {0x0102, 0xa0b0, 0, 65535, 7, 0x8000};
    write_pgm16(dir.file("f.pgm"), {3, 2}, words.data());
    // Width comes before height, then the largest value. The words that follow have their high
    // byte first, the reverse of the raw files.
    const std::string header = "P5\n3 2\n65535\n";
    std::vector<unsigned char> expected(header.begin(), header.end());
    for (const uint16_t w : words) {
        expected.push_back(static_cast<unsigned char>(w >> 8));
        expected.push_back(static_cast<unsigned char>(w & 0xff));
    }
    EXPECT_EQ(file_bytes(dir.file("f.pgm")), expected);
}

TEST(ImageFiles, Png16ReadBackEqualsTheFrame) {
    TempDir dir;
    const FrameSize size{37, 5};  // odd width: rows are not a multiple of four bytes
    const std::vector<uint16_t> words = test_words(size.pixels());
    write_png16(dir.file("f.png"), size, words.data());

    DecodedPng png;
    ASSERT_TRUE(decode_png(dir.file("f.png"), png));
    EXPECT_EQ(png.width, 37u);
    EXPECT_EQ(png.height, 5u);
    EXPECT_EQ(png.bit_depth, 16);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_GRAY);
    // A fatal check, because the loop below indexes two bytes for each word: 37 x 5 pixels are 185
    // words and 370 bytes.
    ASSERT_EQ(png.bytes.size(), 2 * words.size());
    std::vector<uint16_t> read(words.size());
    for (size_t i = 0; i < read.size(); ++i) {
        // PNG stores the high byte first, so the bytes 01 02 become 0x0102 on any machine.
        read[i] = static_cast<uint16_t>(png.bytes[2 * i] << 8 | png.bytes[2 * i + 1]);
    }
    EXPECT_EQ(read, words);
}

TEST(ImageFiles, RgbPngReadBackEqualsTheImage) {
    TempDir dir;
    RgbImage image{{4, 3}, {}};
    std::mt19937 random(3);
    // Three bytes a pixel, 36 for the 4 x 3 image. Random values make swapped channels or shifted
    // rows show up in the comparison.
    for (size_t i = 0; i < 3 * image.size.pixels(); ++i) {
        image.rgb.push_back(static_cast<uint8_t>(random()));
    }
    write_png_rgb(dir.file("f.png"), image);
    DecodedPng png;
    ASSERT_TRUE(decode_png(dir.file("f.png"), png));
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.bytes, std::vector<unsigned char>(image.rgb.begin(), image.rgb.end()));
}

// Each writer is pointed at a folder that does not exist, so it cannot create its file. It must
// throw ImageIoError, and the message must contain the path.
TEST(ImageFiles, WriteFailuresNameTheFile) {
    TempDir dir;
    const std::string missing = dir.file("no-such-folder/f");
    const uint16_t word = 1;
    for (const auto& write :
         std::vector<std::function<void()>>{[&] { write_raw16(missing + ".raw", &word, 1); },
                                            [&] {
                                                write_pgm16(missing + ".pgm", {1, 1}, &word);
                                            },
                                            [&] {
                                                write_png16(missing + ".png", {1, 1}, &word);
                                            },
                                            [&] {
                                                write_preview_png(missing + ".png", {1, 1}, &word);
                                            }}) {
        try {
            write();
            // Reached only when the writer did not throw. The failure is not fatal, so the
            // remaining writers are still tried.
            ADD_FAILURE() << "no error";
        } catch (const ImageIoError& error) {
            EXPECT_NE(std::string(error.what()).find("no-such-folder"), std::string::npos)
                << error.what();
        }
    }
}

TEST(RawFrames, FramesBackToBackAreReadInOrder) {
    TempDir dir;
    const FrameSize size{5, 3};
    const std::vector<uint16_t> words = test_words(3 * size.pixels());
    write_raw16(dir.file("frames.raw"), words.data(), words.size());

    RawFrameReader reader(dir.file("frames.raw"), size);
    ASSERT_EQ(reader.frame_count(), 3u);
    std::vector<uint16_t> frame;
    for (size_t n = 0; n < 3; ++n) {
        ASSERT_TRUE(reader.read_next(frame));
        // Frame n starts at word n * 15: the second frame is words 15 to 29. Comparing whole
        // vectors also checks that `frame` has the length of one frame.
        EXPECT_EQ(frame, std::vector<uint16_t>(words.begin() + n * size.pixels(),
                                               words.begin() + (n + 1) * size.pixels()));
    }
    // The end of the file is an ordinary false, not an exception, so a caller can loop until
    // read_next fails.
    EXPECT_FALSE(reader.read_next(frame));
}

TEST(RawFrames, LengthsThatHoldNoWholeFramesAreRefused) {
    TempDir dir;
    const FrameSize size{5, 3};  // 30 bytes a frame
    // An empty file, one byte short of a frame, one byte over, and one byte more than two frames.
    for (const size_t length : {size_t{0}, size_t{29}, size_t{31}, size_t{61}}) {
        write_bytes(dir.file("f.raw"), length);
        try {
            RawFrameReader reader(dir.file("f.raw"), size);
            ADD_FAILURE() << length << " bytes accepted";
        } catch (const ImageIoError& error) {
            // The message has to give both the actual length and the frame size, which a user
            // needs to spot a wrong size setting.
            EXPECT_NE(std::string(error.what()).find(std::to_string(length) + " bytes"),
                      std::string::npos)
                << error.what();
            EXPECT_NE(std::string(error.what()).find("5 x 3"), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(RawFrameReader(dir.file("missing.raw"), size), ImageIoError);
    // "f.raw" still exists from the loop, so this refusal does not come from a missing file.
    EXPECT_THROW(RawFrameReader(dir.file("f.raw"), FrameSize{0, 3}), ImageIoError);
    write_bytes(dir.file("odd.raw"), 7);
    // Seven bytes do not divide into 16-bit words.
    EXPECT_THROW(read_raw16(dir.file("odd.raw")), ImageIoError);
}

// Colour of pixel (x, y) of an RGB image.
std::vector<uint8_t> colour_at(const RgbImage& image, int x, int y) {
    // The row length is that of the image, not of the frame: a rendered preview is wider by the
    // colour bar panel, so using the frame's width would land in the wrong row.
    const size_t i = 3 * (static_cast<size_t>(y) * image.size.width + x);
    return {image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]};
}

const std::vector<uint8_t> kBlack = {0, 0, 0};

TEST(Preview, InvalidPixelsAreBlackAndValidOnesAreNot) {
    const FrameSize size{40, 48};
    std::vector<uint16_t> words(size.pixels());
    for (size_t i = 0; i < words.size(); ++i) {
        // Zero marks a pixel without a value. The other words run from 5001 to 6919 for these 1920
        // pixels, so none of them wraps round to 0.
        words[i] = i % 3 == 0 ? 0 : static_cast<uint16_t>(5000 + i);
    }
    const RgbImage image = render_preview(size, words.data());
    // The panel adds to the width only, so frame pixels keep their coordinates in the image and
    // can be compared at the same (x, y).
    EXPECT_EQ(image.size.width, size.width + kColourBarPanelWidth);
    EXPECT_EQ(image.size.height, size.height);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const size_t i = static_cast<size_t>(y) * size.width + x;
            if (words[i] == 0) {
                EXPECT_EQ(colour_at(image, x, y), kBlack) << x << "," << y;
            } else {
                EXPECT_NE(colour_at(image, x, y), kBlack) << x << "," << y;
            }
        }
    }
}

TEST(Preview, NearAndFarEndsOfTheMapFollowTheValidRange) {
    const FrameSize size{3, 1};
    const std::vector<uint16_t> words = {0, 3000, 9000};  // auto range: 3000 near, 9000 far
    const RgbImage image = render_preview(size, words.data());
    const std::vector<uint8_t> near = colour_at(image, 1, 0);
    const std::vector<uint8_t> far = colour_at(image, 2, 0);
    // Near is bright yellow, far dark blue-violet.
    EXPECT_GT(near[0] + near[1], 400);
    EXPECT_LT(near[2], 64);
    EXPECT_LT(far[0] + far[1], 128);
    EXPECT_GT(far[2], far[1]);

    // With a fixed scale, words beyond it take the colour of its ends.
    const std::vector<uint16_t> outside = {1000, 3000, 20000};
    // 1000 lies below the scale and 20000 above it. The colours they are compared with came from
    // the automatic range, so the check also ties that range to 3000 and 9000.
    const RgbImage clamped = render_preview(size, outside.data(), {3000, 9000, 1.0});
    EXPECT_EQ(colour_at(clamped, 0, 0), near);
    EXPECT_EQ(colour_at(clamped, 2, 0), far);
}

TEST(Preview, ColourBarRunsFromNearToFarWithLabels) {
    const FrameSize size{16, 120};
    std::vector<uint16_t> words(size.pixels(), 0);
    // The first two pixels sit exactly at the ends of the fixed scale, so their colours serve as
    // references for the two ends of the bar. The rest of the frame has no values.
    words[0] = 1000;
    words[1] = 2000;
    const RgbImage image = render_preview(size, words.data(), {1000, 2000, 0.1});
    // Twelve pixels right of the frame is a column inside the bar.
    const int bar_x = size.width + 12;
    EXPECT_EQ(colour_at(image, bar_x, 8), colour_at(image, 0, 0));  // near at top
    // Far at the bottom, above the legend of "no value" (8 pixels of margin, 10 of swatch).
    EXPECT_EQ(colour_at(image, bar_x, size.height - 9 - 18), colour_at(image, 1, 0));
    // Label text is light grey, right of the bar.
    int text_pixels = 0;
    for (int y = 0; y < size.height; ++y) {
        for (int x = size.width + 24; x < image.size.width; ++x) {
            // The comparison adds 1 for a pixel of exactly the text colour and 0 otherwise;
            // columns from 24 pixels right of the frame are clear of the bar.
            text_pixels += colour_at(image, x, y) == std::vector<uint8_t>{230, 230, 230};
        }
    }
    EXPECT_GT(text_pixels, 5 * 20);  // five labels of at least three digits
}

// Ticks fall on round values of the unit (steps of 1, 2, 2.5 or 5 times a power of ten), at their
// place along the bar, labelled with the decimals of the step within the five characters beside
// the bar.
TEST(Preview, ColourBarTicksFallOnRoundValues) {
    using Labels = std::vector<std::string>;
    // The first case covers 7000 to 18100 units of 0.0001 m, that is 0.70 to 1.81 m. Its first
    // round value is 0.75, which lies (0.75 - 0.70) / (1.81 - 0.70) = 0.05 / 1.11 along the bar.
    // With the ends exchanged the labels keep their rising order, and the same tick lies at 1 -
    // 0.05 / 1.11.
    const struct {
        PreviewScale scale;
        Labels labels;
        // Expected place of the first tick as a fraction of the bar, 0 at the nearest end and 1 at
        // the farthest.
        double first_along;
    } cases[] = {
        {{7000, 18100, 0.0001, "m"}, {"0.75m", "1.00m", "1.25m", "1.50m", "1.75m"}, 0.05 / 1.11},
        {{1000, 2000, 0.1, ""}, {"100", "125", "150", "175", "200"}, 0},
        {{5000, 5400, 0.0001, "m"}, {"0.50m", "0.51m", "0.52m", "0.53m", "0.54m"}, 0},
        {{0, 65535, 0.001, "m"}, {"0m", "20m", "40m", "60m"}, 0},
        {{18100, 7000, 0.0001, "m"},
         {"0.75m", "1.00m", "1.25m", "1.50m", "1.75m"},
         1 - 0.05 / 1.11},
        {{64, 64 * 500, 1.0 / 64, ""}, {"100", "200", "300", "400", "500"}, 99.0 / 499},
        // No room for "12.25m": the step grows until its labels fit.
        {{60000, 65535, 0.0002, "m"}, {"12.0m", "12.5m", "13.0m"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale.nearest);
        // Five is a wish, not a promise: the range from 0 to 65.535 m gets four ticks and the one
        // from 12 to 13.107 m gets three.
        const auto ticks = colour_bar_ticks(c.scale, 5);
        Labels labels;
        for (const ColourBarTick& tick : ticks) {
            labels.push_back(tick.label);
            // The tolerance allows for rounding in floating point when a tick falls on an end of
            // the bar.
            EXPECT_GE(tick.along, -1e-9);
            EXPECT_LE(tick.along, 1 + 1e-9);
        }
        EXPECT_EQ(labels, c.labels);
        // Fatal, since front() must not be called on an empty list.
        ASSERT_FALSE(ticks.empty());
        EXPECT_NEAR(ticks.front().along, c.first_along, 1e-9);
    }
    // With both ends equal there is no range to divide into steps, yet the bar still gets one tick
    // for its single value, 3000 * 0.0001 = 0.30.
    const auto flat = colour_bar_ticks({3000, 3000, 0.0001, "m"}, 5);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat.front().label, "0.30m");
}

// Below the bar the legend shows the colour of pixels without a value.
TEST(Preview, LegendShowsTheColourOfNoValue) {
    const FrameSize size{40, 200};
    // None of the words is 0, so the legend has to appear even when the frame has no pixel without
    // a value.
    std::vector<uint16_t> words(size.pixels(), 1500);
    words[0] = 1000;
    const RgbImage image = render_preview(size, words.data(), {1000, 2000, 0.1});
    const int bar_x = size.width + 12;
    // The swatch: black, framed, near the bottom; the bar ends above it.
    EXPECT_EQ(colour_at(image, bar_x, size.height - 12), kBlack);
    // Row 170 of 200 is already in the bar, while row 188 above was in the swatch.
    EXPECT_NE(colour_at(image, bar_x, size.height - 30), kBlack);
}

TEST(Preview, FramesWithoutValidPixelsAndTinyFramesRender) {
    // Without valid pixels there is no range to derive a scale from, and a 1 x 1 frame is far too
    // low for the bar, its labels and the legend. Rendering must still give a full image.
    for (const FrameSize size : {FrameSize{8, 6}, FrameSize{1, 1}}) {
        const std::vector<uint16_t> words(size.pixels(), 0);
        const RgbImage image = render_preview(size, words.data());
        EXPECT_EQ(colour_at(image, 0, 0), kBlack);
        // Three bytes for each pixel, the panel included.
        EXPECT_EQ(image.rgb.size(), 3 * image.size.pixels());
    }
}

TEST(Preview, PngFileHoldsTheRenderedImage) {
    TempDir dir;
    const FrameSize size{10, 40};
    std::vector<uint16_t> words(size.pixels(), 0);
    // Every second pixel gets a value, from 100 to 498, so the file holds both coloured and black
    // pixels.
    for (size_t i = 0; i < words.size(); i += 2) {
        words[i] = static_cast<uint16_t>(100 + i);
    }
    write_preview_png(dir.file("p.png"), size, words.data());
    DecodedPng png;
    ASSERT_TRUE(decode_png(dir.file("p.png"), png));
    // The image is rendered again with the same default scale, so the comparison covers the file
    // writing: libpng must return exactly these bytes.
    const RgbImage image = render_preview(size, words.data());
    EXPECT_EQ(png.width, static_cast<png_uint_32>(image.size.width));
    EXPECT_EQ(png.bytes, std::vector<unsigned char>(image.rgb.begin(), image.rgb.end()));
}

}  // namespace
