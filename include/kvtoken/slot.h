/* The Slot API: the library's own interface to a key. docs/slot-api.md shows how it is used.
 *
 * The export SlotGetFunctionList hands out all its functions in one record. Each returns 0 or a code of result.h, and
 * holds the key while it works with it, so that any thread of any process may call it.
 *
 * Where a function takes an output and a pointer to its length or count, that is the room on entry and what was
 * written on return. A NULL output asks only for the length. Too little room gives KV_E_BUFFER_TOO_SMALL or
 * SLOT_E_BUFFER_TOO_SMALL.
 */
#ifndef KVTOKEN_SLOT_H
#define KVTOKEN_SLOT_H

#include <stdint.h>

#include <kvtoken/api.h>
#include <kvtoken/dialogs.h>
#include <kvtoken/keys.h>
#include <kvtoken/result.h>
#include <kvtoken/token_info.h>
#include <kvtoken/token_objects.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handles ---- */

/* slot | application << 8. The token's default application is 0, so a SlotId will do as its handle. */
typedef uint32_t SlotAppHandle;
/* slot | application << 8 | container index << 16. It needs no closing. */
typedef uint32_t SlotCntHandle;
/* slot << 24 | a random id. It lives in one process, until it is released or the key is pulled. */
typedef uint32_t SlotHashHandle;
/* class << 28 | application << 20 | id, on class-2 tokens. */
typedef uint32_t SlotObjectHandle;

/* A session key, or a key agreement under way. It lives in one process. */
typedef struct SlotSKeyHandle {
    SlotCntHandle cnt; /* with SLOT_APP_DEVICE and SLOT_CNT_NONE for a key that belongs to no container */
    uint32_t keyId;
} SlotSKeyHandle;

/* clang-format off */

/* ---- Constants ---- */

#define SLOT_MAX_SLOTS 32u

/* The mode of SlotList. */
#define SLOT_LIST_ALL     0u
#define SLOT_LIST_PRESENT 1u

#define SLOT_MAX_CALLBACKS    8u
#define SLOT_MAX_APP_NAME_LEN 32u /* the configured prefix of the application's file name takes some of these */

/* A wrong PIN. With no tries left the PIN is blocked. */
#define SLOT_E_PIN_BLOCKED        0xE06163C0u
#define SLOT_IS_WRONG_PIN(result) (((result) & 0xFFFFFFF0u) == SLOT_E_PIN_BLOCKED)
#define SLOT_TRIES_LEFT(result)   ((result) & 0xFu)

/* SlotUiVerifyParams.uiMode */
#define SLOT_UI_BY_POLICY        0u
#define SLOT_UI_ALWAYS           1u
#define SLOT_UI_BY_POLICY_VERIFY 2u /* by the policy, and a dialog is marked as a verification */

/* SlotUiVerifyParams.operation */
#define SLOT_OP_SIGN             0u /* as SLOT_OP_SIGN_PLAIN */
#define SLOT_OP_GENERATE_KEY     1u
#define SLOT_OP_DECRYPT          2u
#define SLOT_OP_SIGN_PLAIN       3u
#define SLOT_OP_SIGN_TRANSACTION 4u
#define SLOT_OP_DELETE_KEY_SET   5u
#define SLOT_OP_CREATE_KEY_SET   6u
#define SLOT_OP_LOG_IN           7u /* a cached PIN will do, whatever the policy */
#define SLOT_OP_IMPORT_KEY       8u

/* The short hash ids. From SHA-256 on they ask the key to hash, which runs one hash at a time: prefer a KvHashAlgId.
 * A hash that another has disturbed there fails in its final step. */
typedef uint32_t SlotHashAlg;
#define SLOT_HASH_MD5    1u
#define SLOT_HASH_SHA1   2u
#define SLOT_HASH_SHA256 3u
#define SLOT_HASH_SHA384 4u
#define SLOT_HASH_SHA512 5u
#define SLOT_HASH_SM3    6u

#define SLOT_DATA_TYPE_PLAIN       1u
#define SLOT_DATA_TYPE_TRANSACTION 2u

