// Win32 side of the platform layer: thin calls into the Windows API.
#include "platform/platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/file_security.h"

namespace platform {

// Implements the platform layer on Windows. Most functions pass one call on to the system,
// converting the layer's portable types to Win32 ones by casts that the assertions here check. The
// file functions do more: they open a path without following a final link, judge the opened handle
// with `file_refusal`, and only then empty the file or hand it out as a C stream. The folder
// functions share the same owner and DACL check and create folders with the private security
// descriptor. Failures come back as an errno value, a Win32 status, null, zero or a reason text,
// depending on the function.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");
// The lock functions construct a CRITICAL_SECTION inside the portable type's `storage` bytes, so a
// size mismatch would either overrun the storage or show that the constant belongs to another
// architecture.
static_assert(sizeof(CRITICAL_SECTION) == kCriticalSectionSize, "critical section storage size");
// `atomic_increment` passes an `int32_t` pointer to an interlocked function that expects a LONG.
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
    // The registry functions return their status directly and do not report through the last-error
    // value, so callers must look at the result and not at `last_error()`.
    const LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(subkey), 0,
                                      static_cast<REGSAM>(access), &opened);
    *key = status == ERROR_SUCCESS ? opened : nullptr;
    return static_cast<uint32_t>(status);
}

uint32_t registry_query_value(RegistryKey key, const char16_t* name, uint32_t* type, void* data,
                              uint32_t* size) {
    // DWORD and `uint32_t` are distinct types of the same width here, so the call works on local
    // DWORDs and the results are copied out instead of casting the caller's pointers.
    DWORD value_type = 0;
    DWORD byte_count = size != nullptr ? *size : 0;
    const LONG status = RegQueryValueExW(static_cast<HKEY>(key), reinterpret_cast<LPCWSTR>(name),
                                         nullptr, &value_type, static_cast<LPBYTE>(data),
                                         size != nullptr ? &byte_count : nullptr);
    if (type != nullptr)
        *type = value_type;
    // Copied whatever the status is: with ERROR_MORE_DATA the count is the size the value needs,
    // which lets the caller enlarge its buffer and ask again.
    if (size != nullptr)
        *size = byte_count;
    return static_cast<uint32_t>(status);
}

uint32_t registry_close(RegistryKey key) {
    return static_cast<uint32_t>(RegCloseKey(static_cast<HKEY>(key)));
}

// ---- Semaphore ---------------------------------------------------------------------------------

Semaphore semaphore_create(long initial_count, long maximum_count) {
    // The semaphore is unnamed, hence private to this process unless its handle is passed on. Null
    // means failure, for instance an initial count above the maximum.
    return CreateSemaphoreA(nullptr, initial_count, maximum_count, nullptr);
}

bool semaphore_wait(Semaphore semaphore) {
    // Waits without a time limit, so false means that the wait itself failed and never that time
    // ran out. After false the caller holds no count and must not release one.
    return WaitForSingleObject(static_cast<HANDLE>(semaphore), INFINITE) == WAIT_OBJECT_0;
}

bool semaphore_release(Semaphore semaphore) {
    // Fails, leaving the count as it was, when one more would exceed the maximum given at
    // creation.
    return ReleaseSemaphore(static_cast<HANDLE>(semaphore), 1, nullptr) != FALSE;
}

void semaphore_close(Semaphore semaphore) {
    CloseHandle(static_cast<HANDLE>(semaphore));
}

// ---- Files -------------------------------------------------------------------------------------

namespace {

using win32::narrow;
using win32::untrusted_reason;
using win32::widen;

// `unique_ptr` skips the deleter for null only, while CreateFileW reports failure as
// INVALID_HANDLE_VALUE. Every failed open must therefore call `release()` before the owner goes
// out of scope, or CloseHandle would be called on that value.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The path as UTF-16; an empty path, or one that is no UTF-8, names nothing.
std::wstring wide_path(const char* path) {
    return path != nullptr ? widen(path) : std::wstring();
}

bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The failure value has all bits set, the folder bit among them, so without the first test a
    // missing path would count as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Turns a failed open into the errno value the callers report. `path` serves only to tell a folder
// from a file that denies access, as Windows gives the same error for both when a folder is opened
// without backup semantics. Anything not listed, such as a sharing violation, becomes EACCES.
int errno_of_open_error(DWORD error, const std::wstring& path) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return is_folder(path) ? EISDIR : EACCES;  // the C runtime says EACCES for a folder
        default:
            return EACCES;
    }
}

