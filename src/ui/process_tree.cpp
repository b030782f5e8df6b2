#include "ui/process_tree.h"

#include "common/os/sync.h"
#include "common/os/win32.h"
#include "common/text.h"

// These need windows.h first.
#include <tlhelp32.h>
#include <winternl.h>

namespace {

// 0 when it cannot be told.
u32 ParentOf(u32 pid) {
    const auto query = FindRoutine<decltype(&NtQueryInformationProcess)>(L"ntdll.dll", "NtQueryInformationProcess");
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    PROCESS_BASIC_INFORMATION facts{};
    if (!query || !process || query(process.get(), ProcessBasicInformation, &facts, sizeof(facts), nullptr) != 0) {
        return 0;
    }
    return facts.InheritedFromUniqueProcessId;
}

bool IsExplorer(std::wstring_view path) {
    const std::wstring_view file = path.substr(path.find_last_of(L"\\/") + 1);
    return KvStrICmpW(std::u16string(file.begin(), file.end()).c_str(), u"explorer.exe") == 0;
}

}  // namespace

void UIGetProcessAncestry(u32 pid, u32* ids, u32* count) {
    const u32 capacity = std::exchange(*count, 0);
    for (; pid != 0 && *count < capacity; pid = ParentOf(pid)) ids[(*count)++] = pid;
}

bool UIIsShellProcess(u32 pid) {
    DWORD desktopOwner = 0;
    if (HWND desktop = FindWindowW(L"Progman", L"Program Manager")) GetWindowThreadProcessId(desktop, &desktopOwner);
    if (desktopOwner == pid) return true;

    HANDLE created = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (created == INVALID_HANDLE_VALUE) return false;
    const UniqueHandle snapshot(created);
    PROCESSENTRY32W entry{.dwSize = sizeof(entry)};
    for (BOOL more = Process32FirstW(created, &entry); more; more = Process32NextW(created, &entry)) {
        if (entry.th32ProcessID == pid) return IsExplorer(entry.szExeFile);
    }
    return false;
}
