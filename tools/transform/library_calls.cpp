/*
 * Wraps one pelro pipeline for its whole life: the constructor opens it, each transform call
 * passes one frame through it, and the destructor closes it. Any result other than etSuccess
 * leaves as a StatusError, with its text and exit status chosen by the functions for library
 * results.
 */
#include "tools/transform/library_calls.h"

namespace pelro::transform {

LibraryRun::LibraryRun(image_io::FrameSize size, const CallContext& context)
    : m_Size(size), m_Context(context) {
    const std::string folder = context.side_folder.u8string();
    pelro_options options = pelro_default_options();
    options.width = size.width;
    options.height = size.height;
    options.target = context.target.code;
    // The options hold only this pointer, so folder must outlive the pelro_open call.
    options.side_files = folder.c_str();
    char message[2048];
    const int opened = pelro_open(&options, &m_Pipeline, message, sizeof(message));
    if (opened != etSuccess) {
        throw StatusError(init_failure_message(opened, m_Context, message),
                          exit_status_for(opened));
    }
}

LibraryRun::~LibraryRun() {
    pelro_close(m_Pipeline);
}

pelro_frame_report LibraryRun::transform(const std::vector<uint16_t>& frame,
                                         std::vector<uint16_t>& result,
                                         const std::string& frame_name) {
    // The library gets bare pointers without lengths, so result is sized first; frame must already
    // hold m_Size.pixels() words.
    result.resize(m_Size.pixels());
    pelro_frame_report report{};
    const int status =
        pelro_transform(m_Pipeline, m_Context.source.code, frame.data(), result.data(), &report);
    if (status != etSuccess) {
        m_Context.frame = frame_name;
        throw StatusError(transform_failure_message(status, m_Context), exit_status_for(status));
    }
    return report;
}

}  // namespace pelro::transform
