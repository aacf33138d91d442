/*
 * skf.h - the SKF smart-token interface of libquirnoskf.so (GM/T 0016).
 *
 * Base types, packed record types, constants, result codes and the C functions the
 * library exports. Every function returns an unsigned 32-bit result code, SAR_OK (0) on
 * success. Output buffers follow one rule: a null buffer asks for the size (stored through
 * the size pointer, result SAR_OK); a buffer smaller than needed gets SAR_BUFFER_TOO_SMALL
 * with the size needed stored.
 *
 * The header compiles as C (C11) and as C++.
 */
#ifndef QUIRNO_SKF_H
#define QUIRNO_SKF_H

#include <stddef.h>
#include <stdint.h>

/* ------------------------------------------------------------------------------------ */
/* Export and linkage                                                                   */
/* ------------------------------------------------------------------------------------ */

/* Marks a function exported from libquirnoskf.so (everything else stays hidden). */
#if defined(__GNUC__) || defined(__clang__)
#define SKF_EXPORT __attribute__((visibility("default")))
#else
#define SKF_EXPORT
#endif

/* Compile-time checks of the record layouts. */
#ifdef __cplusplus
#define SKF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define SKF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------ */
/* Base types                                                                           */
/* ------------------------------------------------------------------------------------ */

typedef uint8_t BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef uint32_t FLAGS;
typedef int32_t BOOL;
typedef char* LPSTR;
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

/* ------------------------------------------------------------------------------------ */
/* Sizes and constants                                                                  */
/* ------------------------------------------------------------------------------------ */

#define MAX_IV_LEN 32
#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512

/* PIN types */
#define ADMIN_TYPE 0
#define USER_TYPE 1

/* Device states (SKF_GetDevState) */
#define DEV_ABSENT_STATE 0
#define DEV_PRESENT_STATE 1
#define DEV_UNKNOW_STATE 2

/* Access rights */
#define SECURE_NEVER_ACCOUNT 0x00000000
#define SECURE_ADM_ACCOUNT 0x00000001
#define SECURE_USER_ACCOUNT 0x00000010
#define SECURE_ANYONE_ACCOUNT 0x000000FF

/* Algorithm identifiers (GM/T 0006): bits 8-15 the cipher, bits 0-7 the mode. */
#define SGD_SM1_ECB 0x00000101
#define SGD_SM1_CBC 0x00000102
#define SGD_SM1_CFB 0x00000104
#define SGD_SM1_OFB 0x00000108
#define SGD_SM1_MAC 0x00000110
#define SGD_SSF33_ECB 0x00000201
#define SGD_SSF33_CBC 0x00000202
#define SGD_SSF33_CFB 0x00000204
#define SGD_SSF33_OFB 0x00000208
#define SGD_SSF33_MAC 0x00000210
#define SGD_SM4_ECB 0x00000401
#define SGD_SM4_CBC 0x00000402
#define SGD_SM4_CFB 0x00000404
#define SGD_SM4_OFB 0x00000408
#define SGD_SM4_MAC 0x00000410

#define SGD_RSA 0x00010000
#define SGD_SM2_1 0x00020100 /* signature */
#define SGD_SM2_2 0x00020200 /* key exchange */
#define SGD_SM2_3 0x00020400 /* encryption */

#define SGD_SM3 0x00000001
#define SGD_SHA1 0x00000002
#define SGD_SHA256 0x00000004

/* ------------------------------------------------------------------------------------ */
/* Result codes                                                                         */
/* ------------------------------------------------------------------------------------ */

