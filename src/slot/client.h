// The Slot API as the library's own SKF, CSP and customer code reach it: through one copy of the function list.
//
// Every entry SlotXyz has a stub CallSlotXyz with the entry's arguments. A stub gives SLOT_E_LIST_NOT_LOADED before
// SlotClientInit and SLOT_E_NO_ENTRY for an empty entry. Some have a second form that fills in the usual arguments.
#pragma once

#include <kvtoken/slot.h>

#include "common/types.h"

// Counted. Call KvLibInit before SlotClientInit: every SlotClientFinal ends with a KvLibFinal.
u32 SlotClientInit();
u32 SlotClientFinal();

// Its cbSize is 0 while it is not loaded.
extern SlotFunctionList SlotClientList;

template <auto Entry>
struct SlotEntryCall;

template <class... Args, u32 (KV_API* SlotFunctionList::*Entry)(Args...)>
struct SlotEntryCall<Entry> {
    u32 operator()(Args... args) const {
        if (SlotClientList.cbSize == 0) return SLOT_E_LIST_NOT_LOADED;
        const auto function = SlotClientList.*Entry;
        return function ? function(args...) : SLOT_E_NO_ENTRY;
    }
};

template <auto Entry>
struct SlotStub : SlotEntryCall<Entry> {};

// Asks for the full record.
template <>
struct SlotStub<&SlotFunctionList::SlotGetTokenInfo> {
    u32 operator()(SlotId slot, TokenInfo* info) const {
        if (SlotClientList.cbSize != 0 && info) {
            info->cbSize = TOKEN_INFO_SIZE;
            info->version = TOKEN_INFO_VERSION;
        }
        return SlotEntryCall<&SlotFunctionList::SlotGetTokenInfo>()(slot, info);
    }
};

template <>
struct SlotStub<&SlotFunctionList::SlotGetParamEx> : SlotEntryCall<&SlotFunctionList::SlotGetParamEx> {
    using SlotEntryCall::operator();
    u32 operator()(SlotId slot, u32 type, void* out, u32* len) const { return (*this)(slot, type, out, len, 0); }
};

// The pair that opens the envelope of an imported key.
template <>
struct SlotStub<&SlotFunctionList::SlotGenTempAsymKey2> : SlotEntryCall<&SlotFunctionList::SlotGenTempAsymKey2> {
    static constexpr u32 kBits = 1024;

    using SlotEntryCall::operator();
    u32 operator()(SlotId slot, KvKeyRecord* out) const { return (*this)(slot, SLOT_KEYGEN_RSA, kBits, out); }
};

// A cached fingerprint is tried first.
template <>
struct SlotStub<&SlotFunctionList::SlotCachePinVerifyEx> : SlotEntryCall<&SlotFunctionList::SlotCachePinVerifyEx> {
    using SlotEntryCall::operator();
    u32 operator()(SlotAppHandle app) const { return (*this)(app, 1); }
};

template <>
struct SlotStub<&SlotFunctionList::SlotUiVerifyPin> : SlotEntryCall<&SlotFunctionList::SlotUiVerifyPin> {
    using SlotEntryCall::operator();
    u32 operator()(SlotAppHandle app, const SlotUiVerifyParams* params) const {
        return (*this)(app, SLOT_PIN_USER, params);
    }
};

template <>
struct SlotStub<&SlotFunctionList::SlotUiChangePin> : SlotEntryCall<&SlotFunctionList::SlotUiChangePin> {
    using SlotEntryCall::operator();
    u32 operator()(SlotAppHandle app) const { return (*this)(app, SLOT_PIN_USER); }
};

template <>
struct SlotStub<&SlotFunctionList::SlotUiPrompt> : SlotEntryCall<&SlotFunctionList::SlotUiPrompt> {
    using SlotEntryCall::operator();
    u32 operator()(const SlotPromptRecord* record) const {
        return (*this)(SLOT_PROMPT_PIN_ERROR, 0, record, sizeof(*record));
    }
};

#define KV_SLOT_STUB(name, parameters) inline constexpr SlotStub<&SlotFunctionList::name> Call##name{};
KV_SLOT_FUNCTIONS(KV_SLOT_STUB)
#undef KV_SLOT_STUB
