// What a transform produced, counted on the frames themselves: the input's pixels that hold a value
// for its source type, the output's words that hold one and those at the top of the word, and
// whether a frame with values in came out empty (every word 0, or every word 65535).
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/pelro.h"

namespace pelro {

// Whether an input word of `source_type` holds a value: a jump code of 0 to 6 in raw (bits 10..15)
// and camera-decoded (bits 10..12) frames, a word other than 0 in range and Z frames. Header-only,
// like api/routes.h, for tools that link only a shared library.
constexpr bool input_has_value(int source_type, uint16_t word) {
    constexpr unsigned kFirstInvalidJump = 7;
    switch (source_type) {
        case PELRO_SOURCE_RANGE:
        case PELRO_SOURCE_RANGE_ALT:
            return word != 0;
        case PELRO_SOURCE_DECODED:
            return ((word >> 10) & 7u) < kFirstInvalidJump;
        default:  // raw: the jump code in bits 10..15, 7 and above mark no reliable column
            return (word >> 10) < kFirstInvalidJump;
    }
}

// Whether an output word holds a value: neither 0 (none) nor 65535 (the top of the word).
constexpr bool output_has_value(uint16_t word) {
    return word != 0 && word != UINT16_MAX;
}

// The report of one transform of `pixels` words from `input` of `source_type` into `output`.
pelro_frame_report count_frame(int source_type, const uint16_t* input, const uint16_t* output,
                               std::size_t pixels);

}  // namespace pelro
