/*
 * Turns 16-bit frames and RGB images into raw, PGM or PNG bytes in memory, and reads raw words
 * back. The writers run an encoder first and hand its finished bytes to write_binary_file, so an
 * encoding error is thrown before the target file is opened. Both PNG encoders go through
 * png_rows, which checks the arguments and turns the reason text from encode_png into an
 * exception. RawFrameReader keeps one frame buffer and a read-ahead flag, which let more() and
 * read_next() share a frame taken from a stream.
 */
#include "tools/common/image_io.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace pelro::image_io {

namespace {

enum class ByteOrder { Little, Big };

// The low byte of word i lands at 2 * i + low and the high byte at the other place of the pair.
// For 0x1234, Little (low = 0) gives 34 12 and Big (low = 1) gives 12 34, whatever the byte order
// of the host.
std::vector<unsigned char> to_bytes(const uint16_t* words, size_t count, ByteOrder order) {
    std::vector<unsigned char> bytes(2 * count);
    const int low = order == ByteOrder::Little ? 0 : 1;
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i + low] = static_cast<unsigned char>(words[i] & 0xffu);
        bytes[2 * i + 1 - low] = static_cast<unsigned char>(words[i] >> 8);
    }
    return bytes;
}

// The caller provides 2 * count readable bytes and room for count words. The bytes 34 12 become
// 0x34 | 0x1200 = 0x1234 on a host of either byte order.
void from_little_endian(const unsigned char* bytes, size_t count, uint16_t* words) {
    for (size_t i = 0; i < count; ++i) {
        words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}

// Reads errno as it stands, so a caller sets it to 0 before the work it reports on; otherwise an
// older error could be given as the reason.
std::string system_reason() {
    return errno != 0 ? std::strerror(errno) : "I/O error";
}

// The sides are signed, and a negative one would become a huge count once FrameSize::pixels()
// casts it to size_t.
void check_size(const std::string& path, FrameSize size) {
    if (size.width <= 0 || size.height <= 0) {
        throw ImageIoError("cannot write '" + path + "': frame size " + std::to_string(size.width) +
                           " x " + std::to_string(size.height) + " is empty");
    }
}

}  // namespace

void write_binary_file(const std::string& path, const std::string& header, const Bytes& body) {
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(reinterpret_cast<const char*>(body.data()),
               static_cast<std::streamsize>(body.size()));
    file.flush();
    // One check covers every step: if the open or a write fails, the stream keeps its failed state
    // and the later calls do nothing. The flush comes first so that buffered bytes have reached
    // the system before the state is tested.
    if (!file) {
        throw ImageIoError("cannot write '" + path + "': " + system_reason());
    }
}

namespace {

// libpng reports errors through a callback that must not return; it jumps back to the setjmp in
// encode_png, which lies in a frame without objects that need destruction after it.
// A failed write reaches libpng as a short fwrite ("Write Error"); errno still holds the system's
// reason then, which the message keeps ("Write Error: No space left on device").
struct PngErrorSink {
    // Lives in the caller of libpng, so the text outlasts the jump out of the library. A message
    // longer than 255 characters is cut off by snprintf.
    char message[256] = "";
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    if (errno != 0) {
        std::snprintf(sink->message, sizeof sink->message, "%s: %s", message, std::strerror(errno));
    } else {
        std::snprintf(sink->message, sizeof sink->message, "%s", message);
    }
    // The value 1 makes setjmp in encode_png return a second time, now nonzero, which leads to its
    // clean-up branch.
    png_longjmp(png, 1);
}

// Drops warnings, which libpng would otherwise print to the standard error.
void on_png_warning(png_structp, png_const_charp) {}

// Grows the vector that encode_png registered with png_set_write_fn; libpng calls this many times
// for one image, each time with the next piece of the file.
void append_to_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

void no_flush(png_structp) {}

// Encodes rows already in PNG byte order. Returns an empty string on success, else the reason.
std::string encode_png(Bytes& bytes, FrameSize size, int bit_depth, int colour_type,
                       const std::vector<png_bytep>& rows, const std::vector<PngText>& texts,
                       int compression) {
    PngErrorSink sink;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        // Reached with png null, or with png made but info not; libpng accepts a null png here, so
        // one call serves both cases.
        png_destroy_write_struct(&png, nullptr);
        return "out of memory";
    }
    // The first pass returns 0 and goes on; an error in any libpng call below comes back here with
    // a nonzero value.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return sink.message;
    }
    png_set_write_fn(png, &bytes, append_to_bytes, no_flush);
    // on_png_error adds the system's reason whenever errno is nonzero, so a value left by earlier
    // work must not remain.
    errno = 0;
    png_set_compression_level(png, compression);
    // The adaptive choice of a filter per row costs more than it saves on depth frames at the
    // fast levels; "up" (each sample against the one above it) suits their smooth surfaces.
    png_set_filter(png, PNG_FILTER_TYPE_BASE,
                   compression == 0   ? PNG_FILTER_NONE
                   : compression <= 3 ? PNG_FILTER_UP
                                      : PNG_ALL_FILTERS);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.width),
                 static_cast<png_uint_32>(size.height), bit_depth, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The entries borrow the strings in texts, which must stay alive and unchanged until the file
    // is encoded. The casts are there because png_text has non-const pointers.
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
    return "";
}

