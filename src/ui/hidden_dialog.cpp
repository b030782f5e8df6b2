#include "ui/hidden_dialog.h"

#include <process.h>

#include "common/os/sync.h"
#include "ui/parent_window.h"

namespace {

constexpr UINT kWorkerDone = WM_APP;

// A popup with no size, controls, menu, class or title.
struct alignas(DWORD) EmptyTemplate {
    DLGTEMPLATE header{.style = WS_POPUP};
    WORD rest[7]{};
};
static_assert(sizeof(EmptyTemplate) == 32);

struct Work {
    const std::function<u32()>& worker;
    u32 result = 0;
    HWND dialog = nullptr;
    UniqueHandle thread;
};

HINSTANCE UIGetModuleBase() {
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(reinterpret_cast<const void*>(&UIGetModuleBase), &region, sizeof(region))) return nullptr;
    return static_cast<HINSTANCE>(region.AllocationBase);
}

unsigned __stdcall UIHiddenDialogThread(void* context) {
    Work& work = *static_cast<Work*>(context);
    work.result = CatchNoMemory(KV_E_NO_MEMORY, work.worker);
    PostMessageW(work.dialog, kWorkerDone, 0, 0);
    return 0;
}

void StartWorker(HWND dialog, Work& work) {
    SetWindowLongW(dialog, GWL_EXSTYLE, (GetWindowLongW(dialog, GWL_EXSTYLE) & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW);
    MoveWindow(dialog, 0, 0, 0, 0, FALSE);
    work.dialog = dialog;
    work.thread.reset(reinterpret_cast<KvHandle>(_beginthreadex(nullptr, 0, UIHiddenDialogThread, &work, 0, nullptr)));
    if (!work.thread) EndDialog(dialog, 0);
}

INT_PTR CALLBACK UIHiddenDialogProc(HWND dialog, UINT message, WPARAM /*wParam*/, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            StartWorker(dialog, *reinterpret_cast<Work*>(lParam));
            return FALSE;  // the keyboard focus belongs to the server's dialog
        case WM_WINDOWPOSCHANGING: {
            // The modal loop shows and activates its dialog as soon as it is idle.
            UINT& flags = reinterpret_cast<WINDOWPOS*>(lParam)->flags;
            flags = (flags & ~UINT{SWP_SHOWWINDOW}) | SWP_NOACTIVATE;
            return TRUE;
        }
        case kWorkerDone: EndDialog(dialog, 0); return TRUE;
        default: return FALSE;
    }
}

// The modal loop also ends on WM_QUIT and with its owner, while the worker is still using the caller's frame. Sent
// messages are answered meanwhile, since the server's dialog waits for them; posted ones stay in the queue.
void Join(KvHandle thread) {
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

}  // namespace

u32 UIRunWithHiddenDialog(const UICommandRecord& rec, const std::function<u32()>& worker) {
    Work work{worker};
    const EmptyTemplate empty;
    DialogBoxIndirectParamW(UIGetModuleBase(), &empty.header, UIParentWindowOf(rec), UIHiddenDialogProc,
                            reinterpret_cast<LPARAM>(&work));
    if (!work.thread) return worker();
    Join(work.thread.get());
    return work.result;
}
