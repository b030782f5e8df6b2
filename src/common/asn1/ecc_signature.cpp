#include "common/asn1/ecc_signature.h"

#include <algorithm>

#include <kvtoken/keys.h>

#include "common/asn1/der.h"
#include "common/byte_cursor.h"
#include "common/output.h"

namespace {

constexpr u32 kMaxHalf = KV_ECC_FIELD_BYTES;

u32 WriteHalves(ByteSpan r, ByteSpan s, u32 half, u8* out, u32* outLen) {
    KV_TRY(KvClaimOutput(2 * half, out, outLen));
    if (out) ByteWriter({out, 2 * half}).Fill(0, half - r.size()).Put(r).Fill(0, half - s.size()).Put(s);
    return 0;
}

}  // namespace

u32 KvEccSigDerToRaw(const u8* der, u32 len, u8* out, u32* outLen) {
    if (!der || !outLen) return KV_E_INVALID_PARAM;
    KvDerIntegerPair pair{};
    KV_TRY(KvDerReadIntegerPair({der, len}, pair));
    const u32 half = std::max(Size32(pair.first), Size32(pair.second));
    if (!pair.exact || half > kMaxHalf) return KV_E_BAD_DATA;
    return WriteHalves(pair.first, pair.second, half, out, outLen);
}

u32 KvEccSigRawToFixed(u32 n, const u8* raw, u32 rawLen, u8* out, u32* outLen) {
    if (n == 0 || n > kMaxHalf || !raw || !outLen) return KV_E_INVALID_PARAM;
    const u32 half = rawLen / 2;
    if (rawLen == 0 || rawLen % 2 != 0 || half > n) return KV_E_BAD_DATA;
    return WriteHalves({raw, half}, {raw + half, half}, n, out, outLen);
}

u32 KvEccSigDerToFixed(const u8* der, u32 len, u32 n, u8* out, u32* outLen) {
    std::array<u8, 2 * kMaxHalf> raw;
    u32 rawLen = Size32(raw);
    KV_TRY(KvEccSigDerToRaw(der, len, raw.data(), &rawLen));
    return KvEccSigRawToFixed(n, raw.data(), rawLen, out, outLen);
}
