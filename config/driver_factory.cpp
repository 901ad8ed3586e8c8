#include <new>
#include <stdexcept>

#include "config/config.h"
#include "config/user_control_windows.h"

namespace {
// Created on first use and kept until the process ends.
IUserControl* s_pUserControl = nullptr;
}  // namespace

IUserControl* CDriverFactory::CreateUserControl(PlatformType platform) {
    if (s_pUserControl != nullptr)
        return s_pUserControl;
    if (platform != PLATFORM_WINDOWS)
        throw std::runtime_error("CDriverFactory: Unsupported platform type (Unknown)");
    try {
        s_pUserControl = new CUserControlWindows;
    } catch (const std::exception&) {
        return nullptr;  // the logging set-up reports it
    }
    return s_pUserControl;
}
