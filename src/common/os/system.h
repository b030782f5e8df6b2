// Facts about the machine, the process and its session.
#pragma once

#include "common/types.h"

// Ordered so that "Vista or later" is one comparison; an unknown system counts as a later one.
enum KvOsVersionCode : u32 {
    KV_OS_95 = 0x95,
    KV_OS_98 = 0x98,
    KV_OS_NT4 = 0x104,
    KV_OS_2000 = 0x120,
    KV_OS_XP = 0x121,
    KV_OS_SERVER_2003 = 0x123,
    KV_OS_VISTA = 0x225,
    KV_OS_SERVER_2008 = 0x228,
    KV_OS_7 = 0x229,
    KV_OS_SERVER_2008_R2 = 0x230,
    KV_OS_8 = 0x408,
    KV_OS_SERVER_2012 = 0x409,
    KV_OS_8_1 = 0x603,
    KV_OS_SERVER_2012_R2 = 0x604,
    KV_OS_10 = 0x1000,
    KV_OS_SERVER_2016 = 0x1001,
    KV_OS_UNKNOWN = 0xFFFFFFFF,
};

enum KvLangCode : u32 {
    KV_LANG_SIMPLIFIED_CHINESE = 0,
    KV_LANG_ENGLISH = 1,
    KV_LANG_TRADITIONAL_CHINESE = 2,
    KV_LANG_FRENCH = 3,
    KV_LANG_RUSSIAN = 4,
    KV_LANG_JAPANESE = 5,
    KV_LANG_INDONESIAN = 6,
    KV_LANG_GERMAN = 7,
    KV_LANG_ARABIC = 8,
    KV_LANG_KOREAN = 9,
    KV_LANG_KAZAKH = 10,
};

enum KvServiceContext : u32 {
    KV_NOT_A_SERVICE = 0,
    KV_SERVICE = 1,
    KV_SERVICE_UNKNOWN = 2,
};

KvOsVersionCode KvGetOsVersionCode();
bool KvIsOs64Bit();

// The KvLangCode of the system's default language.
u32 KvGetSystemLangCode(u32* out);
// The code for a Windows language id.
KvLangCode KvLangCodeOf(u16 langId);

// Milliseconds since boot.
u64 KvGetTickCountMs();
u32 KvSleep(u32 ms);
// When the machine last woke from sleep; the value only matters in that it changes.
u32 KvGetLastWakeTime(u64* out);

u32 KvGetCurrentProcessId();
u32 KvGetCurrentThreadId();

// NULL when it cannot be found.
const char* KvGetProcessUserName();
// A NULL name means the user of this process.
KvServiceContext KvIsServiceContext(const char* userName);
// Never true of a service.
bool KvIsRemoteSession();
// False only when another user is known to sit at the console.
bool KvIsConsoleUser();

// Converts to the system's ANSI code page; false when the text does not fit or cannot be converted.
bool KvWideToAnsi(const char16_t* text, char* out, u32 outSize);

// The platform's share of the common library's first start and last stop.
u32 KvLibInitPlatform();
u32 KvLibFinalPlatform();
