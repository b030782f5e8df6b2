// A second user of the key in slot 1, for Installation::InOtherProcess. Its exit code is the Slot API's result.
#include <windows.h>

#include <kvtoken/slot.h>

#include "common/types.h"

namespace {

constexpr SlotId kSlot = 1;

u32 Run(const SlotFunctionList& api, const std::vector<std::string_view>& words) {
    SlotId slots[SLOT_MAX_SLOTS];
    u32 count = SLOT_MAX_SLOTS;
    KV_TRY(api.SlotList(SLOT_LIST_PRESENT, slots, &count));
    const std::string_view command = words.at(0);
    if (command == "lock") {
        KV_TRY(api.SlotLockTimeout(kSlot, 0));
        return api.SlotUnlock(kSlot);
    }
    if (command == "label") return api.SlotChangeLabel(kSlot, words.at(1).data());
    if (command == "cached") return api.SlotCachePinVerify(kSlot);
    if (command == "pin") {
        const ByteSpan from = TextBytes(words.at(1));
        const ByteSpan to = TextBytes(words.at(2));
        return api.SlotChangePin(kSlot, SLOT_PIN_USER, from.data(), Size32(from), to.data(), Size32(to));
    }
    const SlotInitInfo plain{};
    return command == "erase" ? api.SlotInitToken(kSlot, &plain) : KV_E_INVALID_PARAM;
}

}  // namespace

int main(int argc, char** argv) {
    void* address = reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("kvtoken.dll"), "SlotGetFunctionList"));
    SlotFunctionList api{.cbSize = sizeof(api)};
    if (!address || reinterpret_cast<SlotGetFunctionListFn>(address)(&api) != 0 || api.SlotLibInit() != 0) return 1;
    const u32 result = Run(api, {argv + 1, argv + argc});
    api.SlotLibFinal();
    return static_cast<int>(result);
}
