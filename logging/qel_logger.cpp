#include "logging/qel_logger.h"

#include <cstdio>

#include "logging/logger_settings.h"

namespace {

// A handle for the text, or none when the tracing API offers no string handles.
__qel_string_handle_record* HandleFor(const char* text) {
    const auto create = __qel_string_handle_createA_slot;
    return create != nullptr ? create(text) : nullptr;
}

}  // namespace

QelLogger::QelLogger(const char* domain_name) {
    m_Priority = ReadLogPriority();
    // The first call of the tracing API: it decides whether a collector is attached.
    const auto create = __qel_domain_createA_slot;
    m_Domain = create != nullptr ? create(domain_name) : nullptr;
}

bool QelLogger::DomainEnabled() const {
    return m_Domain != nullptr && m_Domain->flags != 0;
}

int QelLogger::Log(int level, int category, const char* format, LogArguments& args) {
    if (IsFiltered(level))
        return 0;
    if (category != LOG_CAT_TASK_START && category != LOG_CAT_TASK_END &&
        category != LOG_CAT_MARKER)
        return 0;

    // A longer message (a device's extension list, say) is cut rather than dropped.
    char text[kMaxMessageLength + 1] = {};
    std::vsnprintf(text, sizeof text, format, args.list());

    // Each pointer variable is read once: it is a plain word that the tracing API may rebind.
    if (category == LOG_CAT_TASK_START) {
        __qel_string_handle_record* name = HandleFor(text);
        const auto task_begin = __qel_task_begin_slot;
        if (DomainEnabled() && task_begin != nullptr)
            task_begin(m_Domain, __qel_zero_ident, __qel_zero_ident, name);
    } else if (category == LOG_CAT_TASK_END) {
        const auto task_end = __qel_task_end_slot;
        if (DomainEnabled() && task_end != nullptr)
            task_end(m_Domain);
    } else {
        __qel_string_handle_record* name = HandleFor(text);
        const auto marker = __qel_marker_slot;
        if (DomainEnabled() && marker != nullptr)
            marker(m_Domain, __qel_zero_ident, name, __qel_scope_task);
    }
    return 1;
}
