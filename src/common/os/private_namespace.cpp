#include "common/os/private_namespace.h"

#include "common/os/security.h"
#include "common/os/sync.h"
#include "common/text.h"

namespace {

constexpr u32 kRecordMappingSize = 1024;
constexpr u32 kRecordNameSize = 128;

// Windows XP has none of these.
struct NamespaceRoutines {
    HMODULE module;
#define KV_ROUTINE(name) decltype(&::name) name = FindRoutine<decltype(&::name)>(module, #name)
    KV_ROUTINE(CreateBoundaryDescriptorA);
    KV_ROUTINE(DeleteBoundaryDescriptor);
    KV_ROUTINE(AddSIDToBoundaryDescriptor);
    KV_ROUTINE(CreatePrivateNamespaceA);
    KV_ROUTINE(OpenPrivateNamespaceA);
    KV_ROUTINE(ClosePrivateNamespace);
#undef KV_ROUTINE

    [[nodiscard]] bool CanOpen() const {
        return CreateBoundaryDescriptorA && DeleteBoundaryDescriptor && AddSIDToBoundaryDescriptor &&
               CreatePrivateNamespaceA && OpenPrivateNamespaceA;
    }
};

// Opens an object, or else creates it. The creator's handle is never closed: the record lasts as long as the process.
template <class Open, class Create>
UniqueHandle OpenForProcess(Open open, Create create) {
    if (UniqueHandle existing{open()}) return existing;
    return UniqueHandle(create() ? open() : nullptr);
}

// The process's record, mapped and locked.
class LockedRecord {
public:
    enum class IfAbsent { Fail, Create };

    u32 Open(IfAbsent ifAbsent) {
        const bool create = ifAbsent == IfAbsent::Create;
        char mutexName[kRecordNameSize];
        char mapName[kRecordNameSize];
        KvFormatNamespaceRecordNames(mutexName, sizeof(mutexName), mapName, sizeof(mapName));

        mutex_ = OpenForProcess([&] { return OpenMutexA(SYNCHRONIZE, FALSE, mutexName); },
                                [&] { return create && CreateMutexA(nullptr, FALSE, mutexName); });
        if (!mutex_) return LastError();
        KV_TRY(lock_.Acquire(mutex_.get()));

        mapping_ = OpenForProcess([&] { return OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, mapName); },
                                  [&] {
                                      return create && CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                                          0, kRecordMappingSize, mapName);
                                  });
        if (!mapping_) return LastError();
        view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kRecordMappingSize));
        return view_ ? 0 : LastError();
    }

    KvNamespaceRecord& Get() { return *static_cast<KvNamespaceRecord*>(view_.get()); }

private:
    UniqueHandle mutex_;
    MutexGuard lock_;
    UniqueHandle mapping_;
    Owned<void, UnmapViewOfFile> view_;
};

HANDLE OpenOrCreateNamespace(const NamespaceRoutines& api, HANDLE boundary, const char* name) {
    if (HANDLE existing = api.OpenPrivateNamespaceA(boundary, name)) return existing;
    OpenSecurity security(OpenSecurity::Inherit::No);
    if (HANDLE created = api.CreatePrivateNamespaceA(security.Attributes(), boundary, name)) {
        KvSetLowIntegrityLabel(created);
        return created;
    }
    // Another process may have created it between the two calls.
    return GetLastError() == ERROR_ALREADY_EXISTS ? api.OpenPrivateNamespaceA(boundary, name) : nullptr;
}

}  // namespace

void KvFormatNamespaceRecordNames(char* mutexName, u32 mutexNameSize, char* mapName, u32 mapNameSize) {
    const auto process = static_cast<int>(GetCurrentProcessId());
    KvSnPrintfA(mutexName, mutexNameSize, "Local\\VuvudozE2_Mutex_%s_%d", KV_NAMESPACE_GUID, process);
    KvSnPrintfA(mapName, mapNameSize, "Local\\VuvudozE2_MapFile_%s_%d", KV_NAMESPACE_GUID, process);
}

bool KvOpenPrivateNamespace(KvNamespaceRecord* rec) {
    if (!rec || (rec->privateNamespace && rec->boundary)) return false;
    rec->kernel32 = GetModuleHandleW(L"kernel32.dll");
    const NamespaceRoutines api{rec->kernel32};
    if (!api.CanOpen()) return false;

    HANDLE boundary = api.CreateBoundaryDescriptorA(rec->boundaryName, 0);
    if (!boundary) return false;
    const OpenTrustees trustees;
    for (const PSID sid : trustees.Sids()) api.AddSIDToBoundaryDescriptor(&boundary, sid);

    rec->privateNamespace = OpenOrCreateNamespace(api, boundary, rec->namespaceName);
    if (!rec->privateNamespace) {
        api.DeleteBoundaryDescriptor(boundary);
        return false;
    }
    rec->boundary = boundary;
    return true;
}

u32 KvInitNamespaceRecord(KvNamespaceRecord* copyOut) {
    LockedRecord locked;
    KV_TRY(locked.Open(LockedRecord::IfAbsent::Create));
    KvNamespaceRecord& record = locked.Get();
    if (!record.privateNamespace) {
        KvStrCpyA(record.boundaryName, sizeof(record.boundaryName), "BOUNDARY_" KV_NAMESPACE_GUID);
        KvStrCpyA(record.namespaceName, sizeof(record.namespaceName), "NAMESPACE_" KV_NAMESPACE_GUID);
        if (!KvOpenPrivateNamespace(&record)) return LastError();
    }
    if (copyOut) *copyOut = record;
    return 0;
}

u32 KvCloseNamespaceRecord() {
    LockedRecord locked;
    KV_TRY(locked.Open(LockedRecord::IfAbsent::Fail));
    KvNamespaceRecord& record = locked.Get();
    const NamespaceRoutines api{record.kernel32};
    if (!api.ClosePrivateNamespace || !api.DeleteBoundaryDescriptor) return 0;
    // Without the destroy flag: other processes go on using it.
    if (record.privateNamespace) api.ClosePrivateNamespace(std::exchange(record.privateNamespace, nullptr), 0);
    if (record.boundary) api.DeleteBoundaryDescriptor(std::exchange(record.boundary, nullptr));
    return 0;
}

u32 KvLibInitPlatform() {
    KvResolveGetTickCount64();
    KvInitNamespaceRecord(nullptr);  // a failure shows when a name is built, which tries again
    return 0;
}

u32 KvLibFinalPlatform() {
    KvCloseNamespaceRecord();
    KvForgetGetTickCount64();
    return 0;
}
