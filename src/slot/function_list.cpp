#include "common/guard.h"
#include "common/interface_record.h"
#include "slot/functions.h"

static_assert(sizeof(SlotFunctionList) == 8 + 142 * sizeof(void*) + (sizeof(void*) == 4 ? 12 : 16));
static_assert(sizeof(SlotInfo) == 268 && sizeof(SlotSKeyHandle) == 8 && sizeof(SlotUiVerifyParams) == 8);
static_assert(sizeof(SlotKeyRecord) == 1420 && offsetof(SlotKeyRecord, rsa.n) == 268);
static_assert(offsetof(SlotKeyRecord, rsa.p) == 780 && offsetof(SlotKeyRecord, sm2.d) == 72);
static_assert(offsetof(SlotCosFeatures, bytes15) == 196 && offsetof(SlotCosFeatures, byte32) == 272);

namespace {

// What the record holds for a function: the same, but no exception leaves it.
template <auto Function>
struct Entry;

template <class... Args, u32(KV_API* Function)(Args...)>
struct Entry<Function> {
    static u32 KV_API Call(Args... args) {
        return CatchNoMemory(KV_E_NO_MEMORY, [&] { return Function(args...); });
    }
};

#define KV_SLOT_GUARDED(name, parameters) Entry<name>::Call,
constexpr SlotFunctionList kFunctions{sizeof(SlotFunctionList), SLOT_FUNCTION_LIST_VERSION,
                                      KV_SLOT_FUNCTIONS(KV_SLOT_GUARDED){}};
#undef KV_SLOT_GUARDED

}  // namespace

u32 KV_API SlotGetFunctionList(SlotFunctionList* list) {
    if (!list) return SLOT_E_INVALID_PARAM;
    KvHandOutInterface(kFunctions, list);
    return 0;
}