#define SAR_OK 0x00000000
#define SAR_FAIL 0x0A000001
#define SAR_UNKNOWNERR 0x0A000002
#define SAR_NOTSUPPORTYETERR 0x0A000003
#define SAR_INVALIDHANDLEERR 0x0A000005
#define SAR_INVALIDPARAMERR 0x0A000006
#define SAR_READFILEERR 0x0A000007
#define SAR_WRITEFILEERR 0x0A000008
#define SAR_NAMELENERR 0x0A000009
#define SAR_KEYUSAGEERR 0x0A00000A
#define SAR_NOTINITIALIZEERR 0x0A00000C
#define SAR_MEMORYERR 0x0A00000E
#define SAR_INDATALENERR 0x0A000010
#define SAR_INDATAERR 0x0A000011
#define SAR_RSADECERR 0x0A000019
#define SAR_KEYNOTFOUNTERR 0x0A00001B
#define SAR_CERTNOTFOUNTERR 0x0A00001C
#define SAR_DECRYPTPADERR 0x0A00001E
#define SAR_BUFFER_TOO_SMALL 0x0A000020
#define SAR_KEYINFOTYPEERR 0x0A000021
#define SAR_PIN_INCORRECT 0x0A000024
#define SAR_PIN_LOCKED 0x0A000025
#define SAR_PIN_INVALID 0x0A000026
#define SAR_PIN_LEN_RANGE 0x0A000027
#define SAR_APPLICATION_NAME_INVALID 0x0A00002B
#define SAR_APPLICATION_EXISTS 0x0A00002C
#define SAR_USER_NOT_LOGGED_IN 0x0A00002D
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002E
#define SAR_FILE_ALREADY_EXIST 0x0A00002F
#define SAR_NO_ROOM 0x0A000030
#define SAR_FILE_NOT_EXIST 0x0A000031
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032

/* Vendor codes. */
/* The request does not fit the object's state or bounds: a container that already
 * exists, an offset or length outside a data file, unaligned data for a block cipher
 * without padding, card status word 6E02. */
#define SAR_REQUEST_REFUSED 0x0A000033
/* No container of that name (or handle) exists. */
#define SAR_CONTAINER_NOT_EXISTS 0x0A000034
/* The wait for device events was cancelled; also a container still held open elsewhere. */
#define SAR_CANCEL 0x0A000036

/* Local codes outside the SAR range, from the PIN argument checks of application
 * creation and PIN verification. */
#define QK_ERR_PIN_MISSING 0x000000A1   /* a PIN is missing */
#define QK_ERR_PIN_LENGTH 0x000000A2    /* a PIN is shorter than 6 or longer than 16 bytes */

/* ------------------------------------------------------------------------------------ */
/* Records (1-byte packing, integers in host byte order)                                */
/* ------------------------------------------------------------------------------------ */

#pragma pack(push, 1)

typedef struct Struct_Version {
  BYTE major;
  BYTE minor;
} VERSION;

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

/* Cipher holds CipherLen bytes; the record is allocated with room for them. */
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

