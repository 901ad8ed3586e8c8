/*
 * Forwards log calls to the wrapped logger and turns a standard exception from it into result 0.
 */
#include <exception>

#include "logging/logging.h"

CLogWrapper* g_pLogWrapper = nullptr;

int DummyLogger::Log(int /*level*/, int /*category*/, const char* /*format*/,
                     LogArguments& /*args*/) {
    return 1;
}

int CLogWrapper::Log(int level, int category, const char* format, LogArguments& args) {
    try {
        return m_pLogger->Log(level, category, format, args);
    } catch (const std::exception&) {
        return 0;
    }
}

int CLogWrapper::Log(int level, int category, const char* format, ...) {
    std::va_list list;
    va_start(list, format);
    LogArguments args(list);
    const int result = Log(level, category, format, args);
    // The LogArguments object refers to this list rather than copying it, so the list must stay
    // open until Log has returned.
    va_end(list);
    return result;
}
