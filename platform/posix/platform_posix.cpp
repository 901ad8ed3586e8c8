// POSIX side of the platform layer.
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {
thread_local uint32_t t_last_error = 0;
}

uint32_t last_error() {
    return t_last_error;
}
void set_last_error(uint32_t code) {
    t_last_error = code;
}

// ---- Semaphore ---------------------------------------------------------------------------------

namespace {
struct CountingSemaphore {
    std::mutex mutex;
    std::condition_variable available;
    long count;
    long maximum;
};
}  // namespace

Semaphore semaphore_create(long initial_count, long maximum_count) {
    if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
        set_last_error(kErrorInvalidParameter);
        return nullptr;
    }
    auto* semaphore = new (std::nothrow) CountingSemaphore;
    if (semaphore == nullptr)
        return nullptr;
    semaphore->count = initial_count;
    semaphore->maximum = maximum_count;
    return semaphore;
}

bool semaphore_wait(Semaphore handle) {
    auto* semaphore = static_cast<CountingSemaphore*>(handle);
    if (semaphore == nullptr)
        return false;
    std::unique_lock<std::mutex> lock(semaphore->mutex);
    semaphore->available.wait(lock, [semaphore] { return semaphore->count > 0; });
    --semaphore->count;
    return true;
}

bool semaphore_release(Semaphore handle) {
    auto* semaphore = static_cast<CountingSemaphore*>(handle);
    if (semaphore == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> lock(semaphore->mutex);
        if (semaphore->count >= semaphore->maximum)
            return false;
        ++semaphore->count;
    }
    semaphore->available.notify_one();
    return true;
}

void semaphore_close(Semaphore handle) {
    delete static_cast<CountingSemaphore*>(handle);
}

// ---- Files -------------------------------------------------------------------------------------

namespace {

bool owned_by_this_user_or_root(const struct stat& status) {
    return status.st_uid == ::geteuid() || status.st_uid == 0;
}

// Why an existing log file must not be written: another user's file would stay readable by them
// and be emptied with this user's rights, so would a second name of one of this user's files that
// someone planted at the log's name, and a file that others may write can be swapped under the
// log; a FIFO or a device is no log. 0 when it may be written.
int log_file_refusal(const struct stat& status) {
    if (S_ISDIR(status.st_mode))
        return EISDIR;
    if (!S_ISREG(status.st_mode))
        return EINVAL;
    if (status.st_nlink > 1)
        return EMLINK;
    if (!owned_by_this_user_or_root(status) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return EPERM;
    return 0;
}

// Why a configuration file or a folder of this user's must not be trusted; empty when it may.
std::string ownership_refusal(const struct stat& status) {
    if (!owned_by_this_user_or_root(status))
        return "it belongs to user " + std::to_string(status.st_uid) + ", not to this user (" +
               std::to_string(::geteuid()) + ")";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return std::string("other users may write to it (mode ") + mode + ")";
    }
    return {};
}

}  // namespace

std::FILE* open_shared_for_writing(const char* path) {
    // Never follow a link planted at the log's name, and keep a new log private to its owner.
    // Nothing is emptied before the file has been checked; O_NONBLOCK keeps the open of a FIFO
    // without a reader from waiting for one.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    int refusal = ::fstat(fd, &status) == 0 ? log_file_refusal(status) : errno;
    if (refusal == 0 && (::fcntl(fd, F_SETFL, 0) != 0 || ::ftruncate(fd, 0) != 0))
        refusal = errno;
    std::FILE* file = refusal == 0 ? ::fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        refusal = refusal != 0 ? refusal : errno;
        ::close(fd);
        errno = refusal;
    }
    return file;
}

int probe_log_file(const char* path) {
    struct stat status {};
    if (::lstat(path, &status) == 0) {
        if (S_ISLNK(status.st_mode))
            return ELOOP;
        if (const int refusal = log_file_refusal(status))
            return refusal;
        return ::access(path, W_OK) == 0 ? 0 : errno;
    }
    if (errno != ENOENT)
        return errno;
    // A new file: its folder must exist and take it.
    std::string folder = path;
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

std::FILE* open_shared_for_reading(const char* path) {
    // O_NONBLOCK: a FIFO at the name is refused below instead of waiting for a writer. O_NOFOLLOW:
    // a symbolic link at the name is refused, whoever planted it.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP)
            note_refusal(std::string("ignored configuration file '") + path +
                         "': it is a symbolic link\n");
        return nullptr;
    }
    // As ssh treats its files: whoever else may write the file chooses this user's settings (the
    // log file's path among them), so a file of another user (root excepted), one that group or
    // others may write, or a second name of a file (a hard link someone made) is ignored.
    struct stat status {};
    std::string refusal;
    if (::fstat(fd, &status) != 0)
        refusal = std::strerror(errno);
    else if (!S_ISREG(status.st_mode))
        refusal = "it is not a regular file";
    else if (status.st_nlink > 1)
        refusal = "it has " + std::to_string(status.st_nlink) + " names (hard links)";
    else
        refusal = ownership_refusal(status);
    if (!refusal.empty()) {
        ::close(fd);
        note_refusal(std::string("ignored configuration file '") + path + "': " + refusal + "\n");
        errno = EPERM;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, 0);
    std::FILE* file = ::fdopen(fd, "r");
    if (file == nullptr)
        ::close(fd);
    return file;
}

