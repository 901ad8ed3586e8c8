// The tool's calls into the library, all in one place: the initialisation for a size and target
// type, and one transform per frame, each failure told as a StatusError with its exit status.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/image_io.h"
#include "tools/transform/library_results.h"

namespace pelro::transform {

// A failure with an exit status of its own: the library's results, an empty result frame.
class StatusError : public std::runtime_error {
  public:
    StatusError(const std::string& message, int status)
        : std::runtime_error(message), m_Status(status) {}
    int status() const { return m_Status; }

  private:
    int m_Status;
};

class LibraryRun {
  public:
    // Initialises the library for frames of `size` and `context.target`, in the working directory
    // (the side-file folder). Throws StatusError.
    LibraryRun(image_io::FrameSize size, const CallContext& context);

    // Transforms one frame of `frame_name` ("frame 3 of 'input.raw'") into `result`. Throws
    // StatusError.
    void transform(const std::vector<uint16_t>& frame, std::vector<uint16_t>& result,
                   const std::string& frame_name);

  private:
    image_io::FrameSize m_Size;
    CallContext m_Context;
};

}  // namespace pelro::transform
