// Reading and writing 16-bit frames for the command-line tools: raw little-endian words, 16-bit
// PGM, 16-bit grey PNG and 8-bit RGB PNG. Every failure throws ImageIoError with a message that
// names the file and what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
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

// A file of `header` followed by `body`, replacing any file of that name.
void write_binary_file(const std::string& path, const std::string& header,
                       const std::vector<unsigned char>& body);

// A PNG text chunk: keyword (1 to 79 Latin-1 characters) and text.
struct PngText {
    std::string keyword;
    std::string text;
};

// Raw frames: 16-bit words in little-endian byte order, no header.
void write_raw16(const std::string& path, const uint16_t* words, size_t count);
std::vector<uint16_t> read_raw16(const std::string& path);

// Binary PGM (P5) with maxval 65535: words in big-endian byte order, as the format requires.
void write_pgm16(const std::string& path, FrameSize size, const uint16_t* words);

// PNG, 16-bit greyscale (the words unchanged, with optional text chunks), and 8-bit RGB.
void write_png16(const std::string& path, FrameSize size, const uint16_t* words,
                 const std::vector<PngText>& texts = {});
void write_png_rgb(const std::string& path, const RgbImage& image);

// Frames of one size stored back to back in one raw file, read one at a time.
class RawFrameReader {
  public:
    // Throws when the file cannot be opened or its length is not a whole number (at least one) of
    // frames of `size`.
    RawFrameReader(const std::string& path, FrameSize size);

    size_t frame_count() const { return m_FrameCount; }
    // Reads the next frame into `words` (resized to the frame); false after the last frame.
    bool read_next(std::vector<uint16_t>& words);

  private:
    std::string m_Path;
    FrameSize m_Size;
    size_t m_FrameCount = 0;
    size_t m_NextFrame = 0;
    std::ifstream m_File;
    std::vector<unsigned char> m_Bytes;
};

}  // namespace pelro::image_io
