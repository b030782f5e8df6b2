/*
 * Computes digests in the Slot layer, in one call or piece by piece. SKF_DigestInit opens a hash
 * there and puts it behind a new handle, whose record carries the state from call to call.
 * SKF_DigestUpdate passes data through Feed, while SKF_Digest and SKF_DigestFinal go through
 * Finish, which feeds the last piece and reads the value. For SM3 with a public key, a value Z is
 * computed at the start, kept in the record and sent ahead of the first data.
 */
#include <algorithm>

#include "skf/blobs.h"
#include "skf/call.h"

namespace {

constexpr std::pair<u32, KvHashAlgId> kHashes[] = {
    {SGD_SM3, KV_HASH_SM3},           {SGD_SHA1, KV_HASH_SHA1},         {SGD_SHA256, KV_HASH_SHA256},
    {SGD_EXT_SHA384, KV_HASH_SHA384}, {SGD_EXT_SHA512, KV_HASH_SHA512},
};

// The id is a text: callers count its terminator or not, as they please.
u32 PrepareZ(SkfHashRecord& record, const ECCPUBLICKEYBLOB& key, const BYTE* id, u32 idLen) {
    if (!id) return SAR_INVALIDPARAMERR;
    KvKeyRecord point{};
    KV_TRY(SkfPublicBlobToKeyRecord(key, point));
    // c_str() is read up to the first zero byte, so "ABC" given with length 3 or 4 leads to the
    // same Z.
    const std::string text(AsText({id, idLen}));
    record.withZ = true;
    // Z cannot be sent yet, because SKF_DigestInit opens the hash only after this function.
    record.zPending = true;
    return KvSm2ComputeZ(text.c_str(), point.sm2.x, point.sm2.y, record.z.data());
}

u32 Feed(SkfHashRecord& record, const BYTE* data, u32 length, bool final) {
    // The flag is cleared only after Z was accepted; if sending fails, the next call tries again.
    if (record.zPending) KV_TRY(CallSlotHashData(record.hash, record.z.data(), Size32(record.z), 0));
    record.zPending = false;
    return CallSlotHashData(record.hash, data, length, final);
}

// Nothing is fed unless the digest can be handed out, so that the call can be repeated.
u32 Finish(SkfHashRecord& record, const BYTE* data, u32 length, BYTE* out, ULONG* outLen) {
    if (!outLen) return SAR_INVALIDPARAMERR;
    u32 size = 0;
    KV_TRY(CallSlotHashGetValue(record.hash, nullptr, &size));
    // A null or short buffer skips the feeding, and the last line then answers with the hash still
    // open for data.
    if (out && *outLen >= size) KV_TRY(Feed(record, data, length, true));
    return CallSlotHashGetValue(record.hash, out, AsU32(outLen));
}

}  // namespace

ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, const ECCPUBLICKEYBLOB* pPubKey, const BYTE* pucID,
                            ULONG ulIDLen, HANDLE* phHash) {
    if (!phHash) return SAR_INVALIDPARAMERR;
    return SkfCall<SkfDeviceRecord>(hDev, [&](const auto& dev) -> u32 {
        const auto* known = std::ranges::find(kHashes, ulAlgID, &std::pair<u32, KvHashAlgId>::first);
        if (known == std::end(kHashes)) return SAR_INVALIDPARAMERR;
        SkfHashRecord record{dev};
        record.algorithm = known->second;
        if (ulAlgID == SGD_SM3 && pPubKey) KV_TRY(PrepareZ(record, *pPubKey, pucID, ulIDLen));

        KV_TRY(CallSlotHashInit(dev.slot, record.algorithm, &record.hash));
        // Until a handle refers to the hash, each early return has to release it.
        ScopeExit release([&record] { CallSlotHashRelease(record.hash); });
        KV_TRY(SkfNewHandle(record, phHash));
        release.Dismiss();
        return 0;
    });
}

ULONG DEVAPI SKF_Digest(HANDLE hHash, const BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen) {
    return SkfCall<SkfHashRecord>(hHash, [&](auto& record) {
        // Null data is refused here because Finish also serves SKF_DigestFinal, where null means
        // that nothing is left to add.
        return pbData ? Finish(record, pbData, ulDataLen, pbHashData, pulHashLen) : SAR_INVALIDPARAMERR;
    });
}

ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, const BYTE* pbData, ULONG ulDataLen) {
    return SkfCall<SkfHashRecord>(hHash, [&](auto& record) { return Feed(record, pbData, ulDataLen, false); });
}

ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
    return SkfCall<SkfHashRecord>(hHash,
                                  [&](auto& record) { return Finish(record, nullptr, 0, pHashData, pulHashLen); });
}
