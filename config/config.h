// Configuration access: the library's few settings (all in the section "Logger" of an INI file)
// behind a small interface that answers with numeric result codes.
//
//     IUserControl* control = CDriverFactory::CreateUserControl();  // the one instance, or null
//     control->Init(path);           // an INI path, or null for the registry value "ConfigPath"
//     control->GetString("Logger", "LoggerType", buffer, sizeof buffer);
//
// The INI file is found through the registry value "ConfigPath" under "SOFTWARE\Orvex\PELRO" of
// HKEY_CURRENT_USER (32-bit view); on POSIX the platform layer's per-user store plays the registry.
#pragma once

#include <cstdint>
#include <string>

#include "config/default_paths.h"

// Result codes of every configuration operation (bit-like values, returned one at a time).
constexpr uint32_t UC_OK = 0;
constexpr uint32_t UC_ERR_BUFFER_TOO_SMALL = 4;
constexpr uint32_t UC_ERR_NOT_INITIALIZED = 0x40;
constexpr uint32_t UC_ERR_FAILED = 0x100000;
constexpr uint32_t UC_ERR_NOT_FOUND = 0x200000;

class IUserControl {
  public:
    // Loads the INI file at `path` (at most 519 characters), or the one that the registry names
    // when `path` is null. Every call reads the file again; on failure (UC_ERR_FAILED) whatever an
    // earlier call loaded stays in use.
    virtual uint32_t Init(const char* path) = 0;
    // Copies the value with its terminator into `buffer` of `size` bytes. The buffer is untouched
    // unless the result is UC_OK.
    virtual uint32_t GetString(const char* section, const char* key, char* buffer,
                               uint32_t size) = 0;
    // 1 for "true" or "on" in any letter case, else 0; `out` is untouched unless the result is
    // UC_OK.
    virtual uint32_t GetBool(const char* section, const char* key, int32_t* out) = 0;
    // The value read as atoi reads it; `out` becomes 0 on UC_ERR_NOT_FOUND.
    virtual uint32_t GetInt(const char* section, const char* key, int32_t* out) = 0;

  protected:
    // The one instance lives until the process ends; nobody deletes it through the interface.
    ~IUserControl() = default;
};

enum PlatformType { PLATFORM_UNKNOWN = 0, PLATFORM_WINDOWS = 1 };

class CDriverFactory {
  public:
    // The configuration of this library is always the registry value plus INI file kind, also on
    // POSIX where the platform layer stands in for the registry.
    static constexpr PlatformType kPlatformType = PLATFORM_WINDOWS;

    // The process-wide configuration object, created on the first call; null when allocating it
    // failed (a later call tries again).
    static IUserControl* CreateUserControl() { return CreateUserControl(kPlatformType); }
    // As above for a given platform type: raises std::runtime_error "CDriverFactory: Unsupported
    // platform type (Unknown)" when no instance exists yet and the type is not PLATFORM_WINDOWS.
    static IUserControl* CreateUserControl(PlatformType platform);
};

// Every character mapped to lower case with tolower: the configuration's words ("on", "true",
// logger type names) compare without regard to letter case but not to spaces.
std::string ToLowerCase(std::string text);