/* What a key pair may be used for. Only the meaning of one bit is known outside the key. */
#define SLOT_SIGN_MODE_DISPLAY 2u /* it signs what the key has shown and its user has approved */
#define SLOT_SIGN_MODE_ALL     7u

/* The algWord of SlotCntEnc and SlotCntDec. */
#define SLOT_CRYPT_FINAL       0x00000001u /* SM2: the whole message, or its last part */
#define SLOT_CRYPT_NEW_MESSAGE 0x00000002u /* SM2 encryption: this part begins a message; one left unfinished ends */
#define SLOT_CRYPT_RAW         0x80000000u /* RSA: no PKCS #1 padding is added or removed */

#define SLOT_FONT_SMALL 16u
#define SLOT_FONT_LARGE 24u

/* The mode and the `what` of SlotGetIdViaHandle. */
#define SLOT_HANDLE_APP      0u
#define SLOT_HANDLE_CNT      1u
#define SLOT_ID_OF_SLOT      0u
#define SLOT_ID_OF_APP       1u
#define SLOT_ID_OF_CONTAINER 2u

/* The only type of SlotObjectGetHandle. */
#define SLOT_OBJECT_TYPE_EXTENDED 0x80000001u

#define SLOT_MAX_FINGERPRINTS   10u
#define SLOT_FINGERPRINTS_ALL   0xFFu /* an index for SlotFpUnregister */
#define SLOT_MAX_FP_ALIAS_LEN   16u
#define SLOT_FP_ALIAS_LIST_SIZE 233u  /* of SlotFpEnumAlias; put the list's room into the uint32_t at its byte 4 */

#define SLOT_KEY_RSA_MAX_BYTES 256u

/* clang-format on */

/* ---- Records ---- */

/* Called with one SLOT_EVENT_* bit, from inside SlotList or SlotGetEvent. It may call the Slot API. */
typedef void(KV_API* SlotDevEventCallback)(SlotId slot, SlotDevEvent event);

/* 268 bytes. */
typedef struct SlotInfo {
    uint32_t version; /* written as 0 */
    uint32_t flags;   /* 1: a key is present; 2: it is open; 4: long commands travel in envelopes */
    char devicePath[260];
} SlotInfo;

typedef struct SlotUiVerifyParams {
    uint32_t uiMode;
    uint32_t operation;
} SlotUiVerifyParams;

/* As KvRsaBlob, for at most 2048 bits. */
typedef struct SlotRsaBlob {
    uint32_t eLen;
    uint8_t e[SLOT_KEY_RSA_MAX_BYTES];
    uint8_t n[SLOT_KEY_RSA_MAX_BYTES];
    uint8_t d[SLOT_KEY_RSA_MAX_BYTES];
    uint8_t p[SLOT_KEY_RSA_MAX_BYTES / 2];
    uint8_t q[SLOT_KEY_RSA_MAX_BYTES / 2];
    uint8_t dP[SLOT_KEY_RSA_MAX_BYTES / 2];
    uint8_t dQ[SLOT_KEY_RSA_MAX_BYTES / 2];
    uint8_t qInv[SLOT_KEY_RSA_MAX_BYTES / 2];
} SlotRsaBlob;

/* The shorter form of a KvKeyRecord. 1420 bytes. */
typedef struct SlotKeyRecord {
    uint32_t keyType; /* KV_KEY_RSA or KV_KEY_SM2 */
    uint32_t keyLen;
    union {
        SlotRsaBlob rsa;
        KvSm2Blob sm2;
    };
} SlotKeyRecord;

/* The key's feature bits, in its own terms. The first nine words of each group are used, and are 0 or 1. */
typedef struct SlotCosFeatures {
    uint32_t version; /* set it before the call */
    uint32_t flagsA[16];
    uint32_t flagsB[16];
    uint32_t flagsD[16];
    uint8_t bytes15[8];
    uint8_t bytes24[2];
    uint8_t reserved[2];

    /* From version 1 on */
    uint32_t flagsC[16];
    uint8_t byte32;
} SlotCosFeatures;

