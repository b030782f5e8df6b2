#include "tests/e2e/installation.h"

namespace {

int WINAPI MetricsOfRemoteSession(int index) {
    return index == SM_REMOTESESSION ? 1 : GetSystemMetrics(index);
}

BOOL WINAPI LookUpAsService(LPCSTR system, PSID sid, LPSTR name, LPDWORD nameSize, LPSTR domain, LPDWORD domainSize,
                            PSID_NAME_USE use) {
    if (!LookupAccountSidA(system, sid, name, nameSize, domain, domainSize, use)) return FALSE;
    constexpr char kAccount[] = "Network Service";
    std::memcpy(name, kAccount, sizeof(kAccount));
    *nameSize = sizeof(kAccount) - 1;
    return TRUE;
}

}  // namespace

InstalledDll::InstalledDll() : dll_(LoadLibraryA("kvtoken.dll"), FreeLibrary) {
    if (!dll_) throw std::runtime_error("kvtoken.dll does not load: error " + std::to_string(GetLastError()));
}

void* InstalledDll::Address(const char* name) const {
    const FARPROC address = GetProcAddress(dll_.get(), name);
    if (!address) throw std::runtime_error("kvtoken.dll does not export " + std::string(name));
    return reinterpret_cast<void*>(address);
}

void InstalledDll::PoseAsRemoteSession(bool remote) {
    remoteSession_.reset();
    if (remote) remoteSession_.emplace(dll_.get(), "GetSystemMetrics", MetricsOfRemoteSession);
}

void InstalledDll::PoseAsService() {
    service_.emplace(dll_.get(), "LookupAccountSidA", LookUpAsService);
}
