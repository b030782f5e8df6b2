// The UI server: TAVRO_MidwareUI_QNL_TQ.exe /SessionName NAME
//
// The library starts it, and it stays until the user logs off.
#include "common/os/sync.h"
#include "common/os/system.h"
#include "common/text.h"
#include "uiserver/win32/form_window.h"
#include "uiserver/win32/server.h"

namespace {

enum ExitCode : UINT { kAlreadyRunning = 0, kFailed = 1, kBadCommandLine = 2 };

ExitCode Serve(const std::string& sessionName) {
    // The folder of whichever program happened to start the server would be held for good.
    wchar_t systemFolder[MAX_PATH];
    if (GetSystemDirectoryW(systemFolder, MAX_PATH) != 0) SetCurrentDirectoryW(systemFolder);

    KvHandle instance = nullptr;  // owned until the process ends
    if (KvLibInitPlatform() != 0 || KvMutexCreate((sessionName + "_Instance").c_str(), &instance) != 0) return kFailed;
    if (KvHandleWait(instance, 0) != 0) return kAlreadyRunning;
    if (!FormWindow::RegisterWindowClass()) return kFailed;

    Server server;
    CatchNoMemory(KV_E_NO_MEMORY, [&] { return server.Run(sessionName); });
    ExitProcess(kFailed);  // before the other threads lose `server`
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || KvStrICmpA(argv[1], "/SessionName") != 0 || *argv[2] == '\0') return kBadCommandLine;
    return static_cast<int>(CatchNoMemory(kFailed, [&] { return Serve(argv[2]); }));
}
