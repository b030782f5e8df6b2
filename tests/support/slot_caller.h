// The Slot API as an outside program has it, with the few steps that tests take again and again.
// A step that the library refuses throws, which fails the test.
#pragma once

#include <string>

#include <kvtoken/slot.h>

#include "tests/support/reference_crypto.h"

class SlotCaller : public SlotFunctionList {
public:
    // Fetches the list and starts the Slot library, until the object ends.
    explicit SlotCaller(SlotGetFunctionListFn getFunctionList);
    ~SlotCaller();
    SlotCaller(const SlotCaller&) = delete;
    SlotCaller& operator=(const SlotCaller&) = delete;

    // The keys that are present now.
    // NOLINTNEXTLINE(modernize-use-nodiscard): also called just to refresh
    std::vector<SlotId> Slots() const;
    [[nodiscard]] TokenInfo Info(SlotId slot) const;
    [[nodiscard]] std::string Label(SlotId slot) const;
    // Whether another thread can take the key at once.
    [[nodiscard]] bool IsFree(SlotId slot) const;

    // These two give the library's result.
    [[nodiscard]] u32 VerifyPin(SlotAppHandle app, std::string_view pin, PinType type = SLOT_PIN_USER) const;
    [[nodiscard]] u32 ChangePin(SlotAppHandle app, std::string_view from, std::string_view to,
                                PinType type = SLOT_PIN_USER) const;

    // NOLINTNEXTLINE(modernize-use-nodiscard): also called just to fill the token
    SlotCntHandle NewContainer(SlotAppHandle app, const std::string& name) const;
    // SM2 for 256 bits, else RSA. Gives the public key.
    // NOLINTNEXTLINE(modernize-use-nodiscard): not every test needs the key
    ReferenceKey Generate(SlotCntHandle cnt, u32 keySpec, u32 bits, u32 modes = SLOT_SIGN_MODE_ALL) const;
    // A finished hash of the data.
    [[nodiscard]] SlotHashHandle Hash(SlotId slot, u32 alg, ByteSpan data) const;
    // With the signature key, after a size query.
    [[nodiscard]] Bytes Sign(SlotCntHandle cnt, SlotHashHandle hash) const;
};