// Needs size.height rows of row_bytes each at data, without padding; the pixels are not copied,
// only pointed at. A 4 x 3 frame of 16-bit grey has row_bytes = 8, so its rows start at offsets 0,
// 8 and 16.
Bytes png_rows(const std::string& name, FrameSize size, int bit_depth, int colour_type,
               size_t row_bytes, unsigned char* data, const std::vector<PngText>& texts,
               int compression) {
    check_size(name, size);
    if (compression < kLowestPngCompression || compression > kHighestPngCompression) {
        throw ImageIoError("cannot write '" + name + "': PNG compression " +
                           std::to_string(compression) + " is outside " +
                           std::to_string(kLowestPngCompression) + ".." +
                           std::to_string(kHighestPngCompression));
    }
    std::vector<png_bytep> rows(static_cast<size_t>(size.height));
    for (size_t y = 0; y < rows.size(); ++y) {
        rows[y] = data + y * row_bytes;
    }
    Bytes bytes;
    // Half the raw size is only a first guess that saves regrowth: 1280 * 480 / 2 = 307200 bytes
    // for a 640 x 480 depth frame. A larger result still fits, as the vector grows.
    bytes.reserve(row_bytes * rows.size() / 2);
    const std::string failure =
        encode_png(bytes, size, bit_depth, colour_type, rows, texts, compression);
    if (!failure.empty()) {
        throw ImageIoError("cannot write '" + name + "': " + failure);
    }
    return bytes;
}

}  // namespace

Bytes raw16_bytes(const uint16_t* words, size_t count) {
    return to_bytes(words, count, ByteOrder::Little);
}

// For 640 x 480 the header takes 17 bytes and the samples 614400, so the file has 614417.
Bytes pgm16_bytes(FrameSize size, const uint16_t* words) {
    const std::string header =
        "P5\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n65535\n";
    Bytes bytes(header.begin(), header.end());
    const Bytes body = to_bytes(words, size.pixels(), ByteOrder::Big);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

Bytes png16_bytes(FrameSize size, const uint16_t* words, const std::vector<PngText>& texts,
                  int compression, const std::string& name) {
    // PNG stores 16-bit samples with the high byte first, so the words are swapped here and libpng
    // is not asked to do it.
    Bytes samples = to_bytes(words, size.pixels(), ByteOrder::Big);
    return png_rows(name, size, 16, PNG_COLOR_TYPE_GRAY, 2 * static_cast<size_t>(size.width),
                    samples.data(), texts, compression);
}

Bytes png_rgb_bytes(const RgbImage& image, int compression, const std::string& name) {
    // The row pointers are derived from the size alone, so a shorter buffer would be read past its
    // end. A 2 x 2 image needs exactly 12 bytes.
    if (image.rgb.size() != 3 * image.size.pixels()) {
        throw ImageIoError("cannot write '" + name + "': the image holds " +
                           std::to_string(image.rgb.size()) + " bytes, not 3 per pixel");
    }
    // A copy, because libpng's row pointers are non-const while the image is const.
    Bytes samples(image.rgb.begin(), image.rgb.end());
    return png_rows(name, image.size, 8, PNG_COLOR_TYPE_RGB,
                    3 * static_cast<size_t>(image.size.width), samples.data(), {}, compression);
}

void write_raw16(const std::string& path, const uint16_t* words, size_t count) {
    write_binary_file(path, "", raw16_bytes(words, count));
}

std::vector<uint16_t> read_raw16(const std::string& path) {
    std::error_code error;
    // The overload with an error code does not throw for a missing file, so the failure can be
    // reported as an ImageIoError.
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
    // Fails both when the file could not be opened and when fewer than length bytes arrive. An
    // empty file passes and gives an empty vector.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) {
        throw ImageIoError("cannot read '" + path + "'");
    }
    std::vector<uint16_t> words(bytes.size() / 2);
    from_little_endian(bytes.data(), words.size(), words.data());
    return words;
}

void write_pgm16(const std::string& path, FrameSize size, const uint16_t* words) {
    // Checked here because pgm16_bytes makes no check of its own.
    check_size(path, size);
    write_binary_file(path, "", pgm16_bytes(size, words));
}

