/* What a token holds, as a caller of the Slot API sees it: PINs, containers and their keys, files, objects and
 * session keys. */
#ifndef KVTOKEN_TOKEN_OBJECTS_H
#define KVTOKEN_TOKEN_OBJECTS_H

#include <stdint.h>

/* clang-format off */

/* ---- Applications and PINs ---- */

#define SLOT_APP_DEFAULT 0x00u   /* the token's one application */
#define SLOT_APP_DEVICE  0xFFu   /* the device itself */
#define SLOT_CNT_NONE    0xFFFFu /* the container of a session key that belongs to the device */

typedef uint32_t PinType;
#define SLOT_PIN_USER              1u
#define SLOT_PIN_ADMIN             2u
#define SLOT_PIN_SM4               3u  /* a 16-byte SM4 key that answers a challenge */
#define SLOT_PIN_DEVICE            4u
#define SLOT_PIN_DEVICE_CLASS2     5u  /* the device PIN of class-2 tokens */
#define SLOT_PIN_FINGERPRINT_USER  6u  /* a fingerprint, else the user PIN */
#define SLOT_PIN_FINGERPRINT_ADMIN 7u  /* a fingerprint, else the administrator PIN */
#define SLOT_PIN_USER_DIGEST       17u /* the user PIN, already transformed */
#define SLOT_PIN_ADMIN_DIGEST      18u /* the administrator PIN, already transformed */

#define SLOT_MAX_PIN_LEN 64u

/* ---- Containers ---- */

#define SLOT_MAX_CNT_NAME_LEN 64u

/* A container holds one key pair and one certificate for each key spec. */
#define SLOT_KEYSPEC_EXCHANGE  1u
#define SLOT_KEYSPEC_SIGNATURE 2u

/* The algorithm of a key pair to generate. */
#define SLOT_KEYGEN_RSA 1u
#define SLOT_KEYGEN_ECC 2u

/* What to delete from a container: one or both key specs, with the parts of each. */
#define SLOT_DELETE_EXCHANGE     0x0001u
#define SLOT_DELETE_SIGNATURE    0x0002u
#define SLOT_DELETE_CERT         0x0010u
#define SLOT_DELETE_KEY_PAIR     0x0020u
#define SLOT_DELETE_PUBLIC_PART  0x1000u /* only the public part of a key that is kept in files */
#define SLOT_DELETE_PRIVATE_PART 0x2000u /* only its private part */
#define SLOT_DELETE_CONTAINER    0x0033u /* everything, and the container itself */

/* CntKeyInfo.parts */
#define SLOT_PART_PUBLIC  1u
#define SLOT_PART_PRIVATE 2u
#define SLOT_PART_CERT    4u

/* CntKeyInfo.algorithm */
#define SLOT_CNT_ALG_RSA 0u
#define SLOT_CNT_ALG_ECC 1u

/* clang-format on */

typedef struct CntKeyInfo {
    uint32_t parts;
    uint32_t algorithm;
    uint32_t bits;
    uint32_t certLen;
    /* The lengths of the parts that were written as objects; 0 for none. */
    uint32_t publicObjectLen;
    uint32_t privateObjectLen;
    uint32_t certObjectLen;
} CntKeyInfo;

/* 132 bytes. The reserved bytes are left as the caller had them. */
typedef struct CntInfoRecord {
    char name[SLOT_MAX_CNT_NAME_LEN + 1];
    uint8_t reserved1[3];
    uint32_t nameLen;
    uint8_t index;
    uint8_t reserved2[3];
    CntKeyInfo signature;
    CntKeyInfo exchange;
} CntInfoRecord;

/* clang-format off */

/* SlotEnvelopeRecord.wrapKind: the cipher of the private key, in ECB mode. */
#define SLOT_ENVELOPE_DIRECT 0u /* none: encryptedKey is the SM2 ciphertext of the private key itself */
#define SLOT_ENVELOPE_3DES   1u /* three-key triple DES */
#define SLOT_ENVELOPE_SM4    8u

/* SlotEnvelopeRecord.sizeClass: the key inside. */
#define SLOT_ENVELOPE_RSA1024 0u
#define SLOT_ENVELOPE_RSA2048 1u
#define SLOT_ENVELOPE_RSA4096 2u
#define SLOT_ENVELOPE_SM2     128u

/* SlotDevSignRequest.kind */
#define SLOT_DEVSIGN_DATA       0x0000u /* the device and the container's key sign the caller's data */
#define SLOT_DEVSIGN_PUBLIC_KEY 0x0001u /* the device vouches for the container's public key */
#define SLOT_DEVSIGN_TWO_HASHES 0x7000u /* as SLOT_DEVSIGN_DATA, with a second hash and key algorithm */

/* clang-format on */

/* A private key on its way into the token, which alone can open it. */
typedef struct SlotEnvelopeRecord {
    uint32_t wrapKind;
    uint32_t sizeClass;
    const uint8_t* wrappedKey; /* the symmetric key, encrypted with a public key of the token */
    uint32_t wrappedKeyLen;
    const uint8_t* encryptedKey; /* a DER RSAPrivateKey or an SM2 scalar, encrypted with the symmetric key */
    uint32_t encryptedKeyLen;
} SlotEnvelopeRecord;

