// Operating-system services used by the library, with one Win32 and one POSIX implementation
// chosen at build time (platform/win32, platform/posix).
//
// The interface keeps the Win32 shape and numbering (error codes, registry value types, the
// GetEnvironmentVariableA contract) so that the code above it reads the same on both sides. On
// POSIX the registry is a small per-user store of typed values (see the README for its format and
// the PELRO_REGISTRY_STORE variable that relocates it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// ---- Last-error value of the calling thread (Win32 error numbering on both sides).
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorEnvVarNotFound = 203;
constexpr uint32_t kErrorMoreData = 234;

uint32_t last_error();
void set_last_error(uint32_t code);

// ---- Registry, read only, below HKEY_CURRENT_USER.
using RegistryKey = void*;

constexpr uint32_t kRegistryString = 1;  // REG_SZ: UTF-16LE text with its terminator
constexpr uint32_t kRegistryDword = 4;   // REG_DWORD: 32-bit little-endian number

constexpr uint32_t kKeyRead = 0x20019;        // KEY_READ
constexpr uint32_t kKeyWow64_32Key = 0x0200;  // KEY_WOW64_32KEY: the 32-bit view of the registry

// Each call returns 0 or a Win32 error code. `access` is a Win32 access mask; the POSIX store has a
// single view and ignores it.
uint32_t registry_open_current_user(const char16_t* subkey, uint32_t access, RegistryKey* key);
// RegQueryValueExW contract: with `data` null only the type and size are returned; otherwise `size`
// holds the room in bytes on entry and the byte count on return (kErrorMoreData when it does not
// fit).
uint32_t registry_query_value(RegistryKey key, const char16_t* name, uint32_t* type, void* data,
                              uint32_t* size);
uint32_t registry_close(RegistryKey key);

// ---- Counting semaphore without a name. Null on failure.
using Semaphore = void*;
Semaphore semaphore_create(long initial_count, long maximum_count);
bool semaphore_wait(Semaphore semaphore);  // no time limit
bool semaphore_release(Semaphore semaphore);
void semaphore_close(Semaphore semaphore);

// ---- Files.
// Paths are narrow text: on POSIX the bytes of the file name (by convention UTF-8), on Windows
// UTF-8, opened through the system's UTF-16 calls (ASCII paths read the same either way).
//
// Opens a log file for text writing, emptying or creating it, while other processes may still
// open it for reading and writing. Refused, with nothing emptied, are a link at the name (POSIX: a
// symbolic link at the final component; Windows: a reparse point), anything but a regular file, a
// file with more than one name (a hard link), and an existing file of another user or one that
// others may write to. A new file is private to its owner (POSIX mode 0600; Windows: a DACL for
// the user, SYSTEM and the administrators). Null on failure, with errno saying why: ELOOP a link,
// EISDIR a folder, EINVAL not a regular file, EMLINK a hard link, EPERM another user's file or one
// that others may write.
std::FILE* open_shared_for_writing(const char* path);
// 0 when open_shared_for_writing would open `path`, else the errno value it would fail with;
// creates and empties nothing.
int probe_log_file(const char* path);
// Opens a configuration text file (the INI file, the POSIX registry store) for reading without any
// sharing restriction. Whoever else may write it would choose this user's settings (the log
// file's path among them), so it is refused, and the refusal noted (take_refusals), unless it is a
// regular file with one name, not a link, owned by this user (or root; on Windows also SYSTEM or
// the administrators), that no one else may write to. Null on failure.
std::FILE* open_shared_for_reading(const char* path);

// ---- Refusals noted here, below the logging layer, for the logging set-up to report: one text
// with its line feed per refused file, oldest first, each text once; taking them empties the list.
void note_refusal(std::string text);
std::vector<std::string> take_refusals();