typedef struct Struct_BLOCKCIPHERPARAM {
  BYTE IV[MAX_IV_LEN];
  ULONG IVLen;
  ULONG PaddingType;
  ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

typedef struct Struct_ENVELOPEDKEYBLOB {
  ULONG Version;
  ULONG ulSymmAlgID;
  ULONG ulBits;
  BYTE cbEncryptedPriKey[64];
  ECCPUBLICKEYBLOB PubKey;
  ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

typedef struct Struct_FILEATTRIBUTE {
  CHAR FileName[32];
  ULONG FileSize;
  ULONG ReadRights;
  ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

#pragma pack(pop)

/* The struct tags double as type names ("Struct_DEVINFO" is the same type as DEVINFO). */
typedef struct Struct_Version Struct_Version;
typedef struct Struct_DEVINFO Struct_DEVINFO;
typedef struct Struct_RSAPUBLICKEYBLOB Struct_RSAPUBLICKEYBLOB;
typedef struct Struct_RSAPRIVATEKEYBLOB Struct_RSAPRIVATEKEYBLOB;
typedef struct Struct_ECCPUBLICKEYBLOB Struct_ECCPUBLICKEYBLOB;
typedef struct Struct_ECCPRIVATEKEYBLOB Struct_ECCPRIVATEKEYBLOB;
typedef struct Struct_ECCCIPHERBLOB Struct_ECCCIPHERBLOB;
typedef struct Struct_ECCSIGNATUREBLOB Struct_ECCSIGNATUREBLOB;
typedef struct Struct_BLOCKCIPHERPARAM Struct_BLOCKCIPHERPARAM;
typedef struct Struct_ENVELOPEDKEYBLOB Struct_ENVELOPEDKEYBLOB;
typedef struct Struct_ENVELOPEDKEYBLOB SKF_ENVELOPEDKEYBLOB;
typedef struct Struct_FILEATTRIBUTE Struct_FILEATTRIBUTE;

SKF_STATIC_ASSERT(sizeof(VERSION) == 2, "VERSION is 2 bytes");
SKF_STATIC_ASSERT(sizeof(DEVINFO) == 294, "DEVINFO is 294 bytes");
SKF_STATIC_ASSERT(offsetof(DEVINFO, HWVersion) == 194, "DEVINFO.HWVersion at 194");
SKF_STATIC_ASSERT(offsetof(DEVINFO, AlgSymCap) == 198, "DEVINFO.AlgSymCap at 198");
SKF_STATIC_ASSERT(offsetof(DEVINFO, Reserved) == 230, "DEVINFO.Reserved at 230");
SKF_STATIC_ASSERT(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB is 268 bytes");
SKF_STATIC_ASSERT(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB is 1164 bytes");
SKF_STATIC_ASSERT(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB is 132 bytes");
SKF_STATIC_ASSERT(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB is 68 bytes");
SKF_STATIC_ASSERT(sizeof(ECCCIPHERBLOB) == 165, "ECCCIPHERBLOB is 165 bytes");
SKF_STATIC_ASSERT(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB is 128 bytes");
SKF_STATIC_ASSERT(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM is 44 bytes");
SKF_STATIC_ASSERT(sizeof(ENVELOPEDKEYBLOB) == 12 + 64 + 132 + 165, "ENVELOPEDKEYBLOB is 373 bytes");
SKF_STATIC_ASSERT(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE is 44 bytes");

/* ------------------------------------------------------------------------------------ */
/* Device functions                                                                     */
/* ------------------------------------------------------------------------------------ */

/* Blocks until a key is inserted (*pulEvent 1) or removed (2); the device name goes to
 * szDevName, its length to *pulDevNameLen (in: the buffer's size). */
SKF_EXPORT ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
/* Makes a blocked SKF_WaitForDevEvent return. */
SKF_EXPORT ULONG SKF_CancelWaitForDevEvent(void);
/* Restricts SKF_EnumDev to this one device name (an empty text lifts the restriction). */
SKF_EXPORT ULONG SKF_ConfigDev(LPSTR szConfig);
/* Name list of the attached keys: zero-terminated names ended by one more zero byte. */
SKF_EXPORT ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
SKF_EXPORT ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
SKF_EXPORT ULONG SKF_DisConnectDev(DEVHANDLE hDev);
/* *pulDevState: DEV_PRESENT_STATE or DEV_ABSENT_STATE. */
SKF_EXPORT ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState);
SKF_EXPORT ULONG SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel);
SKF_EXPORT ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
SKF_EXPORT ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
SKF_EXPORT ULONG SKF_UnlockDev(DEVHANDLE hDev);
/* One raw command to the key; *pulDataLen in: the reply buffer's size, out: the reply's. */
SKF_EXPORT ULONG SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData,
                              ULONG* pulDataLen);
SKF_EXPORT ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen);
SKF_EXPORT ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen);
SKF_EXPORT ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen);

/* One 16-byte block in ECB mode with a 16-byte key: SM1 and SSF33 computed by the key,
 * SM4 by the library. */
SKF_EXPORT ULONG SKF_SM1_Encrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput);
SKF_EXPORT ULONG SKF_SM1_Decrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput);
SKF_EXPORT ULONG SKF_SM4_Encrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput);
SKF_EXPORT ULONG SKF_SM4_Decrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput);
SKF_EXPORT ULONG SKF_SSF33_Encrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput);
SKF_EXPORT ULONG SKF_SSF33_Decrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput);
/* The same by algorithm identifier: SGD_SM1_ECB & 0xFF00 (0x100), SSF33 0x200, SM4 0x400;
 * bEncrypt non-zero encrypts, zero decrypts; another identifier gives SAR_KEYINFOTYPEERR. */
SKF_EXPORT ULONG SKF_SymmECB(DEVHANDLE hDev, ULONG ulAlgID, BOOL bEncrypt, BYTE* pbKey,
                             BYTE* pbInput, BYTE* pbOutput);

/* ------------------------------------------------------------------------------------ */
/* Application, PIN, container and certificate functions                                */
/* ------------------------------------------------------------------------------------ */

/* Applications. Creating and deleting one needs device authentication (SKF_DevAuth). A
 * missing PIN gives 0xA1 (QK_ERR_PIN_MISSING), a PIN outside 6..16 bytes 0xA2. */
