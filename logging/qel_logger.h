// The tracing logger: log messages become events of the qel tracing API, so that a trace
// collector attached to the process sees the library's progress and errors on its time line.
//
// Category LOG_CAT_MARKER becomes an instant marker named by the message, LOG_CAT_TASK_START and
// LOG_CAT_TASK_END open and close a task; other categories are not represented. Without a collector
// the domain stays disabled and only string handles are made.
#pragma once

#include "logging/logging.h"
#include "tracing/tracing.h"

class QelLogger : public Logger {
  public:
    // `domain_name` names the tracing domain of every event. Never fails.
    explicit QelLogger(const char* domain_name);

    int Log(int level, int category, const char* format, LogArguments& args) override;

    // Messages are cut to this many characters.
    static constexpr int kMaxMessageLength = 511;

  private:
    bool DomainEnabled() const;

    __qel_domain_record* m_Domain;
};
