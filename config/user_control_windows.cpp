#include "config/user_control_windows.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace {

constexpr char16_t kConfigKey[] = u"SOFTWARE\\Orvex\\PELRO";
constexpr char16_t kConfigPathValue[] = u"ConfigPath";
// The value lives in the 32-bit view of the registry, beside the rest of the 32-bit camera
// software.
constexpr uint32_t kConfigKeyAccess = platform::kKeyRead | platform::kKeyWow64_32Key;

// The atoi rule (leading white space, optional sign, decimal digits up to the first other
// character, 0 without digits), with values beyond 32 bits held at the nearest end of the range.
int32_t ParseInt(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

std::string ToLowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

uint32_t CUserControlWindows::ReadConfigPath(char (&path)[kPathBufferSize]) {
    platform::RegistryKey key = nullptr;
    uint32_t status = platform::registry_open_current_user(kConfigKey, kConfigKeyAccess, &key);
    if (status != platform::kErrorSuccess) {
        platform::set_last_error(status);
        return UC_ERR_FAILED;
    }
    char16_t data[kPathBufferSize / 2] = {};
    uint32_t type = 0;
    uint32_t size = sizeof data;
    status = platform::registry_query_value(key, kConfigPathValue, &type, data, &size);
    if (status != platform::kErrorSuccess) {
        platform::registry_close(key);
        platform::set_last_error(status);
        return UC_ERR_FAILED;
    }
    // The path is the value's UTF-8, which the platform's file functions open as the same UTF-16
    // path on Windows and as these bytes on POSIX; refused when it does not fit the buffer.
    data[std::min<std::size_t>(size / sizeof(char16_t), std::size(data) - 1)] = 0;
    if (platform::wide_to_utf8(data, path, static_cast<int>(kPathBufferSize)) == 0) {
        platform::registry_close(key);
        platform::set_last_error(platform::kErrorMoreData);
        return UC_ERR_FAILED;
    }
    status = platform::registry_close(key);
    if (status != platform::kErrorSuccess) {
        platform::set_last_error(status);
        return UC_ERR_FAILED;
    }
    return UC_OK;
}

uint32_t CUserControlWindows::Init(const char* path) {
    char file_path[kPathBufferSize] = {};
    if (path != nullptr) {
        const std::size_t length = std::strlen(path);
        if (length >= kPathBufferSize)
            return UC_ERR_FAILED;
        std::memcpy(file_path, path, length);
    }
    try {
        if (path == nullptr && ReadConfigPath(file_path) != UC_OK)
            return UC_ERR_FAILED;
        if (m_IniAccessor.Load(file_path) != UC_OK)
            return UC_ERR_FAILED;
    } catch (const std::exception&) {
        return UC_ERR_FAILED;  // out of memory while reading; the earlier entries are intact
    }
    m_bInitialized = true;
    return UC_OK;
}

template <class OnValue>
uint32_t CUserControlWindows::Query(const char* section, const char* key, OnValue on_value) const {
    if (!m_bInitialized)
        return UC_ERR_NOT_INITIALIZED;
    try {
        const std::string value = m_IniAccessor.GetValue(section, key);
        return value.empty() ? UC_ERR_NOT_FOUND : on_value(value);
    } catch (const std::exception&) {
        return UC_ERR_FAILED;  // out of memory while copying the value
    }
}

uint32_t CUserControlWindows::GetString(const char* section, const char* key, char* buffer,
                                        uint32_t size) {
    return Query(section, key, [&](const std::string& value) {
        if (value.size() + 1 > size)
            return UC_ERR_BUFFER_TOO_SMALL;
        std::memcpy(buffer, value.c_str(), value.size() + 1);
        return UC_OK;
    });
}

uint32_t CUserControlWindows::GetBool(const char* section, const char* key, int32_t* out) {
    return Query(section, key, [&](const std::string& value) {
        const std::string lower = ToLowerCase(value);
        *out = lower == "true" || lower == "on" ? 1 : 0;
        return UC_OK;
    });
}

uint32_t CUserControlWindows::GetInt(const char* section, const char* key, int32_t* out) {
    const uint32_t result = Query(section, key, [&](const std::string& value) {
        *out = ParseInt(value);
        return UC_OK;
    });
    if (result == UC_ERR_NOT_FOUND)
        *out = 0;
    return result;
}