SKF_EXPORT ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                       DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                       DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                       HAPPLICATION* phApplication);
/* Name list of the device's applications (the name list rule of SKF_EnumDev). */
SKF_EXPORT ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
SKF_EXPORT ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName);
/* Opening an open application again returns the same handle; each open needs its close. */
SKF_EXPORT ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
SKF_EXPORT ULONG SKF_CloseApplication(HAPPLICATION hApplication);

/* PINs: ulPINType ADMIN_TYPE or USER_TYPE. A wrong PIN gives SAR_PIN_INCORRECT with the tries
 * left in *pulRetryCount (SAR_PIN_LOCKED once none is left). SKF_VerifyPIN reports a missing
 * PIN as 0xA1 and a PIN outside 6..16 bytes as 0xA2; the other functions SAR_PIN_INVALID and
 * SAR_PIN_LEN_RANGE. */
SKF_EXPORT ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPIN,
                               LPSTR szNewPIN, ULONG* pulRetryCount);
SKF_EXPORT ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
SKF_EXPORT ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                               ULONG* pulRetryCount);
SKF_EXPORT ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                                ULONG* pulRetryCount);
SKF_EXPORT ULONG SKF_ClearSecureState(HAPPLICATION hApplication);

/* Data files of an application: names of 1 to 32 bytes (SAR_NAMELENERR otherwise). */
SKF_EXPORT ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                                ULONG ulReadRights, ULONG ulWriteRights);
SKF_EXPORT ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName);
/* Name list of the application's files. */
SKF_EXPORT ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
SKF_EXPORT ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                 FILEATTRIBUTE* pFileInfo);
/* Up to ulSize bytes from ulOffset; *pulOutLen in: the buffer's size, out: the bytes read. A
 * null pbOutData asks for the count. */
SKF_EXPORT ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                              ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen);
SKF_EXPORT ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                               BYTE* pbData, ULONG ulSize);

/* Containers of an application: names of 1 to 32 bytes. Creating one needs the verified
 * user PIN (SAR_USER_NOT_LOGGED_IN otherwise); a name already open gives SAR_REQUEST_REFUSED
 * (SAR_USER_NOT_LOGGED_IN without the PIN). Closing a container keeps its object for a later
 * open; deleting one needs the verified user PIN unless it is open. */
SKF_EXPORT ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                     HCONTAINER* phContainer);
SKF_EXPORT ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
SKF_EXPORT ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                   HCONTAINER* phContainer);
SKF_EXPORT ULONG SKF_CloseContainer(HCONTAINER hContainer);
/* Name list of the application's containers. */
SKF_EXPORT ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
/* 0 empty, 1 RSA, 2 ECC. */
SKF_EXPORT ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);

/* Certificates of a container: bSignFlag TRUE the signature certificate, FALSE the exchange
 * certificate; the CA functions reach the container's CA certificate. Export: a null pbCert
 * asks for the size; no certificate of that kind gives SAR_CERTNOTFOUNTERR. */
SKF_EXPORT ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                       ULONG ulCertLen);
SKF_EXPORT ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                       ULONG* pulCertLen);
SKF_EXPORT ULONG SKF_ImportCACertificate(HCONTAINER hContainer, BYTE* pbCert, ULONG ulCertLen);
SKF_EXPORT ULONG SKF_ExportCACertificate(HCONTAINER hContainer, BYTE* pbCert, ULONG* pulCertLen);
/* The public key of the signature (bSignFlag TRUE) or exchange pair as an RSAPUBLICKEYBLOB or
 * ECCPUBLICKEYBLOB; a null pbBlob asks for the size. */
SKF_EXPORT ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                     ULONG* pulBlobLen);
/* A session key wrapped by the container's exchange pair (RSA: the PKCS#1 v1.5 block; SM2: an
 * ECCCIPHERBLOB of ulWrapedLen bytes); its handle in phKey. */
SKF_EXPORT ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbWrapedData,
                                      ULONG ulWrapedLen, HANDLE* phKey);
/* Key blobs of the signature (bSignFlag non-zero) or exchange pair, in and out. A hardware key
 * never lets a private key out and takes key pairs only enveloped (SKF_ImportRSAKeyPair,
 * SKF_ImportECCKeyPair): those keys answer the private-key functions and the public-key import
 * with SAR_NOTSUPPORTYETERR. SKF_ExportPublicKey1 answers as SKF_ExportPublicKey. */