// ---- Per-user folders --------------------------------------------------------------------------

namespace {

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// $<variable> when it holds an absolute path (relative ones are to be ignored), else
// <home>/<fallback>. Empty without either.
std::string base_folder(const char* variable, const char* fallback) {
    const char* base = std::getenv(variable);
    if (base != nullptr && base[0] == '/')
        return base;
    const std::string home = home_folder();
    return home.empty() ? std::string() : home + "/" + fallback;
}

std::string user_folder(const char* variable, const char* fallback) {
    const std::string base = base_folder(variable, fallback);
    return base.empty() ? base : base + "/pelro";
}

}  // namespace

std::string user_config_folder() {
    return user_folder("XDG_CONFIG_HOME", ".config");
}

std::string user_state_folder() {
    return user_folder("XDG_STATE_HOME", ".local/state");
}

bool make_private_folder(const std::string& folder) {
    if (folder.empty())
        return false;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string private_folder_refusal(const std::string& folder) {
    // Decided on the opened folder: O_NOFOLLOW refuses a link at its name.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        const int error = errno;
        struct stat status {};
        // With O_DIRECTORY a link at the name reports ENOTDIR.
        if (error == ELOOP || (::lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)))
            return "it is a symbolic link";
        return error == ENOTDIR ? "it is not a folder" : std::strerror(error);
    }
    struct stat status {};
    std::string refusal =
        ::fstat(fd, &status) == 0 ? ownership_refusal(status) : std::strerror(errno);
    ::close(fd);
    return refusal;
}

// ---- The OpenCL runtime's needs -----------------------------------------------------------------

namespace {

bool variable_empty_or_unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || value[0] == '\0';
}

// A folder of this library's in the temporary folder for PoCL's kernel cache, for users without a
// cache folder of their own (a service user whose home does not exist). One name per user keeps
// the cache warm from one process to the next; if someone else holds that name, a fresh folder.
std::string private_runtime_cache_folder(std::string* refusal) {
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    const std::string folder = base + "/pelro-opencl-cache-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        *refusal = private_folder_refusal(folder);
        if (refusal->empty() && ::access(folder.c_str(), W_OK | X_OK) == 0)
            return folder;
    }
    std::string pattern = base + "/pelro-opencl-cache-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
        return pattern;
    *refusal = "no folder can be made in " + base + ": " + std::strerror(errno);
    return {};
}

}  // namespace

std::string prepare_opencl_runtime() {
    std::string trouble;
    if (variable_empty_or_unset("PATH")) {
        // PoCL runs the system's linker when it builds a program it has not cached yet.
        const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
        std::string path(size > 0 ? size : 1, '\0');
        if (size == 0 || ::confstr(_CS_PATH, path.data(), size) == 0)
            path = "/bin:/usr/bin";
        ::setenv("PATH", path.c_str(), 1);
    }
    if (const char* chosen = std::getenv("POCL_CACHE_DIR"); chosen != nullptr) {
        if (!make_private_folder(chosen) || ::access(chosen, W_OK | X_OK) != 0)
            trouble = std::string("POCL_CACHE_DIR names '") + chosen +
                      "', where the OpenCL runtime cannot keep its kernel cache";
        return trouble;
    }
    // PoCL's own choice: $XDG_CACHE_HOME/pocl, else ~/.cache/pocl. Made here as PoCL makes it.
    const std::string own = base_folder("XDG_CACHE_HOME", ".cache");
    if (!own.empty() && make_private_folder(own) && ::access(own.c_str(), W_OK | X_OK) == 0)
        return trouble;
    std::string refusal;
    const std::string folder = private_runtime_cache_folder(&refusal);
    if (folder.empty())
        return "the OpenCL runtime has no folder for its kernel cache (" +
               (own.empty() ? std::string("no home folder") : "'" + own + "' cannot be made") +
               "; " + refusal + ")";
    ::setenv("POCL_CACHE_DIR", folder.c_str(), 1);
    return trouble;
}