// Why the object behind an opened handle is no file that this user's settings or log may use;
// `check_security`: also who may change it. Empty when it may be used. `link_error` receives the
// errno value that goes with the reason.
std::string file_refusal(HANDLE handle, bool check_security, int* error) {
    BY_HANDLE_FILE_INFORMATION information{};
    // The type test comes first because a path can also name a device or a pipe; NUL, for example,
    // opens as a character device.
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &information)) {
        *error = EINVAL;
        return "it is not a regular file";
    }
    // Tested before the folder bit, since a link to a folder carries both attributes and should be
    // reported as a link.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *error = ELOOP;
        return "it is a link (a reparse point)";
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *error = EISDIR;
        return "it is a folder";
    }
    // A second name would let the same content be reached and changed through a path other than
    // the one given here.
    if (information.nNumberOfLinks > 1) {
        *error = EMLINK;
        return "it has " + std::to_string(information.nNumberOfLinks) + " names (hard links)";
    }
    // `*error` is set before the outcome is known, so it may hold EPERM although the returned
    // reason is empty. Callers must decide by the text and read the errno value only when there is
    // one.
    if (check_security) {
        *error = EPERM;
        return untrusted_reason(handle);
    }
    return {};
}

// Opens what is at `path` itself, a link included, never what a link points to.
HANDLE open_at(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags,
               SECURITY_ATTRIBUTES* security = nullptr) {
    // Other programs may read and write the file while it is open, but FILE_SHARE_DELETE is left
    // out, so a handle opened for reading or writing also keeps the file from being deleted or
    // renamed.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, security,
                       disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags,
                       nullptr);
}

// Moves ownership in two steps: from the handle to a descriptor, then from the descriptor to the
// stream. If the first step fails, `handle` still owns the file and the caller's destructor closes
// it; if the second fails, `_close` closes the descriptor together with the handle beneath it.
std::FILE* stream_of(UniqueHandle& handle, int flags, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
    if (fd < 0)
        return nullptr;
    handle.release();  // the descriptor owns it now
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr)
        _close(fd);
    return file;
}

}  // namespace

