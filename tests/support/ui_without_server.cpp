// The UI client of the native build, which has no windows: to it the server can never be reached.
#include "ui/client.h"
#include "ui/hidden_dialog.h"

bool UIInit(u32 /*customerId*/, const char* /*serverRelPath*/) {
    return true;
}

bool UIFinal() {
    return true;
}

bool UIPrepareCommand(UICommandRecord* /*rec*/) {
    return false;
}

bool UICommitCommand(UICommandRecord* /*rec*/) {
    return false;
}

bool UIWaitCommand(UICommandRecord* /*rec*/) {
    return false;
}

bool UIUpdateCommand(UICommandRecord* /*rec*/) {
    return false;
}

bool UICloseCommand(UICommandRecord* /*rec*/) {
    return false;
}

u32 UIRunWithHiddenDialog(const UICommandRecord& /*rec*/, const std::function<u32()>& worker) {
    return worker();
}
