// Symmetric session keys, kept per process, and the SM2 key agreement whose key stays on the card. The card runs one
// cipher operation at a time. `owner` is a container index or SLOT_CNT_NONE. The caller holds the key.
#pragma once

#include <kvtoken/token_objects.h>

#include "common/types.h"

struct KvKeyRecord;

// Draws a random key, and hands it out wrapped when `pub` is given.
u32 KV_API DrvSKeyCreate(u32 slot, u32 app, u32 owner, u32 alg, u32 mode, const KvKeyRecord* pub, u8* wrapped,
                         u32* wrappedLen, u32* id);
u32 KV_API DrvSKeyExport(u32 slot, u32 app, u32 owner, u32 id, u32 alg, const KvKeyRecord* pub, u8* out, u32* outLen);
// Takes plain keys only.
u32 KV_API DrvSKeyImport(u32 slot, u32 app, u32 owner, const SlotSKeyInfo* info, const u8* key, u32 keyLen, u32* id);
u32 KV_API DrvSKeyDestroy(u32 slot, u32 app, u32 owner, u32 id);
// This card keeps no keys that could be searched for: always fails.
u32 KV_API DrvSKeyFind(u32 slot, u32 app, u32 owner, const SlotSKeyInfo* info, u32* id);
// The type of the method that this driver leaves out.
using DrvSKeyCreateHandleFn = u32(KV_API*)(u32 slot, u32 app, u32 owner, u32 alg, u32 arg, u32 id);

// An operation that has been started starts over.
u32 KV_API DrvSKeyOperationInit(u32 slot, u32 app, u32 owner, u32 id, const SlotSKeyOpParams* params);
u32 KV_API DrvSKeyOperationUpdate(u32 slot, u32 app, u32 owner, u32 id, const u8* in, u32 inLen, u8* out, u32* outLen);
u32 KV_API DrvSKeyOperationFinal(u32 slot, u32 app, u32 owner, u32 id, u8* out, u32* outLen);

// The sponsor's first step. *agreementId is what DrvSm2KeyAgreeGenKey takes as its `alg`.
u32 KV_API DrvSm2KeyAgreeGenData(u32 slot, u32 app, u32 index, u32 keySpec, u32 alg, u32 mode, const u8* userId,
                                 u32 userIdLen, KvKeyRecord* tempPubOut, u32* agreementId);
// The responder's only step.
u32 KV_API DrvSm2KeyAgreeGenDataAndKey(u32 slot, u32 app, u32 index, u32 keySpec, u32 alg, u32 mode,
                                       const u8* sponsorId, u32 sponsorIdLen, const u8* userId, u32 userIdLen,
                                       const KvKeyRecord* sponsorPub, const KvKeyRecord* sponsorTempPub,
                                       KvKeyRecord* tempPubOut, u32* id);
// The sponsor's second step, with the responder's id and keys.
u32 KV_API DrvSm2KeyAgreeGenKey(u32 slot, u32 app, u32 owner, u32 alg, const u8* peerId, u32 peerIdLen,
                                const KvKeyRecord* pub, const KvKeyRecord* tempPub, u32* id);