void write_png16(const std::string& path, FrameSize size, const uint16_t* words,
                 const std::vector<PngText>& texts) {
    write_binary_file(path, "", png16_bytes(size, words, texts, kDefaultPngCompression, path));
}

void write_png_rgb(const std::string& path, const RgbImage& image) {
    write_binary_file(path, "", png_rgb_bytes(image, kDefaultPngCompression, path));
}

// m_Path carries its own quotes, or names the standard input without them, so later messages
// insert it as it is.
RawFrameReader::RawFrameReader(const std::string& path, FrameSize size)
    : m_Path(path == "-" ? "the standard input" : "'" + path + "'"), m_Size(size) {
    if (size.width <= 0 || size.height <= 0) {
        throw ImageIoError("cannot read " + m_Path + ": frame size " + std::to_string(size.width) +
                           " x " + std::to_string(size.height) + " is empty");
    }
    m_Bytes.resize(size.bytes());
    struct stat status {};
    if (path == "-") {
        m_Descriptor = 0;
        // The length of a stream is unknown, so more() has to read to find out. m_OwnsDescriptor
        // stays false, which keeps the destructor from closing descriptor 0.
        m_Counted = false;
        return;
    }
    m_Descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_Descriptor < 0) {
        throw ImageIoError("cannot read '" + path + "': " + std::strerror(errno));
    }
    m_OwnsDescriptor = true;
    if (fstat(m_Descriptor, &status) != 0) {
        // Saved first, since close may change errno. The descriptor is closed by hand because the
        // destructor does not run when a constructor throws.
        const int error = errno;
        close(m_Descriptor);
        throw ImageIoError("cannot read '" + path + "': " + std::strerror(error));
    }
    const auto length = static_cast<uintmax_t>(status.st_size);
    // A 640 x 480 frame takes 614400 bytes: a file of 1228800 bytes holds 2 frames, while one of
    // 1000000 is refused. An empty file is tested separately, since 0 divides evenly.
    if (!S_ISREG(status.st_mode) || length == 0 || length % size.bytes() != 0) {
        close(m_Descriptor);
        throw ImageIoError("'" + path + "' holds " + std::to_string(length) +
                           " bytes, not a whole number of " + std::to_string(size.width) + " x " +
                           std::to_string(size.height) + " frames of " +
                           std::to_string(size.bytes()) + " bytes; check the frame size");
    }
    m_FrameCount = static_cast<size_t>(length / size.bytes());
}

RawFrameReader::~RawFrameReader() {
    if (m_OwnsDescriptor) {
        close(m_Descriptor);
    }
}

bool RawFrameReader::read_frame() {
    size_t filled = 0;
    while (filled < m_Bytes.size()) {
        // A pipe may deliver less than was asked for, so each read continues after the bytes
        // already in the buffer.
        const ssize_t count = read(m_Descriptor, m_Bytes.data() + filled, m_Bytes.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw ImageIoError("cannot read frame " + std::to_string(m_NextFrame) + " of " +
                               m_Path + ": " + std::strerror(errno));
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<size_t>(count);
    }
    // A stream that ends exactly between frames has simply finished. For a counted file the same
    // state is an error, because read_next asks only for frames that the length promised.
    if (filled == 0 && !m_Counted) {
        return false;
    }
    if (filled < m_Bytes.size()) {
        throw ImageIoError(
            "cannot read frame " + std::to_string(m_NextFrame) + " of " + m_Path + ": " +
            (m_Counted
                 ? std::string("the file ended early")
                 : "the input ends " + std::to_string(filled) + " bytes into it, short of the " +
                       std::to_string(m_Bytes.size()) + " bytes of a " +
                       std::to_string(m_Size.width) + " x " + std::to_string(m_Size.height) +
                       " frame: the input is cut short, or --size is wrong"));
    }
    return true;
}

// For a stream this may block until a whole frame has arrived. The frame stays in m_Bytes with
// m_Ahead set, so calling again before read_next neither reads nor loses anything.
bool RawFrameReader::more() {
    if (m_Counted) {
        return m_NextFrame < m_FrameCount;
    }
    if (!m_Ahead) {
        m_Ahead = read_frame();
    }
    return m_Ahead;
}

bool RawFrameReader::read_next(std::vector<uint16_t>& words) {
    if (!more()) {
        return false;
    }
    // For a stream, more() has already filled m_Bytes; only a counted file still has to be read
    // here.
    if (m_Counted && !read_frame()) {
        return false;
    }
    // The buffered frame is used up, so the next more() on a stream must read a new one.
    m_Ahead = false;
    words.resize(m_Size.pixels());
    from_little_endian(m_Bytes.data(), words.size(), words.data());
    // Counted only after a successful read, so error messages number frames from 0.
    ++m_NextFrame;
    if (!m_Counted) {
        m_FrameCount = m_NextFrame;
    }
    return true;
}

}  // namespace pelro::image_io
