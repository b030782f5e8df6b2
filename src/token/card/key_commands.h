// The commands that make, import, describe and erase key pairs. A pair is named by the ids of its two card files.
#pragma once

#include <kvtoken/keys.h>
#include <kvtoken/token_objects.h>

#include "common/types.h"

enum class CosKeySize : u8 { Sm2 = 0x01, Rsa1024 = 0x10, Rsa2048 = 0x30, Rsa4096 = 0x38 };

// `alg` is SLOT_KEYGEN_RSA, or anything else for SM2. RSA has 2048 bits unless it has 1024 or 4096.
CosKeySize CosKeySizeOf(u32 alg, u32 bits);

// `usage` goes to keys that take it. *pub stays empty when the key answers Sw::ConfirmKeyGeneration, or without data.
u32 CosGenKeyPair(u32 slot, u16 pubFid, u16 privFid, CosKeySize size, u32 usage, KvKeyRecord* pub);
// A pair without files, with which the key can open one envelope.
u32 CosGenTempKeyPair(u32 slot, CosKeySize size, KvKeyRecord* key);

// `unwrapFid` is the private key that opens the envelope, or 0 for the temporary one. `pub` may be NULL.
u32 CosImportKeyPair(u32 slot, u16 privFid, const SlotEnvelopeRecord& envelope, u16 unwrapFid, u16 pubFid,
                     const KvKeyRecord* pub);

// A stretch of the key-area file.
struct CosKeyAreaRange {
    u32 offset;
    u32 length;
};
// Erases a key pair, unless its ids are 0, and the ranges. The key may answer Sw::ConfirmErase.
u32 CosReleaseKeyArea(u32 slot, u16 pubFid, u16 privFid, std::span<const CosKeyAreaRange> ranges);

u32 CosReadEncryptedPubKey(u32 slot, const SlotPubKeyProtectRequest& request, std::span<const u16> pubFids, u8* out,
                           u32* outLen);
// 0 when the two belong together.
u32 CosCheckKeyPair(u32 slot, u16 privFid, u16 pubFid);
// The key's sign modes.
u32 CosGetKeyInfo(u32 slot, u16 pubFid, std::array<u8, 2>* info);

// Sends the request's mode, data and extra data, and fills its three answers. `secondHashCode` counts only for
// SLOT_DEVSIGN_TWO_HASHES.
u32 CosDeviceSignature(u32 slot, u16 privFid, u8 hashCode, u8 secondHashCode, SlotDevSignRequest* request);

// SM2 key agreement. `cipherCode` is the card's code of the agreed key's algorithm; that key stays on the card.
u32 CosSm2AgreeGenData(u32 slot, u8 cipherCode, u16 privFid, ByteSpan id, KvKeyRecord* tempPub);
u32 CosSm2AgreeGenDataAndKey(u32 slot, u8 cipherCode, u16 privFid, ByteSpan sponsorId, ByteSpan id,
                             const KvKeyRecord& sponsorPub, const KvKeyRecord& sponsorTempPub, KvKeyRecord* tempPub);
u32 CosSm2AgreeGenKey(u32 slot, u8 cipherCode, ByteSpan peerId, const KvKeyRecord& peerPub,
                      const KvKeyRecord& peerTempPub);
