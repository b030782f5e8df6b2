/* The token as a whole, as a caller of the Slot API sees it: its description, its events, its initialisation and its
 * device parameters. */
#ifndef KVTOKEN_TOKEN_INFO_H
#define KVTOKEN_TOKEN_INFO_H

#include <stdint.h>

/* 1..32. All processes know a key by the same number. */
typedef uint32_t SlotId;

/* clang-format off */

/* ---- Events ---- */

typedef uint32_t SlotDevEvent;
#define SLOT_EVENT_INSERTED     0x001u
#define SLOT_EVENT_REMOVED      0x002u
#define SLOT_EVENT_RESUMED      0x004u /* the machine woke from sleep */
#define SLOT_EVENT_INITIALISED  0x008u
#define SLOT_EVENT_CHANGED      0x010u /* the label, a key, a certificate or a parameter */
#define SLOT_EVENT_PIN_CHANGED  0x020u /* the user PIN was changed or unblocked */
#define SLOT_EVENT_GEN_KEY      0x040u /* a key pair is about to be generated */
#define SLOT_EVENT_CERT_WRITING 0x080u
#define SLOT_EVENT_CERT_WRITTEN 0x100u
#define SLOT_EVENT_OTHER        0x200u /* passed on, but never raised by this library */
#define SLOT_EVENT_APP_DELETED  0x400u

/* ---- Token information ---- */

/* TokenInfo.cbSize and version. Any size but the full one selects version 0, which ends before `cosType`. */
#define TOKEN_INFO_SIZE       588u
#define TOKEN_INFO_VERSION    2u
#define TOKEN_INFO_SIZE_V0    392u

#define TOKEN_MAX_LABEL_LEN   32u

/* TokenInfo.flags; other bits are passed on as the token stores them. */
#define TOKEN_FLAG_MODEL_D022  0x00000100u
#define TOKEN_FLAG_INITIALISED 0x00000400u
#define TOKEN_FLAG_INITIAL_PIN 0x00080000u /* the user PIN is still the one that the token came with */
#define TOKEN_FLAG_FS_KIND_4   0x10000000u

/* TokenInfo.cosType */
#define TOKEN_COS_SINGLE_APP  1u /* the only type that this library drives */
#define TOKEN_COS_MULTI_APP   2u

/* TokenInfo.pinEntry */
#define TOKEN_PIN_ON_COMPUTER 1u
#define TOKEN_PIN_ON_KEY      4u

/* TokenInfo.generation */
#define TOKEN_GENERATION_PLAIN   2u
#define TOKEN_GENERATION_DISPLAY 3u /* with a screen and buttons */

/* clang-format on */

/* Set cbSize before the call. The texts have a length and no terminator, but for the path. */
typedef struct TokenInfo {
    uint32_t cbSize;
    uint32_t version;
    char label[TOKEN_MAX_LABEL_LEN];
    uint32_t labelLen;
    char serial[32];
    uint32_t serialLen;
    uint32_t hardwareVersion;
    uint32_t appByte53; /* two bytes of the application record, whose meaning is up to the token */
    uint32_t appByte52;
    uint32_t maxPinTries; /* of the user PIN */
    uint32_t pinTriesLeft;
    uint32_t totalMemory; /* all sizes in bytes */
    uint32_t freeMemory;
    uint32_t publicMemory; /* the certificate store included */
    uint32_t privateMemory;
    uint32_t freePublicMemory;
    uint32_t freePrivateMemory;
    uint32_t containerCount; /* how many it can hold */
    uint32_t flags;
    char devicePath[260];

    /* Version 2 */
    uint32_t cosType;
    char manufacturer[64];
    uint32_t manufacturerLen;
    char issuer[64];
    uint32_t issuerLen;
    uint32_t cosVersion;
    uint32_t firmwareVersion;
    uint32_t symmetricCaps; /* bit sets in the key's own terms */
    uint32_t asymmetricCaps;
    uint32_t hashCaps;
    uint32_t devAuthAlg;
    uint32_t maxEccBufferSize;
    uint32_t maxBufferSize;
    uint16_t vendorId;
    uint16_t productId;
    uint32_t pinEntry;
    uint32_t generation;
    uint32_t maxCertificates; /* 0xFFFFFFFF when the token does not say */
    uint32_t reserved;        /* 0xFFFFFFFF */
    uint32_t tokenClass;
} TokenInfo;

/* ---- Initialisation ---- */

/* clang-format off */

