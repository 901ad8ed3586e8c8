// Reading and writing 16-bit frames for the command-line tools: raw little-endian words, 16-bit
// PGM, 16-bit grey PNG and 8-bit RGB PNG. Every failure throws ImageIoError with a message that
// names the file and what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelro::image_io {

class ImageIoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct FrameSize {
    int width = 0;
    int height = 0;

    size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    size_t bytes() const { return 2 * pixels(); }
};

// Range and Z words count `unit_mm` millimetres each (0.1 by default): metres per count.
inline double metres_per_count(double unit_mm) {
    return unit_mm / 1000.0;
}

// 8-bit RGB pixels, row-major, three bytes per pixel.
struct RgbImage {
    FrameSize size;
    std::vector<uint8_t> rgb;
};

// The bytes of a file, as the encoders below give them.
using Bytes = std::vector<unsigned char>;

// A file of `header` followed by `body`, replacing any file of that name.
void write_binary_file(const std::string& path, const std::string& header, const Bytes& body);

// A PNG text chunk: keyword (1 to 79 Latin-1 characters) and text.
struct PngText {
    std::string keyword;
    std::string text;
};

// The zlib level of PNG files, kLowestPngCompression (stored) to kHighestPngCompression
// (smallest). Level 1 with the "up" filter keeps up with the library at 640 x 480; the higher
// levels make files a few per cent smaller at a fraction of the rate (docs/tools-performance.md).
constexpr int kLowestPngCompression = 0;
constexpr int kHighestPngCompression = 9;
constexpr int kDefaultPngCompression = 1;

// Encoders: the whole file in memory, for one write.
// Raw frames: 16-bit words in little-endian byte order, no header.
Bytes raw16_bytes(const uint16_t* words, size_t count);
// Binary PGM (P5) with maxval 65535: words in big-endian byte order, as the format requires.
Bytes pgm16_bytes(FrameSize size, const uint16_t* words);
// PNG, 16-bit greyscale (the words unchanged, with optional text chunks), and 8-bit RGB. Throw
// ImageIoError for an empty size (naming `name`).
Bytes png16_bytes(FrameSize size, const uint16_t* words, const std::vector<PngText>& texts = {},
                  int compression = kDefaultPngCompression, const std::string& name = "PNG");
Bytes png_rgb_bytes(const RgbImage& image, int compression = kDefaultPngCompression,
                    const std::string& name = "PNG");

// The same written to a file of their own.
void write_raw16(const std::string& path, const uint16_t* words, size_t count);
std::vector<uint16_t> read_raw16(const std::string& path);
void write_pgm16(const std::string& path, FrameSize size, const uint16_t* words);
void write_png16(const std::string& path, FrameSize size, const uint16_t* words,
                 const std::vector<PngText>& texts = {});
void write_png_rgb(const std::string& path, const RgbImage& image);

// Frames of one size stored back to back in one raw file, or coming one after the other on the
// standard input, read one at a time with one read per frame where the system allows.
class RawFrameReader {
  public:
    // `path` "-" reads the standard input until it ends. For a file, throws when it cannot be
    // opened or its length is not a whole number (at least one) of frames of `size`.
    RawFrameReader(const std::string& path, FrameSize size);
    ~RawFrameReader();
    RawFrameReader(const RawFrameReader&) = delete;
    RawFrameReader& operator=(const RawFrameReader&) = delete;

    // Whether the number of frames is known before reading them (a file, not a stream).
    bool counted() const { return m_Counted; }
    // The frames of a file; for a stream, the frames read so far.
    size_t frame_count() const { return m_FrameCount; }
    // Reads the next frame into `words` (resized to the frame); false after the last frame. A
    // stream that ends inside a frame throws, naming the frame and how many bytes it holds.
    bool read_next(std::vector<uint16_t>& words);
    // Whether another frame follows the ones read (for a stream, by reading it ahead).
    bool more();

  private:
    // Reads one frame's bytes into m_Bytes; false at the end of the input.
    bool read_frame();

    std::string m_Path;
    FrameSize m_Size;
    int m_Descriptor = -1;
    bool m_OwnsDescriptor = false;
    bool m_Counted = true;
    size_t m_FrameCount = 0;
    size_t m_NextFrame = 0;
    bool m_Ahead = false;  // m_Bytes holds the next frame already
    std::vector<unsigned char> m_Bytes;
};

}  // namespace pelro::image_io
