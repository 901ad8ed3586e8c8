// The INI reader and the configuration queries on any file: no crash, no read or write out of
// bounds, and the answers agree with the reader's entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/ini_file_accessor.h"
#include "config/user_control_windows.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string path = fuzz::write_scratch_file("controls.ini", data, size);
    CINIFileAccessor accessor;
    if (accessor.Load(path) != UC_OK)
        std::abort();
    CUserControlWindows control;
    if (control.Init(path.c_str()) != UC_OK)
        std::abort();
    for (const char* key :
         {"LoggerEnable", "LoggerType", "LogFilePath", "QelDomain", "LogPriority"}) {
        const std::string value = accessor.GetValue("Logger", key);
        char buffer[512];
        const uint32_t result = control.GetString("Logger", key, buffer, sizeof buffer);
        if (value.empty() != (result == UC_ERR_NOT_FOUND))
            std::abort();
        // A NUL byte in the file ends the value as C text: the caller's buffer holds the part
        // before it.
        if (result == UC_OK && std::strcmp(value.c_str(), buffer) != 0)
            std::abort();
        if (result == UC_ERR_BUFFER_TOO_SMALL && value.size() + 1 <= sizeof buffer)
            std::abort();
        int32_t number = 0;
        control.GetInt("Logger", key, &number);
        control.GetBool("Logger", key, &number);
        // A value never holds a line end, and no key holds an equals sign.
        if (value.find('\n') != std::string::npos)
            std::abort();
    }
    return 0;
}
