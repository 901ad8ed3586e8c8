#include "tools/common/image_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace pelro::image_io {

namespace {

enum class ByteOrder { Little, Big };

std::vector<unsigned char> to_bytes(const uint16_t* words, size_t count, ByteOrder order) {
    std::vector<unsigned char> bytes(2 * count);
    const int low = order == ByteOrder::Little ? 0 : 1;
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i + low] = static_cast<unsigned char>(words[i] & 0xffu);
        bytes[2 * i + 1 - low] = static_cast<unsigned char>(words[i] >> 8);
    }
    return bytes;
}

void from_little_endian(const unsigned char* bytes, size_t count, uint16_t* words) {
    for (size_t i = 0; i < count; ++i) {
        words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}

std::string system_reason() {
    return errno != 0 ? std::strerror(errno) : "I/O error";
}

void check_size(const std::string& path, FrameSize size) {
    if (size.width <= 0 || size.height <= 0) {
        throw ImageIoError("cannot write '" + path + "': frame size " + std::to_string(size.width) +
                           " x " + std::to_string(size.height) + " is empty");
    }
}

}  // namespace

void write_binary_file(const std::string& path, const std::string& header,
                       const std::vector<unsigned char>& body) {
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(reinterpret_cast<const char*>(body.data()),
               static_cast<std::streamsize>(body.size()));
    file.flush();
    if (!file) {
        throw ImageIoError("cannot write '" + path + "': " + system_reason());
    }
}

namespace {

// libpng reports errors through a callback that must not return; it jumps back to the setjmp in
// write_png, which lies in a frame without objects that need destruction after it.
// A failed write reaches libpng as a short fwrite ("Write Error"); errno still holds the system's
// reason then, which the message keeps ("Write Error: No space left on device").
struct PngErrorSink {
    char message[256] = "";
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    if (errno != 0) {
        std::snprintf(sink->message, sizeof sink->message, "%s: %s", message, std::strerror(errno));
    } else {
        std::snprintf(sink->message, sizeof sink->message, "%s", message);
    }
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Writes rows of `row_bytes` bytes each, already in PNG byte order. Returns an empty string on
// success, else the reason.
std::string write_png(const std::string& path, FrameSize size, int bit_depth, int colour_type,
                      const std::vector<png_bytep>& rows, const std::vector<PngText>& texts) {
    errno = 0;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return system_reason();
    }
    PngErrorSink sink;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        return "out of memory";
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return sink.message;
    }
    png_init_io(png, file);
    errno = 0;
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.width),
                 static_cast<png_uint_32>(size.height), bit_depth, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_text> chunks(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<char*>(texts[i].keyword.c_str());
        chunks[i].text = const_cast<char*>(texts[i].text.c_str());
        chunks[i].text_length = texts[i].text.size();
    }
    if (!chunks.empty()) {
        png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
    }
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    errno = 0;
    if (std::fclose(file) != 0) {
        return system_reason();
    }
    return "";
}

void write_png_rows(const std::string& path, FrameSize size, int bit_depth, int colour_type,
                    size_t row_bytes, unsigned char* data, const std::vector<PngText>& texts = {}) {
    check_size(path, size);
    std::vector<png_bytep> rows(static_cast<size_t>(size.height));
    for (size_t y = 0; y < rows.size(); ++y) {
        rows[y] = data + y * row_bytes;
    }
    const std::string failure = write_png(path, size, bit_depth, colour_type, rows, texts);
    if (!failure.empty()) {
        throw ImageIoError("cannot write '" + path + "': " + failure);
    }
}

}  // namespace

void write_raw16(const std::string& path, const uint16_t* words, size_t count) {
    write_binary_file(path, "", to_bytes(words, count, ByteOrder::Little));
}

std::vector<uint16_t> read_raw16(const std::string& path) {
    std::error_code error;
    const auto length = std::filesystem::file_size(path, error);
    if (error) {
        throw ImageIoError("cannot read '" + path + "': " + error.message());
    }
    if (length % 2 != 0) {
        throw ImageIoError("cannot read '" + path + "': its length " + std::to_string(length) +
                           " is odd, it holds no whole number of 16-bit words");
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) {
        throw ImageIoError("cannot read '" + path + "'");
    }
    std::vector<uint16_t> words(bytes.size() / 2);
    from_little_endian(bytes.data(), words.size(), words.data());
    return words;
}

void write_pgm16(const std::string& path, FrameSize size, const uint16_t* words) {
    check_size(path, size);
    const std::string header =
        "P5\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n65535\n";
    write_binary_file(path, header, to_bytes(words, size.pixels(), ByteOrder::Big));
}

void write_png16(const std::string& path, FrameSize size, const uint16_t* words,
                 const std::vector<PngText>& texts) {
    std::vector<unsigned char> bytes = to_bytes(words, size.pixels(), ByteOrder::Big);
    write_png_rows(path, size, 16, PNG_COLOR_TYPE_GRAY, 2 * static_cast<size_t>(size.width),
                   bytes.data(), texts);
}

void write_png_rgb(const std::string& path, const RgbImage& image) {
    if (image.rgb.size() != 3 * image.size.pixels()) {
        throw ImageIoError("cannot write '" + path + "': the image holds " +
                           std::to_string(image.rgb.size()) + " bytes, not 3 per pixel");
    }
    std::vector<unsigned char> bytes(image.rgb.begin(), image.rgb.end());
    write_png_rows(path, image.size, 8, PNG_COLOR_TYPE_RGB,
                   3 * static_cast<size_t>(image.size.width), bytes.data());
}

RawFrameReader::RawFrameReader(const std::string& path, FrameSize size)
    : m_Path(path), m_Size(size) {
    if (size.width <= 0 || size.height <= 0) {
        throw ImageIoError("cannot read '" + path + "': frame size " + std::to_string(size.width) +
                           " x " + std::to_string(size.height) + " is empty");
    }
    std::error_code error;
    const auto length = std::filesystem::file_size(path, error);
    if (error) {
        throw ImageIoError("cannot read '" + path + "': " + error.message());
    }
    if (length == 0 || length % size.bytes() != 0) {
        throw ImageIoError("'" + path + "' holds " + std::to_string(length) +
                           " bytes, not a whole number of " + std::to_string(size.width) + " x " +
                           std::to_string(size.height) + " frames of " +
                           std::to_string(size.bytes()) + " bytes; check the frame size");
    }
    m_FrameCount = static_cast<size_t>(length / size.bytes());
    m_File.open(path, std::ios::binary);
    if (!m_File) {
        throw ImageIoError("cannot open '" + path + "'");
    }
    m_Bytes.resize(size.bytes());
}

bool RawFrameReader::read_next(std::vector<uint16_t>& words) {
    if (m_NextFrame >= m_FrameCount) {
        return false;
    }
    if (!m_File.read(reinterpret_cast<char*>(m_Bytes.data()),
                     static_cast<std::streamsize>(m_Bytes.size()))) {
        throw ImageIoError("cannot read frame " + std::to_string(m_NextFrame) + " of '" + m_Path +
                           "': the file ended early");
    }
    words.resize(m_Size.pixels());
    from_little_endian(m_Bytes.data(), words.size(), words.data());
    ++m_NextFrame;
    return true;
}

}  // namespace pelro::image_io
