// The library's result codes told as one line that says what went wrong and what to do, and the
// exit status that goes with each.
#pragma once

#include <filesystem>
#include <string>

#include "tools/transform/frame_types.h"

namespace pelro::transform {

// Exit status for library result `result`: 10 + the result code, except a side file the library
// refuses (etInvalidSideFile), which is a broken input file (1) as when the tool finds it.
constexpr int kLibraryExitBase = 10;
int exit_status_for(int result);

struct CallContext {
    SourceType source;
    TargetType target;
    std::filesystem::path side_folder;
    std::string frame;  // "frame 3 of 'input.raw'"
};

// A result of pelro_open, with the message it gave.
std::string init_failure_message(int result, const CallContext& context,
                                 const std::string& library_message);
// A result of pelro_transform.
std::string transform_failure_message(int result, const CallContext& context);

}  // namespace pelro::transform
