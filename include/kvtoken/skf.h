/* The smart-token interface of GM/T 0016, and five functions of this library's own. docs/skf.md shows how it is used.
 *
 * Every function returns SAR_OK or another SAR code. Any thread may call any function, which holds the key while it
 * works. Where a function takes an output and a pointer to its length, that is the room on entry and what was written
 * on return, and a NULL output asks only for the length unless the function says otherwise. Too little room gives
 * SAR_BUFFER_TOO_SMALL and the length that is needed.
 *
 * The numbers in the blobs are big-endian and lie at the END of their fields.
 */
#ifndef KVTOKEN_SKF_H
#define KVTOKEN_SKF_H

#include <stdint.h>

#include <kvtoken/api.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types. Those that <windows.h> has too are the same there, so it may come before or after this header. ---- */

#define DEVAPI KV_API

typedef signed char INT8;
typedef short INT16;
typedef int INT32;
typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef int BOOL;
typedef unsigned char BYTE;
typedef char CHAR;
typedef short SHORT;
typedef unsigned short USHORT;
typedef unsigned short WORD;
typedef unsigned int UINT;
#ifdef _WIN32
typedef long LONG;
typedef unsigned long ULONG;
#else
typedef int32_t LONG;
typedef uint32_t ULONG;
#endif
typedef ULONG DWORD;
typedef UINT32 FLAGS;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;

typedef void* HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* clang-format off */

/* ---- Results ---- */

#define SAR_OK                        0x00000000u
#define SAR_FAIL                      0x0A000001u
#define SAR_UNKNOWNERR                0x0A000002u
#define SAR_NOTSUPPORTYETERR          0x0A000003u
#define SAR_FILEERR                   0x0A000004u
#define SAR_INVALIDHANDLEERR          0x0A000005u
#define SAR_INVALIDPARAMERR           0x0A000006u
#define SAR_READFILEERR               0x0A000007u
#define SAR_WRITEFILEERR              0x0A000008u
#define SAR_NAMELENERR                0x0A000009u
#define SAR_KEYUSAGEERR               0x0A00000Au
#define SAR_MODULUSLENERR             0x0A00000Bu
#define SAR_NOTINITIALIZEERR          0x0A00000Cu
#define SAR_OBJERR                    0x0A00000Du
#define SAR_MEMORYERR                 0x0A00000Eu
#define SAR_TIMEOUTERR                0x0A00000Fu
#define SAR_INDATALENERR              0x0A000010u
#define SAR_INDATAERR                 0x0A000011u
#define SAR_GENRANDERR                0x0A000012u
#define SAR_HASHOBJERR                0x0A000013u
#define SAR_HASHERR                   0x0A000014u
#define SAR_GENRSAKEYERR              0x0A000015u
#define SAR_RSAMODULUSLENERR          0x0A000016u
#define SAR_CSPIMPRTPUBKEYERR         0x0A000017u
#define SAR_RSAENCERR                 0x0A000018u
#define SAR_RSADECERR                 0x0A000019u
#define SAR_HASHNOTEQUALERR           0x0A00001Au
#define SAR_KEYNOTFOUNTERR            0x0A00001Bu
#define SAR_CERTNOTFOUNTERR           0x0A00001Cu
#define SAR_NOTEXPORTERR              0x0A00001Du
#define SAR_DECRYPTPADERR             0x0A00001Eu
#define SAR_MACLENERR                 0x0A00001Fu
#define SAR_BUFFER_TOO_SMALL          0x0A000020u
#define SAR_KEYINFOTYPEERR            0x0A000021u
#define SAR_NOT_EVENTERR              0x0A000022u
#define SAR_DEVICE_REMOVED            0x0A000023u
#define SAR_PIN_INCORRECT             0x0A000024u
#define SAR_PIN_LOCKED                0x0A000025u
#define SAR_PIN_INVALID               0x0A000026u
#define SAR_PIN_LEN_RANGE             0x0A000027u
#define SAR_USER_ALREADY_LOGGED_IN    0x0A000028u
#define SAR_USER_PIN_NOT_INITIALIZED  0x0A000029u
#define SAR_USER_TYPE_INVALID         0x0A00002Au
#define SAR_APPLICATION_NAME_INVALID  0x0A00002Bu
#define SAR_APPLICATION_EXISTS        0x0A00002Cu
#define SAR_USER_NOT_LOGGED_IN        0x0A00002Du
#define SAR_APPLICATION_NOT_EXISTS    0x0A00002Eu
#define SAR_FILE_ALREADY_EXIST        0x0A00002Fu
#define SAR_NO_ROOM                   0x0A000030u
#define SAR_FILE_NOT_EXIST            0x0A000031u
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032u