/* SlotInitInfo.initType; 2 and 3 are accepted as well, and act like SLOT_INIT_PLAIN. */
#define SLOT_INIT_PLAIN    0u
#define SLOT_INIT_WITH_PIN 1u /* text2 becomes the user PIN */
#define SLOT_INIT_TYPE_MAX 3u

#define SLOT_INIT_TEXT_SIZE   64u
#define SLOT_INIT_TEXT_ABSENT 0xFFFFFFFFu
#define SLOT_INIT_EXTRA_SIZE  32u

/* clang-format on */

/* 388 bytes; clear it first. The key erases itself, and takes nothing from this record but the new user PIN. */
typedef struct SlotInitInfo {
    uint32_t initType;
    uint8_t text1[SLOT_INIT_TEXT_SIZE];
    uint32_t text1Len;
    uint8_t text2[SLOT_INIT_TEXT_SIZE];
    uint32_t text2Len;
    uint8_t retryCount;
    uint8_t reserved1[3];
    uint32_t cachePin; /* nonzero: the new user PIN goes into the PIN cache */
    uint8_t reserved2[16];
    uint32_t extraLen;
    uint8_t reserved3[220];
} SlotInitInfo;

/* The bank's authorisation of a remote initialisation or unblock. Kind 0 needs both values, kind 1 the first. */
typedef struct SlotRemoteAuthInfo {
    uint32_t kind;
    uint32_t hashAlg; /* a KvHashAlgId */
    const uint8_t* first;
    uint32_t firstLen;
    const uint8_t* second;
    uint32_t secondLen;
} SlotRemoteAuthInfo;

/* ---- Device parameters ---- */

/* clang-format off */

/* The id of SlotSetParamEx. */
typedef uint32_t SlotParamExId;
#define SLOT_PARAM_CLEAR_PIN_CACHE 3u
#define SLOT_PARAM_DWORD           4u  /* this and the next two: class-2 tokens only */
#define SLOT_PARAM_TRIGGER         5u
#define SLOT_PARAM_BUFFER          6u
#define SLOT_PARAM_RESET_PIN_STATE 7u
#define SLOT_PARAM_FINGERPRINT_PIN 8u
#define SLOT_PARAM_DRIVER_WORD     9u  /* a word that the driver keeps for this process */
#define SLOT_PARAM_CERT_VALIDITY   10u /* a key spec: note its certificate's dates for the key's screen */
#define SLOT_PARAM_RAISE_CHANGED   11u

/* The type of SlotGetParamEx. */
#define SLOT_PARAM_TYPE_TOKEN        0u /* a TokenParamBlock */
#define SLOT_PARAM_TYPE_HASHED_DATA  2u
#define SLOT_PARAM_TYPE_ATTACH_NONCE 12u

#define SLOT_ATTACH_NONCE_LEN 8u

/* SlotProtectKeyRequest.kind: the library numbers and dates the new key. */
#define SLOT_PROTECT_KEY_VERSIONED 24u

/* clang-format on */

#pragma pack(push, 1)
/* 512 bytes. */
typedef struct TokenParamBlock {
    uint32_t version; /* 0 */
    uint8_t cosFeature;
    uint32_t genKeyOptionWord; /* 1: key generation takes the key's usage */
    uint8_t featureByte5;
    uint16_t cosVersion;
    uint16_t vendorId;
    uint16_t productId;
    uint32_t rsaHashAlg; /* the KvHashAlgId to sign with; 0 for none */
    uint32_t sm2HashAlg;
    uint32_t signTimeout; /* how many seconds the key waits for its user */
    uint32_t capsFlag6;
    uint8_t reserved[480];
} TokenParamBlock;
#pragma pack(pop)

/* The record of SlotGetParam and SlotSetParam. */
typedef struct SlotDeviceParam {
    uint32_t reserved[2];
    uint32_t value; /* a byte; nonzero asks for PIN dialogs on a private desktop */
} SlotDeviceParam;

/* What the key says about its protection key. 24 bytes. */
typedef struct SlotProtectKeyInfo {
    uint8_t counter[4]; /* big-endian */
    uint8_t marker[4];
    char time[14]; /* YYYYMMDDhhmmss */
    uint8_t reserved[2];
} SlotProtectKeyInfo;

/* A new protection key, in the form that the key's issuer prepared. */
typedef struct SlotProtectKeyRequest {
    uint32_t kind;
    const uint8_t* data;
    uint32_t dataLen;
} SlotProtectKeyRequest;

#endif
