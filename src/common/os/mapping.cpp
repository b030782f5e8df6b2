#include "common/os/mapping.h"

#include "common/os/object_name.h"
#include "common/os/security.h"

namespace {

constexpr DWORD kReadWrite = FILE_MAP_READ | FILE_MAP_WRITE;

HANDLE KvShmCreateMapping(HANDLE file, DWORD protect, DWORD size, const char* fullName) {
    OpenSecurity security(OpenSecurity::Inherit::Yes);
    HANDLE mapping = CreateFileMappingA(file, security.Attributes(), protect, 0, size, fullName);
    if (mapping) KvSetLowIntegrityLabel(mapping);
    return mapping;
}

u32 KvShmCreatePageFileMapping(const char* fullName, u32 totalSize, HANDLE* out) {
    *out = KvShmCreateMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, totalSize, fullName);
    return *out ? 0 : LastError();
}

}  // namespace

u32 KvMappingOpen(KvScope scope, const char* name, KvHandle* out) {
    char fullName[kObjectNameSize];
    KV_TRY(KvBuildShmName(scope, name, fullName, sizeof(fullName)));
    *out = OpenFileMappingA(kReadWrite, FALSE, fullName);
    return *out ? 0 : LastError();
}

u32 KvMappingCreate(KvScope scope, const char* name, u32 size, KvHandle* out) {
    char fullName[kObjectNameSize];
    KV_TRY(KvBuildShmName(scope, name, fullName, sizeof(fullName)));
    return KvShmCreatePageFileMapping(fullName, size, out);
}

u32 KvMappingView(KvHandle mapping, u8** view, u32* size) {
    *view = static_cast<u8*>(MapViewOfFile(mapping, kReadWrite, 0, 0, 0));
    if (!*view) return LastError();
    // A foreign mapping may have pages that are only reserved; the first region ends before them.
    MEMORY_BASIC_INFORMATION region{};
    const bool usable = VirtualQuery(*view, &region, sizeof(region)) != 0 && region.State == MEM_COMMIT;
    *size = usable ? region.RegionSize : 0;
    return 0;
}

void KvMappingUnview(u8* view) {
    UnmapViewOfFile(view);
}
