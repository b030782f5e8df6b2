// The token's description, in the terms of GM/T 0016.
#include <algorithm>

#include "skf/call.h"

// Callers allocate this structure, so its layout is part of the interface. An offset of 198 is no
// multiple of four, so the numbers are there only while the structure is packed.
static_assert(sizeof(DEVINFO) == 294 && offsetof(DEVINFO, AlgSymCap) == 198 && offsetof(DEVINFO, Reserved) == 230);

namespace {

constexpr VERSION kStructureVersion = {2, 0};

// A bit of one of the token's capability words, and what it stands for.
struct Capability {
    u32 tokenBit;
    u32 sgdBits;
};

constexpr Capability kCiphers[] = {
    {0x100, SGD_EXT_DES}, {0x200, SGD_EXT_3DES_2KEY}, {0x400, SGD_EXT_3DES_3KEY},
    {0x10000, SGD_SSF33}, {0x20000, SGD_SM1},         {0x40000, SGD_SMS4},
};
constexpr Capability kModes[] = {{0x01, SGD_CBC}, {0x02, SGD_CFB}, {0x04, SGD_MAC}, {0x08, SGD_OFB}};
constexpr Capability kKeyPairs[] = {{0x01, SGD_RSA}, {0x02, SGD_SM2 | SGD_SM2_1}, {0x04, SGD_SM2_2}, {0x08, SGD_SM2_3}};
constexpr Capability kHashes[] = {
    {0x02, SGD_SHA1}, {0x04, SGD_SHA256}, {0x08, SGD_EXT_SHA384}, {0x10, SGD_EXT_SHA512}, {0x20, SGD_SM3},
};

// Translates bit by bit and leaves out bits that the table does not know: hash capabilities of
// 0x22 become SGD_SHA1 | SGD_SM3. One token bit may yield several SGD bits, as 0x02 does in
// kKeyPairs.
u32 SgdBits(u32 tokenBits, std::span<const Capability> table) {
    u32 bits = 0;
    for (const Capability& capability : table) {
        if (tokenBits & capability.tokenBit) bits |= capability.sgdBits;
    }
    return bits;
}

// Every cipher has ECB.
u32 SkfSgdSymmCaps(u32 tokenBits) {
    // Modes mean nothing without a cipher: 0x40001 gives SGD_SMS4 | SGD_ECB | SGD_CBC, but 0x01
    // alone gives 0.
    const u32 ciphers = SgdBits(tokenBits, kCiphers);
    return ciphers == 0 ? 0 : ciphers | SGD_ECB | SgdBits(tokenBits, kModes);
}

// Both arrays must have the same size, or the call does not compile. A length beyond that size is
// cut to it. A text that fills the field has no terminator; after a shorter one the zeros of the
// fresh DEVINFO remain.
template <size_t Size>
void CopyText(const char (&text)[Size], u32 length, char (&field)[Size]) {
    std::copy_n(text, std::min<size_t>(length, Size), field);
}

DEVINFO Describe(const TokenInfo& token) {
    DEVINFO info{};
    info.Version = kStructureVersion;
    CopyText(token.manufacturer, token.manufacturerLen, info.Manufacturer);
    CopyText(token.issuer, token.issuerLen, info.Issuer);
    CopyText(token.label, token.labelLen, info.Label);
    CopyText(token.serial, token.serialLen, info.SerialNumber);
    // The two versions are packed differently: the major number starts at bit 16 for the hardware
    // and at bit 8 for the firmware. Version 1.2 is 0x00010002 in the first and 0x0102 in the
    // second.
    info.HWVersion = {static_cast<BYTE>(token.hardwareVersion >> 16), static_cast<BYTE>(token.hardwareVersion)};
    info.FirmwareVersion = {static_cast<BYTE>(token.firmwareVersion >> 8), static_cast<BYTE>(token.firmwareVersion)};
    info.AlgSymCap = SkfSgdSymmCaps(token.symmetricCaps);
    info.AlgAsymCap = SgdBits(token.asymmetricCaps, kKeyPairs);
    info.AlgHashCap = SgdBits(token.hashCaps, kHashes);
    info.DevAuthAlgId = SkfSgdSymmCaps(token.devAuthAlg);
    info.TotalSpace = token.totalMemory;
    info.FreeSpace = token.freeMemory;
    info.MaxECCBufferSize = token.maxEccBufferSize;
    info.MaxBufferSize = token.maxBufferSize;
    return info;
}

}  // namespace

ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) -> u32 {
        if (!pDevInfo) return SAR_INVALIDPARAMERR;
        TokenInfo token{};
        // Read into a local first, so that a failure leaves the caller's structure untouched.
        KV_TRY(CallSlotGetTokenInfo(dev.slot, &token));
        *pDevInfo = Describe(token);
        return 0;
    });
}
