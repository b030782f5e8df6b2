// Which Windows this is.
#include "common/os/system.h"
#include "common/os/win32.h"

namespace {

struct KnownVersion {
    DWORD major;
    DWORD minor;
    KvOsVersionCode workstation;
    KvOsVersionCode server;
};

constexpr KnownVersion kKnownVersions[] = {
    {4, 10, KV_OS_98, KV_OS_98},         {5, 0, KV_OS_2000, KV_OS_2000},          {5, 1, KV_OS_XP, KV_OS_XP},
    {5, 2, KV_OS_XP, KV_OS_SERVER_2003}, {6, 0, KV_OS_VISTA, KV_OS_SERVER_2008},  {6, 1, KV_OS_7, KV_OS_SERVER_2008_R2},
    {6, 2, KV_OS_8, KV_OS_SERVER_2012},  {6, 3, KV_OS_8_1, KV_OS_SERVER_2012_R2}, {10, 0, KV_OS_10, KV_OS_SERVER_2016},
};

bool RunsOnArm64() {
    using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const auto isWow64 = FindRoutine<IsWow64Process2Fn>(L"kernel32.dll", "IsWow64Process2");
    USHORT processMachine = 0;
    USHORT nativeMachine = 0;
    return isWow64 && isWow64(GetCurrentProcess(), &processMachine, &nativeMachine) &&
           nativeMachine == IMAGE_FILE_MACHINE_ARM64;
}

}  // namespace

u32 KvGetNtVersionNumbers(u32* major, u32* minor, u32* build) {
    using GetNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    const auto getNumbers = FindRoutine<GetNumbersFn>(L"ntdll.dll", "RtlGetNtVersionNumbers");
    if (!getNumbers) return KV_E_INVALID_PARAM;
    DWORD ntMajor = 0;
    DWORD ntMinor = 0;
    DWORD ntBuild = 0;
    getNumbers(&ntMajor, &ntMinor, &ntBuild);
    if (major) *major = ntMajor;
    if (minor) *minor = ntMinor;
    if (build) *build = LOWORD(ntBuild);
    return 0;
}

void KvGetOsVersionInfo(OSVERSIONINFOEXW* vi) {
    if (!vi) return;
    const auto ask = [vi](DWORD size) {
        vi->dwOSVersionInfoSize = size;
        return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(vi)) != FALSE;
    };
    const bool answered = ask(sizeof(OSVERSIONINFOEXW)) || ask(sizeof(OSVERSIONINFOW));

    u32 major = 0;
    u32 minor = 0;
    u32 build = 0;
    if (KvGetNtVersionNumbers(&major, &minor, &build) != 0) return;
    vi->dwMajorVersion = major;
    vi->dwMinorVersion = minor;
    vi->dwBuildNumber = build;
    if (!answered) vi->wProductType = VER_NT_WORKSTATION;
}

KvOsVersionCode KvOsVersionCodeOf(const OSVERSIONINFOEXW& vi) {
    if (vi.dwMajorVersion == 4 && vi.dwMinorVersion == 0) {
        if (vi.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return KV_OS_95;
        if (vi.dwPlatformId == VER_PLATFORM_WIN32_NT) return KV_OS_NT4;
    }
    for (const KnownVersion& known : kKnownVersions) {
        if (known.major != vi.dwMajorVersion || known.minor != vi.dwMinorVersion) continue;
        return vi.wProductType == VER_NT_WORKSTATION ? known.workstation : known.server;
    }
    return KV_OS_UNKNOWN;
}

KvOsVersionCode KvGetOsVersionCode() {
    OSVERSIONINFOEXW vi{};
    KvGetOsVersionInfo(&vi);
    return KvOsVersionCodeOf(vi);
}

bool KvIsOs64Bit() {
    const auto getInfo = FindRoutine<void(WINAPI*)(SYSTEM_INFO*)>(L"kernel32.dll", "GetNativeSystemInfo");
    if (!getInfo) return false;
    SYSTEM_INFO info{};
    getInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_IA64:
        case PROCESSOR_ARCHITECTURE_ALPHA64:
        case PROCESSOR_ARCHITECTURE_AMD64:
        case PROCESSOR_ARCHITECTURE_ARM64: return true;
        default: return RunsOnArm64();
    }
}

bool KvDisableWow64FsRedirection(bool disable) {
    static void* previous = nullptr;
    if (!KvIsOs64Bit()) return false;
    if (disable) {
        const auto turnOff = FindRoutine<BOOL(WINAPI*)(void**)>(L"kernel32.dll", "Wow64DisableWow64FsRedirection");
        return turnOff && turnOff(&previous);
    }
    const auto revert = FindRoutine<BOOL(WINAPI*)(void*)>(L"kernel32.dll", "Wow64RevertWow64FsRedirection");
    return revert && revert(previous);
}
