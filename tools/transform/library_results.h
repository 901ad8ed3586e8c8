// The library's result codes told as one line that says what went wrong and what to do, and the
// exit status that goes with each.
#pragma once

#include <filesystem>
#include <string>

#include "tools/transform/frame_types.h"

namespace pelro::transform {

// Exit status for library result `result` (1 to 5): 10 + the result code.
constexpr int kLibraryExitBase = 10;
int exit_status_for(int result);

struct CallContext {
    SourceType source;
    TargetType target;
    std::filesystem::path side_folder;
    std::string frame;  // "frame 3 of 'input.raw'"
};

// A result of PELROTransfromInit.
std::string init_failure_message(int result, const CallContext& context);
// A result of PELROTransfrom.
std::string transform_failure_message(int result, const CallContext& context);

}  // namespace pelro::transform
