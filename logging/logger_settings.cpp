/*
 * Reads the loggers' priority from the configuration, with 0 as the answer whenever a step fails.
 */
#include "logging/logger_settings.h"

#include <cstdint>

#include "config/config.h"

namespace {
constexpr int32_t kHighestPriority = 7;
}

int ReadLogPriority() {
    IUserControl* control = CDriverFactory::CreateUserControl();
    if (control == nullptr)
        return 0;
    control->Init(nullptr);  // on failure the configuration loaded before stays in use
    int32_t priority = 0;
    if (control->GetInt(kLoggerSection, "LogPriority", &priority) != UC_OK)
        return 0;
    // A value out of range is not clamped: 9 gives 0, not 7.
    return priority >= 0 && priority <= kHighestPriority ? priority : 0;
}
