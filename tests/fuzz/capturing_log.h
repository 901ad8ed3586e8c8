// A wrapper whose logger keeps every line the library writes through it, formatted.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "logging/logging.h"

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

}  // namespace fuzz
