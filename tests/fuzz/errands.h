// What callers do with a key through the Slot API, for the targets that spoil what the key answers or holds.
#pragma once

#include "tests/fuzz/target.h"
#include "tests/support/key_rig.h"
#include "tests/support/slot_caller.h"

inline constexpr SlotId kSlot = 1;
inline constexpr char kPin[] = "246810";

// The Slot library, without a UI, and one key with containers, certificates, files and objects. It is not attached.
class UsedKey : public KeyRig {
public:
    UsedKey();

    // Attaches the token, logs in, runs one errand and detaches. Whether all of it succeeded.
    // `meddle` is called before the errand, once everything on the key has been read.
    bool RunErrand(size_t errand, const std::function<void()>& meddle = {}) const;

    [[nodiscard]] sim::Card& card() const { return key().card(); }

private:
    SlotCaller slot_;
};

inline constexpr size_t kErrands = 16;
// The first ones work on the file system.
inline constexpr size_t kStorageErrands = 8;
