#include "platform/win32/file_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace platform::win32 {

namespace {

// Every right that changes a file or a folder's contents, its name, its attributes or who may do
// so. Folders use the same bits for adding files and subfolders.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                        FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                        WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::string sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text))
        return "an unreadable account";
    std::string result = narrow(text);
    LocalFree(text);
    return result;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != FALSE;
}

// The accounts besides the user that may own and change the user's files: the system itself and
// the administrators, who can take any file anyway; "OWNER RIGHTS" stands for the owner.
bool is_trusted(PSID sid, PSID user) {
    return (user != nullptr && EqualSid(sid, user)) || is_well_known(sid, WinLocalSystemSid) ||
           is_well_known(sid, WinBuiltinAdministratorsSid) ||
           is_well_known(sid, WinCreatorOwnerRightsSid);
}

}  // namespace

std::wstring widen(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                          static_cast<int>(utf8.size()), nullptr, 0);
    if (units <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), units);
    return wide;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty())
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                          nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(),
                        bytes, nullptr, nullptr);
    return text;
}

std::string untrusted_reason(PSID owner, PACL dacl, PSID user) {
    if (owner == nullptr || !IsValidSid(owner))
        return "it has no owner";
    if (!is_trusted(owner, user))
        return "it belongs to " + sid_text(owner) + ", not to this user (" + sid_text(user) + ")";
    if (dacl == nullptr)
        return "it has no access control list, so everyone may write to it";
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            return "its access control list cannot be read";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;  // for the folder's children only
        if (header->AceType == ACCESS_DENIED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
            header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE)
            continue;  // takes rights away or grants none
        // Every other kind of entry grants rights; an allowed entry of the plain layout names its
        // account, others are counted as a grant to someone else.
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kChangingRights) == 0)
            continue;
        const bool plain = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                           header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
        PSID grantee =
            plain ? reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart)) : nullptr;
        if (grantee == nullptr)
            return "its access control list grants write access through an entry of kind " +
                   std::to_string(header->AceType);
        if (!is_trusted(grantee, user) && !EqualSid(grantee, owner))
            return sid_text(grantee) + " may write to it";
    }
    return {};
}

PSID current_user_sid() {
    static std::vector<unsigned char>* s_user = [] {
        auto* user = new std::vector<unsigned char>;
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return user;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
            user->resize(GetLengthSid(sid));
            CopySid(static_cast<DWORD>(user->size()), user->data(), sid);
        }
        CloseHandle(token);
        return user;
    }();
    return s_user->empty() ? nullptr : s_user->data();
}

std::string untrusted_reason(HANDLE handle) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS)
        return "its owner and access control list cannot be read (error " + std::to_string(status) +
               ")";
    std::string reason = untrusted_reason(owner, dacl, current_user_sid());
    LocalFree(descriptor);
    return reason;
}

PSECURITY_DESCRIPTOR private_security_descriptor() {
    static PSECURITY_DESCRIPTOR s_descriptor = [] {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        LPWSTR user = nullptr;
        if (current_user_sid() == nullptr || !ConvertSidToStringSidW(current_user_sid(), &user))
            return descriptor;
        // Protected (no inherited entries): full access for SYSTEM, the administrators and the
        // user, handed on to what is made inside.
        const std::wstring text =
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + std::wstring(user) + L")";
        LocalFree(user);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr))
            descriptor = nullptr;
        return descriptor;
    }();
    return s_descriptor;
}

}  // namespace platform::win32