/* ---- Functions ---- */

/* X(name, parameters) for each function, in the order of the record. */
/* clang-format off */
#define KV_SLOT_FUNCTIONS(X) \
    /* Start and stop are counted, and must not run on two threads at once. */ \
    X(SlotLibInit, (void)) \
    X(SlotLibFinal, (void)) \
    /* Looks for keys that came or went, tells the callbacks, and lists the slots. `ids` is required. */ \
    X(SlotList, (uint32_t mode, SlotId* ids, uint32_t* count)) \
    /* Keeps other threads and processes from the key until the same thread unlocks it. Locks nest. */ \
    X(SlotLock, (SlotId slot)) \
    X(SlotUnlock, (SlotId slot)) \
    /* Erases the token. */ \
    X(SlotInitToken, (SlotId slot, const SlotInitInfo* info)) \
    X(SlotGetInfo, (SlotId slot, SlotInfo* info)) \
    X(SlotGetTokenInfo, (SlotId slot, TokenInfo* info)) \
    X(SlotGenRand, (SlotId slot, uint8_t* out, uint32_t len)) \
    X(SlotGetProtectKeyInfo, (SlotId slot, SlotProtectKeyInfo* info)) \
    X(SlotUpdateProtectKey, (SlotId slot, const SlotProtectKeyRequest* request)) \
    X(SlotChangeLabel, (SlotId slot, const char* label)) \
    /* The character set and the language of the key's screen. */ \
    X(SlotGetCharSetList, (SlotId slot, uint32_t* out, uint32_t* count)) \
    X(SlotGetCharSet, (SlotId slot, uint32_t* charSet)) \
    X(SlotSetCharSet, (SlotId slot, uint32_t charSet)) \
    X(SlotGetLangIdList, (SlotId slot, uint32_t* out, uint32_t* count)) \
    X(SlotGetLangId, (SlotId slot, uint32_t* langId)) \
    X(SlotSetLangId, (SlotId slot, uint32_t langId)) \
    /* `index` is 1..8, of which the library's SKF functions take 5. With `enable` 0 the place is cleared. */ \
    X(SlotRegDevEventCallback, (uint32_t index, uint32_t enable, SlotDevEventCallback callback)) \
    X(SlotCntFind, (SlotAppHandle app, const char* name, SlotCntHandle* out)) \
    /* On a full token, first deletes the containers that have no certificate. */ \
    X(SlotCntCreate, (SlotAppHandle app, const char* name, SlotCntHandle* out)) \
    /* `what` is made of SLOT_DELETE_* bits. */ \
    X(SlotCntDelete, (SlotCntHandle cnt, uint32_t what)) \
    X(SlotCntList, (SlotAppHandle app, SlotCntHandle* out, uint32_t* count)) \
    /* SLOT_KEYGEN_RSA with 1024, 2048 or 4096 bits, or SLOT_KEYGEN_ECC with 256. `flags` are SLOT_SIGN_MODE_* */ \
    /* bits. */ \
    X(SlotCntGenKey, (SlotCntHandle cnt, uint32_t keySpec, uint32_t alg, uint32_t bits, uint32_t flags)) \
    /* Also deletes, with their keys, the certificates of the same subject and issuer in other containers. */ \
    X(SlotCntWriteCert, (SlotCntHandle cnt, uint32_t keySpec, const uint8_t* cert, uint32_t len)) \
    X(SlotCntReadCert, (SlotCntHandle cnt, uint32_t keySpec, uint8_t* out, uint32_t* len)) \
    X(SlotCntGetInfo, (SlotCntHandle cnt, CntInfoRecord* info)) \
    X(SlotCntReadPubKey, (SlotCntHandle cnt, uint32_t keySpec, SlotKeyRecord* out)) \
    X(SlotCntReadEncryptedPubKey, (SlotAppHandle app, const uint32_t* list, const SlotPubKeyProtectRequest* request, \
        uint8_t* out, uint32_t* outLen)) \
    X(SlotCntWritePubKey, (SlotCntHandle cnt, uint32_t keySpec, const SlotKeyRecord* key)) \
    X(SlotCntWritePriKey, (SlotCntHandle cnt, uint32_t keySpec, const SlotKeyRecord* key)) \
    /* `algWord` is made of SLOT_CRYPT_* bits. */ \
    X(SlotCntEnc, (SlotCntHandle cnt, uint32_t keySpec, uint32_t algWord, const uint8_t* in, uint32_t inLen, \
        uint8_t* out, uint32_t* outLen)) \
    X(SlotCntDec, (SlotCntHandle cnt, uint32_t keySpec, uint32_t algWord, const uint8_t* in, uint32_t inLen, \
        uint8_t* out, uint32_t* outLen)) \
    /* Signs a finished hash; a transaction is shown on the key first. A short buffer is SLOT_E_INVALID_PARAM. */ \
    X(SlotCntSignHash, (SlotCntHandle cnt, uint32_t keySpec, SlotHashHandle hash, uint8_t* sig, uint32_t* sigLen)) \
    X(SlotVerifySignHash, (SlotId slot, const SlotKeyRecord* key, SlotHashHandle hash, const uint8_t* sig, \
        uint32_t sigLen)) \
    /* A verified user PIN is cached, and a NULL PIN forgets it. A device PIN takes the slot as its handle. */ \
    X(SlotVerifyPin, (SlotAppHandle app, PinType type, const uint8_t* pin, uint32_t pinLen)) \
    X(SlotChangePin, (SlotAppHandle app, PinType type, const uint8_t* oldPin, uint32_t oldLen, const uint8_t* newPin, \
        uint32_t newLen)) \
    X(SlotCachePinSet, (SlotAppHandle app, const uint8_t* pin, uint32_t pinLen)) \
    X(SlotCachePinVerify, (SlotAppHandle app)) \
    /* `alg` is a SLOT_HASH_* or a KvHashAlgId. */ \
    X(SlotHashInit, (SlotId slot, uint32_t alg, SlotHashHandle* out)) \
    X(SlotHashData, (SlotHashHandle hash, const uint8_t* data, uint32_t len, uint32_t final)) \
    /* The digest or, before the final step, the head of the intermediate state. */ \
    X(SlotHashGetValue, (SlotHashHandle hash, uint8_t* out, uint32_t* len)) \
    /* Finishes the hash with a digest made elsewhere. KV_HASH_RAW takes a uint32_t length, then that many bytes. */ \
    X(SlotHashSetValue, (SlotHashHandle hash, const uint8_t* value)) \
    /* SLOT_DATA_TYPE_PLAIN or SLOT_DATA_TYPE_TRANSACTION. */ \
    X(SlotHashGetDataType, (SlotHashHandle hash, uint32_t* type)) \
    X(SlotHashRelease, (SlotHashHandle hash)) \
    X(SlotFileCreate, (SlotId slot, const FileAttrRecord* attr, uint32_t* fileId)) \
    X(SlotFileDelete, (SlotAppHandle app, uint32_t fileId)) \
    X(SlotFileFind, (SlotId slot, uint32_t id, uint32_t* fileId)) \
    X(SlotFileGetAttr, (SlotId slot, uint32_t fileId, FileAttrRecord* out)) \
    X(SlotFileRead, (SlotAppHandle app, uint32_t fileId, uint8_t* out, uint32_t offset, uint32_t len)) \
    X(SlotFileWrite, (SlotAppHandle app, uint32_t fileId, const uint8_t* data, uint32_t offset, uint32_t len)) \
    /* Asks for a PIN, or with `newPin` 1 for a new one. The text has no terminator; 32 bytes always hold it. */ \
    X(SlotUiGetPin, (SlotAppHandle app, PinType type, uint32_t newPin, char* pinOut, uint32_t* pinOutLen)) \
    /* Does what the bank's policy demands for the operation: nothing, the cached PIN, or the dialog. */ \
    X(SlotUiVerifyPin, (SlotAppHandle app, PinType type, const SlotUiVerifyParams* params)) \
    X(SlotUiChangePin, (SlotAppHandle app, PinType type)) \
    X(SlotUiChangeLabel, (SlotId slot)) \
    /* Returns a SLOT_ANSWER_* or an error, never 0. */ \
    X(SlotUiPrompt, (uint32_t code, uint32_t value, const void* data, uint32_t len)) \
    /* The only initialised key, or the one that the user chooses. */ \
    X(SlotUiSelToken, (SlotId* slot)) \
    X(SlotUiSetLang, (uint32_t language)) \
    X(SlotGetCfcaId, (SlotId slot, uint8_t* out, uint32_t* len)) \
    X(SlotGetChipSn, (SlotId slot, uint8_t* out, uint32_t* len)) \
    /* A pair that the key keeps until it has opened one envelope with it. */ \
    X(SlotGenTempAsymKey, (SlotId slot, uint32_t alg, uint32_t bits, SlotKeyRecord* out)) \
    /* Imports the exchange key. `wrapKeySpec` opens the envelope, 0 being the temporary pair. `pub` may be NULL. */ \
    X(SlotCntEnvImportAsymKey, (SlotCntHandle cnt, uint32_t wrapKeySpec, const SlotEnvelopeRecord* envelope, \
        const SlotKeyRecord* pub)) \
    X(SlotObjectRead, (SlotAppHandle app, uint32_t id, uint8_t* out, uint32_t* len)) \
    X(SlotObjectWrite, (SlotAppHandle app, uint32_t id, const uint8_t* data, uint32_t len)) \
    X(SlotSetWarningMsg, (SlotId slot, const char* text)) \
    X(SlotGetCosFeatures, (SlotId slot, SlotCosFeatures* out)) \
    /* A session key is passed as the two words of its SlotSKeyHandle. The key runs one operation at a time. */ \
    X(SlotSKeyOperationInit, (SlotCntHandle cnt, uint32_t keyId, const SlotSKeyOpParams* params)) \
    X(SlotSKeyOperationUpdate, (SlotCntHandle cnt, uint32_t keyId, const uint8_t* in, uint32_t inLen, uint8_t* out, \
        uint32_t* outLen)) \
    X(SlotSKeyOperationFinal, (SlotCntHandle cnt, uint32_t keyId, uint8_t* out, uint32_t* outLen)) \
    X(SlotFileCreateViaName, (SlotId slot, const char* name, uint32_t size, uint32_t zone, uint32_t* fileId)) \
    X(SlotFileEnum, (SlotId slot, uint32_t zone, uint32_t* fileIds, uint32_t* count)) \
    /* The name has no terminator. */ \
    X(SlotFileGetName, (SlotAppHandle app, uint32_t fileId, char* out, uint32_t* len)) \
    /* `which` is SLOT_OBJECTS_PUBLIC or SLOT_OBJECTS_PRIVATE. */ \
    X(SlotObjectList, (SlotAppHandle app, uint32_t which, uint32_t* ids, uint32_t* count)) \
    /* *id is the wanted id, or 0 for any. */ \
    X(SlotObjectCreate, (SlotAppHandle app, uint32_t objectClass, uint32_t size, uint32_t* id)) \
    X(SlotObjectDelete, (SlotAppHandle app, uint32_t id)) \
    /* Each output may be NULL. */ \
    X(SlotObjectGetKeyPairId, (SlotCntHandle cnt, uint32_t keySpec, uint32_t* pubId, uint32_t* privId, \
        uint32_t* certId)) \
    X(SlotUnblockPin, (SlotAppHandle app, const uint8_t* soPin, uint32_t soLen, const uint8_t* newUserPin, \
        uint32_t newLen)) \
    X(SlotUiUnblockPin, (SlotAppHandle app)) \
    /* A time-out is SLOT_E_BAD_SLOT. */ \
    X(SlotLockTimeout, (SlotId slot, uint32_t timeoutMs)) \
    X(SlotGetMediaId, (SlotId slot, uint8_t* out, uint32_t* len)) \
    /* Each output may be NULL. */ \
    X(SlotGetPinInfo, (SlotAppHandle app, PinType type, uint32_t* maxTries, uint32_t* triesLeft, uint32_t* isDefault)) \
    X(SlotCntGetDevSignature, (SlotCntHandle cnt, uint32_t keySpec, SlotDevSignRequest* request)) \
    /* SLOT_FONT_SMALL or SLOT_FONT_LARGE. */ \
    X(SlotSetFontType, (SlotId slot, uint32_t size)) \
    X(SlotGetFontType, (SlotId slot, uint32_t* size)) \
    X(SlotSetParam, (SlotId slot, const SlotDeviceParam* param)) \
    X(SlotGetParam, (SlotId slot, SlotDeviceParam* param)) \
    X(SlotCntCheckKeypairMatch, (SlotCntHandle cnt, uint32_t keySpec, uint32_t* match)) \
    /* Here and below, `plain` 0 means that the PINs are already transformed. */ \
    X(SlotUnblockPinEx, (SlotAppHandle app, uint32_t plain, const uint8_t* soPin, uint32_t soLen, \
        const uint8_t* newUserPin, uint32_t newLen)) \
    /* The command is sent on every call; without `resp` its answer is dropped, and only its length told. */ \
    X(SlotSendApduPlus, (SlotId slot, const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen, \
        uint32_t secure)) \
    X(SlotSelectFile, (SlotId slot, uint32_t fileId)) \
    /* The keys of this bank cannot be unblocked or initialised remotely: valid requests end in KV_E_BAD_DATA. */ \
    X(SlotUnblockPinRemote, (SlotAppHandle app, const SlotRemoteAuthInfo* auth, uint32_t plain, const uint8_t* newPin, \
        uint32_t newLen)) \
    X(SlotGetRemoteAuthParam, (SlotAppHandle app, uint32_t kind, uint8_t* out, uint32_t* outLen)) \
    X(SlotInitTokenRemote, (SlotId slot, const SlotRemoteAuthInfo* auth, const SlotInitInfo* info, \
        uint32_t driverArg1, uint32_t driverArg2)) \
    /* `type` is a SLOT_PARAM_TYPE_*. `value` is the hash for SLOT_PARAM_TYPE_HASHED_DATA, else 0. */ \
    X(SlotGetParamEx, (SlotId slot, uint32_t type, void* out, uint32_t* len, uint32_t value)) \
    /* `handle` is a slot, an application or a container, as the id demands. */ \
    X(SlotSetParamEx, (uint32_t handle, SlotParamExId id, const void* data, uint32_t len, uint32_t value)) \
    /* Asks for the bank's unblock code, which goes to `data`, and for a new PIN. */ \
    X(SlotUiGetRemoteUnblockPin, (SlotAppHandle app, char* pinOut, uint32_t* pinOutLen, uint8_t* data, \
        uint32_t* dataLen)) \
    /* How long the key waits for its user to approve a signature. */ \
    X(SlotSet2GSignTimeOut, (SlotId slot, uint32_t seconds)) \
    X(SlotCntEnvImportAsymKeyWithKeySpec, (SlotCntHandle cnt, uint32_t keySpec, uint32_t wrapKeySpec, \
        const SlotEnvelopeRecord* envelope, const SlotKeyRecord* pub)) \
    /* Outside the secure channel. */ \
    X(SlotSendApdu, (SlotId slot, const uint8_t* cmd, uint32_t cmdLen, uint8_t* resp, uint32_t* respLen)) \
    X(SlotReset, (SlotId slot, uint8_t* atr, uint32_t* len)) \
    /* ERASES THE TOKEN, which holds one application, and sets its PINs. A NULL name is the default application. */ \
    X(SlotAppCreate, (SlotId slot, const char* name, const char* soPin, uint32_t soPinLen, uint32_t soRetries, \
        const char* userPin, uint32_t userPinLen, uint32_t userRetries, uint32_t rights, SlotAppHandle* out)) \
    /* Terminated names, and an empty one after the last; the length is 0 when there are none. */ \
    X(SlotAppEnum, (SlotId slot, char* names, uint32_t* len)) \
    /* Deletes every container of the token with it. */ \
    X(SlotAppDelete, (SlotId slot, const char* name)) \
    X(SlotAppOpen, (SlotId slot, const char* name, SlotAppHandle* out)) \
    X(SlotAppClose, (SlotAppHandle app)) \
    /* Forgets the cached user PIN. */ \
    X(SlotClearSecureState, (SlotAppHandle app)) \
    X(SlotAppGetInfo, (SlotAppHandle app, void* info)) \
    /* A list like that of SlotAppEnum. */ \
    X(SlotCntListName, (SlotAppHandle app, char* out, uint32_t* len)) \
    X(SlotCachePinClr, (SlotAppHandle app)) \
    X(SlotCachePinSetEx, (SlotAppHandle app, uint32_t plain, const uint8_t* pin, uint32_t pinLen)) \
    X(SlotFileCreateViaNameEx, (SlotAppHandle app, const char* name, uint32_t size, uint32_t readRights, \
        uint32_t writeRights, uint32_t* fileId)) \
    X(SlotFileGetAttrEx, (SlotAppHandle app, uint32_t fileId, FileAttrExRecord* out)) \
    X(SlotFileFindEx, (SlotAppHandle app, const char* name, uint32_t* fileId)) \
    /* Terminated names, without an empty one after the last. */ \
    X(SlotFileEnumName, (SlotAppHandle app, char* out, uint32_t* len)) \
    /* Draws a key and hands it out under `wrapKey`. Without that, `wrapped` and `wrappedLen` are NULL too. */ \
    X(SlotSKeyCreate, (SlotCntHandle cnt, KvCipherAlgId algorithm, uint32_t mode, const KvKeyRecord* wrapKey, \
        uint8_t* wrapped, uint32_t* wrappedLen, SlotSKeyHandle* out)) \
    X(SlotSKeyExport, (SlotCntHandle cnt, uint32_t keyId, KvCipherAlgId algorithm, const KvKeyRecord* wrapKey, \
        uint8_t* out, uint32_t* outLen)) \
    /* `handle` is the slot for a SLOT_SKEY_PLAIN key, else the container. */ \
    X(SlotSKeyImport, (uint32_t handle, const SlotSKeyInfo* info, const uint8_t* key, uint32_t keyLen, \
        SlotSKeyHandle* out)) \
    X(SlotSKeyDestroy, (SlotCntHandle cnt, uint32_t keyId)) \
    X(SlotSKeyFind, (uint32_t handle, const SlotSKeyInfo* info, SlotSKeyHandle* out)) \
    /* SM2 key agreement: the sponsor's first step, the responder's only one, and the sponsor's second. */ \
    X(SlotSm2KeyAgreeGenData, (SlotCntHandle cnt, uint32_t keySpec, KvCipherAlgId algorithm, uint32_t mode, \
        const uint8_t* id, uint32_t idLen, KvKeyRecord* tempPubOut, SlotSKeyHandle* agreementOut)) \
    X(SlotSm2KeyAgreeGenDataAndKey, (SlotCntHandle cnt, uint32_t keySpec, KvCipherAlgId algorithm, uint32_t mode, \
        const uint8_t* sponsorId, uint32_t sponsorIdLen, const uint8_t* id, uint32_t idLen, \
        const KvKeyRecord* sponsorPub, const KvKeyRecord* sponsorTempPub, KvKeyRecord* tempPubOut, uint32_t reserved, \
        SlotSKeyHandle* out)) \
    X(SlotSm2KeyAgreeGenKey, (SlotCntHandle cnt, uint32_t agreementId, const uint8_t* peerId, uint32_t peerIdLen, \
        const KvKeyRecord* peerPub, const KvKeyRecord* peerTempPub, SlotSKeyHandle* out)) \
    /* Keeps, of the *count ids, those of one class. */ \
    X(SlotObjectFilter, (SlotAppHandle app, uint32_t objectClass, uint32_t* ids, uint32_t* count)) \
    /* Each output may be NULL. */ \
    X(SlotObjectGetCntHandle, (SlotAppHandle app, uint32_t id, SlotCntHandle* cnt, uint32_t* keySpec)) \
    /* The same as their namesakes above, with the record that also holds RSA keys of 4096 bits. */ \
    X(SlotGenTempAsymKey2, (SlotId slot, uint32_t alg, uint32_t bits, KvKeyRecord* out)) \
    X(SlotCntReadPubKey2, (SlotCntHandle cnt, uint32_t keySpec, KvKeyRecord* out)) \
    X(SlotCntWriteAsymKey, (SlotCntHandle cnt, uint32_t keySpec, uint32_t publicOnly, const KvKeyRecord* key)) \
    X(SlotVerifySignHash2, (SlotId slot, const KvKeyRecord* key, SlotHashHandle hash, const uint8_t* sig, \
        uint32_t sigLen)) \
    X(SlotCntEnvImportAsymKey2, (SlotCntHandle cnt, uint32_t keySpec, uint32_t wrapKeySpec, \
        const SlotEnvelopeRecord* envelope, const KvKeyRecord* pub)) \
    /* The next eight are for other kinds of token. The keys of this bank give SLOT_E_NOT_SUPPORTED. */ \
    X(SlotObjectGetHandle, (SlotAppHandle app, uint32_t type, uint32_t id, SlotObjectHandle* out)) \
    X(SlotObjectParseHandle, (SlotId slot, SlotObjectHandle object, uint32_t* type, uint32_t* id, SlotAppHandle* app)) \
    X(SlotFpRegister, (SlotAppHandle app, PinType type, uint32_t index, uint32_t driverArg, const char* name)) \
    X(SlotFpUnregister, (SlotAppHandle app, PinType type, uint32_t index)) \
    X(SlotFpEnum, (SlotAppHandle app, PinType type, uint8_t* indexes, uint32_t* count)) \
    X(SlotFpEnumAlias, (SlotAppHandle app, PinType type, uint8_t* list)) \
    X(SlotFpGetAlias, (SlotAppHandle app, PinType type, uint32_t index, char* out, uint32_t* len)) \
    X(SlotChangeMediaId, (SlotId slot, const uint8_t* id, uint32_t len)) \
    X(SlotCachePinVerifyEx, (SlotAppHandle app, uint32_t fingerprintFirst)) \
    X(SlotGetRemoteAuthParamEx, (SlotAppHandle app, uint32_t kind, uint8_t* out, uint32_t driverArg, \
        uint32_t* outLen)) \
    /* `mode` is a SLOT_HANDLE_* and `what` a SLOT_ID_OF_*. */ \
    X(SlotGetIdViaHandle, (uint32_t handle, uint32_t mode, uint32_t what, uint32_t* out)) \
    /* Class-2 tokens only. */ \
    X(SlotSKeyCreateHandle, (SlotCntHandle cnt, KvCipherAlgId algorithm, uint32_t driverArg, uint32_t keyId, \
        SlotSKeyHandle* out)) \
    /* Hands out and clears what has happened to the token, and tells the callbacks. `events` may be NULL. */ \
    X(SlotGetEvent, (SlotId slot, SlotDevEvent* events))
/* clang-format on */

#define SLOT_FUNCTION_LIST_VERSION 0x00060300u

/* 588 bytes. */
typedef struct SlotFunctionList {
    uint32_t cbSize;
    uint32_t version;
#define KV_SLOT_ENTRY(name, parameters) uint32_t(KV_API* name) parameters;
    KV_SLOT_FUNCTIONS(KV_SLOT_ENTRY)
#undef KV_SLOT_ENTRY
    uint8_t reserved[12];
} SlotFunctionList;

/* Set cbSize to the size of your record, which is cleared and filled as far as it goes. cbSize becomes the number of
 * bytes filled, and `version` is written only when everything fitted. */
uint32_t KV_API SlotGetFunctionList(SlotFunctionList* list);
typedef uint32_t(KV_API* SlotGetFunctionListFn)(SlotFunctionList* list);

#ifdef __cplusplus
}
#endif

#endif
