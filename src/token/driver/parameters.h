// The device under the token: its settings, its random numbers, and direct access to it. The caller holds the key.
#pragma once

#include <kvtoken/keys.h>
#include <kvtoken/token_info.h>

#include "common/types.h"

// The value is 1 when the key does not tell it.
u32 KV_API DrvGetParam(u32 slot, SlotDeviceParam* param);
// The key asks its user about these two.
u32 KV_API DrvSetParam(u32 slot, const SlotDeviceParam* param);
u32 KV_API DrvSet2GSignTimeOut(u32 slot, u32 seconds);

// SLOT_PARAM_DRIVER_WORD takes a u32; SLOT_PARAM_CERT_VALIDITY three: application, container index and key spec.
u32 KV_API DrvSetParamEx(u32 slot, u32 id, const void* data, u32 len, u32 value);
// Reads SLOT_PARAM_DRIVER_WORD back.
u32 KV_API DrvGetParamEx9(u32 slot, u32 id, u32* out, u32* len, u32 value);

u32 KV_API DrvGenRand(u32 slot, u8* out, u32 len);
// `alg` is SLOT_KEYGEN_RSA or SLOT_KEYGEN_ECC.
u32 KV_API DrvGenTempAsymKey(u32 slot, u32 alg, u32 bits, KvKeyRecord* out);

// *respLen is the room at `resp` on entry. Both may be NULL.
u32 KV_API DrvSendApdu(u32 slot, u32 secure, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen);
// Gives the key's answer to reset.
u32 KV_API DrvReset(u32 slot, u8* out, u32* len);
u32 KV_API DrvSelectFile(u32 slot, u32 fid);
