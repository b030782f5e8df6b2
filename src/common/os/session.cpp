// Who runs this process, and where.
#include "common/os/sync.h"
#include "common/os/system.h"
#include "common/os/win32.h"
#include "common/spin_lock.h"
#include "common/text.h"

#include <wtsapi32.h>

namespace {

constexpr DWORD kServiceSession = 0;
constexpr DWORD kNoSession = 0xFFFFFFFF;

volatile u32 userNameLock = 0;
char processUserName[MAX_PATH];

volatile u32 consoleUserLock = 0;
KvServiceContext serviceContext = KV_SERVICE_UNKNOWN;

bool LookUpProcessUser(char (&name)[MAX_PATH]) {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, Out(token))) return false;
    struct {
        TOKEN_USER user;
        u8 sid[SECURITY_MAX_SID_SIZE];
    } info{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, &info, sizeof(info), &size)) return false;

    char domain[MAX_PATH];
    DWORD nameSize = sizeof(name);
    DWORD domainSize = sizeof(domain);
    SID_NAME_USE use{};
    return LookupAccountSidA(nullptr, info.user.User.Sid, name, &nameSize, domain, &domainSize, &use) != FALSE;
}

// NULL when nobody is known to be there.
Owned<char, WTSFreeMemory> ConsoleUserName() {
    Owned<char, WTSFreeMemory> name;
    const auto getSession = FindRoutine<DWORD(WINAPI*)()>(L"kernel32.dll", "WTSGetActiveConsoleSessionId");
    const DWORD session = getSession ? getSession() : kNoSession;
    if (session == kNoSession) return name;
    DWORD size = 0;
    WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, Out(name), &size);
    return name;
}

}  // namespace

u32 KvGetCurrentProcessId() {
    return GetCurrentProcessId();
}

u32 KvGetCurrentThreadId() {
    return GetCurrentThreadId();
}

const char* KvGetProcessUserName() {
    const SpinGuard lock(userNameLock);
    if (processUserName[0] == '\0' && !LookUpProcessUser(processUserName)) processUserName[0] = '\0';
    return processUserName[0] != '\0' ? processUserName : nullptr;
}

KvServiceContext KvIsServiceContext(const char* userName) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return KV_SERVICE_UNKNOWN;
    if (session == kServiceSession && KvGetOsVersionCode() >= KV_OS_VISTA) return KV_SERVICE;

    if (!userName) userName = KvGetProcessUserName();
    if (!userName) return KV_SERVICE_UNKNOWN;
    for (const char* account : {"SYSTEM", "LOCAL SERVICE", "NETWORK SERVICE"}) {
        if (KvStrICmpA(userName, account) == 0) return KV_SERVICE;
    }
    return KV_NOT_A_SERVICE;
}

bool KvIsRemoteSession() {
    return GetSystemMetrics(SM_REMOTESESSION) != 0 && KvIsServiceContext(nullptr) != KV_SERVICE;
}

bool KvIsConsoleUser() {
    const SpinGuard lock(consoleUserLock);
    if (serviceContext == KV_SERVICE_UNKNOWN) serviceContext = KvIsServiceContext(nullptr);
    if (serviceContext == KV_SERVICE) return true;

    const char* own = KvGetProcessUserName();
    const auto console = ConsoleUserName();
    return !own || KvStrLenA(console.get()) == 0 || KvStrICmpA(own, console.get()) == 0;
}
