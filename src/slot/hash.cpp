#include "slot/hash.h"

#include <algorithm>
#include <cstring>

#include "common/byte_cursor.h"
#include "common/output.h"
#include "slot/call.h"
#include "slot/sign_data.h"
#include "token/card/features.h"

namespace {

// The key's codes for MD5 and SHA-1 are those of SHA-256 and SHA-384, so the computer does these two.
bool RunsOnKey(u32 alg) {
    return alg >= SLOT_HASH_SHA256 && alg <= SLOT_HASH_SM3;
}

u32 GetHashRecord(SlotHashHandle handle, HashRecord** record, TokenLease& token) {
    KV_TRY(token.Acquire(handle >> kHandleTagShift));
    return FindHashRecord(*token, handle, record);
}

// The key takes whole blocks until the final step. A failure leaves the record as it was.
u32 HashDeviceUpdate(HashRecord& record, const TokenContext& token, ByteSpan data, bool final) {
    u32 blockSize = 0;
    u32 digestSize = 0;
    KV_TRY(KvHashGetInfo(record.soft, &blockSize, nullptr, &digestSize));
    Bytes joined;
    if (record.partialLen != 0) {
        joined.assign(record.partial, record.partial + record.partialLen);
        joined.insert(joined.end(), data.begin(), data.end());
        data = joined;
    }

    u32 answerLen = sizeof(record.digest);
    const u32 sent = final ? Size32(data) : Size32(data) - Size32(data) % blockSize;
    if (final) {
        KV_TRY(token.driver.HashFinal(token.slotId, record.alg, data.data(), sent, record.digest, &answerLen));
        if (answerLen != digestSize) return COS_E_BAD_ANSWER;
    } else if (sent != 0) {
        KV_TRY(token.driver.HashUpdate(token.slotId, record.alg, data.data(), sent, record.digest, &answerLen));
    }
    std::ranges::copy(data.subspan(sent), record.partial);
    record.partialLen = Size32(data) - sent;
    return 0;
}

u32 HashSoftwareUpdate(HashRecord& record, ByteSpan data, bool final) {
    if (!data.empty()) KV_TRY(KvHashUpdate(record.soft, data));
    return final ? KvHashFinal(record.soft, record.digest) : 0;
}

// The key runs one hash at a time, and cannot tell whose data it is fed. So the computer hashes along, lest the digest
// of somebody else's data be signed.
u32 HashCheckedOnKey(HashRecord& record, const TokenContext& token, ByteSpan data, bool final) {
    KvHashPtr own;
    KV_TRY(KvHashCopy(record.soft, Out(own)));
    if (!data.empty()) KV_TRY(KvHashUpdate(own.get(), data));
    KV_TRY(HashDeviceUpdate(record, token, data, final));
    if (final) {
        u32 size = 0;
        std::array<u8, kHashValueSize> digest{};
        KV_TRY(KvHashGetInfo(own.get(), nullptr, nullptr, &size));
        KV_TRY(KvHashFinal(own.get(), digest.data()));
        return std::equal(record.digest, record.digest + size, digest.begin()) ? 0 : SLOT_E_HASH_STATE;
    }
    const KvHashPtr before(std::exchange(record.soft, own.release()));
    return 0;
}

void DropRetained(HashRecord& record) {
    const KvAppendBufferPtr retained(std::exchange(record.retained, nullptr));
}

// A hash whose data cannot be kept is still a hash.
void Retain(HashRecord& record, ByteSpan data) {
    if (!record.retained || data.empty()) return;
    if (KvAppendBufferAppend(record.retained, data.data(), Size32(data)) == 0) return;
    DropRetained(record);
    record.retainedLost = 1;
}

// Exporting drops the unfinished block, so it is done on a copy.
u32 ExportState(HashRecord& record) {
    KvHashPtr copy;
    KV_TRY(KvHashCopy(record.soft, Out(copy)));
    u32 room = sizeof(record.digest);
    return KvHashGetState(copy.get(), record.digest, &room);
}

u32 ImportValue(HashRecord& record, const u8* value) {
    u32 size = 0;
    if (record.alg == KV_HASH_RAW) {
        size = LoadLe<u32>(value);
        value += sizeof(size);
        if (size > sizeof(record.digest)) return SLOT_E_INVALID_PARAM;
        KV_TRY(KvHashSetState(record.soft, value, size));
    } else {
        KV_TRY(KvHashGetInfo(record.soft, nullptr, nullptr, &size));
    }
    std::memcpy(record.digest, value, size);
    return 0;
}

}  // namespace

