/*
 * Drives the library through the function table that its entry point fills in, from initialization
 * in the constructor to shutdown in the destructor. The helpers turn output buffers and handles
 * into return values and throw on a refused step, except for the PIN calls, which hand the result
 * code back for the test to judge.
 */
#include "tests/support/slot_caller.h"

#include <future>
#include <stdexcept>

#include "tests/support/require.h"

// The size must be set before the table is requested, and SlotLibInit is reached through the
// filled table. If either step throws, the destructor does not run.
SlotCaller::SlotCaller(SlotGetFunctionListFn getFunctionList) : SlotFunctionList{.cbSize = sizeof(SlotFunctionList)} {
    RequireOk(getFunctionList(this), "SlotGetFunctionList");
    RequireOk(SlotLibInit(), "SlotLibInit");
}

// With a KeyRig, declare the caller after it, so that the library stops first.
SlotCaller::~SlotCaller() {
    SlotLibFinal();
}

std::vector<SlotId> SlotCaller::Slots() const {
    std::vector<SlotId> slots(SLOT_MAX_SLOTS);
    // Goes in as the room in `slots` and comes back as the number of slots found.
    u32 count = Size32(slots);
    RequireOk(SlotList(SLOT_LIST_PRESENT, slots.data(), &count), "SlotList");
    slots.resize(count);
    return slots;
}

TokenInfo SlotCaller::Info(SlotId slot) const {
    TokenInfo info{.cbSize = TOKEN_INFO_SIZE};
    RequireOk(SlotGetTokenInfo(slot, &info), "SlotGetTokenInfo");
    return info;
}

std::string SlotCaller::Label(SlotId slot) const {
    const TokenInfo info = Info(slot);
    return {info.label, info.labelLen};
}

// A key that has been pulled is refused only once its lock has been had.
bool SlotCaller::IsFree(SlotId slot) const {
    // Another thread tries the lock, so the answer does not depend on what the calling thread
    // holds. That same thread unlocks again after a success.
    return std::async(std::launch::async,
                      [&] {
                          const u32 result = SlotLockTimeout(slot, 0);
                          return result == DEV_E_DEVICE_ABSENT || (result == 0 && SlotUnlock(slot) == 0);
                      })
        .get();
}

u32 SlotCaller::VerifyPin(SlotAppHandle app, std::string_view pin, PinType type) const {
    return SlotVerifyPin(app, type, TextBytes(pin).data(), Size32(pin));
}

u32 SlotCaller::ChangePin(SlotAppHandle app, std::string_view from, std::string_view to, PinType type) const {
    return SlotChangePin(app, type, TextBytes(from).data(), Size32(from), TextBytes(to).data(), Size32(to));
}

SlotCntHandle SlotCaller::NewContainer(SlotAppHandle app, const std::string& name) const {
    SlotCntHandle cnt = 0;
    RequireOk(SlotCntCreate(app, name.c_str(), &cnt), "SlotCntCreate");
    return cnt;
}

ReferenceKey SlotCaller::Generate(SlotCntHandle cnt, u32 keySpec, u32 bits, u32 modes) const {
    // 256 bits means an ECC key; any other size means RSA.
    RequireOk(SlotCntGenKey(cnt, keySpec, bits == 256 ? SLOT_KEYGEN_ECC : SLOT_KEYGEN_RSA, bits, modes),
              "SlotCntGenKey");
    KvKeyRecord key{};
    RequireOk(SlotCntReadPubKey2(cnt, keySpec, &key), "SlotCntReadPubKey2");
    // Holds the public half only: it can verify and encrypt, but not sign.
    return ReferenceKey(key);
}

SlotHashHandle SlotCaller::Hash(SlotId slot, u32 alg, ByteSpan data) const {
    SlotHashHandle hash = 0;
    RequireOk(SlotHashInit(slot, alg, &hash), "SlotHashInit");
    // In two pieces, of which the first ends inside a block.
    const u32 head = Size32(data) * 2 / 3;
    RequireOk(SlotHashData(hash, data.data(), head, 0), "SlotHashData");
    RequireOk(SlotHashData(hash, data.data() + head, Size32(data) - head, 1), "SlotHashData");
    return hash;
}

Bytes SlotCaller::Sign(SlotCntHandle cnt, SlotHashHandle hash) const {
    u32 len = 0;
    RequireOk(SlotCntSignHash(cnt, SLOT_KEYSPEC_SIGNATURE, hash, nullptr, &len), "the size query of SlotCntSignHash");
    Bytes signature(len);
    RequireOk(SlotCntSignHash(cnt, SLOT_KEYSPEC_SIGNATURE, hash, signature.data(), &len), "SlotCntSignHash");
    // The second call may report fewer bytes than the size query did.
    signature.resize(len);
    return signature;
}
