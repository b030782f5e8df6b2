// What can show the library's dialogs. Every operation answers whether it succeeded.
#pragma once

#include "common/guard.h"
#include "ui/records.h"

class IUI : NonCopyable {
public:
    virtual bool CommitUICommand(UICommandRecord& rec) = 0;
    virtual bool PrpareCommittingUICommand(UICommandRecord& rec) = 0;
    virtual bool CommitPreparedUICommand(UICommandRecord& rec) = 0;
    virtual bool WaitUICommand(UICommandRecord& rec) = 0;
    virtual bool UpdateUICommand(UICommandRecord& rec) = 0;
    virtual bool CloseUICommand(UICommandRecord& rec) = 0;
    virtual ~IUI() = default;
};

// Dialogs inside the library itself. This build has none, and refuses everything.
class CUIInnerDll : public IUI {
public:
    bool CommitUICommand(UICommandRecord& /*rec*/) override { return false; }
    bool PrpareCommittingUICommand(UICommandRecord& /*rec*/) override { return false; }
    bool CommitPreparedUICommand(UICommandRecord& /*rec*/) override { return false; }
    bool WaitUICommand(UICommandRecord& /*rec*/) override { return false; }
    bool UpdateUICommand(UICommandRecord& /*rec*/) override { return false; }
    bool CloseUICommand(UICommandRecord& /*rec*/) override { return false; }
};

// Dialogs in a library of their own. This build has none of those either.
using CUIOuterDll = CUIInnerDll;