/* This library's own. */
#define SAR_EXT_DEVICE_NOT_FOUND      0x0A10000Du /* no key has this name */
#define SAR_EXT_VERIFY_FAILED         0x0A100010u /* SKF_ExtECCVerify: the signature is wrong */
#define SAR_EXT_SECURITY_STATE        0x0A100016u /* the key demands a PIN that has not been verified */

/* ---- Algorithms (GM/T 0006) ---- */

/* A symmetric id is a cipher and a mode. The keys of this bank have neither CFB nor OFB. */
#define SGD_ECB       0x00000001u
#define SGD_CBC       0x00000002u
#define SGD_CFB       0x00000004u
#define SGD_OFB       0x00000008u
#define SGD_MAC       0x00000010u

#define SGD_SM1       0x00000100u
#define SGD_SSF33     0x00000200u
#define SGD_SMS4      0x00000400u

#define SGD_SM1_ECB   0x00000101u
#define SGD_SM1_CBC   0x00000102u
#define SGD_SM1_CFB   0x00000104u
#define SGD_SM1_OFB   0x00000108u
#define SGD_SM1_MAC   0x00000110u
#define SGD_SSF33_ECB 0x00000201u
#define SGD_SSF33_CBC 0x00000202u
#define SGD_SSF33_CFB 0x00000204u
#define SGD_SSF33_OFB 0x00000208u
#define SGD_SSF33_MAC 0x00000210u
#define SGD_SMS4_ECB  0x00000401u
#define SGD_SMS4_CBC  0x00000402u
#define SGD_SMS4_CFB  0x00000404u
#define SGD_SMS4_OFB  0x00000408u
#define SGD_SMS4_MAC  0x00000410u
#define SGD_SM4_ECB   0x00000401u
#define SGD_SM4_CBC   0x00000402u
#define SGD_SM4_CFB   0x00000404u
#define SGD_SM4_OFB   0x00000408u
#define SGD_SM4_MAC   0x00000410u

#define SGD_RSA       0x00010000u
#define SGD_SM2       0x00020100u
#define SGD_SM2_1     0x00020200u /* signing */
#define SGD_SM2_2     0x00020400u /* key agreement */
#define SGD_SM2_3     0x00020800u /* encryption */

#define SGD_SM3       0x00000001u
#define SGD_SHA1      0x00000002u
#define SGD_SHA256    0x00000004u

/* This library's own. Add a mode to a cipher; a mode alone means two-key triple DES. */
#define SGD_EXT_DES           0x80000100u
#define SGD_EXT_3DES_2KEY     0x80000200u
#define SGD_EXT_3DES_3KEY     0x80000400u
#define SGD_EXT_DES_ALT       0xF1000000u
#define SGD_EXT_3DES_3KEY_ALT 0xF2000000u
#define SGD_EXT_AES128        0x80000800u /* AES only in the envelope of a key pair for a multi-application token */
#define SGD_EXT_AES192        0x80001000u
#define SGD_EXT_AES256        0x80002000u
#define SGD_EXT_SHA384        0x00000010u
#define SGD_EXT_SHA512        0x00000020u

/* ---- Other constants ---- */

#define ADMIN_TYPE 0u
#define USER_TYPE  1u

#define SECURE_NEVER_ACCOUNT  0x00u
#define SECURE_ADM_ACCOUNT    0x01u
#define SECURE_USER_ACCOUNT   0x10u
#define SECURE_ANYONE_ACCOUNT 0xFFu

#define DEV_ABSENT_STATE  0u
#define DEV_PRESENT_STATE 1u
#define DEV_UNKNOW_STATE  2u

#define SKF_EVENT_INSERTED 1u
#define SKF_EVENT_REMOVED  2u

#define SKF_CONTAINER_EMPTY 0u
#define SKF_CONTAINER_RSA   1u
#define SKF_CONTAINER_ECC   2u

#define SKF_PADDING_NONE  0u
#define SKF_PADDING_PKCS5 1u

#define MAX_IV_LEN                   32
#define MAX_FILE_NAME_LEN            32
#define MAX_RSA_MODULUS_LEN          256
#define MAX_RSA_EXPONENT_LEN         4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN     512

/* clang-format on */

/* ---- Structures ---- */

#pragma pack(push, 1)

typedef struct Struct_Version {
    BYTE major;
    BYTE minor;
} VERSION;

/* A text that fills its field has no terminator, here and in FILEATTRIBUTE. */
typedef struct Struct_DEVINFO {
    VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
} DEVINFO, *PDEVINFO;

typedef struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;

typedef struct Struct_RSAPRIVATEKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
    BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
    BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;

typedef struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;

typedef struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

/* Cipher goes on for CipherLen bytes, as many as the message has. */
typedef struct Struct_ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    ULONG CipherLen;
    BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

typedef struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