// ---- Environment -------------------------------------------------------------------------------

uint32_t get_environment_variable(const char* name, char* buffer, uint32_t size) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        set_last_error(kErrorEnvVarNotFound);
        return 0;
    }
    const std::size_t length = std::strlen(value);
    if (length + 1 > size)
        return static_cast<uint32_t>(length + 1);
    std::memcpy(buffer, value, length + 1);
    if (length == 0)
        set_last_error(kErrorSuccess);
    return static_cast<uint32_t>(length);
}

bool set_environment_variable(const char* name, const char* value) {
    return ::setenv(name, value, 1) == 0;
}

// ---- Processors --------------------------------------------------------------------------------

int usable_processor_count() {
#if defined(__linux__)
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof(usable), &usable) == 0)
        return CPU_COUNT(&usable);
#endif
    return online_processor_count();
}

int online_processor_count() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 0;
}

// ---- Dynamic loading ---------------------------------------------------------------------------

Module load_library(const char* path) {
    // dlopen treats an empty name as the main program; LoadLibrary fails on it, and so do we.
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

Module load_system_library(const char* name) {
    // A bare name: the loader searches its system folders and the run paths, never the working
    // directory.
    return load_library(name);
}

void* find_symbol(Module module, const char* name) {
    if (module == nullptr)
        return nullptr;
    return ::dlsym(module, name);
}

// ---- Threads and locks -------------------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= kCriticalSectionSize,
              "critical section storage too small");
static_assert(alignof(pthread_mutex_t) <= alignof(CriticalSection), "critical section misaligned");

void critical_section_init(CriticalSection* section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(section->storage), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void critical_section_enter(CriticalSection* section) {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(section->storage));
}

void critical_section_leave(CriticalSection* section) {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(section->storage));
}

int32_t atomic_increment(volatile int32_t* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

void thread_yield() {
    sched_yield();
}

uint32_t current_thread_id() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

// ---- Text --------------------------------------------------------------------------------------

int wide_to_ansi(const char16_t* text, char* out, int out_size) {
    return wide_to_utf8(text, out, out_size);
}

std::string path_from_ansi(const std::string& text) {
    return text;
}

int wide_to_utf8(const char16_t* text, char* out, int out_size) {
    if (text == nullptr || out == nullptr || out_size <= 0)
        return 0;
    int written = 0;
    auto put = [&](const char* bytes, int count) {
        if (written + count > out_size)
            return false;
        std::memcpy(out + written, bytes, static_cast<std::size_t>(count));
        written += count;
        return true;
    };
    for (const char16_t* p = text;; ++p) {
        uint32_t code = *p;
        if (code >= 0xD800 && code <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = '?';  // a lone surrogate has no encoding
        }
        char bytes[4];
        int count;
        if (code < 0x80) {
            bytes[0] = static_cast<char>(code);
            count = 1;
        } else if (code < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (code >> 6));
            bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
            count = 2;
        } else if (code < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (code >> 12));
            bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (code >> 18));
            bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
            count = 4;
        }
        if (!put(bytes, count))
            return 0;
        if (code == 0)
            return written;
    }
}

// ---- Memory ------------------------------------------------------------------------------------

uint64_t current_process_id() {
    return static_cast<uint64_t>(::getpid());
}

namespace {

// "MemAvailable:" of /proc/meminfo in bytes; 0 where there is none.
uint64_t proc_available_memory() {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    unsigned long long kilobytes = 0;
    while (std::fgets(line, sizeof(line), file) != nullptr)
        if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1)
            break;
    std::fclose(file);
    return static_cast<uint64_t>(kilobytes) * 1024;
}

}  // namespace

uint64_t available_memory_bytes() {
    uint64_t available = proc_available_memory();
    if (available == 0) {
        const long pages = sysconf(_SC_AVPHYS_PAGES);
        const long page_size = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page_size > 0)
            available = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
    }
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            (available == 0 || limit.rlim_cur < available))
            available = static_cast<uint64_t>(limit.rlim_cur);
    }
    return available;
}

// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator owns the heap and glibc's
// arenas may never have been set up: trimming them was seen to read through a null arena link.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELRO_HEAP_OWNED_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELRO_HEAP_OWNED_BY_SANITIZER 1
#endif
#endif

void release_free_heap_memory() {
#if defined(__GLIBC__) && !defined(PELRO_HEAP_OWNED_BY_SANITIZER)
    malloc_trim(0);
#endif
}

// ---- Time --------------------------------------------------------------------------------------

uint64_t clock_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace platform
