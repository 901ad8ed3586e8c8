#include "pipeline/pipeline_context.h"

#include <cstdarg>

// Constant-initialised: every field zero except the constant spatial tables.
PipelineContext g_PipelineContext;

void context_log(int level, const char* format, ...) {
    CLogWrapper* wrapper = g_PipelineContext.log_wrapper;
    if (wrapper == nullptr)
        return;
    std::va_list list;
    va_start(list, format);
    LogArguments args(list);
    wrapper->Log(level, LOG_CAT_MARKER, format, args);
    va_end(list);
}
