#include "token/card/key_commands.h"

#include "common/byte_cursor.h"
#include "common/crypto/sm2.h"
#include "token/card/apdu.h"
#include "token/card/capabilities.h"
#include "token/card/features.h"
#include "token/card/key_file.h"

namespace {

// P1 of key generation.
constexpr u8 kGenerateIntoFiles = 0;
constexpr u8 kGenerateTemporary = 3;
// All that a key without a screen can be used for.
constexpr u32 kUsageWithoutScreen = 5;

// P1 and P2 of the import.
constexpr u8 kImportWhole = 0;
constexpr u8 kImportFirst = 1;
constexpr u8 kImportMiddle = 2;
constexpr u8 kImportLast = 3;
constexpr u8 kImportEnvelope = 2;
constexpr u32 kImportHeaderLen = 8;
constexpr u32 kImportMiddleLen = 1280;

// P1 of the key information.
constexpr u8 kProtectRequest = 0;
constexpr u8 kProtectNextKey = 1;
constexpr u8 kProtectLastKey = 2;
constexpr u8 kSignModes = 3;
constexpr u8 kCheckPair = 4;

Apdu& PutPoint(Apdu& command, const KvKeyRecord& key) {
    return command.Put(key.sm2.x).Put(key.sm2.y);
}

Apdu& PutPointField(Apdu& command, u8 tag, const KvKeyRecord& key) {
    return PutPoint(command.U8(tag).U8(kSm2PointSize), key);
}

// For a command whose answer starts with a point.
u32 SendForPoint(u32 slot, const Apdu& command, KvKeyRecord* key) {
    CardAnswer answer;
    KV_TRY(command.Send(slot, Route::Plain, &answer));
    if (answer.size() < kSm2PointSize) return COS_E_BAD_ANSWER;
    std::ranges::fill(MutableBytesOf(*key), u8{0});
    key->keyType = KV_KEY_SM2;
    key->keyLen = kSm2Size;
    ByteReader reader(answer);
    reader.Read(key->sm2.x);
    reader.Read(key->sm2.y);
    return 0;
}

// A key too long for one command follows the `first` in two more.
u32 CosImportRsaKeyParts(u32 slot, const Apdu& first, ByteSpan encryptedKey) {
    if (encryptedKey.size() < kImportMiddleLen) return SLOT_E_INVALID_PARAM;
    KV_TRY(first.Send(slot, Route::Secure));
    const ByteSpan middle = TakePiece(encryptedKey, kImportMiddleLen);
    KV_TRY(Apdu(Ins::ImportKey, kImportMiddle, kImportEnvelope).Extended().Put(middle).Send(slot, Route::Secure));
    return Apdu(Ins::ImportKey, kImportLast, kImportEnvelope).Extended().Put(encryptedKey).Send(slot, Route::Secure);
}

u32 ReadSignatureAnswer(ByteSpan answer, SlotDevSignRequest* request) {
    struct Area {
        MutableByteSpan room;
        u32* length;
    };
    const Area areas[] = {{request->answer1, &request->answer1Len},
                          {request->answer2, &request->answer2Len},
                          {request->answer3, &request->answer3Len}};
    for (const Area& area : areas) *area.length = 0;

    ByteReader reader(answer);
    do {
        const u32 index = reader.U8() - u32{kTagC0};
        const ByteSpan value = reader.Take(reader.U16Be());
        if (!reader.Ok() || index >= std::size(areas)) return COS_E_BAD_ANSWER;
        if (value.size() > areas[index].room.size()) return COS_E_BUFFER_TOO_SMALL;
        std::ranges::copy(value, areas[index].room.begin());
        *areas[index].length = Size32(value);
    } while (!reader.Done());
    return 0;
}

// A pointer and a length from a caller's record.
bool IsBuffer(const u8* data, u32 length) {
    return data || length == 0;
}

}  // namespace

CosKeySize CosKeySizeOf(u32 alg, u32 bits) {
    if (alg != SLOT_KEYGEN_RSA) return CosKeySize::Sm2;
    if (bits == 1024) return CosKeySize::Rsa1024;
    return bits == 4096 ? CosKeySize::Rsa4096 : CosKeySize::Rsa2048;
}

u32 CosGenKeyPair(u32 slot, u16 pubFid, u16 privFid, CosKeySize size, u32 usage, KvKeyRecord* pub) {
    *pub = {};
    CosCapsCache* caps = nullptr;
    CosFeatureRecord* features = nullptr;
    KV_TRY(CosGetCaps(slot, &caps));
    KV_TRY(TokGetCosFeatureRecord(slot, &features));

    Apdu command(Ins::GenerateKeyPair, kGenerateIntoFiles, static_cast<u8>(size));
    command.U16(pubFid).U16(privFid);
    if (caps->fs.HasGenKeyOption()) {
        command.U16(features->cosFeature == kCosFeatureNoScreen ? kUsageWithoutScreen : usage);
    }
    CardAnswer answer;
    KV_TRY(command.Send(slot, Route::Secure, &answer));
    // The pair is in its files now, whatever the answer looks like; a copy that cannot be read is not needed.
    ByteReader reader(answer);
    if (ReadPublicKeyFile(reader, pub) != 0) *pub = {};
    return 0;
}

u32 CosGenTempKeyPair(u32 slot, CosKeySize size, KvKeyRecord* key) {
    CardAnswer answer;
    KV_TRY(Apdu(Ins::GenerateKeyPair, kGenerateTemporary, static_cast<u8>(size)).Send(slot, Route::Secure, &answer));
    ByteReader reader(answer);
    KV_TRY(ReadPublicKeyFile(reader, key));
    return ReadPrivateKeyFile(reader, key);
}

