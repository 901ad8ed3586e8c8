// The tool's calls into the library pelro, all in one place: a pipeline opened for a size, target
// type and side-file folder, and one transform per frame with its report, each failure told as a
// StatusError with its exit status.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelro.h"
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
    // Opens a pipeline for frames of `size` and `context.target` on the side files in
    // `context.side_folder`; the working directory is not touched. Throws StatusError.
    LibraryRun(image_io::FrameSize size, const CallContext& context);
    ~LibraryRun();
    LibraryRun(const LibraryRun&) = delete;
    LibraryRun& operator=(const LibraryRun&) = delete;

    // Transforms one frame of `frame_name` ("frame 3 of 'input.raw'") into `result` and returns
    // what it holds (the input's valid pixels, the result's, whether it came out empty). Throws
    // StatusError.
    pelro_frame_report transform(const std::vector<uint16_t>& frame, std::vector<uint16_t>& result,
                                 const std::string& frame_name);

  private:
    image_io::FrameSize m_Size;
    CallContext m_Context;
    pelro_pipeline* m_Pipeline = nullptr;
};

}  // namespace pelro::transform