u32 FindHashRecord(const TokenContext& token, SlotHashHandle handle, HashRecord** record) {
    void* found = nullptr;
    if (KvListFindHandle(token.hashList, handle, &found) != 0) return SLOT_E_BAD_HANDLE;
    *record = static_cast<HashRecord*>(found);
    return 0;
}

ByteSpan RetainedData(const HashRecord& record) {
    if (!record.retained) return {};
    return {KvAppendBufferData(record.retained), KvAppendBufferLength(record.retained)};
}

u32 KV_API SlotHashInit(SlotId slot, u32 alg, SlotHashHandle* out) {
    TokenLease token;
    KV_TRY(token.Acquire(slot));
    if (!out) return SLOT_E_INVALID_PARAM;
    HashRecord record{};
    KV_TRY(KvListNewHandle(token->hashList, &record.handle));
    KvHashPtr soft;
    KV_TRY(KvHashInit(Out(soft), nullptr, ToHashAlgId(alg)));
    if (RunsOnKey(alg)) KV_TRY(token->driver.HashInit(slot, alg, nullptr, 0));
    KvAppendBufferPtr retained;
    KV_TRY(KvAppendBufferCreate(Out(retained)));

    record.handle |= slot << kHandleTagShift;
    record.alg = alg;
    record.soft = soft.get();
    record.retained = retained.get();
    KV_TRY(KvListPushFront(token->hashList, &record));
    std::ignore = soft.release();
    std::ignore = retained.release();
    *out = record.handle;
    return 0;
}

u32 KV_API SlotHashData(SlotHashHandle hash, const u8* data, u32 len, u32 final) {
    TokenLease token;
    HashRecord* record = nullptr;
    KV_TRY(GetHashRecord(hash, &record, token));
    if (record->finished) return SLOT_E_HASH_FINISHED;
    if (!data && len != 0) return SLOT_E_INVALID_PARAM;

    const ByteSpan bytes(data, len);
    KV_TRY(RunsOnKey(record->alg) ? HashCheckedOnKey(*record, *token, bytes, final != 0)
                                  : HashSoftwareUpdate(*record, bytes, final != 0));
    ForgetSignPart(*record);
    Retain(*record, bytes);
    record->finished = final != 0;
    return 0;
}

u32 KV_API SlotHashGetValue(SlotHashHandle hash, u8* out, u32* len) {
    TokenLease token;
    HashRecord* record = nullptr;
    KV_TRY(GetHashRecord(hash, &record, token));
    if (!len) return SLOT_E_INVALID_PARAM;
    u32 size = 0;
    KV_TRY(KvHashGetInfo(record->soft, nullptr, nullptr, &size));
    if (out && *len >= size && !record->finished) KV_TRY(ExportState(*record));
    return KvGetBytesOut({record->digest, size}, out, len, SLOT_E_BUFFER_TOO_SMALL);
}

u32 KV_API SlotHashSetValue(SlotHashHandle hash, const u8* value) {
    TokenLease token;
    HashRecord* record = nullptr;
    KV_TRY(GetHashRecord(hash, &record, token));
    if (!value) return SLOT_E_INVALID_PARAM;
    KV_TRY(ImportValue(*record, value));
    ForgetSignPart(*record);
    DropRetained(*record);
    record->retainedLost = 0;
    record->finished = 1;
    return 0;
}

u32 KV_API SlotHashGetDataType(SlotHashHandle hash, u32* type) {
    TokenLease token;
    HashRecord* record = nullptr;
    KV_TRY(GetHashRecord(hash, &record, token));
    if (!type) return SLOT_E_INVALID_PARAM;
    CosFeatureRecord* features = nullptr;
    KV_TRY(TokGetCosFeatureRecord(token->slotId, &features));
    KV_TRY(ParseHashDisplayData(token->slotId, *record));
    *type = HasScreen(*features) ? record->signPart.dataType : HASH_DATA_PLAIN;
    return 0;
}

u32 KV_API SlotHashRelease(SlotHashHandle hash) {
    TokenLease token;
    HashRecord* record = nullptr;
    KV_TRY(GetHashRecord(hash, &record, token));
    return KvListRemoveHandle(token->hashList, hash);
}
