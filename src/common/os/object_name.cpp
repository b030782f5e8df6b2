#include "common/os/object_name.h"

#include "common/os/private_namespace.h"
#include "common/os/system.h"
#include "common/text.h"

u32 KvBuildObjectName(const char* name, char* out, const char* kindWord, KvScope scope, u32 outSize) {
    if (!name || !out || !kindWord || outSize == 0) return KV_E_INVALID_PARAM;
    KvNamespaceRecord record{};
    const bool global = scope == KvScope::Global || KvGetOsVersionCode() < KV_OS_VISTA;
    if (!global) KV_TRY(KvInitNamespaceRecord(&record));
    record.namespaceName[sizeof(record.namespaceName) - 1] = '\0';

    KvStrCpyA(out, outSize, global ? "Global" : record.namespaceName);
    KvStrCatA(out, outSize, kindWord);
    KvStrCatA(out, outSize, name);
    return 0;
}

u32 KvBuildMutexName(KvScope scope, const char* name, char* out, u32 outSize) {
    return KvBuildObjectName(name, out, "\\Mutex", scope, outSize);
}

u32 KvBuildEventName(KvScope scope, const char* name, char* out, u32 outSize) {
    return KvBuildObjectName(name, out, "\\Event", scope, outSize);
}

u32 KvBuildShmName(KvScope scope, const char* name, char* out, u32 outSize) {
    return KvBuildObjectName(name, out, "\\SHARE_MEMORY_" KV_NAMESPACE_GUID, scope, outSize);
}
