// The private namespace in which, from Vista on, all named objects of the system live.
//
// It can be opened only once in a process, which may hold several copies of this library. So its handles are kept
// not in a variable but in a small mapping named after the process, where every copy finds them.
#pragma once

#include "common/os/win32.h"

#define KV_NAMESPACE_GUID "D1F14A9F-D7A0-4a22-9EE9-19DC2078C280"

struct KvNamespaceRecord {
    HMODULE kernel32;
    HANDLE boundary;
    HANDLE privateNamespace;  // NULL while it is not open
    char boundaryName[260];
    char namespaceName[260];
};
static_assert(sizeof(KvNamespaceRecord) == 532 && offsetof(KvNamespaceRecord, namespaceName) == 272);

// Opens the namespace unless this process has done so, and copies the record out when asked.
u32 KvInitNamespaceRecord(KvNamespaceRecord* copyOut);
u32 KvCloseNamespaceRecord();

bool KvOpenPrivateNamespace(KvNamespaceRecord* rec);
void KvFormatNamespaceRecordNames(char* mutexName, u32 mutexNameSize, char* mapName, u32 mapNameSize);
