// A result frame that holds nothing, though its input has pixels the camera saw: every pixel 0, or
// every pixel at the top of the 16-bit word. Such a frame is no success; the tool says so with the
// likeliest cause it can name from the side files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pelro.h"
#include "tools/transform/frame_types.h"

namespace pelro::transform {

constexpr int kEmptyResultExitStatus = 3;

struct EmptyResult {
    size_t valid_input_pixels = 0;
    bool saturated = false;  // every pixel 65535; else every pixel 0
};

// Pixels of `input` that hold a value for `source` (the library's rule, api/frame_report.h): a jump
// code of 0 to 6 in raw and decoded frames, a word other than 0 in range frames.
size_t valid_input_pixels(const SourceType& source, const std::vector<uint16_t>& input);

// Nothing when `result` holds a value somewhere, or when `input` has no valid pixel.
std::optional<EmptyResult> find_empty_result(const SourceType& source,
                                             const std::vector<uint16_t>& input,
                                             const std::vector<uint16_t>& result);

// The empty result of a frame of `pixels` words whose library report says it is empty.
EmptyResult empty_result_of(const pelro_frame_report& report, size_t pixels);

// What most likely made a frame of `target` come out empty, from the side files in `side_folder`.
std::string empty_result_cause(const TargetType& target, const std::filesystem::path& side_folder,
                               bool saturated);

// "frame 0 of 'x.raw' comes out empty: ...; <cause>; --allow-empty accepts such frames".
std::string empty_result_message(const EmptyResult& empty, const std::string& frame,
                                 const std::string& cause);

}  // namespace pelro::transform
