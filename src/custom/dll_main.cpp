// The entry point. It runs under the loader lock: nothing here touches a key or waits for another thread.
#include "common/library.h"
#include "common/os/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) KvLibInit();
    if (reason == DLL_PROCESS_DETACH) KvLibFinal();
    return TRUE;
}