/* A signature by the device's own key. What the answers mean is up to the token. */
typedef struct SlotDevSignRequest {
    uint32_t cbSize;
    uint32_t mode;    /* the low byte goes to the token */
    uint32_t hashAlg; /* a KvHashAlgId; set by the call for SLOT_DEVSIGN_PUBLIC_KEY */
    uint32_t kind;
    uint32_t secondHashAlg; /* SLOT_DEVSIGN_TWO_HASHES only */
    uint32_t secondKeyAlg;  /* the same; SLOT_CNT_ALG_RSA or SLOT_CNT_ALG_ECC */
    const uint8_t* data;
    uint32_t dataLen;
    const uint8_t* extra;
    uint32_t extraLen;
    const uint8_t* publicKey; /* SLOT_DEVSIGN_PUBLIC_KEY only: the container key's modulus, or its x || y */
    uint32_t publicKeyLen;

    uint8_t answer1[256];
    uint32_t answer1Len;
    uint8_t answer2[256]; /* SLOT_DEVSIGN_PUBLIC_KEY: the signature */
    uint32_t answer2Len;
    uint8_t answer3[2048]; /* SLOT_DEVSIGN_PUBLIC_KEY: the device's certificate */
    uint32_t answer3Len;
} SlotDevSignRequest;

/* How the token is to protect the public keys that it hands out encrypted. */
typedef struct SlotPubKeyProtectRequest {
    uint32_t kind; /* 0, 1 or 2 */
    const uint8_t* data;
    uint32_t dataLen;
} SlotPubKeyProtectRequest;

/* The list of keys that goes with it is {count, then count pairs of container index and key spec}. */
#define SLOT_MAX_PROTECTED_KEYS 12u

/* ---- Files ---- */

/* clang-format off */

#define SLOT_ZONE_PUBLIC  1u
#define SLOT_ZONE_PRIVATE 2u

/* A file id is the 16-bit id on the token, with this bit for a file of the private zone. */
#define SLOT_FILE_ID_PRIVATE 0x80000000u

#define SLOT_MAX_FILE_NAME_LEN 32u

#define SLOT_RIGHTS_LOGGED_IN 0x11u /* the administrator or the user */
#define SLOT_RIGHTS_ANYONE    0xFFu

/* clang-format on */

typedef struct FileAttrRecord {
    uint32_t zone;
    uint32_t size;
    uint16_t id; /* 0x0001..0x1FFF, 0x3000..0x4FFF or 0x8000..0xEFFF */
    uint16_t reserved;
} FileAttrRecord;

/* 176 bytes. */
typedef struct FileAttrExRecord {
    char name[36];
    uint32_t size;
    uint32_t readRights;
    uint32_t writeRights;
    uint8_t reserved[128];
} FileAttrExRecord;

/* ---- Objects ---- */

/* clang-format off */

#define SLOT_OBJECT_DATA        0u
#define SLOT_OBJECT_CERT        1u
#define SLOT_OBJECT_PUBLIC_KEY  2u
#define SLOT_OBJECT_PRIVATE_KEY 3u
#define SLOT_OBJECT_SECRET_KEY  4u
#define SLOT_OBJECT_VENDOR      0x8000u

/* Which objects to list; any other value lists the public ones. */
#define SLOT_OBJECTS_PUBLIC  0u
#define SLOT_OBJECTS_PRIVATE 1u

/* ---- Session keys ---- */

/* SlotSKeyInfo.kind */
#define SLOT_SKEY_PLAIN   1u /* the key's bytes */
#define SLOT_SKEY_WRAPPED 2u /* encrypted with a public key of the container */
#define SLOT_SKEY_DRIVER  3u /* in a form that is left to the driver */

/* SlotSKeyOpParams.mode */
#define SLOT_SKEY_MODE_ECB 0u
#define SLOT_SKEY_MODE_CBC 1u
#define SLOT_SKEY_MODE_CFB 2u /* a key may be made or agreed for it, though no operation takes it */
#define SLOT_SKEY_MODE_MAC 4u
#define SLOT_SKEY_MODE_OFB 8u /* the same */

/* clang-format on */

/* 256 bytes. Clear it, and set `size`. */
typedef struct SlotSKeyInfo {
    uint32_t version; /* 0 */
    uint32_t size;
    uint32_t kind;
    uint32_t wrapKeySpec; /* the key pair that unwraps a SLOT_SKEY_WRAPPED key */
    uint32_t algorithm;   /* a KvCipherAlgId */
    uint32_t mode;
    uint8_t reserved[232];
} SlotSKeyInfo;

/* 84 bytes. */
typedef struct SlotSKeyOpParams {
    uint32_t algorithm; /* that of the key */
    uint32_t encrypt;   /* 1 to encrypt or make a MAC, 0 to decrypt */
    uint32_t mode;
    uint32_t pad; /* 1 for PKCS #5 padding */
    uint32_t ivLen;
    uint8_t iv[64];
} SlotSKeyOpParams;

#endif
