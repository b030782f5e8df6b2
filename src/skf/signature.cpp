// Signing with a container's key and checking a signature. Both run on the key.
#include <algorithm>
#include <climits>

#include "common/byte_cursor.h"
#include "common/crypto/hash.h"
#include "skf/blobs.h"
#include "skf/call.h"
#include "skf/container.h"
#include "skf/hooks.h"

namespace {

// Bounds the caller's data in IsRsaData and sizes the record in ValueHash::Create, so data that
// passed the first fits the second.
constexpr u32 kMaxRsaDataLen = 512;
// PKCS#1 v1.5 puts 00 01, at least eight padding bytes and a 00 before the data.
constexpr u32 kPkcs1MinPadding = 11;

constexpr KvHashAlgId kDigestInfoHashes[] = {KV_HASH_MD5,    KV_HASH_SHA1,   KV_HASH_SHA256,
                                             KV_HASH_SHA384, KV_HASH_SHA512, KV_HASH_SM3};

// A finished digest or, with KV_HASH_RAW, bytes to be signed as they are.
struct HashValue {
    KvHashAlgId algorithm;
    ByteSpan bytes;
};

// Splits the input of an RSA signature into algorithm and digest. The SHA-256 prefix has 19 bytes,
// so 51 bytes that start with it give KV_HASH_SHA256 and the last 32. Without a known prefix the
// length decides: 36 bytes are MD5 and SHA-1 together, 32 are SM3, and other lengths are raw. The
// result points into `data`, which must outlive it.
HashValue SkfDetectDigestInfo(ByteSpan data) {
    for (const KvHashAlgId algorithm : kDigestInfoHashes) {
        std::array<u8, kMaxDigestInfoPrefixSize> prefix{};
        const u32 prefixLen = KvGetDigestInfoPrefix(algorithm, prefix.data());
        if (!AsText(data).starts_with(AsText({prefix.data(), prefixLen}))) continue;
        u32 digestLen = 0;
        KvHashGetSizesById(algorithm, nullptr, nullptr, &digestLen);
        // A known prefix with a digest of the wrong length is no error: the whole input is signed
        // as it stands, prefix included.
        if (data.size() != prefixLen + digestLen) return {KV_HASH_RAW, data};
        return {algorithm, data.last(digestLen)};
    }
    if (data.size() == kMd5Sha1DigestSize) return {KV_HASH_MD5_SHA1, data};
    return {data.size() == kSm3DigestSize ? KV_HASH_SM3 : KV_HASH_RAW, data};
}

// A hash of the Slot layer that holds a given value, for the length of one call. The layer adds no Z to such a hash.
class ValueHash : NonCopyable {
public:
    // Create can fail after the handle was given out, when the value cannot be set, and the hash
    // is released then too. A copy of this object would release the same handle a second time.
    ~ValueHash() {
        if (handle_ != 0) CallSlotHashRelease(handle_);
    }

