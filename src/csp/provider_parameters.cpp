// CPGetProvParam and CPSetProvParam.
#include <algorithm>

#include "common/text.h"
#include "config/profile_hooks.h"
#include "csp/certificate.h"
#include "csp/operations.h"
#include "slot/token_choice.h"

namespace {

constexpr u32 kProviderVersion = 0x0202;
constexpr u32 kRsaKeySizeStep = 1024;

u32 PutText(std::string_view text, u8* out, u32* outLen) {
    return KvGetStringOut(text.data(), Size32(text), reinterpret_cast<char*>(out), outLen);
}

PROV_ENUMALGS ShortRow(const CspAlgDescription& alg) {
    // Callers have always been given the SM2 names' lengths without the terminator, in this form only.
    const u32 nameLen = Size32(alg.name) + (CspIsSm2AlgId(alg.algId) ? 0 : 1);
    PROV_ENUMALGS row{alg.algId, alg.bits, nameLen};
    std::ranges::copy(alg.name, row.szName);
    return row;
}

PROV_ENUMALGS_EX LongRow(const CspAlgDescription& alg) {
    PROV_ENUMALGS_EX row{alg.algId, alg.bits, alg.minBits, alg.maxBits};
    row.dwNameLen = row.dwLongNameLen = Size32(alg.name) + 1;
    std::ranges::copy(alg.name, row.szName);
    std::ranges::copy(alg.name, row.szLongName);
    return row;
}

template <class Row>
u32 CspEnumAlgs(Row (*makeRow)(const CspAlgDescription&), u32& index, bool first, u8* out, u32* outLen) {
    if (first) index = 0;
    CspAlgDescription alg{};
    KV_TRY(CspDescribeAlg(index, alg));
    KV_TRY(KvGetBytesOut(BytesOf(makeRow(alg)), out, outLen));
    if (out) ++index;
    return 0;
}

u32 CspGetContainerName(SlotCntHandle container, u8* out, u32* outLen) {
    CntInfoRecord info{};
    KV_TRY(CallSlotCntGetInfo(container, &info));
    return PutText(FieldText(info.name), out, outLen);
}

u32 SeekContainer(CspContainerCursor& cursor, SlotCntHandle& container) {
    for (; cursor.slotIndex < cursor.slotCount; ++cursor.slotIndex, cursor.containerIndex = 0) {
        std::array<SlotCntHandle, kMaxListedContainers> containers{};
        u32 count = Size32(containers);
        KV_TRY(CallSlotCntList(cursor.slots[cursor.slotIndex], containers.data(), &count));
        if (cursor.containerIndex < count) {
            container = containers[cursor.containerIndex];
            return 0;
        }
    }
    return kErrorNoMoreItems;
}

u32 CspEnumContainers(CspContainerCursor& cursor, bool first, u8* out, u32* outLen) {
    if (first) {
        cursor = {};
        u32 count = Size32(cursor.slots);
        KV_TRY(CallSlotList(SLOT_LIST_PRESENT, cursor.slots.data(), &count));
        cursor.slotCount = count;
    }
    SlotCntHandle container = 0;
    KV_TRY(SeekContainer(cursor, container));
    KV_TRY(CspGetContainerName(container, out, outLen));
    if (out) ++cursor.containerIndex;
    // Callers size one buffer for all names from the first answer: the longest name, and its NUL.
    *outLen = std::max(*outLen, SLOT_MAX_CNT_NAME_LEN + 1);
    return 0;
}

u32 CspGetProviderName(u8* out, u32* outLen) {
    const ProfileConfig* config = nullptr;
    KV_TRY(GetConfig(&config));
    return PutText(FieldText(config->cspName), out, outLen);
}

u32 CspGetTokenSerial(SlotId slot, u8* out, u32* outLen) {
    TokenInfo info{};
    KV_TRY(CallSlotGetTokenInfo(slot, &info));
    return PutText(TokenSerial(info), out, outLen);
}

u32 GetFixedTag(u8* out, u32* outLen) {
    constexpr std::string_view kTag = "024";
    KV_TRY(PutText(kTag, out, outLen));
    if (out) *outLen = Size32(kTag);
    return 0;
}

u32 PinLength(const u8* pin) {
    return KvStrLenA(reinterpret_cast<const char*>(pin));
}

// A new PIN outside the bank's lengths is the caller's mistake.
u32 AsCallersError(u32 result) {
    return Renamed(result, SLOT_E_INVALID_PARAM, kErrorInvalidParameter);
}

u32 VerifyPin(SlotAppHandle app, PinType type, const u8* pin) {
    return CallSlotVerifyPin(app, type, pin, PinLength(pin));
}

// A PIN of a CspPinPair ends at its NUL, or where its field does.
u32 LengthInField(const char (&field)[sizeof(CspPinPair::first)]) {
    return Size32(FieldText(field));
}

}  // namespace

