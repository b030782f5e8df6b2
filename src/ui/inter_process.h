// The back-end whose dialogs are shown by the UI server.
#pragma once

#include <memory>

#include "ui/back_end.h"
#include "ui/management_client.h"

class CUIInterProcess final : public IUI {
public:
    // Starts the server unless it is running, but does not wait for it.
    bool Init(const char* name, const char* serverRelPath);

    bool CommitUICommand(UICommandRecord& rec) override { return ready_ && client_->CommitUICommand(rec); }
    bool PrpareCommittingUICommand(UICommandRecord& rec) override {
        return ready_ && client_->PrpareCommittingUICommand(rec);
    }
    bool CommitPreparedUICommand(UICommandRecord& rec) override {
        return ready_ && client_->CommitPreparedUICommand(rec);
    }
    bool WaitUICommand(UICommandRecord& rec) override { return client_ && client_->WaitUICommand(rec); }
    bool UpdateUICommand(UICommandRecord& rec) override { return ready_ && client_->UpdateUICommand(rec); }
    bool CloseUICommand(UICommandRecord& rec) override { return ready_ && client_->CloseUICommand(rec); }

private:
    std::unique_ptr<CUIManagementClient> client_;
    std::unique_ptr<CUIManagementClient> vdClient_;  // holds the private desktop, and carries no request
    bool ready_ = false;
};
