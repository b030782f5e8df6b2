// What the Windows-only code of every layer shares. Portable code does not include this.
#pragma once

#include <windows.h>

#include "common/os/system.h"
#include "common/types.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* AsWide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

inline wchar_t* AsWide(char16_t* text) {
    return reinterpret_cast<wchar_t*>(text);
}

// The result of a system call that has just failed; never 0, even when the call left no error behind.
inline u32 LastError() {
    const DWORD error = GetLastError();
    return error != 0 ? error : KV_E_FAIL;
}

// A routine that older systems lack, from a module that is already loaded; NULL when either is missing.
template <class Routine>
Routine FindRoutine(HMODULE module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

template <class Routine>
Routine FindRoutine(const wchar_t* module, const char* name) {
    return FindRoutine<Routine>(GetModuleHandleW(module), name);
}

// The true version, which GetVersionExW hides from programs without a manifest. Every output is optional.
u32 KvGetNtVersionNumbers(u32* major, u32* minor, u32* build);
void KvGetOsVersionInfo(OSVERSIONINFOEXW* vi);
KvOsVersionCode KvOsVersionCodeOf(const OSVERSIONINFOEXW& vi);

// Turns WOW64 file-system redirection off for this thread, or back on; false on a 32-bit system.
bool KvDisableWow64FsRedirection(bool disable);

// GetTickCount64, or NULL before Vista. It is looked up once, and again after KvForgetGetTickCount64.
using GetTickCount64Fn = ULONGLONG(WINAPI*)();
GetTickCount64Fn KvResolveGetTickCount64();
void KvForgetGetTickCount64();
