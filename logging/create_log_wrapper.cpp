#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "config/config.h"
#include "logging/file_logger.h"
#include "logging/logger_settings.h"
#include "logging/logging.h"
#include "logging/qel_logger.h"

namespace {

// Room for each value the set-up reads, terminator included: a longer value counts as unusable.
constexpr uint32_t kValueBufferSize = 512;

template <class ConcreteLogger>
ILogger* ConstructLogger(const char* detail) {
    return new ConcreteLogger(detail);
}

// A logger that the configuration can select by name in "LoggerType". Its detail key names the
// text handed to its constructor: the log file's path, or the tracing domain's name.
struct LoggerKind {
    const char* name;  // lower case
    int32_t kind;
    const char* detail_key;
    ILogger* (*construct)(const char* detail);
};

// Tried in this order. Every other outcome of the configuration gives the null logger.
constexpr LoggerKind kLoggerKinds[] = {
    {"file", LOGGER_TYPE_FILE, "LogFilePath", &ConstructLogger<FileLogger>},
    {"qel", LOGGER_TYPE_QEL, "QelDomain", &ConstructLogger<QelLogger>},
};

// The row that "LoggerType" selects when logging is enabled, or null.
const LoggerKind* ChooseLoggerKind(IUserControl* control) {
    int32_t enabled = 0;
    if (control->GetBool(kLoggerSection, "LoggerEnable", &enabled) != UC_OK || enabled == 0)
        return nullptr;
    char type[kValueBufferSize] = {};
    if (control->GetString(kLoggerSection, "LoggerType", type, sizeof type) != UC_OK)
        return nullptr;
    const std::string lower_type = ToLowerCase(type);
    for (const LoggerKind& row : kLoggerKinds) {
        if (lower_type == row.name)
            return &row;
    }
    return nullptr;
}

}  // namespace

CLogWrapper* CreateLogWrapper(const char* path) {
    IUserControl* control = CDriverFactory::CreateUserControl();
    if (control == nullptr)
        throw std::runtime_error("Failed to create config control instance");

    const LoggerKind* row = control->Init(path) == UC_OK ? ChooseLoggerKind(control) : nullptr;
    std::unique_ptr<ILogger> logger;
    int32_t kind = LOGGER_TYPE_DUMMY;
    if (row != nullptr) {
        char detail[kValueBufferSize] = {};
        if (control->GetString(kLoggerSection, row->detail_key, detail, sizeof detail) != UC_OK)
            std::strcpy(detail, kDefaultLogPath);
        logger.reset(row->construct(detail));
        kind = row->kind;
    } else {
        logger = std::make_unique<DummyLogger>();
    }
    g_pLogWrapper = new CLogWrapper(logger.get(), kind);
    logger.release();  // the wrapper owns it for the life of the process
    return g_pLogWrapper;
}
