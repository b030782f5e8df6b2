#include "token/driver/parameters.h"

#include <algorithm>

#include "common/byte_cursor.h"
#include "token/card/hooks.h"
#include "token/card/key_commands.h"
#include "token/card/parameter_commands.h"
#include "token/confirmation.h"
#include "token/driver/container.h"
#include "token/fs/card_files.h"

namespace {

// What a key that does not tell its setting is taken to want.
constexpr u32 kDefaultDeviceSetting = 1;

struct CertValidityParam {
    u32 app;
    u32 index;
    u32 keySpec;
};

template <class Param>
u32 ReadParam(const void* data, u32 len, Param* out) {
    if (!data || len < sizeof(Param)) return SLOT_E_INVALID_PARAM;
    *out = ByteReader({static_cast<const u8*>(data), len}).Read<Param>();
    return 0;
}

}  // namespace

u32 KV_API DrvGetParam(u32 slot, SlotDeviceParam* param) {
    if (!param) return KV_E_INVALID_PARAM;
    if (CosGetDeviceSetting(slot, &param->value) != 0) param->value = kDefaultDeviceSetting;
    return 0;
}

u32 KV_API DrvSetParam(u32 slot, const SlotDeviceParam* param) {
    if (!param) return KV_E_INVALID_PARAM;
    Confirmation confirmation(slot, UI_OP_SET_PARAM);
    KV_TRY(confirmation.Open());
    return confirmation.Finish(CosSetDeviceSetting(slot, param->value), {Sw::ConfirmSetting});
}

u32 KV_API DrvSet2GSignTimeOut(u32 slot, u32 seconds) {
    Confirmation confirmation(slot, UI_OP_SET_SIGN_TIMEOUT);
    KV_TRY(confirmation.Open());
    return confirmation.Finish(CosSetSignTimeout(slot, seconds), {Sw::ConfirmSignTimeout});
}

u32 KV_API DrvSetParamEx(u32 slot, u32 id, const void* data, u32 len, u32 /*value*/) {
    if (id == SLOT_PARAM_DRIVER_WORD) {
        TokenFsContext* fs = nullptr;
        KV_TRY(TokGetFormattedFsContext(slot, &fs));
        return ReadParam(data, len, &fs->driverWord);
    }
    if (id != SLOT_PARAM_CERT_VALIDITY) return SLOT_E_INVALID_PARAM;
    CertValidityParam param{};
    KV_TRY(ReadParam(data, len, &param));
    return TokStoreCertValidity(slot, param.index, param.keySpec);
}

u32 KV_API DrvGetParamEx9(u32 slot, u32 id, u32* out, u32* len, u32 /*value*/) {
    if (id != SLOT_PARAM_DRIVER_WORD || !out || !len) return SLOT_E_INVALID_PARAM;
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    if (std::exchange(*len, u32{sizeof(u32)}) < sizeof(u32)) return SLOT_E_BUFFER_TOO_SMALL;
    *out = fs->driverWord;
    return 0;
}

u32 KV_API DrvGenRand(u32 slot, u8* out, u32 len) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFsContext(slot, &fs));
    KV_TRY(CosCallGetChallenge(slot, out, len));
    fs->lastRandom = {};
    fs->lastRandomLen = std::min(len, Size32(fs->lastRandom));
    std::copy_n(out, fs->lastRandomLen, fs->lastRandom.begin());
    return 0;
}

u32 KV_API DrvGenTempAsymKey(u32 slot, u32 alg, u32 bits, KvKeyRecord* out) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFsContext(slot, &fs));
    return CosGenTempKeyPair(slot, CosKeySizeOf(alg, bits), out);
}

u32 KV_API DrvSendApdu(u32 slot, u32 secure, const u8* cmd, u32 cmdLen, u8* resp, u32* respLen) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    TokFsForgetSelection(*fs);
    return secure ? CosCallTransmit(slot, cmd, cmdLen, resp, respLen) : CosSendPlain(slot, cmd, cmdLen, resp, respLen);
}

u32 KV_API DrvReset(u32 slot, u8* out, u32* len) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    TokFsForgetSelection(*fs);
    return CosGetAtr(slot, out, len);
}

u32 KV_API DrvSelectFile(u32 slot, u32 fid) {
    TokenFsContext* fs = nullptr;
    KV_TRY(TokGetFormattedFsContext(slot, &fs));
    if (!std::in_range<u16>(fid)) return SLOT_E_INVALID_PARAM;
    return TokFsSelect(*fs, static_cast<u16>(fid));
}
