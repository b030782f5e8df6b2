// SM2 encryption. All of it, decryption too, runs on a KvSm2StreamContext.
#include <algorithm>
#include <cstring>

#include "common/crypto/curve.h"
#include "common/crypto/sm2.h"
#include "common/endian.h"
#include "common/memory.h"
#include "common/output.h"
#include "common/secret.h"

namespace {

constexpr u32 kMaxKdfLength = 1U << 30;
constexpr u32 kStreamStepMultiple = 64;

using Stream = KvSm2StreamContext;
using Point = std::array<u8, kSm2PointSize>;
using Digest = SecretArray<kSm3DigestSize>;

// Begins a message under the stream's shared point.
void Restart(Stream& stream) {
    stream.started = 1;
    stream.kdfCounter = 0;
    KvSm3Init(&stream.hash);
    KvSm3Update(&stream.hash, stream.shared.data(), kSm2Size);
}

// Returns whether the mask had a bit set, which an empty one has not.
bool ApplyMask(Stream& stream, MutableByteSpan data) {
    Digest mask;
    u8 bits = 0;
    for (size_t offset = 0; offset < data.size(); offset += mask.size()) {
        KvSm2Kdf(mask.data(), Size32(mask), &stream.kdfCounter, stream.shared.data(), kSm2PointSize);
        const u32 used = std::min(Size32(mask), Size32(data.subspan(offset)));
        for (const u8 byte : ByteSpan(mask).first(used)) bits |= byte;
        KvXorBytes(mask.data(), &data[offset], used);
    }
    return bits != 0;
}

void Finish(Stream& stream, u8* c3) {
    KvSm3Update(&stream.hash, &stream.shared[kSm2Size], kSm2Size);
    KvSm3Final(&stream.hash, c3);
}

// Whether the first `len` bytes of the mask are all zero, as happens to one in 256 messages of one byte.
bool MaskIsZero(const Stream& stream, u32 len) {
    Digest mask;
    KvSm2Kdf(mask.data(), std::min(len, Size32(mask)), nullptr, stream.shared.data(), kSm2PointSize);
    return len != 0 && KvConstantTimeEqual(mask, Digest());
}

// Draws k, and from it C1 and the shared point. The standard wants another k when the mask would hide nothing.
u32 StartEncryption(const u8* x, const u8* y, u32 firstLen, Stream& stream, Point& c1) {
    KvEccCtxPtr ctx;
    KV_TRY(KvEccOpenCurve(KV_CURVE_SM2, Out(ctx)));
    const EcPoint key = KvEcPointFromXY(*ctx, x, y);
    if (!key) return KV_E_BAD_DATA;
    do {
        BigNum k;
        KV_TRY(DrawKeyPair(*ctx, k, c1.data()));
        KV_TRY(MultiplySecret(*ctx, k.get(), key.get(), stream.shared.data()));
    } while (MaskIsZero(stream, firstLen));
    Restart(stream);
    return 0;
}

// GB/T 32918.4 B4: a mask of zeros is an error, though the hash be right.
bool TryDecrypt(Stream& stream, ByteSpan c2, ByteSpan c3, MutableByteSpan message) {
    Restart(stream);
    std::ranges::copy(c2, message.begin());
    const bool masked = ApplyMask(stream, message) || message.empty();
    KvSm3Update(&stream.hash, message.data(), Size32(message));
    Digest hash;
    Finish(stream, hash.data());
    return KvConstantTimeEqual(hash, c3) && masked;
}

// Nothing reaches `out` before its hash has been checked.
u32 Decrypt(const u8* priv, ByteSpan cipher, u8* out) {
    KvEccCtxPtr ctx;
    KV_TRY(KvEccOpenCurve(KV_CURVE_SM2, Out(ctx)));
    const BigNum d = LoadScalar(*ctx, priv);
    const EcPoint c1 = KvEcPointFromXY(*ctx, cipher.data());
    if (!d || !c1) return KV_E_BAD_DATA;
    Secret<Stream> stream;
    KV_TRY(MultiplySecret(*ctx, d.get(), c1.get(), stream.shared.data()));

    const ByteSpan body = cipher.subspan(kSm2PointSize);
    SecretBytes message(body.size() - kSm3DigestSize);
    if (!TryDecrypt(stream, body.last(message.size()), body.first(kSm3DigestSize), message) &&
        !TryDecrypt(stream, body.first(message.size()), body.last(kSm3DigestSize), message)) {
        return KV_E_BAD_DATA;
    }
    std::ranges::copy(message, out);
    return 0;
}

}  // namespace

