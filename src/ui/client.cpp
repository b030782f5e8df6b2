#include "ui/client.h"

#include "common/text.h"
#include "ui/proxy.h"

namespace {

// A plain pointer: at process exit no destructor may wait for a lock that a thread died with.
CUIProxy* proxy = nullptr;

}  // namespace

bool UIInit(u32 customerId, const char* serverRelPath) {
    char baseName[64];
    KvSnPrintfA(baseName, sizeof(baseName), "%X", customerId);
    CatchNoMemory(KV_E_NO_MEMORY, [&] {
        if (!proxy) proxy = new CUIProxy;
        proxy->SetMode(CUIProxy::Mode::InterProcess);
        proxy->InterProcess().Init(baseName, serverRelPath);
        return 0U;
    });
    return true;
}

bool UIFinal() {
    delete std::exchange(proxy, nullptr);
    return true;
}

bool UIPrepareCommand(UICommandRecord* rec) {
    return proxy && rec && proxy->PrpareCommittingUICommand(*rec);
}

bool UICommitCommand(UICommandRecord* rec) {
    if (!proxy || !rec) return false;
    return rec->asyncFlag == kUiAsync ? proxy->CommitPreparedUICommand(*rec) : proxy->CommitUICommand(*rec);
}

bool UIWaitCommand(UICommandRecord* rec) {
    return proxy && rec && proxy->WaitUICommand(*rec);
}

bool UIUpdateCommand(UICommandRecord* rec) {
    return proxy && rec && proxy->UpdateUICommand(*rec);
}

bool UICloseCommand(UICommandRecord* rec) {
    return proxy && rec && proxy->CloseUICommand(*rec);
}