/* An SM2 pair on its way into a container. With ulSymmAlgID 0, ECCCipherBlob holds the private key itself. */
typedef struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    BYTE cbEncryptedPriKey[64];
    ECCPUBLICKEYBLOB PubKey;
    ECCCIPHERBLOB ECCCipherBlob; /* the symmetric key, encrypted with the container's signing key */
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

typedef struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen; /* not used */
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

typedef struct Struct_FILEATTRIBUTE {
    CHAR FileName[MAX_FILE_NAME_LEN];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

#pragma pack(pop)

/* ---- Devices ---- */

/* Hands out the oldest event that no wait has taken, or waits for one. The name needs 16 bytes. */
ULONG DEVAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
/* Ends one running wait with SAR_NOT_EVENTERR. */
ULONG DEVAPI SKF_CancelWaitForDevEvent(void);
/* Terminated names, and an empty one after the last; the size is 0 when there are none. */
ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
ULONG DEVAPI SKF_ConnectDev(LPCSTR szName, DEVHANDLE* phDev);
/* Like every close, this also closes the handles that were opened through this one. */
ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev);
ULONG DEVAPI SKF_GetDevState(LPCSTR szDevName, ULONG* pulDevState);
ULONG DEVAPI SKF_SetLabel(DEVHANDLE hDev, LPCSTR szLabel);
ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
/* Keeps other threads and processes from the key until this thread unlocks it, or disconnects this handle. The
 * time-out is in milliseconds. */
ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev);
/* One APDU, outside the secure channel. */
ULONG DEVAPI SKF_Transmit(DEVHANDLE hDev, const BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData, ULONG* pulDataLen);
ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);

/* ---- Access control. *pulRetryCount gets the tries that are left. ---- */

/* 6 to 16 bytes, which are filled up with zeros; or the 36 bytes of a key that is protected by the old one. */
ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, const BYTE* pbKeyValue, ULONG ulKeyLen);
ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, const BYTE* pbAuthData, ULONG ulLen);
ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPCSTR szOldPin, LPCSTR szNewPin,
                           ULONG* pulRetryCount);
ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                            ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
/* A NULL PIN verifies nothing: it logs out, and gives SAR_OK. */
ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPCSTR szPIN, ULONG* pulRetryCount);
ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPCSTR szAdminPIN, LPCSTR szNewUserPIN, ULONG* pulRetryCount);
ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication);

/* ---- Applications ---- */

/* ERASES THE TOKEN, which holds one application. A NULL szAppName erases it all the same and leaves it with the
   application that a new token has; a NULL szAdminPin keeps the administrator PIN that the token had. */
ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPCSTR szAppName, LPCSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                   LPCSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                   HAPPLICATION* phApplication);
ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPCSTR szAppName);
ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPCSTR szAppName, HAPPLICATION* phApplication);
ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication);

/* ---- Files ---- */

ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPCSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                            ULONG ulWriteRights);
ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPCSTR szFileName);
ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPCSTR szFileName, FILEATTRIBUTE* pFileInfo);
/* Reads ulSize bytes, or to the end of the file. */
ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPCSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
                          ULONG* pulOutLen);
ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPCSTR szFileName, ULONG ulOffset, const BYTE* pbData,
                           ULONG ulSize);

/* ---- Containers. bSignFlag chooses the signing pair (TRUE) or the exchange pair (FALSE). ---- */

ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPCSTR szContainerName, HCONTAINER* phContainer);
ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPCSTR szContainerName);
ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPCSTR szContainerName, HCONTAINER* phContainer);
ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer);
ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);
ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbCert, ULONG ulCertLen);
ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen);

/* ---- Key pairs. The signing pair is generated; the exchange pair is imported, in an envelope for the former. ---- */

/* 1024 or 2048 bits. */
ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
/* An RSAPUBLICKEYBLOB or an ECCPUBLICKEYBLOB. Only the value 1 chooses the signing pair. */
ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen);
/* The encrypted data is a DER RSAPrivateKey, filled up to whole blocks. */
ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, const BYTE* pbWrappedKey,
                                  ULONG ulWrappedKeyLen, const BYTE* pbEncryptedData, ULONG ulEncryptedDataLen);
/* SGD_SM1_ECB is taken as SGD_SMS4_ECB, and is replaced by it in the caller's envelope. */
ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob);

/* ---- Signatures ---- */

/* Signs a DigestInfo, or other data as it stands, by PKCS #1 v1.5. 32 bare bytes are taken for SM3, and refused. */
ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                             ULONG* pulSignLen);
ULONG DEVAPI SKF_RSAVerify(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* pRSAPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                           const BYTE* pbSignature, ULONG ulSignLen);
/* The data is the 32 bytes of SM3(Z || message). */
ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, const BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature);
ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbData, ULONG ulDataLen,
                           const ECCSIGNATUREBLOB* pSignature);

/* ---- Session keys. A process can hold 15 for each token. ---- */