    // CallSlotHashSetValue takes no length, so raw bytes are preceded by theirs in 4 bytes, low
    // byte first: 20 bytes of data start with 14 00 00 00. A digest goes in alone, since its
    // algorithm fixes its length. `value.bytes` may have at most kMaxRsaDataLen bytes. Call this
    // once per object, because a second handle would replace the first without releasing it.
    [[nodiscard]] u32 Create(SlotId slot, const HashValue& value) {
        std::array<u8, sizeof(u32) + kMaxRsaDataLen> record{};
        ByteWriter writer(record);
        if (value.algorithm == KV_HASH_RAW) writer.U32Le(value.bytes.size());
        writer.Put(value.bytes);
        KV_TRY(CallSlotHashInit(slot, value.algorithm, &handle_));
        return CallSlotHashSetValue(handle_, record.data());
    }
    [[nodiscard]] SlotHashHandle Handle() const { return handle_; }

private:
    SlotHashHandle handle_ = 0;
};

// SKF_RSASignData and SKF_RSAVerify call this before they build a HashValue, which keeps the
// record in ValueHash::Create from being overrun.
bool IsRsaData(const BYTE* data, u32 length) {
    return data && length != 0 && length <= kMaxRsaDataLen;
}

// SAR_BUFFER_TOO_SMALL, with the length, when `room` is less than `needed`.
u32 CheckRoom(u32 needed, ULONG& room) {
    if (room >= needed) return 0;
    room = needed;
    return SAR_BUFFER_TOO_SMALL;
}

u32 SignValue(const SkfContainerRecord& container, const HashValue& value, u8* signature, ULONG& signatureLen) {
    ValueHash hash;
    KV_TRY(hash.Create(container.slot, value));
    u32 needed = 0;
    // Without a buffer this only asks for the length. The caller's own size query ends just below,
    // before the hook and the PIN check, so it succeeds without a PIN.
    KV_TRY(CallSlotCntSignHash(container.cnt, SLOT_KEYSPEC_SIGNATURE, hash.Handle(), nullptr, &needed));
    if (!signature) {
        signatureLen = needed;
        return 0;
    }
    KV_TRY(CheckRoom(needed, signatureLen));
    KV_TRY(CallOptionalHook(SkfHookTable.BeforeSignData, container.slot, container.app, container.cnt,
                            SLOT_KEYSPEC_SIGNATURE, value.algorithm, hash.Handle()));
    KV_TRY(SkfVerifyCachedPin(container.slot, container.app, SLOT_OP_SIGN_PLAIN));
    // The Slot call wants a u32 where the caller has a ULONG. The copy also keeps `signatureLen`
    // unchanged when the signing fails.
    u32 length = signatureLen;
    KV_TRY(CallSlotCntSignHash(container.cnt, SLOT_KEYSPEC_SIGNATURE, hash.Handle(), signature, &length));
    signatureLen = length;
    return 0;
}

template <class Blob>
u32 VerifyValue(SlotId slot, const Blob& blob, const HashValue& value, ByteSpan signature) {
    KvKeyRecord key{};
    // The key comes from the caller's blob, so no container and no PIN are involved. A blob that
    // cannot be converted ends the call before a hash is made.
    KV_TRY(SkfPublicBlobToKeyRecord(blob, key));
    ValueHash hash;
    KV_TRY(hash.Create(slot, value));
    return CallSlotVerifySignHash2(slot, &key, hash.Handle(), signature.data(), Size32(signature));
}

// The signing of an SKF hash handle.
class HashSigner {
public:
    // Prepare must succeed before Sign, which uses `hash_` without testing it. The container is
    // kept by reference and must outlive the signer.
    HashSigner(const SkfContainerRecord& container, bool signing)
        : container_(container), keySpec_(SkfKeySpec(signing)) {}

    // Finds out that the hash is finished and that the key may sign it, and how long the signature is.
    [[nodiscard]] u32 Prepare(HANDLE hHash, u32& signatureLen) {
        hash_ = SkfFind<SkfHashRecord>(hHash);
        if (!hash_) return SAR_INVALIDHANDLEERR;
        // The signing call names only the container and the hash, so both have to belong to the
        // same slot.
        if (hash_->slot != container_.slot) return SAR_INVALIDPARAMERR;
        KV_TRY(SkfCheckDeviceId(*hash_));
        return SignSlotHash(hash_->hash, nullptr, &signatureLen);
    }

    [[nodiscard]] u32 Sign(u8* signature, u32* signatureLen) const {
        // The hook is given the caller's hash even when, as further down, a second hash with the
        // same digest is what gets signed.
        KV_TRY(CallOptionalHook(SkfHookTable.BeforeSignHash, container_.slot, container_.app, container_.cnt, keySpec_,
                                hash_->algorithm, hash_->hash));
        // The key stays logged in for every program once any has presented the PIN; this process must have.
        KV_TRY(SkfVerifyCachedPin(container_.slot, container_.app, SLOT_OP_SIGN));
        if (!hash_->withZ) return SignSlotHash(hash_->hash, signature, signatureLen);

        // The Slot layer would hash a Z of its own before the caller's, so it gets only the digest.
        std::array<u8, kSm3DigestSize> digest{};
        u32 digestLen = Size32(digest);
        // This digest already covers the caller's Z. `value` holds it for one signature and
        // releases its hash on every way out.
        KV_TRY(CallSlotHashGetValue(hash_->hash, digest.data(), &digestLen));
        ValueHash value;
        KV_TRY(value.Create(container_.slot, {KV_HASH_SM3, digest}));
        return SignSlotHash(value.Handle(), signature, signatureLen);
    }

private:
    u32 SignSlotHash(SlotHashHandle hash, u8* signature, u32* signatureLen) const {
        return CallSlotCntSignHash(container_.cnt, keySpec_, hash, signature, signatureLen);
    }

