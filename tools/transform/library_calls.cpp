#include "tools/transform/library_calls.h"

#include "PELROFormatTransformer.h"

namespace pelro::transform {

LibraryRun::LibraryRun(image_io::FrameSize size, const CallContext& context)
    : m_Size(size), m_Context(context) {
    const int init = PELROTransfromInit(size.width, size.height, context.target.code);
    if (init != etSuccess) {
        throw StatusError(init_failure_message(init, m_Context), exit_status_for(init));
    }
}

void LibraryRun::transform(const std::vector<uint16_t>& frame, std::vector<uint16_t>& result,
                           const std::string& frame_name) {
    result.resize(m_Size.pixels());
    const int status = PELROTransfrom(m_Context.source.code, m_Context.target.code, m_Size.width,
                                      m_Size.height, frame.data(), result.data());
    if (status != etSuccess) {
        m_Context.frame = frame_name;
        throw StatusError(transform_failure_message(status, m_Context), exit_status_for(status));
    }
}

}  // namespace pelro::transform