CspTurn CspProvParamTurn(u32 param) {
    switch (param) {
        case PP_CONTAINER:
        case PP_UNIQUE_CONTAINER:
        case PP_USER_CERTSTORE:
        case KV_PP_SERIAL: return CspTurn::Whole;
        default: return CspTurn::ByStep;
    }
}

u32 CspGetProvParam(CspContextRecord& context, u32 param, u8* out, u32* outLen, u32 flags) {
    if (IsMissing(outLen)) return kErrorInvalidParameter;
    if (flags != 0 && flags != CRYPT_FIRST && flags != CRYPT_NEXT && flags != CRYPT_SGC_ENUM) return kNteBadFlags;
    const bool first = flags == CRYPT_FIRST;
    switch (param) {
        case PP_ENUMALGS: return CspEnumAlgs(ShortRow, context.algRow, first, out, outLen);
        case PP_ENUMALGS_EX: return CspEnumAlgs(LongRow, context.algExRow, first, out, outLen);
        case PP_ENUMCONTAINERS: return CspEnumContainers(context.containerCursor, first, out, outLen);
        // NOLINTNEXTLINE(bugprone-branch-clone): three constants that happen to be 1
        case PP_IMPTYPE: return CspPutDwordParam(CRYPT_IMPL_HARDWARE, out, outLen);
        case PP_PROVTYPE: return CspPutDwordParam(PROV_RSA_FULL, out, outLen);
        case PP_KEYSTORAGE: return CspPutDwordParam(CRYPT_SEC_DESCR, out, outLen);
        case PP_NAME: return CspGetProviderName(out, outLen);
        case PP_VERSION: return CspPutDwordParam(kProviderVersion, out, outLen);
        case PP_CONTAINER:
        case PP_UNIQUE_CONTAINER: return CspGetContainerName(context.container, out, outLen);
        case PP_KEYSET_TYPE: return CspPutDwordParam(0, out, outLen);
        case PP_SIG_KEYSIZE_INC:
        case PP_KEYX_KEYSIZE_INC: return CspPutDwordParam(kRsaKeySizeStep, out, outLen);
        case PP_KEYSPEC: return CspPutDwordParam(AT_KEYEXCHANGE | AT_SIGNATURE, out, outLen);
        case PP_USER_CERTSTORE: return CspGetUserCertStore(context, out, outLen);
        case KV_PP_SERIAL: return CspGetTokenSerial(context.slot, out, outLen);
        case KV_PP_FIXED_TAG: return GetFixedTag(out, outLen);
        default: return kNteBadType;
    }
}

u32 CspSetProvParam(const CspContextRecord& context, u32 param, const u8* data, u32 flags) {
    if (param == PP_USE_HARDWARE_RNG) {
        if (data) return kErrorInvalidParameter;
        return flags != 0 ? kNteBadFlags : kNteFail;
    }
    if (!data) return kErrorInvalidParameter;
    const auto& pins = *reinterpret_cast<const CspPinPair*>(data);
    const auto* first = reinterpret_cast<const u8*>(pins.first);
    const auto* second = reinterpret_cast<const u8*>(pins.second);
    switch (param) {
        case PP_KEYSET_SEC_DESCR: return kNteFail;
        case PP_KEYEXCHANGE_PIN:
        case PP_SIGNATURE_PIN: return VerifyPin(context.application, SLOT_PIN_USER, data) == 0 ? 0 : kNteBadData;
        case KV_PP_UNBLOCK_PIN:
        case KV_PP_RESET_PIN:
            return AsCallersError(
                CallSlotUnblockPin(context.slot, first, LengthInField(pins.first), second, LengthInField(pins.second)));
        case KV_PP_CHANGE_PIN:
            return AsCallersError(CallSlotChangePin(context.slot, SLOT_PIN_USER, first, LengthInField(pins.first),
                                                    second, LengthInField(pins.second)));
        case KV_PP_DELETE_CONTAINER:
            KV_TRY(VerifyPin(context.slot, SLOT_PIN_ADMIN, data));
            return CallSlotCntDelete(context.container, SLOT_DELETE_CONTAINER);
        default: return kNteBadType;
    }
}
