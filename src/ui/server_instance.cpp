/*
 * Builds the name of the UI server's instance and the path of its program. The name is the base
 * name plus facts read from the process token, so processes that differ in session, kind of
 * account or integrity level get different names. A failed token query falls back to a default
 * instead of an error, while a path that cannot be built comes back empty.
 */
#include "ui/server_instance.h"

#include <algorithm>

#include "common/os/sync.h"
#include "common/os/system.h"
#include "common/os/win32.h"
#include "common/text.h"

namespace {

// A list of groups that does not fit counts as a plain user's.
constexpr size_t kTokenFactSize = 1024;

// Windows writes the SIDs behind the fixed structure in the same buffer, so the structure alone
// would be too small; `room` gives the union space for them.
template <class Fact>
union TokenFact {
    Fact value;
    u8 room[kTokenFactSize];
};

template <class Fact>
bool Query(HANDLE token, TOKEN_INFORMATION_CLASS what, Fact& fact) {
    DWORD length = 0;
    return GetTokenInformation(token, what, &fact, sizeof(fact), &length);
}

// Whatever the group's attributes: an administrator who is not elevated has it for denial only.
bool UIIsUserAdmin(HANDLE token) {
    TokenFact<TOKEN_GROUPS> groups{};
    if (!Query(token, TokenGroups, groups)) return false;
    return std::ranges::any_of(std::span(&groups.value.Groups[0], groups.value.GroupCount), [](const auto& group) {
        return IsWellKnownSid(group.Sid, WinBuiltinAdministratorsSid);
    });
}

bool IsLimited(HANDLE token) {
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    return Query(token, TokenElevationType, type) && type == TokenElevationTypeLimited;
}

u32 UIGetIntegrityLevel(HANDLE token) {
    TokenFact<TOKEN_MANDATORY_LABEL> label{};
    if (!Query(token, TokenIntegrityLevel, label)) return SECURITY_MANDATORY_MEDIUM_RID;
    PSID sid = label.value.Label.Sid;
    // The last part of an integrity SID is its level: S-1-16-8192 gives 8192, which the name shows
    // as 00002000.
    return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1U);
}

std::string SessionSuffix() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, Out(token))) return {};
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    char suffix[128];
    // At most 56 characters. An administrator who is not elevated gets, for example,
    // "_Session1_Admin_Limited_IntegrityLevel00002000".
    KvSnPrintfA(suffix, sizeof(suffix), "_Session%d%s%s_IntegrityLevel%08X", static_cast<int>(session),
                UIIsUserAdmin(token.get()) ? "_Admin" : "_User", IsLimited(token.get()) ? "_Limited" : "",
                UIGetIntegrityLevel(token.get()));
    return suffix;
}

}  // namespace

std::u16string UIMakeSessionName(const std::u16string& baseName, bool virtualDesktop) {
    const std::string suffix = (virtualDesktop ? "_VirtualDesktop" : "") + SessionSuffix();
    return baseName + std::u16string(suffix.begin(), suffix.end());
}

std::u16string UIMakeServerPath(const std::u16string& relativePath) {
    constexpr size_t kRootLength = 3;  // "C:\"
    char16_t windows[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(AsWide(windows), MAX_PATH);
    // The length is 0 on failure and the size needed when the buffer is too small, so both ends
    // are checked before the root is taken.
    if (length < kRootLength || length >= MAX_PATH) return {};
    std::u16string path(windows, kRootLength);
    path += KvIsOs64Bit() ? u"Program Files (x86)\\" : u"Program Files\\";
    path += relativePath;
    // A path that was cut would name another program.
    return path.size() < MAX_PATH ? path : std::u16string();
}