u32 CosImportKeyPair(u32 slot, u16 privFid, const SlotEnvelopeRecord& envelope, u16 unwrapFid, u16 pubFid,
                     const KvKeyRecord* pub) {
    const bool wrapped = envelope.wrapKind != SLOT_ENVELOPE_DIRECT;
    if (!envelope.encryptedKey || (wrapped && !envelope.wrappedKey)) return SLOT_E_INVALID_PARAM;
    const ByteSpan encryptedKey(envelope.encryptedKey, envelope.encryptedKeyLen);
    const bool inParts = envelope.sizeClass == SLOT_ENVELOPE_RSA4096;

    Apdu command(Ins::ImportKey, inParts ? kImportFirst : kImportWhole, kImportEnvelope);
    command.Extended().U8(kTagC3).U16(kImportHeaderLen);
    command.U16(privFid).U16(pubFid).U16(unwrapFid).U8(envelope.sizeClass).U8(envelope.wrapKind);
    if (wrapped) command.LongTlv(kTagC0, {envelope.wrappedKey, envelope.wrappedKeyLen});
    if (inParts) return CosImportRsaKeyParts(slot, command, encryptedKey);

    command.LongTlv(kTagC1, encryptedKey);
    if (envelope.sizeClass == SLOT_ENVELOPE_SM2 && pub) PutPoint(command.U8(kTagC2).U16(kSm2PointSize), *pub);
    return command.Send(slot, Route::Secure);
}

u32 CosReleaseKeyArea(u32 slot, u16 pubFid, u16 privFid, std::span<const CosKeyAreaRange> ranges) {
    Apdu command(Ins::ReleaseKeyArea);
    command.U16(pubFid).U16(privFid);
    for (const CosKeyAreaRange& range : ranges) command.U16(range.offset).U16(range.length);
    return command.Send(slot, Route::Secure);
}

u32 CosReadEncryptedPubKey(u32 slot, const SlotPubKeyProtectRequest& request, std::span<const u16> pubFids, u8* out,
                           u32* outLen) {
    if (!IsBuffer(request.data, request.dataLen)) return SLOT_E_INVALID_PARAM;
    KV_TRY(Apdu(Ins::KeyInfo, kProtectRequest)
               .U8(request.kind)
               .Put({request.data, request.dataLen})
               .Send(slot, Route::Plain));

    Bytes keys;
    for (const u16& fid : pubFids) {
        CardAnswer key;
        KV_TRY(Apdu(Ins::KeyInfo, &fid == &pubFids.back() ? kProtectLastKey : kProtectNextKey)
                   .U16(fid)
                   .Send(slot, Route::Plain, &key));
        keys.insert(keys.end(), key.begin(), key.end());
    }
    return CosCopyAnswer(keys, out, outLen);
}

u32 CosCheckKeyPair(u32 slot, u16 privFid, u16 pubFid) {
    return Apdu(Ins::KeyInfo, kCheckPair).U16(privFid).U16(pubFid).Send(slot, Route::Plain);
}

u32 CosGetKeyInfo(u32 slot, u16 pubFid, std::array<u8, 2>* info) {
    return Apdu(Ins::KeyInfo, kSignModes).U16(pubFid).SendExact(slot, Route::Plain, *info);
}

u32 CosDeviceSignature(u32 slot, u16 privFid, u8 hashCode, u8 secondHashCode, SlotDevSignRequest* request) {
    if (!IsBuffer(request->data, request->dataLen) || !IsBuffer(request->extra, request->extraLen)) {
        return SLOT_E_INVALID_PARAM;
    }
    std::array<u8, 7> buffer{};
    ByteWriter header(buffer);
    header.U8(static_cast<u8>(request->mode)).U8(hashCode).U16Be(privFid);
    if (request->kind == SLOT_DEVSIGN_TWO_HASHES) header.U8(secondHashCode).U16Be(request->kind);

    Apdu command(Ins::DeviceSignature);
    command.Extended().LongTlv(kTagC0, header.Written());
    command.LongTlv(kTagC1, {request->data, request->dataLen}).LongTlv(kTagC2, {request->extra, request->extraLen});
    CardAnswer answer;
    KV_TRY(command.Send(slot, Route::Plain, &answer));
    return ReadSignatureAnswer(answer, request);
}

u32 CosSm2AgreeGenData(u32 slot, u8 cipherCode, u16 privFid, ByteSpan id, KvKeyRecord* tempPub) {
    return SendForPoint(slot, Apdu(Ins::AgreeGenData, 0, cipherCode).U16(privFid).Put(id), tempPub);
}

u32 CosSm2AgreeGenDataAndKey(u32 slot, u8 cipherCode, u16 privFid, ByteSpan sponsorId, ByteSpan id,
                             const KvKeyRecord& sponsorPub, const KvKeyRecord& sponsorTempPub, KvKeyRecord* tempPub) {
    Apdu command(Ins::AgreeGenDataAndKey, 0, cipherCode);
    command.U8(kTagC0).U8(sizeof(privFid)).U16(privFid);
    PutPointField(command, kTagC1, sponsorPub);
    PutPointField(command, kTagC2, sponsorTempPub);
    return SendForPoint(slot, command.Tlv(kTagC3, sponsorId).Tlv(kTagC4, id), tempPub);
}

u32 CosSm2AgreeGenKey(u32 slot, u8 cipherCode, ByteSpan peerId, const KvKeyRecord& peerPub,
                      const KvKeyRecord& peerTempPub) {
    Apdu command(Ins::AgreeGenKey, 0, cipherCode);
    PutPointField(command, kTagC0, peerPub);
    PutPointField(command, kTagC1, peerTempPub);
    return command.Tlv(kTagC2, peerId).Send(slot, Route::Plain);
}