// ---- This library's per-user folders. POSIX: $XDG_CONFIG_HOME/pelro (else ~/.config/pelro) and
// $XDG_STATE_HOME/pelro (else ~/.local/state/pelro). Windows: both are "pelro" in the user's local
// application data folder (%LOCALAPPDATA%). Empty when the system names no such folder.
std::string user_config_folder();
std::string user_state_folder();
// Makes `folder` and any missing folders above it, new ones for this user alone (POSIX mode 0700;
// Windows a DACL for the user, SYSTEM and the administrators); true when it exists.
bool make_private_folder(const std::string& folder);
// Why `folder` must not hold this user's files: empty when it is missing, or when it is a folder
// (not a link) of this user (or root, SYSTEM, the administrators) that no one else may write to.
std::string private_folder_refusal(const std::string& folder);

// ---- The OpenCL runtime's needs, met before the first platform query (POSIX; nothing on
// Windows, whose drivers need none of this). When POCL_CACHE_DIR is unset and the user's own
// cache folder ($XDG_CACHE_HOME, else ~/.cache) cannot be made, PoCL gets a private cache folder
// of this library's in the temporary folder, checked like the default folders; when PATH is unset
// or empty, the process gets the system's default path, on which PoCL finds its linker. Returns
// what still stands in the runtime's way, for a message ("" when nothing does).
std::string prepare_opencl_runtime();

// ---- Environment, with the GetEnvironmentVariableA contract: the length copied (terminator not
// counted) when the value fits into `size` bytes, the size needed (terminator counted) when it does
// not, and 0 otherwise; after 0 the last-error value is 0 for a variable that is set but empty and
// kErrorEnvVarNotFound for one that is not set.
uint32_t get_environment_variable(const char* name, char* buffer, uint32_t size);
// Sets a variable of the process's environment, replacing its value; false when it cannot be set.
bool set_environment_variable(const char* name, const char* value);

// ---- Processors: how many the calling process may run on (its affinity mask, which a CPU set or
// taskset narrows), 0 when the system does not say.
int usable_processor_count();
int online_processor_count();  // of the whole machine; 0 when the system does not say

// ---- Dynamic loading.
using Module = void*;
Module load_library(
    const char* path);  // the path as given (a name: the system's search); null on failure
// A library by its file name from the system's own folders only (Windows: System32; POSIX: the
// loader's system search, which never includes the working directory); null on failure.
Module load_system_library(const char* name);
void* find_symbol(Module module, const char* name);

// ---- Threads and locks.
#if defined(_WIN32) && !defined(_WIN64)
constexpr std::size_t kCriticalSectionSize = 24;
#else
constexpr std::size_t kCriticalSectionSize = 40;
#endif
// Storage for a platform critical section (a recursive lock), laid out in place so that records
// shared with other modules keep a fixed layout.
struct CriticalSection {
    alignas(void*) unsigned char storage[kCriticalSectionSize];
};
void critical_section_init(CriticalSection* section);
void critical_section_enter(CriticalSection* section);
void critical_section_leave(CriticalSection* section);

int32_t atomic_increment(volatile int32_t* value);  // returns the incremented value
void thread_yield();
uint32_t current_thread_id();  // never 0

// ---- Processes: the calling process's id, never 0; a child made by fork() has another than its
// parent.
uint64_t current_process_id();

// ---- Text: UTF-16 to the ANSI code page (UTF-8 on POSIX), and to UTF-8. Each writes at most
// `out_size` bytes and returns the count written, terminator included when the input's terminator
// fits; 0 on failure.
int wide_to_ansi(const char16_t* text, char* out, int out_size);
int wide_to_utf8(const char16_t* text, char* out, int out_size);
// A path written in the ANSI code page (an INI value of the camera software) as the UTF-8 path
// that the file functions above take; unchanged on POSIX, where both are the same bytes.
std::string path_from_ansi(const std::string& text);

// ---- Memory: hands the free memory of the C library's heaps back to the system, in every thread's
// heap, where the library can tell it to.
void release_free_heap_memory();
// The memory the process can still take without the system running out (available physical
// memory, within the process's own limits on its address space and data); 0 when the system does
// not say.
uint64_t available_memory_bytes();

// ---- Time: milliseconds from a monotonic clock, for measuring stage durations.
uint64_t clock_ms();

}  // namespace platform
