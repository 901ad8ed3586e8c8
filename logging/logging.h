// Logging: one process-wide logger behind the wrapper `g_pLogWrapper`.
//
// Every line of the library is written as
//     g_pLogWrapper->Log(level, category, "printf format", args...);
// Levels run from 0 (most severe) to 7; the library logs errors at LOG_LEVEL_ERROR and progress at
// LOG_LEVEL_INFO. A logger emits a message only when its level is at most the logger's priority
// ("LogPriority" in the configuration, 0 by default, so nothing is emitted unless it is set).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#if defined(__GNUC__)
#define PELRO_PRINTF_METHOD(format_index, first_arg) \
    __attribute__((format(printf, (format_index) + 1, (first_arg) + 1)))
#else
#define PELRO_PRINTF_METHOD(format_index, first_arg)
#endif

constexpr int LOG_LEVEL_ERROR = 3;
constexpr int LOG_LEVEL_INFO = 6;

constexpr int LOG_CAT_TASK_START = 1;
constexpr int LOG_CAT_TASK_END = 4;
constexpr int LOG_CAT_MARKER = 32;

constexpr int LOGGER_TYPE_FILE = 0;
constexpr int LOGGER_TYPE_QEL = 1;
constexpr int LOGGER_TYPE_DUMMY = 2;

// The caller's variable arguments, gathered once by the wrapper and handed to the concrete logger,
// which formats from them with the vprintf family.
class LogArguments {
  public:
    explicit LogArguments(std::va_list& list) : m_List(list) {}
    std::va_list& list() { return m_List; }

  private:
    std::va_list& m_List;
};

class ILogger {
  public:
    virtual ~ILogger() = default;
    // Returns 1 when the message was accepted, 0 when it was dropped or failed.
    virtual int Log(int level, int category, const char* format, LogArguments& args) = 0;
};

// Base of the concrete loggers: holds the priority threshold.
class Logger : public ILogger {
  protected:
    // True when a message of this level is to be dropped.
    bool IsFiltered(int level) const { return level > m_Priority; }

    int32_t m_Priority = 0;
};

// The null logger: accepts and discards everything.
class DummyLogger : public Logger {
  public:
    int Log(int level, int category, const char* format, LogArguments& args) override;
};

// The process-wide wrapper around the logger chosen by CreateLogWrapper. It owns that logger.
class CLogWrapper : public ILogger {
  public:
    CLogWrapper(ILogger* logger, int logger_type) : m_pLogger(logger), m_LoggerType(logger_type) {}

    // Logging never disturbs the caller: a standard exception raised by the logger is swallowed and
    // the message is lost (result 0).
    int Log(int level, int category, const char* format, LogArguments& args) override;
    int Log(int level, int category, const char* format, ...) PELRO_PRINTF_METHOD(3, 4);

    ILogger* m_pLogger;
    int32_t m_LoggerType;
};

extern CLogWrapper* g_pLogWrapper;

// Reads the section "Logger" of the configuration (explicit INI path, or null for the path named by
// the registry), builds the chosen logger inside a new CLogWrapper and publishes it in
// g_pLogWrapper. A logger that cannot be built (its log file cannot be opened, say) gives the null
// logger: logging never stops the pipeline. Configuration files ignored on the way (another user's,
// or writable by others) are logged at level 3. Raises std::runtime_error "Failed to create config
// control instance" only when the configuration object cannot be allocated.
CLogWrapper* CreateLogWrapper(const char* path);

// For diagnostics (a tool's --info): what CreateLogWrapper would build from the same configuration,
// in words and without building it, creating or emptying any file: "file logger, writing '<path>',
// priority <n>", "tracing logger, domain '<name>', priority <n>" or "off: <why>"; then a line for
// each configuration file ignored on the way.
std::string DescribeLogging(const char* path);
