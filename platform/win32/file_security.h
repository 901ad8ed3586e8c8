// Who may change a file or folder on Windows: the decision behind the checks of the Win32 platform
// layer (configuration files, existing log files, the default folders), made on the owner and the
// DACL that GetSecurityInfo reads from the opened handle.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// Why a file or folder with this owner and DACL must not be trusted by the user `user`: empty when
// its owner is that user, SYSTEM or the administrators and its DACL lets no one else change it (no
// grant of a right to write, append, delete, or change its attributes, security or owner to any
// other account). A null DACL grants everyone everything. Inherit-only entries concern the
// folder's children, not the folder itself, and are not counted.
std::string untrusted_reason(PSID owner, PACL dacl, PSID user);

// The SID of the user that the calling thread runs as (its token's user); null on failure. Owned by
// the process, never released.
PSID current_user_sid();

// The reason for the object behind `handle` (read with GetSecurityInfo), or why it cannot be read.
std::string untrusted_reason(HANDLE handle);

// A security descriptor that lets only the current user, SYSTEM and the administrators in, for new
// folders and log files; its DACL is protected against inheritance. Null on failure. Owned by the
// process, never released.
PSECURITY_DESCRIPTOR private_security_descriptor();

// UTF-8 and UTF-16 conversions of paths and texts; empty on failure.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace platform::win32
