/*
 * Holds the default pipeline's storage and the logging call that records a pipeline's first error
 * before handing the line to its logger.
 */
#include "pipeline/pipeline_context.h"

#include <cstdarg>
#include <cstdio>

// Constant-initialised: every field zero except the constant spatial tables.
PipelineContext g_PipelineContext;

void context_log(PipelineContext& context, int level, const char* format, ...) {
    if (level <= LOG_LEVEL_ERROR && context.failure[0] == '\0') {
        std::va_list list;
        va_start(list, format);
        std::vsnprintf(context.failure, sizeof(context.failure), format, list);
        va_end(list);
    }
    CLogWrapper* wrapper = context.log_wrapper;
    if (wrapper == nullptr)
        return;
    // Starts a second walk of the arguments, since vsnprintf leaves the list it was given
    // indeterminate.
    std::va_list list;
    va_start(list, format);
    LogArguments args(list);
    wrapper->Log(level, LOG_CAT_MARKER, format, args);
    va_end(list);
}