bool KvSm2Kdf(u8* out, u32 len, u32* counter, const u8* z, u32 zLen) {
    if (len > kMaxKdfLength || zLen > kMaxKdfLength) return false;
    u32 last = counter ? *counter : 0;
    Secret<KvSm3Context> hash;
    Digest block;
    for (u32 offset = 0; offset < len; offset += kSm3DigestSize) {
        std::array<u8, sizeof(u32)> counterBytes;
        StoreBe<u32>(counterBytes.data(), ++last);
        KvSm3Init(&hash);
        KvSm3Update(&hash, z, zLen);
        KvSm3Update(&hash, counterBytes.data(), Size32(counterBytes));
        KvSm3Final(&hash, block.data());
        std::copy_n(block.begin(), std::min(kSm3DigestSize, len - offset), out + offset);
    }
    if (counter) *counter = last;
    return true;
}

u32 KvSm2EncryptStream(const u8 x[kSm2Size], const u8 y[kSm2Size], bool final, KvSm2StreamContext* ctx, const u8* in,
                       u32 inLen, u8* out, u32* outLen) {
    if (!ctx || !outLen || (!in && inLen != 0)) return KV_E_INVALID_PARAM;
    if (!final && (!in || inLen % kStreamStepMultiple != 0)) return KV_E_INVALID_PARAM;
    const bool first = ctx->started == 0;
    if (first && (!x || !y)) return KV_E_INVALID_PARAM;
    if (inLen > kMaxKdfLength) return KV_E_KDF_FAILED;
    const u32 c1Len = first ? kSm2PointSize : 0;
    KV_TRY(KvClaimOutput(c1Len + inLen + (final ? kSm3DigestSize : 0), out, outLen));
    if (!out) return 0;

    Point c1{};
    if (first) KV_TRY(StartEncryption(x, y, inLen, *ctx, c1));
    // The message moves to its place before anything else is written, since the output may lie over it.
    u8* c2 = out + c1Len;
    if (inLen != 0) std::memmove(c2, in, inLen);
    std::copy_n(c1.begin(), c1Len, out);
    KvSm3Update(&ctx->hash, c2, inLen);
    ApplyMask(*ctx, {c2, inLen});
    if (final) {
        Finish(*ctx, c2 + inLen);
        KvSecureZero(ctx, sizeof(*ctx));
    }
    return 0;
}

u32 KvSm2Encrypt(const u8 x[kSm2Size], const u8 y[kSm2Size], const u8* in, u32 inLen, u8* out, u32* outLen, u32 order) {
    if ((order != KV_SM2_C1C2C3 && order != KV_SM2_C1C3C2) || inLen == 0) return KV_E_INVALID_PARAM;
    Stream stream{};
    const ScopeExit wipe([&stream] { KvSecureZero(&stream, sizeof(stream)); });
    KV_TRY(KvSm2EncryptStream(x, y, /*final=*/true, &stream, in, inLen, out, outLen));
    if (out && order == KV_SM2_C1C3C2) std::rotate(out + kSm2PointSize, out + kSm2PointSize + inLen, out + *outLen);
    return 0;
}

u32 KvSm2EncryptC1C3C2(const u8 x[kSm2Size], const u8 y[kSm2Size], const u8* in, u32 inLen, u8* out, u32* outLen) {
    return KvSm2Encrypt(x, y, in, inLen, out, outLen, KV_SM2_C1C3C2);
}

u32 KvSm2Decrypt(const u8 priv[kSm2Size], const u8* cipher, u32 cipherLen, u8* out, u32* outLen) {
    if (!priv || !cipher || cipherLen < kSm2CipherOverhead || !outLen) return KV_E_INVALID_PARAM;
    const u32 capacity = out ? *outLen : 0;
    KV_TRY(KvClaimOutput(cipherLen - kSm2CipherOverhead, out, outLen));
    if (!out) return 0;

    const u32 result = CatchNoMemory(KV_E_NO_MEMORY, [&] { return Decrypt(priv, {cipher, cipherLen}, out); });
    if (result != 0) KvSecureZero(out, capacity);
    return result;
}
