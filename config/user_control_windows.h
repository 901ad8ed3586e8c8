// The configuration object: an INI file found by an explicit path or by the registry value
// "ConfigPath", read with CINIFileAccessor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/config.h"
#include "config/ini_file_accessor.h"

class CUserControlWindows final : public IUserControl {
  public:
    // Room for the path of the INI file, terminator included: the registry value holds at most
    // 259 UTF-16 units and a terminator in its 520 bytes, and explicit paths get the same room.
    static constexpr std::size_t kPathBufferSize = 520;

    uint32_t Init(const char* path) override;
    uint32_t GetString(const char* section, const char* key, char* buffer, uint32_t size) override;
    uint32_t GetBool(const char* section, const char* key, int32_t* out) override;
    uint32_t GetInt(const char* section, const char* key, int32_t* out) override;

  private:
    // Fills `path` from the registry value. On failure the registry's error code is left as the
    // thread's last-error value and the result is UC_ERR_FAILED.
    static uint32_t ReadConfigPath(char (&path)[kPathBufferSize]);

    // The common part of the queries: UC_ERR_NOT_INITIALIZED before a successful Init,
    // UC_ERR_NOT_FOUND for an absent or empty value, UC_ERR_FAILED when memory runs out, else what
    // `on_value` makes of the value.
    template <class OnValue>
    uint32_t Query(const char* section, const char* key, OnValue on_value) const;

    CINIFileAccessor m_IniAccessor;
    bool m_bInitialized = false;
};
