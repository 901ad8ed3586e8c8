// The POSIX registry store on any file: opening both keys the library reads, every query of their
// values with too little, enough and no room, and the configuration path read from it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/user_control_windows.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void query_all(platform::RegistryKey key, const char16_t* name) {
    uint32_t type = 0, size = 0;
    if (platform::registry_query_value(key, name, &type, nullptr, &size) != platform::kErrorSuccess)
        return;
    unsigned char small[3];
    uint32_t room = sizeof small;
    const uint32_t status = platform::registry_query_value(key, name, &type, small, &room);
    if (status == platform::kErrorSuccess && room > sizeof small)
        std::abort();
    unsigned char* exact = static_cast<unsigned char*>(std::malloc(size + 1));
    room = size;
    if (platform::registry_query_value(key, name, &type, exact, &room) != platform::kErrorSuccess ||
        room != size)
        std::abort();
    std::free(exact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string path = fuzz::write_scratch_file("registry", data, size);
    setenv("PELRO_REGISTRY_STORE", path.c_str(), 1);
    for (const char16_t* subkey : {u"SOFTWARE\\Orvex\\PELRO", u"Software\\Orvex\\VMO\\4.0"}) {
        platform::RegistryKey key = nullptr;
        if (platform::registry_open_current_user(subkey, platform::kKeyRead, &key) !=
            platform::kErrorSuccess)
            continue;
        for (const char16_t* name : {u"ConfigPath", u"AutoDetect", u"RudCapture32"})
            query_all(key, name);
        platform::registry_close(key);
    }
    CUserControlWindows control;
    control.Init(nullptr);  // the path from "ConfigPath", as UTF-8 within its 520 bytes
    platform::take_refusals();
    return 0;
}