/* These two draw a key, and hand it out under the public key. */
ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const RSAPUBLICKEYBLOB* pPubKey,
                                     BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey);
ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const ECCPUBLICKEYBLOB* pPubKey,
                                     ECCCIPHERBLOB* pData, HANDLE* phSessionKey);
/* A key that is encrypted with the container's exchange key: an RSA block, or an ECCCIPHERBLOB. */
ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, const BYTE* pbWrapedData, ULONG ulWrapedLen,
                                  HANDLE* phKey);
ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, const BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);

/* SM2 key agreement with the exchange pair: the sponsor's first step, the responder's only one, and the sponsor's
 * second. An id has 1 to 32 bytes. A token holds one agreed key: after the next agreement, the handles of earlier ones
 * lead to the new key too. */
ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                              ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID, ULONG ulIDLen,
                                              HANDLE* phAgreementHandle);
ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                    const ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                    const ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID,
                                                    ULONG ulIDLen, const BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                                    HANDLE* phKeyHandle);
ULONG DEVAPI SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, const ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                    const ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, const BYTE* pbID, ULONG ulIDLen,
                                    HANDLE* phKeyHandle);

/* ---- Symmetric encryption and MACs. A token runs one of these operations at a time. ---- */

ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
ULONG DEVAPI SKF_Encrypt(HANDLE hKey, const BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                         ULONG* pulEncryptedLen);
ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, const BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                               ULONG* pulEncryptedLen);
ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);

ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
ULONG DEVAPI SKF_Decrypt(HANDLE hKey, const BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                         ULONG* pulDataLen);
ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, const BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                               ULONG* pulDataLen);
ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen);

/* The last block of a CBC encryption. Nothing is padded: the data must be whole blocks. */
ULONG DEVAPI SKF_MacInit(HANDLE hKey, const BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac);
ULONG DEVAPI SKF_Mac(HANDLE hMac, const BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen);
ULONG DEVAPI SKF_MacUpdate(HANDLE hMac, const BYTE* pbData, ULONG ulDataLen);
ULONG DEVAPI SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen);

/* ---- Digests ---- */

/* SGD_SM3 with a public key hashes Z before the message. The id is a text, and an empty one is the default. */
ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, const ECCPUBLICKEYBLOB* pPubKey, const BYTE* pucID,
                            ULONG ulIDLen, HANDLE* phHash);
ULONG DEVAPI SKF_Digest(HANDLE hHash, const BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen);
ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, const BYTE* pbData, ULONG ulDataLen);
ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen);

/* Closes a session key, a hash, a MAC or an agreement. */
ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle);

/* ---- Keys that the caller holds. These run on the computer, and RSA adds and removes no padding. ---- */

ULONG DEVAPI SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob);
ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* pRSAPubKeyBlob, const BYTE* pbInput,
                                       ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);
ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, const RSAPRIVATEKEYBLOB* pRSAPriKeyBlob, const BYTE* pbInput,
                                       ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);
ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbPlainText,
                               ULONG ulPlainTextLen, ECCCIPHERBLOB* pCipherText);
ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, const ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                               const ECCCIPHERBLOB* pCipherText, BYTE* pbPlainText, ULONG* pulPlainTextLen);
ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE hDev, const ECCPRIVATEKEYBLOB* pECCPriKeyBlob, const BYTE* pbData,
                            ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature);
ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, const ECCPUBLICKEYBLOB* pECCPubKeyBlob, const BYTE* pbData,
                              ULONG ulDataLen, const ECCSIGNATUREBLOB* pSignature);

/* ---- This library's own ---- */

/* Sign a finished hash of the same token, which stays open. A transaction in it is shown on the key for approval.
 * An SM2 signature has the Z of SKF_DigestInit if that was given a public key, and nothing is shown then; otherwise it
 * has the Z of the signing key and the default id. */
ULONG DEVAPI SKF_RSASignHash(HCONTAINER hContainer, BOOL bSignFlag, HANDLE hHash, BYTE* pbSignature, ULONG* pulSignLen);
ULONG DEVAPI SKF_ECCSignHash(HCONTAINER hContainer, BOOL bSignFlag, HANDLE hHash, ECCSIGNATUREBLOB* pSignature);
/* PKCS #1 v1.5. Only the decryption tells the length, so asking for that needs the PIN too. */
ULONG DEVAPI SKF_RSADecrypt(HCONTAINER hContainer, BOOL bSignFlag, const BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                            ULONG* pulOutLen);
ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER hContainer, BOOL bSignFlag, const ECCCIPHERBLOB* pCipherBlob, BYTE* pbPlainText,
                            ULONG* pulPlainTextLen);
/* ERASES THE TOKEN, and gives it its initial PINs again. */
ULONG DEVAPI SKF_InitDev(DEVHANDLE hDev, LPCSTR szLabel);

#ifdef __cplusplus
}
#endif

#endif
