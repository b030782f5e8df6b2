// A stand-in stays loaded until the process ends. The C++ runtime inside it loses a thread-local slot, handles and heap
// at each unloading, which Windows' own DLLs do not, and which would be taken for leaks of the library that uses it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    HMODULE pinned = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<const char*>(module), &pinned);
}
