// The record, and what holds for all its entries alike.
#include <map>

#include "tests/slot/slot_fixture.h"

namespace {

// One entry, called with its first argument and the same number or pointer for all the others.
struct AnyEntry {
    std::string name;
    std::string_view parameters;
    std::function<u32(u32 first, u32 number, void* pointer)> call;

    // Skips the first character, the opening parenthesis that the stringized list begins with, and
    // compares from the first parameter on. It is a prefix match: "Slot" fits a first parameter of
    // type SlotId, SlotCntHandle or SlotHashHandle alike.
    [[nodiscard]] bool Takes(std::string_view type) const { return parameters.substr(1).starts_with(type); }
    // Slot numbers count as handles too. A first parameter "SlotId*" also begins with "Slot" and
    // has to be taken out again, and a plain uint32_t counts only if the parameter is named
    // handle.
    [[nodiscard]] bool TakesHandle() const { return (Takes("Slot") && !Takes("SlotId*")) || Takes("uint32_t handle"); }
};

template <class Arg>
Arg MakeArgument(u32 number, void* pointer) {
    // Has to be decided at compile time: for one Arg only one of the two returns is valid, as a
    // number does not convert to a pointer.
    if constexpr (std::is_pointer_v<Arg>) {
        return reinterpret_cast<Arg>(pointer);
    } else {
        return number;
    }
}

// Deduces the parameter types from the function pointer, so that functions of different signatures
// all fit the one signature of AnyEntry::call.
template <class... Args>
auto Uniform(u32(KV_API* function)(Args...)) {
    return [function](u32 first, [[maybe_unused]] u32 number, [[maybe_unused]] void* pointer) {
        // Holds the value for the next parameter. Each exchange hands it out and leaves number
        // behind: with first 1 and number 7, three integer parameters get 1, 7, 7.
        [[maybe_unused]] u32 next = first;
        // The braces matter: a braced list is evaluated from left to right, while the arguments of
        // an ordinary call have no fixed order and first could land in any place.
        return std::apply(function, std::tuple<Args...>{MakeArgument<Args>(std::exchange(next, number), pointer)...});
    };
}

class EveryEntry : public SlotTest {
protected:
    // The list macro supplies name and parameters of each function, so one that is added to
    // KV_SLOT_FUNCTIONS is covered by the tests below without a change here.
    std::vector<AnyEntry> Entries() {
#define ANY_ENTRY(name, parameters) {#name, #parameters, Uniform(name)},
        return {KV_SLOT_FUNCTIONS(ANY_ENTRY)};
    }
    // Room for any record.
    void* Zeros() {
        // Each call replaces the buffer with 8 KiB of fresh zeros, so an entry does not see what
        // an earlier one wrote. The pointer is good until the next call.
        return (room_ = std::vector<u64>(1024)).data();
    }

private:
    std::vector<u64> room_;
};

using Exceptions = std::map<std::string, u32>;

// Looks the entry up by its full name, with the Slot prefix; an entry that is not in the map has
// to give the usual result.
u32 Expected(const Exceptions& exceptions, const AnyEntry& entry, u32 usual) {
    return exceptions.contains(entry.name) ? exceptions.at(entry.name) : usual;
}

TEST_F(SlotTest, TheListIsCopiedAsFarAsTheCallersRecordGoes) {
    constexpr u32 kFull = sizeof(SlotFunctionList);
    const ByteSpan full = BytesOf<SlotFunctionList>(*this);
    EXPECT_RESULT(EntryPoint()(nullptr), SLOT_E_INVALID_PARAM);
    // No room at all, a cut inside the list, the exact size, and a caller whose record is longer
    // than the list.
    for (const u32 size : {0U, 100U, kFull, 2 * kFull}) {
        struct {
            SlotFunctionList list;
            // Makes the record 2 * kFull + 8 bytes long, so the largest announced size still lies
            // inside it and eight bytes remain behind to show a write that goes too far.
            u8 more[kFull + 8];
        } record;
        // Marks each byte, so that bytes the call leaves alone can be told from bytes it sets to
        // zero.
        std::ranges::fill(MutableBytesOf(record), u8{0xAA});
        record.list.cbSize = size;
        Bytes expected = Join({BytesOf(record)});
        // The whole announced size is cleared, then the list is laid over its start. With size 100
        // the filling survives from byte 100 on; with 2 * kFull the second half is zero.
        std::fill_n(expected.begin(), size, u8{0});
        std::copy_n(full.begin(), std::min(size, kFull), expected.begin());
        // The first two words follow their own rule and are therefore laid on last. The size is
        // capped at kFull, and the second word is set only if the full list fits; for size 100 it
        // keeps the filling although it lies within the size.
        const u32 header[] = {std::min(size, kFull), size >= kFull ? 0x00060300 : 0xAAAAAAAA};
        std::ranges::copy(BytesOf(header), expected.begin());

        EXPECT_OK(EntryPoint()(&record.list));
        EXPECT_EQ(Join({BytesOf(record)}), expected) << size;
    }
}

TEST_F(SlotTest, StartsAndStopsAreCounted) {
    Plug();
    Listen();
    // A second start on top of the one the fixture made. The first stop leaves the key usable, the
    // second ends the library, and the third finds nothing to stop.
    EXPECT_OK(SlotLibInit());
    EXPECT_OK(SlotLibFinal());
    EXPECT_TRUE(IsFree(kSlot));
    EXPECT_OK(SlotLibFinal());
    EXPECT_RESULT(SlotLock(kSlot), SLOT_E_BAD_SLOT);
    EXPECT_RESULT(SlotLibFinal(), KV_E_NOT_STARTED);
    EXPECT_TRUE(Heard().empty());

    // A key that stayed plugged in is found again after a full stop. This also leaves the library
    // started once, as the test found it.
    EXPECT_OK(SlotLibInit());
    EXPECT_EQ(Slots(), std::vector{kSlot});
}

TEST_F(EveryEntry, RefusesASlotWithoutAKey) {
    Plug();
    // These look at their other arguments before the slot, so the number 1 and the zeros are
    // refused first.
    const Exceptions argumentsFirst = {{"SlotFpRegister", SLOT_E_INVALID_PARAM},
                                       {"SlotFpUnregister", SLOT_E_INVALID_PARAM},
                                       {"SlotSKeyImport", SLOT_E_INVALID_PARAM},
                                       {"SlotSetParamEx", SLOT_E_INVALID_PARAM}};
    for (const AnyEntry& entry : Entries()) {
        if (!entry.TakesHandle()) continue;
        for (const SlotId slot : {0U, 2U, 33U}) {
            // A hash handle carries its slot in the top byte, so slot 2 becomes 0x02000001. For
            // the other handles the bare slot number will do, as they have the slot in the lowest
            // byte.
            const u32 handle = entry.Takes("SlotHashHandle") ? (slot << 24) | 1 : slot;
            const u32 usual = entry.name == "SlotUnlock" && slot == 2 ? DEV_E_INVALID_PARAM : SLOT_E_BAD_SLOT;
            EXPECT_RESULT(entry.call(handle, 1, Zeros()), Expected(argumentsFirst, entry, usual)) << entry.name;
        }
    }
}

TEST_F(EveryEntry, RefusesNullPointersAndLeavesTheKeyFree) {
    // Login, container and hash all exist, so that a refusal comes from the null pointer and not
    // from a missing handle.
    const SlotCntHandle cnt = PlugAndLogIn();
    SlotHashHandle hash = 0;
    ASSERT_OK(SlotHashInit(kSlot, KV_HASH_SHA256, &hash));
    const Exceptions others = {
        {"SlotGetPinInfo", 0},
        {"SlotGetEvent", 0},
        {"SlotReset", 0},
        {"SlotObjectGetKeyPairId", 0},
        {"SlotGetCfcaId", KV_E_INVALID_PARAM},
        {"SlotGetChipSn", KV_E_INVALID_PARAM},
        {"SlotGetIdViaHandle", KV_E_INVALID_PARAM},
        {"SlotObjectGetCntHandle", SLOT_E_BAD_HANDLE},
        {"SlotVerifySignHash2", SLOT_E_BAD_HANDLE},
        {"SlotObjectParseHandle", SLOT_E_NOT_SUPPORTED},
    };
    for (const AnyEntry& entry : Entries()) {
        // Without a pointer parameter there is no null to refuse.
        if (entry.parameters.find('*') == std::string_view::npos) continue;
        // The first argument has to be valid for its type, or the entry would fail on it before it
        // looks at the pointers.
        u32 first = entry.Takes("SlotCntHandle") ? cnt : kSlot;
        if (entry.Takes("SlotHashHandle")) first = hash;
        if (entry.Takes("uint32_t code")) first = SLOT_PROMPT_PIN_ERROR;
        EXPECT_RESULT(entry.call(first, 1, nullptr), Expected(others, entry, SLOT_E_INVALID_PARAM)) << entry.name;
        // Checked after each entry, so that a key left locked is reported under the name of the
        // entry that did it.
        EXPECT_TRUE(IsFree(kSlot)) << entry.name;
    }
}

TEST_F(EveryEntry, ThatUsesASecretIsRefusedInARemoteSession) {
    constexpr std::string_view kRefused =
        " InitToken GenRand CntGenKey CntWriteCert CntReadPubKey CntWritePubKey CntWritePriKey CntDec CntSignHash "
        " VerifyPin ChangePin CachePinSet CachePinVerify UiGetPin UiVerifyPin UiChangePin UiChangeLabel UiPrompt "
        " UiSelToken UiSetLang GenTempAsymKey CntEnvImportAsymKey SKeyOperationInit SKeyOperationUpdate "
        " SKeyOperationFinal UnblockPin UiUnblockPin GetPinInfo CntGetDevSignature SetParam GetParam UnblockPinEx "
        " SendApduPlus UnblockPinRemote GetRemoteAuthParam InitTokenRemote GetParamEx SetParamEx "
        " UiGetRemoteUnblockPin Set2GSignTimeOut CntEnvImportAsymKeyWithKeySpec SendApdu Reset AppCreate "
        " ClearSecureState CachePinClr CachePinSetEx SKeyCreate SKeyExport SKeyImport SKeyDestroy SKeyFind "
        " Sm2KeyAgreeGenData Sm2KeyAgreeGenDataAndKey Sm2KeyAgreeGenKey GenTempAsymKey2 CntReadPubKey2 "
        " CntWriteAsymKey CntEnvImportAsymKey2 FpRegister FpUnregister CachePinVerifyEx GetRemoteAuthParamEx "
        " SKeyCreateHandle ";
    sim::Key& key = Plug();
    // Taken before the session changes; the comparison at the end shows that neither the refused
    // calls nor the others sent the key a command.
    const size_t commands = key.commandCount();
    PoseAsRemoteSession();
    for (const AnyEntry& entry : Entries()) {
        // The names are listed without their first four letters, each between spaces. Searching
        // with both spaces keeps GetParam from matching inside GetParamEx.
        if (kRefused.find(' ' + entry.name.substr(4) + ' ') != std::string_view::npos) {
            // The number also lands in the PIN type parameter of entries such as SlotFpRegister,
            // hence a fingerprint type and not 1.
            EXPECT_RESULT(entry.call(kSlot, SLOT_PIN_FINGERPRINT_USER, Zeros()), SLOT_E_REMOTE_SESSION) << entry.name;
        } else if (entry.TakesHandle()) {
            // Slot 0 has no key, so these calls may fail in their own way; only the remote session
            // must not be the reason.
            EXPECT_NE(entry.call(0, 1, Zeros()), SLOT_E_REMOTE_SESSION) << entry.name;
        }
    }
    EXPECT_EQ(key.commandCount(), commands);
}

TEST_F(SlotTest, WhatTheseKeysLackIsRefused) {
    const SlotCntHandle cnt = PlugAndLogIn();
    // The fifth byte announces the size of the buffer. As it stands in braces, a constant above
    // 255 would not compile.
    u8 room[SLOT_FP_ALIAS_LIST_SIZE] = {0, 0, 0, 0, SLOT_FP_ALIAS_LIST_SIZE};
    char text[32];
    u32 value = sizeof(text);
    const SlotProtectKeyRequest protectKey{.data = room, .dataLen = 16};
    const PinType finger = SLOT_PIN_FINGERPRINT_USER;
    // The calls all run, in this order, before the first result is checked, so room and value pass
    // from one to the next with whatever was written to them.
    for (const u32 result : {
             SlotFpRegister(kSlot, finger, 0, 0, "thumb"),
             SlotFpUnregister(kSlot, finger, SLOT_FINGERPRINTS_ALL),
             SlotFpEnum(kSlot, finger, room, &value),
             SlotFpEnumAlias(kSlot, finger, room),
             SlotFpGetAlias(kSlot, finger, 0, text, &value),
             SlotVerifyPin(kSlot, finger, nullptr, 0),
             SlotSetParamEx(kSlot, SLOT_PARAM_FINGERPRINT_PIN, nullptr, 0, finger << 24),
             SlotSetParamEx(kSlot, SLOT_PARAM_DWORD, room, 4, 0),
             SlotSetParamEx(kSlot, SLOT_PARAM_TRIGGER, nullptr, 0, 0),
             SlotSetParamEx(kSlot, SLOT_PARAM_BUFFER, room, 4, 0),
             SlotChangeMediaId(kSlot, room, 12),
             SlotUpdateProtectKey(kSlot, &protectKey),
             SlotObjectGetHandle(kSlot, SLOT_OBJECT_TYPE_EXTENDED, 1, &value),
             SlotObjectParseHandle(kSlot, 1, &value, nullptr, nullptr),
         }) {
        EXPECT_RESULT(result, SLOT_E_NOT_SUPPORTED);
    }

    // The calls from here on are refused with differing codes, so each is checked by itself.
    const SlotRemoteAuthInfo auth{0, KV_HASH_SHA256, room, 16, room, 16};
    const SlotInitInfo init{};
    const SlotSKeyInfo stored{.size = sizeof(stored), .kind = SLOT_SKEY_DRIVER, .algorithm = KV_CIPHER_SM4};
    SlotSKeyHandle key{};
    EXPECT_RESULT(SlotGetRemoteAuthParam(kSlot, 0, room, &value), KV_E_BAD_DATA);
    EXPECT_RESULT(SlotGetRemoteAuthParamEx(cnt, 1, room, 0, &value), SLOT_E_INVALID_PARAM);
    EXPECT_RESULT(SlotUnblockPinRemote(kSlot, &auth, 1, room, 6), KV_E_BAD_DATA);
    EXPECT_RESULT(SlotInitTokenRemote(kSlot, &auth, &init, 0, 0), KV_E_BAD_DATA);
    EXPECT_RESULT(SlotSKeyFind(cnt, &stored, &key), KV_E_BAD_DATA);
    EXPECT_RESULT(SlotSKeyCreateHandle(cnt, KV_CIPHER_SM4, 0, 2, &key), KV_E_NOT_SUPPORTED);
    EXPECT_RESULT(SlotAppGetInfo(kSlot, room), 0xFFFFFFFF);
}

}  // namespace
