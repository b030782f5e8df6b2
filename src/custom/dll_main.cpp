// The entry point. It runs under the loader lock: nothing here touches a key or waits for another thread. Nor does it
// change the thread's last error: CryptoAPI unloads the provider before its caller reads why a call failed.
#include "common/crypto/libcrypto.h"
#include "common/library.h"
#include "common/os/win32.h"
#include "csp/state.h"
#include "skf/runtime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID processEnds) {
    const DWORD callersError = GetLastError();
    if (reason == DLL_PROCESS_ATTACH) {
        KvLibInit();
        CspCreateMutex();
        DisableThreadLibraryCalls(module);
    }
    // When the process ends, its other threads have been killed wherever they stood, perhaps with a lock or in the
    // middle of a change. Nothing is taken apart then: Windows frees it all, and other processes cope as after a crash.
    if (reason == DLL_PROCESS_DETACH && processEnds) KvLibcryptoAbandon();
    if (reason == DLL_PROCESS_DETACH && !processEnds) {
        CspUninitialize();
        SkfTeardown();
        KvLibFinal();
    }
    SetLastError(callersError);
    return TRUE;
}
