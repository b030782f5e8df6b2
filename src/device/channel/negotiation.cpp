#include "device/channel/negotiation.h"

#include <algorithm>

#include "common/crypto/hash.h"
#include "common/crypto/rsa.h"
#include "common/crypto/sm2.h"
#include "device/channel/host_rsa_key.h"
#include "issuer_keys.h"

namespace {

constexpr std::array<u8, 4> kNegotiateHeader = {0x80, 0x33, 0x4B, 0x4E};

// Sends a request; the answer must fill `answer` exactly.
template <class Request, class Answer>
u32 Ask(const DevExchange& exchange, const Request& request, Answer& answer) {
    ByteWriter received(MutableBytesOf(answer));
    KV_TRY(DevSmExchangeApdu(exchange, BytesOf(request), received));
    return received.Remaining() == 0 ? 0 : DEV_E_NEGOTIATION;
}

u32 Digest(KvHashAlgId algId, std::initializer_list<ByteSpan> pieces, u8* digest) {
    KvHashPtr hash;
    KV_TRY(KvHashInit(Out(hash), nullptr, algId));
    for (const ByteSpan piece : pieces) KV_TRY(KvHashUpdate(hash.get(), piece));
    return KvHashFinal(hash.get(), digest);
}

// What the key signs: the request's data, and its answer up to the signature.
template <class Request, class Answer>
u32 DigestExchange(KvHashAlgId algId, const Request& request, const Answer& answer, u8* digest) {
    return Digest(algId, {BytesOf(request.data), BytesOf(answer).first(offsetof(Answer, signature))}, digest);
}

// ---- SM2 ----

struct Sm2Point {
    u8 x[kSm2Size];
    u8 y[kSm2Size];
};

struct Sm2Signature {
    u8 r[kSm2Size];
    u8 s[kSm2Size];
};

struct Sm2Request {
    std::array<u8, 4> header = kNegotiateHeader;
    u8 lc = sizeof(data);
    struct {
        u8 scheme[4] = {0x02, 0x00, 0x00, 0x08};
        Sm2Point hostKey{};
    } data;
};
static_assert(sizeof(Sm2Request) == 73);

struct Sm2Answer {
    struct {
        u8 deviceData[4];
        Sm2Point key;
    } certified;
    Sm2Signature rootSignature;
    u8 session[kSm2CipherOverhead + sizeof(SessionSecret)];
    Sm2Signature signature;
};
static_assert(sizeof(Sm2Answer) == 312 && offsetof(Sm2Answer, session) == 132 && offsetof(Sm2Answer, signature) == 248);

// Both signatures are over a plain SM3 digest, without Z.
u32 Verify(const Sm2Point& key, const u8* digest, const Sm2Signature& signature) {
    return KvSm2VerifyHash(key.x, key.y, digest, signature.r, signature.s);
}

u32 DevSmNegotiateSm2(const DevExchange& exchange, SessionSecret& out) {
    SecretArray<kSm2Size> hostPrivate;
    Sm2Request request;
    KV_TRY(KvSm2GenerateKey(hostPrivate.data(), request.data.hostKey.x, request.data.hostKey.y));
    Secret<Sm2Answer> received;
    Sm2Answer& answer = received.Get();
    KV_TRY(Ask(exchange, request, answer));

    u8 digest[kSm3DigestSize];
    KV_TRY(Digest(KV_HASH_SM3, {BytesOf(answer.certified)}, digest));
    KV_TRY(Verify(ByteReader(kRootSm2PublicKey).Read<Sm2Point>(), digest, answer.rootSignature));
    KV_TRY(DigestExchange(KV_HASH_SM3, request, answer, digest));
    KV_TRY(Verify(answer.certified.key, digest, answer.signature));

    u32 size = sizeof(out);
    return KvSm2Decrypt(hostPrivate.data(), answer.session, sizeof(answer.session), MutableBytesOf(out).data(), &size);
}

// ---- RSA ----

struct RsaRequest {
    std::array<u8, 4> header = kNegotiateHeader;
    u8 extendedLc[3] = {0x00, 0x00, sizeof(data)};
    struct {
        u8 scheme[4] = {0x02, 0x00, 0x00, 0x00};
        RsaBlock hostModulus{};
    } data;
};
static_assert(sizeof(RsaRequest) == 139);

struct RsaAnswer {
    RsaBlock certificate;  // recovers to the digest of the key's modulus and the head of that modulus
    RsaBlock session;      // an RsaSessionBlock
    RsaBlock signature;
};

using Sha1Digest = std::array<u8, kSha1DigestSize>;

constexpr std::array<u8, 2> kSignedBlockType = {0x00, 0x01};
constexpr std::array<u8, 2> kEncryptedBlockType = {0x00, 0x02};

// The payload of a PKCS #1 block of type 1; empty for anything else.
ByteSpan DevSmCheckPkcs1Type1(ByteSpan block) {
    constexpr u8 kPadByte = 0xFF;
    constexpr size_t kMinPadCount = 8;
    ByteReader reader(block);
    if (!std::ranges::equal(reader.Take(kSignedBlockType.size()), kSignedBlockType)) return {};
    size_t padCount = 0;
    u8 next = reader.U8();
    for (; next == kPadByte; next = reader.U8()) ++padCount;
    return next == 0 && padCount >= kMinPadCount ? reader.Rest() : ByteSpan();
}

struct SignedContent {
    Sha1Digest digest;
    Bytes trailer;
};

// Recovers a signed SHA-1 DigestInfo, and what follows it in the block.
u32 Recover(const u8* modulus, const RsaBlock& signature, SignedContent& out) {
    RsaBlock block;
    KV_TRY(KvRsaPublicRaw(kRsaBlockSize, modulus, kRsaDefaultExponent.data(), Size32(kRsaDefaultExponent),
                          signature.data(), block.data()));
    u8 prefix[kMaxDigestInfoPrefixSize];
    const ByteSpan expected(prefix, KvGetDigestInfoPrefix(KV_HASH_SHA1, prefix));

    ByteReader payload(DevSmCheckPkcs1Type1(block));
    const bool isSha1 = std::ranges::equal(payload.Take(expected.size()), expected);
    payload.Read(out.digest);
    const ByteSpan trailer = payload.Rest();
    out.trailer.assign(trailer.begin(), trailer.end());
    return isSha1 && payload.Ok() ? 0 : DEV_E_NEGOTIATION;
}

u32 RecoverKeyModulus(const RsaBlock& certificate, const RsaSessionBlock& session, RsaBlock& modulus) {
    SignedContent certified;
    KV_TRY(Recover(kRootRsa1024Modulus, certificate, certified));
    ByteWriter joined(modulus);
    joined.Put(certified.trailer).Put(session.modulusTail);
    if (joined.Size() != modulus.size()) return DEV_E_NEGOTIATION;

    Sha1Digest digest;
    KV_TRY(Digest(KV_HASH_SHA1, {modulus}, digest.data()));
    return digest == certified.digest ? 0 : DEV_E_NEGOTIATION;
}

u32 DevSmNegotiateRsaB(const DevExchange& exchange, SessionSecret& out) {
    HostRsaKey hostKey;
    KV_TRY(hostKey.Generate());
    RsaRequest request;
    request.data.hostModulus = hostKey.Modulus();
    Secret<RsaAnswer> received;
    RsaAnswer& answer = received.Get();
    KV_TRY(Ask(exchange, request, answer));

    Secret<RsaSessionBlock> session;
    KV_TRY(hostKey.Decrypt(answer.session, session));
    if (session.blockType != kEncryptedBlockType) return DEV_E_NEGOTIATION;
    RsaBlock keyModulus;
    KV_TRY(RecoverKeyModulus(answer.certificate, session, keyModulus));

    SignedContent proof;
    Sha1Digest digest;
    KV_TRY(Recover(keyModulus.data(), answer.signature, proof));
    KV_TRY(DigestExchange(KV_HASH_SHA1, request, answer, digest.data()));
    if (digest != proof.digest) return DEV_E_NEGOTIATION;
    out = session.secret;
    return 0;
}

}  // namespace

u32 DevSmNegotiate(const DevExchange& exchange, DevChannel channel, SessionSecret& out) {
    u32 result = DEV_E_NEGOTIATION;
    if (channel == DEV_CHANNEL_SM2) result = DevSmNegotiateSm2(exchange, out);
    if (channel == DEV_CHANNEL_RSA) result = DevSmNegotiateRsaB(exchange, out);
    // A generator that has failed is this machine's fault, and must not make a genuine key look forged.
    return result == 0 || result == kResultKeyClosed || result == KV_E_RANDOM_FAILED ? result : DEV_E_NEGOTIATION;
}
