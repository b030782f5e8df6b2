/* Algorithm ids, and the record in which asymmetric keys are passed to and from the library. */
#ifndef KVTOKEN_KEYS_H
#define KVTOKEN_KEYS_H

#include <stdint.h>

/* clang-format off */

typedef uint32_t KvHashAlgId;
#define KV_HASH_MD5          0x80000001u
#define KV_HASH_SHA1         0x80000002u
#define KV_HASH_SHA256       0x80000003u
#define KV_HASH_SHA384       0x80000004u
#define KV_HASH_SHA512       0x80000005u
#define KV_HASH_SM3          0x80000006u
#define KV_HASH_MD5_SHA1     0x80000007u /* the 36 bytes MD5 || SHA-1 that SSL signs; only as a finished value */
#define KV_HASH_RIPEMD160    0x80000008u
#define KV_HASH_SHA3_224     0x80000009u
#define KV_HASH_SHA3_256     0x8000000Au
#define KV_HASH_SHA3_384     0x8000000Bu
#define KV_HASH_SHA3_512     0x8000000Cu
#define KV_HASH_KECCAK224    0x8000000Du
#define KV_HASH_KECCAK256    0x8000000Eu
#define KV_HASH_KECCAK384    0x8000000Fu
#define KV_HASH_KECCAK512    0x80000010u
#define KV_HASH_RAW          0x800000FFu /* no algorithm: a value that the caller sets */

/* The id also fixes the lengths:           key  block */
typedef uint32_t KvCipherAlgId;
#define KV_CIPHER_DES        0x0001u     /*   8    8 */
#define KV_CIPHER_3DES_2KEY  0x0002u     /*  16    8 */
#define KV_CIPHER_3DES_3KEY  0x0004u     /*  24    8 */
#define KV_CIPHER_AES128     0x0008u     /*  16   16 */
#define KV_CIPHER_AES192     0x0010u     /*  24   16 */
#define KV_CIPHER_AES256     0x0020u     /*  32   16 */
#define KV_CIPHER_SSF33      0x0100u     /*  16   16   runs only on the key */
#define KV_CIPHER_SM1        0x0200u     /*  16   16   runs only on the key */
#define KV_CIPHER_SM4        0x0400u     /*  16   16 */
#define KV_CIPHER_RC4        0x0800u     /*  16    1 */
#define KV_CIPHER_RC4_40     0x1000u     /*   5    1   has sizes, but no algorithm */
#define KV_CIPHER_RC2_128    0x2000u     /*  16    8 */
#define KV_CIPHER_RC2_64     0x4000u     /*   8    8 */
#define KV_CIPHER_RC2_40     0x8000u     /*   5    8 */

typedef uint32_t KvPaddingType;
#define KV_PAD_ZEROS         0x00u /* zeros, then the data */
#define KV_PAD_PKCS1_TYPE1   0x01u /* 00 01 FF..FF 00 data */
#define KV_PAD_PKCS1_TYPE2   0x02u /* 00 02, random non-zero bytes, 00 data */
#define KV_PAD_PKCS5         0x05u /* data, then p bytes of value p */
#define KV_PAD_PKCS1_TYPE9   0x09u /* 00 09 FF..FF 00 data */
#define KV_PAD_ISO9797       0x80u /* data 80 00..00; data of whole blocks is left as it is */

/* A curve's coordinate length is that of its order:     bytes */
typedef uint32_t KvCurveId;
#define KV_CURVE_SM2         0x002u                   /* 32 */
#define KV_CURVE_P192        0x101u                   /* 24 */
#define KV_CURVE_P224        0x102u                   /* 28 */
#define KV_CURVE_P256        0x103u                   /* 32 */
#define KV_CURVE_P384        0x104u                   /* 48 */
#define KV_CURVE_P521        0x105u                   /* 66 */
#define KV_CURVE_SECP192K1   0x111u                   /* 24 */
#define KV_CURVE_SECP224K1   0x112u                   /* 29 */
#define KV_CURVE_SECP256K1   0x113u                   /* 32 */

/* KvKeyRecord.keyType is one of these two, or the KvCurveId of another curve, which has KV_KEY_ECC_BIT set. */
#define KV_KEY_RSA           1u
#define KV_KEY_SM2           2u
#define KV_KEY_ECC_BIT       0x100u

#define KV_RSA_MAX_BYTES     512u
#define KV_SM2_BYTES         32u
#define KV_ECC_FIELD_BYTES   256u

/* clang-format on */

/* In the records below every integer is big-endian and starts at the beginning of its field; the rest is zero. */

typedef struct KvRsaBlob {
    uint32_t eLen;
    uint8_t e[KV_RSA_MAX_BYTES];     /* eLen bytes */
    uint8_t n[KV_RSA_MAX_BYTES];     /* n and d: the modulus length */
    uint8_t d[KV_RSA_MAX_BYTES];     /* from here on, private keys only */
    uint8_t p[KV_RSA_MAX_BYTES / 2]; /* p to qInv: half the modulus length */
    uint8_t q[KV_RSA_MAX_BYTES / 2];
    uint8_t dP[KV_RSA_MAX_BYTES / 2];
    uint8_t dQ[KV_RSA_MAX_BYTES / 2];
    uint8_t qInv[KV_RSA_MAX_BYTES / 2];
} KvRsaBlob;

typedef struct KvSm2Blob {
    uint8_t x[KV_SM2_BYTES];
    uint8_t y[KV_SM2_BYTES];
    uint8_t d[KV_SM2_BYTES]; /* private keys only */
} KvSm2Blob;

/* The other curves have public keys only. */
typedef struct KvEccBlob {
    uint8_t x[KV_ECC_FIELD_BYTES];
    uint8_t y[KV_ECC_FIELD_BYTES];
} KvEccBlob;

/* 2828 bytes. */
typedef struct KvKeyRecord {
    uint32_t keyType;
    uint32_t keyLen; /* in bytes: the modulus length, or the coordinate length */
    union {
        KvRsaBlob rsa;
        KvSm2Blob sm2;
        KvEccBlob ecc;
    };
} KvKeyRecord;

#endif
