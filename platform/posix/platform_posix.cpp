// POSIX side of the platform layer.
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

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

std::FILE* open_shared_for_writing(const char* path) {
    // The default log path lies in a directory every user can write to: never follow a link planted
    // there, and keep the log private to its owner.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr)
        ::close(fd);
    return file;
}

std::FILE* open_shared_for_reading(const char* path) {
    return std::fopen(path, "r");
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

void release_free_heap_memory() {
#if defined(__GLIBC__)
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