SKF_EXPORT ULONG SKF_ImportPrivateKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                       ULONG ulBlobLen);
SKF_EXPORT ULONG SKF_ExportPrivateKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                       ULONG* pulBlobLen);
SKF_EXPORT ULONG SKF_ImportPublicKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                      ULONG ulBlobLen);
SKF_EXPORT ULONG SKF_ExportPublicKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                      ULONG* pulBlobLen);

/* ------------------------------------------------------------------------------------ */
/* Cryptographic functions                                                              */
/* ------------------------------------------------------------------------------------ */

/* Session keys. SKF_SetSymmKey makes a key from 16 bytes and an algorithm identifier (bits
 * 8-15 the cipher: 0x01 SM1, 0x04 SM4 on the key; bits 0-7 the mode: 0x01 ECB, 0x02 CBC,
 * 0x04 CFB, 0x08 OFB, 0x10 MAC). Data calls follow the size rule: a null output asks for the
 * size, a smaller capacity gives SAR_BUFFER_TOO_SMALL with the size needed. SKF_CloseHandle
 * ends a key (or any other handle) and always answers SAR_OK. */
SKF_EXPORT ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
SKF_EXPORT ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
SKF_EXPORT ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                             ULONG* pulEncryptedLen);
SKF_EXPORT ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                   ULONG* pulEncryptedLen);
SKF_EXPORT ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);
SKF_EXPORT ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
SKF_EXPORT ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                             ULONG* pulDataLen);
SKF_EXPORT ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                   BYTE* pbData, ULONG* pulDataLen);
SKF_EXPORT ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbPlainText, ULONG* pulPlainTextLen);
SKF_EXPORT ULONG SKF_CloseHandle(HANDLE hHandle);

/* MACs: the CBC-MAC of a session key (any mode but ECB, which gives SAR_KEYUSAGEERR) from the
 * IV of pMacParam, over whole blocks without padding (a PaddingType other than 0 gives
 * SAR_INVALIDPARAMERR); the MAC is the last cipher block. Data that is not a whole, non-zero
 * number of blocks gives SAR_INDATALENERR at SKF_Mac or SKF_MacFinal, which end the MAC; a
 * null output asks for the size. The MAC handle keeps its key alive; SKF_CloseHandle ends it. */
SKF_EXPORT ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac);
SKF_EXPORT ULONG SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen);
SKF_EXPORT ULONG SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen);
SKF_EXPORT ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen);

/* Digests: SGD_SM3, SGD_SHA1, SGD_SHA256. With pPubKey an SM3 digest starts with Z over the
 * key and the ID (pucID, or the default ID when ulIDLen is 0). SKF_Digest and
 * SKF_DigestFinal end the digest; a null output asks for the size. */
SKF_EXPORT ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash);
SKF_EXPORT ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                            ULONG* pulHashLen);
SKF_EXPORT ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen);
SKF_EXPORT ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen);

/* RSA. Key pair selector of the _CON functions (ulKeyType): 1 signature, 0 exchange pair.
 * The raw operations take one modulus-sized block; SKF_RSASignData and SKF_RSAVerify are
 * PKCS#1 v1.5 over the data as given (a DigestInfo or a hash). */
SKF_EXPORT ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob);
SKF_EXPORT ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
SKF_EXPORT ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSysAlgId, BYTE* pbWrappedKey,
                                      ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                                      ULONG ulEncryptedDataLen);
SKF_EXPORT ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                 BYTE* pbSignature, ULONG* pulSigLen);
SKF_EXPORT ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                               ULONG ulDataLen, BYTE* pbSignature, ULONG ulSigLen);
SKF_EXPORT ULONG SKF_RSAEncrypt_CON(HCONTAINER hContainer, ULONG ulKeyType, BYTE* pbInput,
                                    ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);
SKF_EXPORT ULONG SKF_RSADecrypt_CON(HCONTAINER hContainer, ULONG ulKeyType, BYTE* pbInput,
                                    ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen);
/* Decrypts with the exchange pair and removes the PKCS#1 v1.5 block around the message. */
SKF_EXPORT ULONG SKF_RSADecrypt(HCONTAINER hContainer, BYTE* pbCipherText, ULONG ulCipherTextLen,
                                BYTE* pbPlainText, ULONG* pulPlainTextLen);
