// The one interface of the token core: the methods of a card operating system's driver. Each takes the slot first and
// returns a result code. The caller holds the key, and has checked its own caller's pointers.
#pragma once

#include "common/types.h"
#include "token/driver/application.h"
#include "token/driver/card_hash.h"
#include "token/driver/container.h"
#include "token/driver/file.h"
#include "token/driver/information.h"
#include "token/driver/initialisation.h"
#include "token/driver/key_operations.h"
#include "token/driver/lifecycle.h"
#include "token/driver/object.h"
#include "token/driver/parameters.h"
#include "token/driver/pin.h"
#include "token/driver/protect_key.h"
#include "token/driver/screen.h"
#include "token/driver/session_key.h"
#include "token/driver/unsupported.h"

// The methods in the order of the record. An ABSENT one is NULL in this driver.
// clang-format off
#define KV_DRIVER_METHODS(METHOD, ABSENT) \
    METHOD(OpenToken) \
    METHOD(CloseToken) \
    METHOD(Touch) \
    METHOD(PollEvents) \
    METHOD(NotifyChange) \
    METHOD(RefreshCaches) \
    METHOD(GetCosIds) \
    METHOD(InitToken) \
    METHOD(GetRemoteAuthParam) \
    METHOD(InitTokenRemote) \
    METHOD(GetTokenInfo) \
    METHOD(GetParamEx) \
    METHOD(GenRand) \
    METHOD(GetProtectKeyInfo) \
    METHOD(UpdateProtectKey) \
    METHOD(ChangeLabel) \
    METHOD(GetCharSetList) \
    METHOD(GetCharSet) \
    METHOD(SetCharSet) \
    METHOD(GetLangIdList) \
    METHOD(GetLangId) \
    METHOD(SetLangId) \
    METHOD(SetWarningMsg) \
    METHOD(GetWarningMsg) \
    METHOD(GetMediaId) \
    METHOD(SendApdu) \
    METHOD(Reset) \
    METHOD(SelectFile) \
    METHOD(GetParam) \
    METHOD(SetParam) \
    METHOD(Set2GSignTimeOut) \
    METHOD(GenTempAsymKey) \
    METHOD(GetUiInfo) \
    METHOD(AppCreate) \
    METHOD(AppEnum) \
    METHOD(AppDelete) \
    METHOD(AppOpen) \
    METHOD(GetAppId) \
    METHOD(AppClose) \
    METHOD(ClearSecureState) \
    METHOD(AppGetInfo) \
    METHOD(GetContainerId) \
    METHOD(CntList) \
    METHOD(CntListName) \
    METHOD(CntFind) \
    METHOD(CntCreate) \
    METHOD(CntDelete) \
    METHOD(CntGenKey) \
    METHOD(CntWriteCert) \
    METHOD(CntReadCert) \
    METHOD(CntGetInfo) \
    METHOD(CntReadPubKey) \
    METHOD(CntReadEncryptedPubKey) \
    METHOD(CntWriteKeyPair) \
    METHOD(CntEnc) \
    METHOD(CntDec) \
    METHOD(CntSignHash) \
    METHOD(CntSignWithConfirmation) \
    METHOD(VerifySignHash) \
    METHOD(VerifySignHashData) \
    METHOD(CntEnvImportAsymKey) \
    METHOD(CntGetDevSignature) \
    METHOD(CntGetSignModes) \
    METHOD(CntCheckKeypairMatch) \
    METHOD(VerifyDevicePin) \
    METHOD(ChangeDevicePin) \
    METHOD(PinDigest) \
    METHOD(VerifyPin) \
    METHOD(ChangePin) \
    METHOD(UnblockPin) \
    METHOD(UnblockPinRemote) \
    METHOD(GetPinCache) \
    METHOD(SetPinCache) \
    METHOD(ClearPinCacheEntry) \
    METHOD(ClearPinCache) \
    METHOD(GetPinInfo) \
    METHOD(ResetPinState) \
    METHOD(HashInit) \
    METHOD(HashUpdate) \
    METHOD(HashFinal) \
    METHOD(FileCreate) \
    METHOD(FileDelete) \
    METHOD(FileFind) \
    METHOD(FileFindEx) \
    METHOD(FileGetAttr) \
    METHOD(FileGetAttrEx) \
    METHOD(FileRead) \
    METHOD(FileWrite) \
    METHOD(FileCreateViaName) \
    METHOD(FileCreateViaNameEx) \
    METHOD(FileEnum) \
    METHOD(FileEnumName) \
    METHOD(FileGetName) \
    METHOD(SKeyCreate) \
    ABSENT(SKeyCreateHandle) \
    METHOD(SKeyExport) \
    METHOD(SKeyImport) \
    METHOD(SKeyDestroy) \
    METHOD(SKeyOperationInit) \
    METHOD(SKeyOperationUpdate) \
    METHOD(SKeyOperationFinal) \
    METHOD(Sm2KeyAgreeGenData) \
    METHOD(Sm2KeyAgreeGenDataAndKey) \
    METHOD(Sm2KeyAgreeGenKey) \
    METHOD(ObjectList) \
    METHOD(ObjectFilter) \
    METHOD(ObjectRead) \
    METHOD(ObjectWrite) \
    METHOD(ObjectCreate) \
    METHOD(ObjectDelete) \
    METHOD(ObjectGetKeyPairId) \
    METHOD(ObjectGetCntHandle) \
    METHOD(SKeyFind) \
    METHOD(SetParamDword) \
    METHOD(SetParamBuffer) \
    METHOD(SetParamTrigger) \
    METHOD(FpRegister) \
    METHOD(FpUnregister) \
    METHOD(FpEnum) \
    METHOD(FpGetAlias) \
    METHOD(FpEnumAlias) \
    METHOD(FpVerify) \
    METHOD(FpVerifyCached) \
    METHOD(FpReserved) \
    METHOD(ChangeMediaId) \
    METHOD(SetParamEx) \
    METHOD(GetParamEx9)
// clang-format on

inline constexpr u32 kDriverListVersion = 0x01000000;

struct DriverFunctionList {
    u32 cbSize;
    u32 version;
#define KV_DRIVER_MEMBER(name) decltype(&Drv##name) name;
#define KV_ABSENT_MEMBER(name) Drv##name##Fn name;
    KV_DRIVER_METHODS(KV_DRIVER_MEMBER, KV_ABSENT_MEMBER)
#undef KV_ABSENT_MEMBER
#undef KV_DRIVER_MEMBER
};
static_assert(sizeof(DriverFunctionList) == 8 + 127 * sizeof(void*));

// The driver of a DeviceClass. The caller presets cbSize, which may be short, and gets as much as fits.
u32 TokGetDriverFunctionList(DriverFunctionList* list, u32 deviceClass);

// Writes this driver's methods into a full record, whose size and version stay the caller's.
u32 KV_API DrvGetFunctionList(DriverFunctionList* list);