std::FILE* open_shared_for_writing(const char* path) {
    const std::wstring wide = wide_path(path);
    // A new log is private to its owner, as is the folder it would normally be in.
    SECURITY_ATTRIBUTES security{sizeof security, win32::private_security_descriptor(), FALSE};
    // OPEN_ALWAYS opens an existing file with its content intact or creates a new one;
    // CREATE_ALWAYS would empty a file that the check below may still refuse. READ_CONTROL is what
    // reading the owner and DACL requires.
    UniqueHandle handle(open_at(wide, GENERIC_WRITE | READ_CONTROL, OPEN_ALWAYS, 0,
                                security.lpSecurityDescriptor != nullptr ? &security : nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        handle.release();
        errno = errno_of_open_error(GetLastError(), wide);
        return nullptr;
    }
    // A successful OPEN_ALWAYS still sets this error when the file was there before. It must be
    // read ahead of any other API call that could overwrite it, and it decides whether the owner
    // and DACL are examined.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    // Nothing is emptied before the file has been checked.
    int error = 0;
    if (!file_refusal(handle.get(), existed, &error).empty()) {
        errno = error;
        return nullptr;
    }
    // The file pointer is at 0 right after opening, so setting the end there empties the file.
    if (!SetEndOfFile(handle.get())) {
        errno = EACCES;
        return nullptr;
    }
    std::FILE* file = stream_of(handle, _O_WRONLY | _O_TEXT, "w");
    if (file == nullptr)
        errno = EACCES;
    return file;
}

// Tells, without changing an existing file's content, whether a log could be written at `path`: 0
// if so, otherwise an errno value. An existing file must pass `file_refusal` and then open for
// writing; for a missing one, a trial file is created and removed again.
int probe_log_file(const char* path) {
    const std::wstring wide = wide_path(path);
    if (wide.empty())
        return ENOENT;
    // Backup semantics let a folder be opened too, so that `file_refusal` can name it as one
    // instead of the open failing with a plain access error.
    UniqueHandle handle(open_at(wide, READ_CONTROL | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS));
    if (handle.get() != INVALID_HANDLE_VALUE) {
        int error = 0;
        if (!file_refusal(handle.get(), true, &error).empty())
            return error;
        // The first handle had no right to write, so this open finds out whether the file grants
        // it. OPEN_EXISTING neither creates nor truncates.
        handle.reset(open_at(wide, GENERIC_WRITE, OPEN_EXISTING, 0));
        if (handle.get() == INVALID_HANDLE_VALUE) {
            handle.release();
            return errno_of_open_error(GetLastError(), wide);
        }
        return 0;
    }
    handle.release();
    const DWORD error = GetLastError();
    // Only a missing file leads on to the trial. A missing folder gives ERROR_PATH_NOT_FOUND and
    // ends here as ENOENT, because no file could be created in it.
    if (error != ERROR_FILE_NOT_FOUND)
        return errno_of_open_error(error, wide);
    // A new file: its folder must take it. The trial file goes when its handle closes.
    handle.reset(open_at(wide, GENERIC_WRITE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE));
    // CREATE_NEW also fails if the file has appeared since the first open; that error is not
    // listed in `errno_of_open_error` and so becomes EACCES.
    if (handle.get() == INVALID_HANDLE_VALUE) {
        handle.release();
        return errno_of_open_error(GetLastError(), wide);
    }
    return 0;
}

// Returns null both for a file that cannot be opened and for one that is refused, but only the
// refusal leaves a note; a missing configuration file passes silently.
std::FILE* open_shared_for_reading(const char* path) {
    const std::wstring wide = wide_path(path);
    UniqueHandle handle(open_at(wide, GENERIC_READ, OPEN_EXISTING, 0));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        handle.release();
        return nullptr;
    }
    // Whoever else may change the file chooses this user's settings, the log file's path among
    // them: only the user's own file (or SYSTEM's, the administrators'), with one name, no link,
    // that no one else may change, is read.
    int error = 0;
    const std::string refusal = file_refusal(handle.get(), true, &error);
    if (!refusal.empty()) {
        note_refusal(std::string("ignored configuration file '") + path + "': " + refusal + "\n");
        return nullptr;
    }
    return stream_of(handle, _O_RDONLY | _O_TEXT, "r");
}

// ---- Per-user folders --------------------------------------------------------------------------

namespace {

// FOLDERID_LocalAppData.
constexpr GUID kLocalAppDataFolder = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

std::string local_application_data_folder() {
    PWSTR folder = nullptr;
    std::string result;
    if (SUCCEEDED(SHGetKnownFolderPath(kLocalAppDataFolder, 0, nullptr, &folder)))
        result = narrow(folder);
    // Runs on failure as well: the shell requires the pointer to be freed either way, and freeing
    // null does nothing.
    CoTaskMemFree(folder);
    // An empty result stays empty; appending to it would give "\pelro", a folder at the root of
    // the current drive.
    return result.empty() ? result : result + "\\pelro";
}

}  // namespace

std::string user_config_folder() {
    return local_application_data_folder();
}

std::string user_state_folder() {
    return local_application_data_folder();
}

