#include "tests/e2e/installation.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace {

std::atomic<bool> remoteSession;

int WINAPI MetricsOfSession(int index) {
    return index == SM_REMOTESESSION ? remoteSession.load() : GetSystemMetrics(index);
}

BOOL WINAPI LookUpAsService(LPCSTR system, PSID sid, LPSTR name, LPDWORD nameSize, LPSTR domain, LPDWORD domainSize,
                            PSID_NAME_USE use) {
    if (!LookupAccountSidA(system, sid, name, nameSize, domain, domainSize, use)) return FALSE;
    constexpr char kAccount[] = "Network Service";
    std::memcpy(name, kAccount, sizeof(kAccount));
    *nameSize = sizeof(kAccount) - 1;
    return TRUE;
}

template <class Record>
Record* At(HMODULE module, size_t offset) {
    return reinterpret_cast<Record*>(reinterpret_cast<u8*>(module) + offset);
}

// Where the module keeps the address of a function that it imports by this name.
void** FindImport(HMODULE module, std::string_view name) {
    const auto* headers = At<IMAGE_NT_HEADERS>(module, static_cast<size_t>(At<IMAGE_DOS_HEADER>(module, 0)->e_lfanew));
    const DWORD imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (const auto* dll = At<IMAGE_IMPORT_DESCRIPTOR>(module, imports); dll->Name; ++dll) {
        void** address = At<void*>(module, dll->FirstThunk);
        for (const auto* entry = At<DWORD>(module, dll->OriginalFirstThunk); *entry; ++entry, ++address) {
            if (IMAGE_SNAP_BY_ORDINAL(*entry)) continue;
            if (name == At<char>(module, *entry + offsetof(IMAGE_IMPORT_BY_NAME, Name))) return address;
        }
    }
    throw std::runtime_error("kvtoken.dll does not import " + std::string(name));
}

}  // namespace

Installation::Installation() : dll_(LoadLibraryA("kvtoken.dll")) {
    if (!dll_) throw std::runtime_error("kvtoken.dll does not load: error " + std::to_string(GetLastError()));
}

Installation::~Installation() {
    FreeLibrary(dll_);
    remoteSession = false;
}

void* Installation::Address(const char* name) const {
    const FARPROC address = GetProcAddress(dll_, name);
    if (!address) throw std::runtime_error("kvtoken.dll does not export " + std::string(name));
    return reinterpret_cast<void*>(address);
}

void Installation::PatchImport(const char* name, void* replacement) const {
    void** address = FindImport(dll_, name);
    DWORD protection = 0;
    VirtualProtect(address, sizeof(*address), PAGE_READWRITE, &protection);
    *address = replacement;
    VirtualProtect(address, sizeof(*address), protection, &protection);
}

void Installation::PoseAsRemoteSession(bool remote) const {
    remoteSession = remote;
    PatchImport("GetSystemMetrics", reinterpret_cast<void*>(MetricsOfSession));
}

void Installation::PoseAsService() const {
    PatchImport("LookupAccountSidA", reinterpret_cast<void*>(LookUpAsService));
}

u32 Installation::InOtherProcess(const std::string& command) {
    char self[MAX_PATH];
    std::string folder(self, GetModuleFileNameA(nullptr, self, sizeof(self)));
    folder.erase(folder.rfind('\\'));
    std::string commandLine = '"' + folder + "\\other_process.exe\" " + command;

    STARTUPINFOA startup{.cb = sizeof(startup)};
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        throw std::runtime_error("cannot run " + commandLine);
    }
    const bool ended = WaitForSingleObject(process.hProcess, std::chrono::milliseconds(sim::kPatience).count()) == 0;
    DWORD result = 0;
    GetExitCodeProcess(process.hProcess, &result);
    if (!ended) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!ended) throw std::runtime_error(commandLine + " hangs");
    return result;
}
