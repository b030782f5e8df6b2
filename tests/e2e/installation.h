// What every end-to-end test stands on: the built kvtoken.dll, loaded as any program loads it, on a machine with
// simulated keys. Its dialogs are the real UI server's; sim::User works them.
//
//     Installation pc;
//     sim::Key& key = pc.AddKey({.userPin = "246810"});
//     SlotCaller api(pc.Export<SlotGetFunctionListFn>("SlotGetFunctionList"));
//     sim::User user(sim::KnowsPin("246810"));
#pragma once

#include <string>

#include "common/types.h"
#include "sim/host/machine.h"
#include "sim/user/user.h"

// There is one at a time. Each loads the DLL afresh, so that no test sees the state of another.
class Installation : public sim::Machine {
public:
    Installation();
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // Throws when the DLL lacks the export.
    template <class Function>
    Function Export(const char* name) const {
        return reinterpret_cast<Function>(Address(name));
    }

    // These change what Windows tells the loaded DLL, by patching its imports.
    void PoseAsRemoteSession(bool remote = true) const;
    // Before the DLL is first used.
    void PoseAsService() const;

    // Has another process do one thing to the key in slot 1, and gives that Slot call's result:
    // "lock" (without waiting), "label TEXT", "pin OLD NEW", "cached" (verify the cached PIN) or "erase".
    static u32 InOtherProcess(const std::string& command);

private:
    [[nodiscard]] void* Address(const char* name) const;
    void PatchImport(const char* name, void* replacement) const;

    HMODULE dll_;
};
