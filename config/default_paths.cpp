/*
 * Both default paths go through one helper that checks the folder again on every call, so callers
 * must test for an empty path.
 */
#include "config/default_paths.h"

#include "platform/platform.h"

namespace {

// `folder`/`name`, or empty when the folder is unknown or must not hold this user's files.
std::string file_in(const std::string& folder, const char* name) {
    if (folder.empty())
        return folder;
    if (const std::string refusal = platform::private_folder_refusal(folder); !refusal.empty()) {
        platform::note_refusal("ignored folder '" + folder + "': " + refusal + "\n");
        return {};
    }
#if defined(_WIN32)
    return folder + "\\" + name;
#else
    return folder + "/" + name;
#endif
}

}  // namespace

std::string DefaultConfigPath() {
    return file_in(platform::user_config_folder(), "PELROControls.ini");
}

std::string DefaultLogPath() {
    return file_in(platform::user_state_folder(), "PELRO_DS_DEF.log");
}

bool MakeDefaultLogFolder() {
    const std::string folder = platform::user_state_folder();
    if (!platform::make_private_folder(folder))
        return false;
    // An empty name still yields the folder plus a separator, such as "/a/pelro/", so the result
    // is empty only when the folder is unknown or refused.
    return !file_in(folder, "").empty();
}
