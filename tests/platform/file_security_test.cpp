// The Windows decision on who may change a file or folder, made on owners and DACLs built here
// from their text form (SDDL), and its use on real files.
#include "platform/win32/file_security.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

std::wstring user_sid_text() {
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(platform::win32::current_user_sid(), &text);
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// The reason for a security descriptor given as SDDL, "<user>" standing for this user's SID.
std::string reason_for(std::wstring sddl) {
    const std::wstring user = user_sid_text();
    for (std::size_t at = sddl.find(L"<user>"); at != std::wstring::npos; at = sddl.find(L"<user>"))
        sddl.replace(at, 6, user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        ADD_FAILURE() << "bad SDDL";
        return "?";
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::string reason = platform::win32::untrusted_reason(owner, present ? dacl : nullptr,
                                                           platform::win32::current_user_sid());
    LocalFree(descriptor);
    return reason;
}

}  // namespace

TEST(FileSecurity, OnlyTheUserSystemAndTheAdministratorsMayOwnOrChangeIt) {
    constexpr const char* kOther = "S-1-5-21-1004336348-1177238915-682003330-1001";
    const struct {
        const wchar_t* sddl;
        std::string reason;  // empty: trusted
    } cases[] = {
        // Owners.
        {L"O:<user>D:P(A;;FA;;;<user>)", ""},
        {L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)", ""},
        {L"O:BAD:P(A;;FA;;;BA)(A;;FR;;;WD)", ""},
        {L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:P(A;;FA;;;<user>)",
         std::string("it belongs to ") + kOther + ", not to this user ("},
        // Grants to others: reading is fine, any right that changes the file is not.
        {L"O:<user>D:P(A;;FA;;;<user>)(A;;FR;;;WD)(A;;0x1200a9;;;BU)", ""},
        {L"O:<user>D:P(A;;FA;;;<user>)(A;;0x1301bf;;;AU)", "S-1-5-11 may write to it"},
        {L"O:<user>D:P(A;;FA;;;<user>)(A;;GA;;;WD)", "S-1-1-0 may write to it"},
        {L"O:<user>D:P(A;;FA;;;<user>)(A;;GW;;;BU)", "S-1-5-32-545 may write to it"},
        {L"O:<user>D:P(A;;FA;;;<user>)(A;;FW;;;S-1-5-21-1004336348-1177238915-682003330-1001)",
         std::string(kOther) + " may write to it"},
        {L"O:<user>D:P(A;;FA;;;<user>)(A;;WD;;;BU)", "S-1-5-32-545 may write to it"},   // WRITE_DAC
        {L"O:<user>D:P(A;;FA;;;<user>)(A;;WO;;;BU)", "S-1-5-32-545 may write to it"},   // owner
        {L"O:<user>D:P(A;;FA;;;<user>)(A;;SD;;;BU)", "S-1-5-32-545 may write to it"},   // DELETE
        {L"O:<user>D:P(A;;FA;;;<user>)(A;;0x4;;;BU)", "S-1-5-32-545 may write to it"},  // append
        // Entries for the folder's children only, and denials, grant nothing here.
        {L"O:<user>D:P(A;;FA;;;<user>)(A;OICIIO;FA;;;AU)", ""},
        {L"O:<user>D:P(D;;FA;;;WD)(A;;FA;;;<user>)", ""},
        {L"O:<user>D:P(A;;FA;;;<user>)(A;;FA;;;OW)", ""},  // OWNER RIGHTS: the owner
        // No DACL at all lets everyone in; an empty one lets no one in.
        {L"O:<user>", "it has no access control list, so everyone may write to it"},
        {L"O:<user>D:P", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.sddl)));
        const std::string reason = reason_for(c.sddl);
        if (c.reason.empty())
            EXPECT_EQ(reason, "");
        else
            EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    }
}

TEST(FileSecurity, NewFoldersAndLogsArePrivate) {
    test_support::TempDir folder;
    const std::string made = folder.file("a\\b");
    ASSERT_TRUE(platform::make_private_folder(made));
    EXPECT_EQ(platform::private_folder_refusal(made), "");
    std::FILE* log = platform::open_shared_for_writing((made + "\\new.log").c_str());
    ASSERT_NE(log, nullptr);
    std::fclose(log);
    // The new log is taken again: its own owner and DACL pass the check.
    log = platform::open_shared_for_writing((made + "\\new.log").c_str());
    ASSERT_NE(log, nullptr);
    std::fclose(log);
    std::FILE* ini = platform::open_shared_for_reading((made + "\\new.log").c_str());
    ASSERT_NE(ini, nullptr);
    std::fclose(ini);
}
