#include "config/default_paths.h"

#include "platform/platform.h"

#if defined(_WIN32)

std::string DefaultConfigPath() {
    return "C:\\TEMP\\DSLogger\\PELROControls.ini";
}

std::string DefaultLogPath() {
    return "C:\\Temp\\PELRO_DS_DEF.log";
}

void MakeDefaultLogFolder() {}

#else

namespace {
std::string file_in(const std::string& folder, const char* name) {
    return folder.empty() ? folder : folder + "/" + name;
}
}  // namespace

std::string DefaultConfigPath() {
    return file_in(platform::user_config_folder(), "PELROControls.ini");
}

std::string DefaultLogPath() {
    return file_in(platform::user_state_folder(), "PELRO_DS_DEF.log");
}

void MakeDefaultLogFolder() {
    platform::make_private_folder(platform::user_state_folder());
}

#endif