SKF_EXPORT ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob,
                                           BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                           ULONG* pulOutputLen);
SKF_EXPORT ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                           BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                           ULONG* pulOutputLen);
/* A new session key on the key, wrapped for pPubKey into pbData (size rule; the size is the
 * modulus length); its handle in phSessionKey. */
SKF_EXPORT ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, RSAPUBLICKEYBLOB* pPubKey,
                                         BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey);
/* A lone key blob (ulDataLen: the blob's size) into the signature pair. */
SKF_EXPORT ULONG SKF_RSAImportPrvKeyBlob(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen);
SKF_EXPORT ULONG SKF_RSAImportPubKeyBlob(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen);

/* ECC (SM2). Signatures are over a 32-byte digest. Only SM2 signature pairs are made: SGD_SM2_1,
 * or 0x00020200, the number GM/T 0006 gives the SM2 signature algorithm. */
SKF_EXPORT ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
SKF_EXPORT ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob);
SKF_EXPORT ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                 PECCSIGNATUREBLOB pSignature);
SKF_EXPORT ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                               ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
/* pCipherText has room for ulPlainTextLen cipher bytes after its fixed part. */
SKF_EXPORT ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                   BYTE* pbPlainText, ULONG ulPlainTextLen,
                                   PECCCIPHERBLOB pCipherText);
SKF_EXPORT ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                                   PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                                   ULONG* pulPlainTextLen);
SKF_EXPORT ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                                ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
SKF_EXPORT ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                                  ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
/* A new session key on the key, as an SM2 cipher for pPubKey in pData (room for 16 cipher
 * bytes); its handle in phSessionKey. */
SKF_EXPORT ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                         PECCCIPHERBLOB pData, HANDLE* phSessionKey);
/* SM2 key agreement with the containers' exchange pairs: the sponsor starts
 * (SKF_GenerateAgreementDataWithECC) and ends (SKF_GenerateKeyWithECC, on the agreement
 * handle), the responder answers in one step; each side gets a session-key handle. */
SKF_EXPORT ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                  ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                  ULONG ulIDLen, HANDLE* phAgreementHandle);
SKF_EXPORT ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                        ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                        HANDLE* phKeyHandle);
SKF_EXPORT ULONG SKF_GenerateAgreementDataAndKeyWithECC(
    HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
    ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
    ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle);
/* Decrypts with the container's exchange pair. */
SKF_EXPORT ULONG SKF_ECCDecrypt(HCONTAINER hContainer, PECCCIPHERBLOB pCipherText,
                                BYTE* pbPlainText, ULONG* pulPlainTextLen);
/* The same operations with the key pair named by ulKeyType (1 signature, 0 exchange). */
SKF_EXPORT ULONG SKF_SM2_ImportPub(HCONTAINER hContainer, ULONG ulKeyType,
                                   ECCPUBLICKEYBLOB* pECCPubKeyBlob);
SKF_EXPORT ULONG SKF_SM2_ImportPrv(HCONTAINER hContainer, ULONG ulKeyType,
                                   ECCPRIVATEKEYBLOB* pECCPriKeyBlob);
SKF_EXPORT ULONG SKF_SM2_Verify(HCONTAINER hContainer, ULONG ulKeyType, BYTE* pbData,
                                ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
SKF_EXPORT ULONG SKF_SM2_Sign(HCONTAINER hContainer, ULONG ulKeyType, BYTE* pbData,
                              ULONG ulDataLen, PECCSIGNATUREBLOB pSignature);
SKF_EXPORT ULONG SKF_SM2_Encrypt(HCONTAINER hContainer, ULONG ulKeyType, BYTE* pbPlainText,
                                 ULONG ulPlainLen, PECCCIPHERBLOB pCipherText);
SKF_EXPORT ULONG SKF_SM2_Decrypt(HCONTAINER hContainer, ULONG ulKeyType, PECCCIPHERBLOB pCipherText,
                                 BYTE* pbPlainText, ULONG* pulPlainLen);
SKF_EXPORT ULONG SKF_SM2_GenKeyPair(HCONTAINER hContainer, ULONG ulKeyType, ECCPUBLICKEYBLOB* pBlob);

#ifdef __cplusplus
}
#endif

#endif /* QUIRNO_SKF_H */