// Creates each missing level from the top down, since CreateDirectoryW makes only the last part of
// a path. For "C:\a\b" the search starts at 3, so the loop tries "C:\a" and then the whole path.
// For "\\server\share\x" it starts at 15, just behind the share, which cannot be created this way.
// Folders that already exist keep their own security.
bool make_private_folder(const std::string& folder) {
    const std::wstring wide = widen(folder);
    if (wide.empty())
        return false;
    SECURITY_ATTRIBUTES security{sizeof security, win32::private_security_descriptor(), FALSE};
    // Every folder from the first one below the root ("C:\", "\\server\share\") on.
    std::size_t start = 0;
    if (wide.size() >= 2 && wide[1] == L':')
        start = 3;
    else if (wide.rfind(L"\\\\", 0) == 0)
        start = wide.find(L'\\', wide.find(L'\\', 2) + 1) + 1;
    for (std::size_t separator = wide.find_first_of(L"\\/", start);;
         separator = wide.find_first_of(L"\\/", separator + 1)) {
        const std::wstring part = wide.substr(0, separator);
        if (!part.empty() && !is_folder(part) &&
            !CreateDirectoryW(part.c_str(),
                              security.lpSecurityDescriptor != nullptr ? &security : nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        if (separator == std::wstring::npos)
            break;
    }
    // ERROR_ALREADY_EXISTS is tolerated in the loop because another process may create the same
    // folder meanwhile, but a plain file of that name gives it too, so the end result is checked
    // here.
    return is_folder(wide);
}

// An empty result means either that the folder passed or that it does not exist, so a caller that
// needs it to be there has to find that out separately.
std::string private_folder_refusal(const std::string& folder) {
    const std::wstring wide = widen(folder);
    UniqueHandle handle(
        CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        handle.release();
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? std::string()
                   : "it cannot be opened (error " + std::to_string(error) + ")";
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle.get(), &information))
        return "its attributes cannot be read";
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return "it is a link (a reparse point)";
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return "it is not a folder";
    return untrusted_reason(handle.get());
}

std::string prepare_opencl_runtime() {
    return {};
}

// ---- Environment -------------------------------------------------------------------------------

uint32_t get_environment_variable(const char* name, char* buffer, uint32_t size) {
    // GetEnvironmentVariableA leaves the last-error value alone for a variable that is set but
    // empty; clear it first so that 0 with error 0 reliably means "empty".
    SetLastError(ERROR_SUCCESS);
    // Returns the length without the terminator when the value fits, but the needed size with the
    // terminator when it does not; a result of at least `size` therefore means that the buffer
    // holds no usable value.
    return GetEnvironmentVariableA(name, buffer, size);
}

bool set_environment_variable(const char* name, const char* value) {
    // A null `value` removes the variable. The change reaches GetEnvironmentVariableA and later
    // child processes, not the copy that the C runtime's `getenv` reads.
    return SetEnvironmentVariableA(name, value) != 0;
}

// ---- Processors --------------------------------------------------------------------------------

int usable_processor_count() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        return 0;
    int count = 0;
    // Each round clears the lowest set bit, so the loop runs once per usable processor: the mask
    // 1011 becomes 1010, 1000 and 0, giving 3.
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

Module load_system_library(const char* name) {
    // System32 only: neither the program's folder, nor the working directory, nor PATH.
    return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* find_symbol(Module module, const char* name) {
    // A failed load can be passed straight on: its null module yields a null symbol.
    if (module == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// ---- Threads and locks -------------------------------------------------------------------------

void critical_section_init(CriticalSection* section) {
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section->storage));
}

void critical_section_enter(CriticalSection* section) {
    // The same thread may enter again without blocking, but must then leave as many times as it
    // entered.
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section->storage));
}

void critical_section_leave(CriticalSection* section) {
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(section->storage));
}

int32_t atomic_increment(volatile int32_t* value) {
    // Returns the value after the increment, so the caller that moves it from 0 gets 1.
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
    // The length -1 makes the conversion run up to and including the terminator, which the result
    // counts: "Ab" gives 3. With `out_size` 0 nothing is written and the needed size is returned;
    // 0 means failure, including a buffer that is too small.
    return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text), -1, out, out_size,
                               nullptr, nullptr);
}

int wide_to_utf8(const char16_t* text, char* out, int out_size) {
    return WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(text), -1, out, out_size,
                               nullptr, nullptr);
}

std::string path_from_ansi(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered beforehand.
    if (text.empty())
        return text;
    // The first call only measures. As the length is passed explicitly, no terminator is counted
    // and `wide` gets exactly the converted units.
    const int units =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return narrow(wide);
}

// ---- Memory ------------------------------------------------------------------------------------

// The process heap decommits free memory of its own accord.
void release_free_heap_memory() {}

// What can still be committed, within the address space left to the process (a 32-bit process has
// far less of it than the machine has memory).
uint64_t available_memory_bytes() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size has been filled in beforehand.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    const uint64_t commit = status.ullAvailPageFile;
    const uint64_t address_space = status.ullAvailVirtual;
    // The smaller limit binds: with 6 GB left to commit but 1.5 GB of address space, a 32-bit
    // process can get at most 1.5 GB.
    return commit < address_space ? commit : address_space;
}

// ---- Time --------------------------------------------------------------------------------------

uint64_t clock_ms() {
    // Counts from system start and advances in steps of several milliseconds, so only differences
    // between two readings mean anything, and short ones are coarse.
    return GetTickCount64();
}

}  // namespace platform
