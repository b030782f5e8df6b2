/* What the CryptoAPI provider knows beyond <wincrypt.h>. docs/cryptoapi.md shows how it is used. */
#ifndef KVTOKEN_CSP_H
#define KVTOKEN_CSP_H

#include <stdint.h>

#include <kvtoken/result.h>

/* clang-format off */

/* The provider is of type PROV_RSA_FULL. */
#define KV_CSP_NAME        "TAVRO_QNL_CSP_67"
/* Under this name the X_CP* functions speak the vendor's SM2 formats. */
#define KV_CSP_VENDOR_NAME "Korvantex eBank CSP For DORVE"

/* Flags of CryptAcquireContext. In such a context AT_SIGNATURE and AT_KEYEXCHANGE generate SM2 pairs. */
#define KV_CRYPT_SM2_NEWKEYSET     0xFFFF0001u
#define KV_CRYPT_SM2_DELETEKEYSET  0xFFFF0002u
#define KV_CRYPT_SM2_VERIFYCONTEXT 0xFFFF0003u

/* The SM algorithms, as this bank's profile numbers them. */
#define KV_CALG_SM2_SIGN 0x3401u
#define KV_CALG_SM2_KEYX 0xB401u
#define KV_CALG_SM3      0x8041u
#define KV_CALG_SM1      0x661Fu
#define KV_CALG_SM4      0x6620u
#define KV_CALG_SSF33    0x6633u
/* Two more names of SSF33. */
#define KV_CALG_SSF33_F1 0x66F1u
#define KV_CALG_SSF33_F2 0x66F2u

/* The standard numbers, which the X_CP* functions speak under any name but the vendor's. */
#define KV_CALG_STD_SM2_SIGN 0x3E00u
#define KV_CALG_STD_SM2_KEYX 0xBE00u
#define KV_CALG_STD_SM3      0x800Fu
#define KV_CALG_STD_SM1      0x6621u
#define KV_CALG_STD_SM4      0x6623u
#define KV_CALG_STD_SSF33    0x6633u

/* Marks a vendor SM2 private-key blob whose private key is encrypted under a session key. */
#define KV_CALG_SM2_ENCRYPTED 0x1401u

/* CryptGetProvParam */
#define KV_PP_SERIAL    201u    /* the key's serial number, as a text */
#define KV_PP_FIXED_TAG 100001u /* the text "024": it needs 4 bytes, and its length is given as 3 */

/* CryptSetProvParam */
#define KV_PP_UNBLOCK_PIN      202u /* a CspPinPair: the administrator's PIN and the new user PIN */
#define KV_PP_CHANGE_PIN       203u /* a CspPinPair: the old and the new user PIN */
#define KV_PP_RESET_PIN        204u /* the same as KV_PP_UNBLOCK_PIN */
#define KV_PP_DELETE_CONTAINER 205u /* the administrator's PIN, as a text */

/* X_CPSetHashParam under the vendor's name. The values are kept with the hash, and do not change it. */
#define KV_HP_VALUE      257u /* 16 bytes */
#define KV_HP_PUBLIC_KEY 258u /* 4 unread bytes, the bit length, then x and y in 32 little-endian bytes each */
#define KV_HP_KEY_HANDLE 260u /* the HCRYPTKEY of an SM2 key */

/* clang-format on */

/* Two PINs, each ending at its NUL or with its field. */
typedef struct CspPinPair {
    char first[32];
    char second[32];
} CspPinPair;

/* The PUBLICKEYBLOB of an SM2 key. 140 bytes. A coordinate takes the first 32 bytes of its field: little-endian on
 * export, in either order on import. */
typedef struct CspSm2PublicBlob {
    uint8_t type;
    uint8_t version;
    uint16_t reserved;
    uint32_t algId;
    uint32_t bits;
    uint8_t x[64];
    uint8_t y[64];
} CspSm2PublicBlob;

/* What X_CPExportKey gives in its place under the vendor's name. 80 bytes; the coordinates are little-endian. */
typedef struct CspSm2PublicRecord {
    uint8_t type;
    uint8_t version;
    uint16_t reserved;
    uint32_t algId;
    uint32_t algIdAgain;
    uint32_t bits;
    uint8_t x[32];
    uint8_t y[32];
} CspSm2PublicRecord;

#endif
