// A wrapper whose logger keeps every line the library writes through it, formatted, and the
// library's side-file step set up to work in the scratch folder and log into it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <filesystem>

#include "logging/logging.h"
#include "pipeline/pipeline.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

struct CapturedLine {
    int level;
    std::string text;
};

class CapturingLogger : public ILogger {
  public:
    int Log(int level, int /*category*/, const char* format, LogArguments& args) override {
        std::va_list copy;
        va_copy(copy, args.list());
        char text[1024];
        std::vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        lines.push_back({level, text});
        return 1;
    }
    std::vector<CapturedLine> lines;
};

struct CapturingWrapper {
    CapturingLogger logger;
    CLogWrapper wrapper{&logger, LOGGER_TYPE_DUMMY};
};

// The side-file step reads from the working directory: the scratch folder from the first call on,
// with the pipeline's log going to the logger returned (empty on return).
inline CapturingLogger& side_file_step_log() {
    static CapturingWrapper log;
    static const bool ready = [] {
        std::filesystem::current_path(scratch_folder());
        g_PipelineContext.log_wrapper = &log.wrapper;
        return true;
    }();
    (void)ready;
    log.logger.lines.clear();
    return log.logger;
}

}  // namespace fuzz
