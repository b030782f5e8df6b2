// What every end-to-end test stands on: the built kvtoken.dll, loaded as any program loads it, on a machine with
// simulated keys. Its dialogs are the real UI server's; sim::User works them.
//
//     Installation pc;
//     sim::Key& key = pc.AddKey({.userPin = "246810"});
//     SlotCaller api(pc.Export<SlotGetFunctionListFn>("SlotGetFunctionList"));
//     sim::User user(sim::KnowsPin("246810"));
#pragma once

#include <optional>

#include "sim/host/machine.h"
#include "sim/user/user.h"
#include "tests/support/import_patch.h"

// Loads the DLL afresh, so that no test sees the state of another. A ChildProcess needs only this: it has the keys of
// its parent's machine.
class InstalledDll : NonCopyable {
public:
    InstalledDll();

    // Throws when the DLL lacks the export.
    template <class Function>
    Function Export(const char* name) const {
        return reinterpret_cast<Function>(Address(name));
    }

    // These change what Windows tells the DLL.
    void PoseAsRemoteSession(bool remote = true);
    // Before the DLL is first used.
    void PoseAsService();

private:
    [[nodiscard]] void* Address(const char* name) const;

    std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&FreeLibrary)> dll_;
    std::optional<ImportPatch> remoteSession_;
    std::optional<ImportPatch> service_;
};

// There is one at a time.
class Installation : public sim::Machine, public InstalledDll {};
