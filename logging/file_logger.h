// A logger that writes plain text lines to one file, kept open and flushed after every piece.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "logging/logging.h"
#include "platform/platform.h"

// The log file cannot be opened: what() is the logger's fixed text, reason() says why in words.
class LogFileUnavailable : public std::runtime_error {
  public:
    explicit LogFileUnavailable(int error);
    const std::string& reason() const { return m_Reason; }

  private:
    std::string m_Reason;
};

// Why a log file cannot be opened, from the errno value of the platform layer's open or probe.
std::string DescribeLogFileError(int error);

class FileLogger : public Logger {
  public:
    // Creates or empties the file at `path` and takes the priority from the configuration.
    // Raises LogFileUnavailable ("FileLogger: m_OutputFile open failed.\n") when the file cannot be
    // opened and std::runtime_error "FileLogger: CP_OS_sem_create failed.\n" when the lock cannot
    // be made.
    explicit FileLogger(const char* path);
    ~FileLogger() override;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Writes the prefix of a task category ("Task start:\t", "Task end:\t"), the message and a
    // line feed, each as a piece of its own. 0 when the level is above the priority, else 1.
    int Log(int level, int category, const char* format, LogArguments& args) override;

    // Writes one formatted piece under the lock and flushes it, so that no piece is ever split by
    // another thread's piece and nothing waits in a buffer. Always 1.
    int WriteText(const char* format, std::va_list args);
    int WriteText(const char* format, ...) PELRO_PRINTF_METHOD(1, 2);

    // An unnamed semaphore with count 1 of 1, used as the write lock; null on failure.
    static platform::Semaphore CP_OS_sem_create();

  private:
    std::FILE* m_OutputFile = nullptr;
    platform::Semaphore m_Semaphore = nullptr;
};
