// pelro-transform's frame reading on any file: the first two bytes choose a small frame size, the
// rest is the frame file. A file is either refused with an error or read as whole frames whose
// words are its bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tools/common/image_io.h"
#include "tools/transform/frame_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const pelro::image_io::FrameSize frame{1 + data[0] % 16, 1 + data[1] % 16};
    const uint8_t* bytes = data + 2;
    const std::size_t count = size - 2;
    const std::string path = fuzz::write_scratch_file("frames.raw", bytes, count);
    const bool whole = count != 0 && count % frame.bytes() == 0;

    bool found = false;
    try {
        const auto input = pelro::transform::find_input_frames({path}, frame);
        found = true;
        if (input.total_frames * frame.bytes() != count)
            std::abort();
    } catch (const std::exception&) {
    }
    if (found != whole)
        std::abort();

    try {
        pelro::image_io::RawFrameReader reader(path, frame);
        if (!whole || reader.frame_count() * frame.bytes() != count)
            std::abort();
        std::vector<uint16_t> words;
        std::size_t offset = 0;
        while (reader.read_next(words)) {
            if (words.size() != frame.pixels())
                std::abort();
            for (const uint16_t word : words) {
                if (word != (bytes[offset] | bytes[offset + 1] << 8))
                    std::abort();
                offset += 2;
            }
        }
        if (offset != count)
            std::abort();
    } catch (const std::exception&) {
        if (whole)
            std::abort();
    }

    try {
        const std::vector<uint16_t> words = pelro::image_io::read_raw16(path);
        if (words.size() != count / 2)
            std::abort();
    } catch (const std::exception&) {
    }
    return 0;
}
