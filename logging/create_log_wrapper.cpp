#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "config/config.h"
#include "config/default_paths.h"
#include "logging/file_logger.h"
#include "logging/logger_settings.h"
#include "logging/logging.h"
#include "logging/qel_logger.h"
#include "platform/platform.h"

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

// What the configuration asks for: a row of the table with the text for its constructor, or no
// row and why logging stays off.
struct LoggingChoice {
    const LoggerKind* row = nullptr;
    std::string detail;
    std::string off_reason;
    bool default_detail = false;  // no usable detail key: the default text stands in
};

LoggingChoice ChooseLogging(IUserControl* control, const char* path) {
    LoggingChoice choice;
    if (control->Init(path) != UC_OK) {
        choice.off_reason =
            path != nullptr
                ? "the INI file '" + std::string(path) + "' cannot be read"
                : std::string(
                      "no INI file: the registry value \"ConfigPath\" under "
                      "HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\PELRO is missing or names no "
                      "readable file");
        return choice;
    }
    int32_t enabled = 0;
    if (control->GetBool(kLoggerSection, "LoggerEnable", &enabled) != UC_OK || enabled == 0) {
        choice.off_reason = "\"LoggerEnable\" in section \"Logger\" is not on or true";
        return choice;
    }
    char text[kValueBufferSize] = {};
    if (control->GetString(kLoggerSection, "LoggerType", text, sizeof text) == UC_OK) {
        const std::string lower_type = ToLowerCase(text);
        for (const LoggerKind& row : kLoggerKinds) {
            if (lower_type == row.name) {
                choice.row = &row;
                break;
            }
        }
    }
    if (choice.row == nullptr) {
        choice.off_reason = "\"LoggerType\" in section \"Logger\" names no logger (file or qel)";
        return choice;
    }
    std::memset(text, 0, sizeof text);
    if (control->GetString(kLoggerSection, choice.row->detail_key, text, sizeof text) == UC_OK) {
        // The INI file's paths are the camera software's narrow text.
        choice.detail =
            choice.row->kind == LOGGER_TYPE_FILE ? platform::path_from_ansi(text) : text;
    } else {
        choice.detail = DefaultLogPath();
        choice.default_detail = true;
    }
    return choice;
}

IUserControl* ConfigurationObject() {
    IUserControl* control = CDriverFactory::CreateUserControl();
    if (control == nullptr)
        throw std::runtime_error("Failed to create config control instance");
    return control;
}

std::string TakeRefusals() {
    std::string text;
    for (const std::string& refusal : platform::take_refusals())
        text += refusal;
    return text;
}

}  // namespace

CLogWrapper* CreateLogWrapper(const char* path) {
    const LoggingChoice choice = ChooseLogging(ConfigurationObject(), path);
    std::unique_ptr<ILogger> logger;
    int32_t kind = LOGGER_TYPE_DUMMY;
    if (choice.row != nullptr) {
        // A log that cannot be written must never stop the camera: the null logger takes over and
        // the initialisation carries on.
        if (choice.default_detail && choice.row->kind == LOGGER_TYPE_FILE)
            MakeDefaultLogFolder();
        try {
            logger.reset(choice.row->construct(choice.detail.c_str()));
            kind = choice.row->kind;
        } catch (const std::exception&) {
        }
    }
    if (!logger)
        logger = std::make_unique<DummyLogger>();
    g_pLogWrapper = new CLogWrapper(logger.get(), kind);
    logger.release();  // the wrapper owns it for the life of the process
    // Configuration files ignored on the way (another user's, or writable by others).
    for (const std::string& refusal : platform::take_refusals())
        g_pLogWrapper->Log(LOG_LEVEL_ERROR, LOG_CAT_MARKER, "%s", refusal.c_str());
    return g_pLogWrapper;
}

std::string DescribeLogging(const char* path) {
    const LoggingChoice choice = ChooseLogging(ConfigurationObject(), path);
    std::string text;
    if (choice.row == nullptr) {
        text = "off: " + choice.off_reason;
    } else if (choice.row->kind == LOGGER_TYPE_FILE) {
        const int error = platform::probe_log_file(choice.detail.c_str());
        text = error != 0 ? "off: the log file '" + choice.detail +
                                "' cannot be opened: " + DescribeLogFileError(error)
                          : "file logger, writing '" + choice.detail + "', priority " +
                                std::to_string(ReadLogPriority());
    } else {
        text = "tracing logger, domain '" + choice.detail + "', priority " +
               std::to_string(ReadLogPriority());
    }
    return text + "\n" + TakeRefusals();
}
