// Win32 side of the platform layer: thin calls into the Windows API.
#include "platform/platform.h"

#include <windows.h>

#include <share.h>

#include <cerrno>

namespace platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");
static_assert(sizeof(CRITICAL_SECTION) == kCriticalSectionSize, "critical section storage size");
static_assert(sizeof(LONG) == sizeof(int32_t), "interlocked operations work on 32 bits");

uint32_t last_error() {
    return GetLastError();
}
void set_last_error(uint32_t code) {
    SetLastError(code);
}

// ---- Registry ----------------------------------------------------------------------------------

uint32_t registry_open_current_user(const char16_t* subkey, uint32_t access, RegistryKey* key) {
    HKEY opened = nullptr;
    const LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(subkey), 0,
                                      static_cast<REGSAM>(access), &opened);
    *key = status == ERROR_SUCCESS ? opened : nullptr;
    return static_cast<uint32_t>(status);
}

uint32_t registry_query_value(RegistryKey key, const char16_t* name, uint32_t* type, void* data,
                              uint32_t* size) {
    DWORD value_type = 0;
    DWORD byte_count = size != nullptr ? *size : 0;
    const LONG status = RegQueryValueExW(static_cast<HKEY>(key), reinterpret_cast<LPCWSTR>(name),
                                         nullptr, &value_type, static_cast<LPBYTE>(data),
                                         size != nullptr ? &byte_count : nullptr);
    if (type != nullptr)
        *type = value_type;
    if (size != nullptr)
        *size = byte_count;
    return static_cast<uint32_t>(status);
}

uint32_t registry_close(RegistryKey key) {
    return static_cast<uint32_t>(RegCloseKey(static_cast<HKEY>(key)));
}

// ---- Semaphore ---------------------------------------------------------------------------------

Semaphore semaphore_create(long initial_count, long maximum_count) {
    return CreateSemaphoreA(nullptr, initial_count, maximum_count, nullptr);
}

bool semaphore_wait(Semaphore semaphore) {
    return WaitForSingleObject(static_cast<HANDLE>(semaphore), INFINITE) == WAIT_OBJECT_0;
}

bool semaphore_release(Semaphore semaphore) {
    return ReleaseSemaphore(static_cast<HANDLE>(semaphore), 1, nullptr) != FALSE;
}

void semaphore_close(Semaphore semaphore) {
    CloseHandle(static_cast<HANDLE>(semaphore));
}

// ---- Files -------------------------------------------------------------------------------------

namespace {
bool is_folder(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
}  // namespace

std::FILE* open_shared_for_writing(const char* path) {
    std::FILE* file = _fsopen(path, "w", _SH_DENYNO);
    if (file == nullptr && is_folder(path))
        errno = EISDIR;  // the C runtime says EACCES, which would blame the rights
    return file;
}

int probe_log_file(const char* path) {
    // Opening for appending creates nothing that exists and empties nothing; a file it had to
    // create is removed again.
    if (is_folder(path))
        return EISDIR;
    const DWORD before = GetFileAttributesA(path);
    std::FILE* file = _fsopen(path, "a", _SH_DENYNO);
    if (file == nullptr)
        return errno != 0 ? errno : EACCES;
    std::fclose(file);
    if (before == INVALID_FILE_ATTRIBUTES)
        DeleteFileA(path);
    return 0;
}

std::FILE* open_shared_for_reading(const char* path) {
    return _fsopen(path, "r", _SH_DENYNO);
}

std::vector<std::string> take_refusals() {
    return {};  // the Windows side refuses no configuration file
}

// ---- Environment -------------------------------------------------------------------------------

uint32_t get_environment_variable(const char* name, char* buffer, uint32_t size) {
    // GetEnvironmentVariableA leaves the last-error value alone for a variable that is set but
    // empty; clear it first so that 0 with error 0 reliably means "empty".
    SetLastError(ERROR_SUCCESS);
    return GetEnvironmentVariableA(name, buffer, size);
}

bool set_environment_variable(const char* name, const char* value) {
    return SetEnvironmentVariableA(name, value) != 0;
}

// ---- Processors --------------------------------------------------------------------------------

int usable_processor_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        return 0;
    int count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1)
        ++count;
    return count;
}

int online_processor_count() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return static_cast<int>(system.dwNumberOfProcessors);
}

// ---- Dynamic loading ---------------------------------------------------------------------------

Module load_library(const char* path) {
    return LoadLibraryA(path);
}

void* find_symbol(Module module, const char* name) {
    if (module == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// ---- Threads and locks -------------------------------------------------------------------------

void critical_section_init(CriticalSection* section) {
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section->storage));
}

void critical_section_enter(CriticalSection* section) {
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section->storage));
}

void critical_section_leave(CriticalSection* section) {
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section->storage));
}

int32_t atomic_increment(volatile int32_t* value) {
    return InterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}

void thread_yield() {
    SwitchToThread();
}

uint32_t current_thread_id() {
    return GetCurrentThreadId();
}

uint64_t current_process_id() {
    return GetCurrentProcessId();
}

// ---- Text --------------------------------------------------------------------------------------

int wide_to_ansi(const char16_t* text, char* out, int out_size) {
    return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text), -1, out, out_size,
                               nullptr, nullptr);
}

// ---- Memory ------------------------------------------------------------------------------------

// The process heap decommits free memory of its own accord.
void release_free_heap_memory() {}

// What can still be committed, within the address space left to the process (a 32-bit process has
// far less of it than the machine has memory).
uint64_t available_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    const uint64_t commit = status.ullAvailPageFile;
    const uint64_t address_space = status.ullAvailVirtual;
    return commit < address_space ? commit : address_space;
}

// ---- Time --------------------------------------------------------------------------------------

uint64_t clock_ms() {
    return GetTickCount64();
}

}  // namespace platform
