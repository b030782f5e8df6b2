// The one UI of the process, which hands every operation to the back-end of its mode.
#pragma once

#include "ui/back_end.h"
#include "ui/inter_process.h"

class CUIProxy final : public IUI {
public:
    enum class Mode { None, InnerDll, OuterDll, InterProcess };

    void SetMode(Mode mode) {
        IUI* const backEnds[] = {nullptr, &inner_, &outer_, &interProcess_};
        current_ = backEnds[static_cast<size_t>(mode)];
    }
    CUIInterProcess& InterProcess() { return interProcess_; }

    bool CommitUICommand(UICommandRecord& rec) override { return current_ && current_->CommitUICommand(rec); }
    bool PrpareCommittingUICommand(UICommandRecord& rec) override {
        return current_ && current_->PrpareCommittingUICommand(rec);
    }
    bool CommitPreparedUICommand(UICommandRecord& rec) override {
        return current_ && current_->CommitPreparedUICommand(rec);
    }
    bool WaitUICommand(UICommandRecord& rec) override { return current_ && current_->WaitUICommand(rec); }
    bool UpdateUICommand(UICommandRecord& rec) override { return current_ && current_->UpdateUICommand(rec); }
    bool CloseUICommand(UICommandRecord& rec) override { return current_ && current_->CloseUICommand(rec); }

private:
    IUI* current_ = nullptr;
    CUIInnerDll inner_;
    CUIOuterDll outer_;
    CUIInterProcess interProcess_;
};