    const SkfContainerRecord& container_;
    u32 keySpec_;
    SkfRef<SkfHashRecord> hash_;
};

}  // namespace

ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                             ULONG* pulSignLen) {
    if (!IsRsaData(pbData, ulDataLen) || !pulSignLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        const HashValue value = SkfDetectDigestInfo({pbData, ulDataLen});
        CntKeyInfo pair{};
        KV_TRY(SkfGetKeyPairInfo(container.cnt, SLOT_KEYSPEC_SIGNATURE, pair));
        // A 2048-bit key has 256 bytes and so takes up to 245 bytes of raw data; 246 are refused
        // here, before any hash is created.
        if (value.bytes.size() + kPkcs1MinPadding > pair.bits / CHAR_BIT) return SAR_INVALIDPARAMERR;
        return SignValue(container, value, pbSignature, *pulSignLen);
    });
}

ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature) {
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        if (!pbData || ulDataLen != kSm3DigestSize || !pSignature) return SAR_INVALIDPARAMERR;
        // The longer signature of an RSA key does not fit, and is refused for that.
        Sm2Signature signature{};
        ULONG length = Size32(signature);
        const u32 result = SignValue(container, {KV_HASH_SM3, {pbData, ulDataLen}}, signature.data(), length);
        // The caller passed no length that it could correct, so a buffer that is too small is
        // reported as a bad parameter.
        if (result == SAR_BUFFER_TOO_SMALL) return SAR_INVALIDPARAMERR;
        KV_TRY(result);
        *pSignature = SkfRawToSignatureBlob(signature);
        return 0;
    });
}

ULONG DEVAPI SKF_RSAVerify(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* pRSAPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                           const BYTE* pbSignature, ULONG ulSignLen) {
    if (!pRSAPubKeyBlob || !IsRsaData(pbData, ulDataLen) || !pbSignature || ulSignLen == 0) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) {
        // GM/T 0016: the signed block holds exactly the data, whatever it looks like.
        const HashValue value{KV_HASH_RAW, {pbData, ulDataLen}};
        return VerifyValue(dev.slot, *pRSAPubKeyBlob, value, {pbSignature, ulSignLen});
    });
}

ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                           const ECCSIGNATUREBLOB* pSignature) {
    if (!pECCPubKeyBlob || !pbData || ulDataLen != kSm3DigestSize || !pSignature) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) -> u32 {
        Sm2Signature signature{};
        // A blob that has no raw form ends the call here, before a hash is created for it.
        KV_TRY(SkfSignatureBlobToRaw(*pSignature, signature));
        const HashValue value{KV_HASH_SM3, {pbData, ulDataLen}};
        return VerifyValue(dev.slot, *pECCPubKeyBlob, value, signature);
    });
}

ULONG DEVAPI SKF_RSASignHash(HCONTAINER hContainer, BOOL bSignFlag, HANDLE hHash, BYTE* pbSignature,
                             ULONG* pulSignLen) {
    if (!pulSignLen) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        HashSigner signer(container, bSignFlag);
        u32 length = 0;
        KV_TRY(signer.Prepare(hHash, length));
        // A size query ends here, with the hash handle checked but no PIN asked for, since that
        // happens in Sign.
        if (!pbSignature) {
            *pulSignLen = length;
            return 0;
        }
        KV_TRY(CheckRoom(length, *pulSignLen));
        // Sign is told the caller's whole room, which may be more than the length that Prepare
        // found.
        length = *pulSignLen;
        const u32 result = signer.Sign(pbSignature, &length);
        *pulSignLen = length;
        return result;
    });
}

ULONG DEVAPI SKF_ECCSignHash(HCONTAINER hContainer, BOOL bSignFlag, HANDLE hHash, ECCSIGNATUREBLOB* pSignature) {
    if (!pSignature) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfContainerRecord>(hContainer, [&](const auto& container) -> u32 {
        HashSigner signer(container, bSignFlag);
        u32 length = 0;
        KV_TRY(signer.Prepare(hHash, length));
        Sm2Signature signature{};
        // The blob takes an SM2 signature of 64 bytes. The 256 bytes of a 2048-bit RSA key, say,
        // are refused before the hook and the PIN check.
        if (length != signature.size()) return SAR_INVALIDPARAMERR;
        const u32 result = signer.Sign(signature.data(), &length);
        *pSignature = SkfRawToSignatureBlob(signature);
        return result;
    });
}
