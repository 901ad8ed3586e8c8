/*
 * Writes log messages as plain text to a C stream that stays open for the logger's lifetime. The
 * constructor opens the stream, reads the priority and creates the semaphore; it throws if the
 * stream or the semaphore cannot be had, so the other methods use both without checks. Log drops
 * messages above the priority and passes the rest on in pieces to WriteText, which takes the
 * semaphore once per piece. Pieces of messages from different threads can therefore alternate in
 * the file.
 */
#include "logging/file_logger.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "logging/logger_settings.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

LogFileUnavailable::LogFileUnavailable(int error)
    : std::runtime_error("FileLogger: m_OutputFile open failed.\n"),
      m_Reason(DescribeLogFileError(error)) {}

std::string DescribeLogFileError(int error) {
    switch (error) {
        case ENOENT:
            return "its folder does not exist";
        case EISDIR:
            return "it is a folder";
        case ELOOP:
#if defined(_WIN32)
            return "it is a link (a reparse point), which the log never follows";
#else
            return "it is a symbolic link, which the log never follows";
#endif
        case EPERM:
            return "it belongs to another user, or others may write to it";
        case EMLINK:
            return "it has more than one name (a hard link), which the log never follows";
        case EINVAL:
        case ENXIO:
            return "it is not a regular file";
        case EACCES:
            return "this user may not write it";
        default:
            return std::strerror(error);
    }
}

FileLogger::FileLogger(const char* path) {
    m_Priority = 0;
    // Cleared so that the value reported below cannot be left over from an earlier call. A null
    // path skips the open and is reported as EINVAL.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(
        path != nullptr ? platform::open_shared_for_writing(path) : nullptr);
    if (!file)
        throw LogFileUnavailable(path == nullptr ? EINVAL : errno);
    m_Priority = ReadLogPriority();
    m_Semaphore = CP_OS_sem_create();
    if (m_Semaphore == nullptr)
        throw std::runtime_error("FileLogger: CP_OS_sem_create failed.\n");
    // The member takes the stream only after the last step that can throw: the destructor does not
    // run when a constructor throws, so until here the unique_ptr has to close it.
    m_OutputFile = file.release();
}

FileLogger::~FileLogger() {
    // Waits for a piece still being written before the stream is closed.
    platform::semaphore_wait(m_Semaphore);
    std::fclose(m_OutputFile);
    platform::semaphore_close(m_Semaphore);
}

platform::Semaphore FileLogger::CP_OS_sem_create() {
    return platform::semaphore_create(1, 1);
}

int FileLogger::Log(int level, int category, const char* format, LogArguments& args) {
    if (IsFiltered(level))
        return 0;
    if (category == LOG_CAT_TASK_START)
        WriteText("Task start:\t");
    if (category == LOG_CAT_TASK_END)
        WriteText("Task end:\t");
    // Formatting uses up the caller's argument list, so it can be done only once per call.
    const int result = WriteText(format, args.list());
    WriteText("\n");
    return result;
}

int FileLogger::WriteText(const char* format, std::va_list args) {
    platform::semaphore_wait(m_Semaphore);
    std::vfprintf(m_OutputFile, format, args);
    std::fflush(m_OutputFile);
    platform::semaphore_release(m_Semaphore);
    return 1;
}

int FileLogger::WriteText(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // The va_list overload takes the semaphore itself; its count is 1, so holding it here too
    // would block forever.
    const int result = WriteText(format, args);
    va_end(args);
    return result;
}
