/*
 * cryptapi.h - the certificate query and Crypt API functions of libquirnoskf.so.
 *
 * Every function has C linkage and returns a 32-bit result, 0 for success.
 * The header compiles as C (C11) and as C++.
 */
#ifndef QUIRNO_CRYPTAPI_H
#define QUIRNO_CRYPTAPI_H

#include "skf.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Certificate information numbers of GetCertInfo.
 */
#define CERTINFO_SERIAL_NUMBER 1   /* serial number, upper-case hex of the INTEGER content */
#define CERTINFO_ISSUER_CN 9       /* issuer commonName, UTF-8 */
#define CERTINFO_NOT_BEFORE 21     /* notBefore, 12 digits YYMMDDhhmmss */
#define CERTINFO_NOT_AFTER 22      /* notAfter, 12 digits YYMMDDhhmmss */
#define CERTINFO_SUBJECT_OU 25     /* subject organizationalUnitName, UTF-8 */
#define CERTINFO_SUBJECT_CN 27     /* subject commonName, UTF-8 */
#define CERTINFO_EXT_5315_100_5_8 70   /* extension 1.3.6.1.4.1.5315.100.5.8, inner content */
#define CERTINFO_EXT_5315_100_5_11 71  /* extension 1.3.6.1.4.1.5315.100.5.11, inner content */
#define CERTINFO_EXT_86_11_7_3 83  /* extension 1.2.86.11.7.3, inner content */
#define CERTINFO_EXT_86_11_7_4 84  /* extension 1.2.86.11.7.4, inner content */
#define CERTINFO_EXT_29_999_1 0xFF01  /* extension 2.5.29.999.1, whole extnValue content */

/*
 * Result codes of GetCertInfo (besides 0):
 *   1  length form not supported (indefinite length, more than three length octets)
 *   4  null certificate pointer, or null OutDataLen
 *   5  unexpected element (wrong tag, version-1 certificate, GeneralizedTime validity, ...)
 *   6  an element runs past the certificate length or past its enclosing element
 *   8  CertInfo too small; the size needed is stored at OutDataLen
 *   23 unknown information number; no extensions, extension absent or too short
 *   105 serial number empty or longer than 63 octets (number 1)
 */

/*
 * Answers one question about the DER certificate Cert (nCertLen bytes).
 * IntOutData is not used. With CertInfo null only the size of the answer is stored at
 * OutDataLen; otherwise *OutDataLen is the size of CertInfo on entry and the size of the
 * answer on return. The answer is not NUL-terminated.
 */
SKF_EXPORT int GetCertInfo(int nCertLen, char* Cert, int CertInfoNo, void* IntOutData,
                           int* OutDataLen, char* CertInfo);

/*
 * The Crypt API. A provider handle (HANDLE hProv) stands for one opened container on one
 * key. Every function returns 0 for success; besides the SKF result codes (passed through
 * unchanged) and those of the ASN.1 codec it produces:
 *   3    hProv is not a Crypt API context
 *   4    a required pointer is null (Crypt_Login: a null PIN)
 *   7    Crypt_Login given an empty PIN
 *   8    the caller's output buffer is too small (the size needed is stored)
 *   10   signed data without signer information
 *   11   Crypt_BinaryToBase64String with a format other than 64
 *   23   unsupported flag, information number or envelope algorithm
 *   43   signing with a key selector other than 2
 *   57   unsupported signature or hash algorithm, or unsupported key selector when
 *        verifying (signature number 5 is refused everywhere)
 *   60   Crypt_ReadCert with a certificate number other than 0, 1, 2
 *   105  signer and certificate do not match
 *   -1   Crypt_GetCertStatus: no CA certificate, or one without an RSA modulus
 *   0x0A000034  no application on the key holds the named container
 *   0x8A000002  the container name resolves to no device at all
 * Output buffers: a null buffer asks for the size (stored at the length pointer).
 */

/* Hash algorithm numbers. */
#define CRYPT_ALG_SM3 33
#define CRYPT_ALG_SHA1 544
#define CRYPT_ALG_MD5 528
/* Signature algorithm numbers. */
#define CRYPT_ALG_RSA_SHA1 6
#define CRYPT_ALG_SM2_SM3 23
/* Key selectors (dwKeySpec): signing takes only the container's signature key (2); verification
 * takes the public key of a certificate (32) or the container's signature key (2, 64). */
#define CRYPT_KEYSPEC_SIGNATURE 2
#define CRYPT_KEYSPEC_CERTIFICATE 32
#define CRYPT_KEYSPEC_CONTAINER 64
/* Certificate status values of Crypt_GetCertStatus. */
#define CRYPT_CERT_GOOD 0
#define CRYPT_CERT_OUT_OF_VALIDITY 5
#define CRYPT_CERT_BAD_SIGNATURE 63

/*
 * Opens the container named by pszContainer: "SLOT..." / "SPCIE..." names open the slot
 * container on that device, a name containing ".PFX" the container "Default" on the device
 * so named, "device/container" (or "\") that container on that device, and a bare container
 * name is looked for on every present key in enumeration order. Identical requests (same
 * container, provider, type and flags) share one context; every successful open is matched
 * by one Crypt_CloseDevice.
 */
SKF_EXPORT int Crypt_OpenDevice(HANDLE* phProv, const char* pszContainer, const char* pszProvider,
                                DWORD dwProvType, DWORD dwFlags);
/* Crypt_OpenDevice(phProv, pszContainer, "", 2050, 0); the first three arguments are unused. */
SKF_EXPORT int Crypt_OpenLoginIPGroup(void* pReserved1, void* pReserved2, void* pReserved3,
                                      HANDLE* phProv, const char* pszContainer);
SKF_EXPORT int Crypt_CloseDevice(HANDLE hProv);
/* dwCertNum 0: the container's CA certificate, 1: encryption, 2: signature certificate.
 * *pcbCert in: the buffer's size, out: the certificate's length (the SKF size rule). */
SKF_EXPORT int Crypt_ReadCert(HANDLE hProv, DWORD dwCertNum, BYTE* pbCert, DWORD* pcbCert);
/* Not supported: always SAR_NOTSUPPORTYETERR. */
SKF_EXPORT int Crypt_FindUserCert(HANDLE hProv, BYTE* pbUserInfo, DWORD cbUserInfo, DWORD dwKeySpec,
                                  BYTE* pbCert, DWORD* pcbCert);
/* Verifies the user PIN on the key unless it equals the PIN of the context's last successful
 * login. */
SKF_EXPORT int Crypt_Login(HANDLE hProv, const char* pPwd);
/* Clears the application's security state and forgets the remembered PIN. */
SKF_EXPORT int Crypt_Logout(HANDLE hProv);
/*
 * Checks a DER certificate against the deployment's CA certificate (the DER file named by
 * QUIRNO_CA_FILE, else /etc/quirno/ca.der) and the current time (from the SNTP server named
 * by QUIRNO_NTP_HOST, else the system clock). dwFlags must be 1. *pdwStatus: 0 good, 5
 * outside the validity period, 63 signature not made by the CA. hProv is not used.
 */
SKF_EXPORT int Crypt_GetCertStatus(HANDLE hProv, BYTE* pbCert, DWORD cbCert, DWORD dwFlags,
                                   DWORD* pdwStatus);
/* Base64 (RFC 4648 alphabet, "=" padding, no line breaks, no terminating NUL written).
 * dwFormat must be 64. */
SKF_EXPORT int Crypt_BinaryToBase64String(const BYTE* pbData, DWORD cbData, DWORD dwFormat,
                                          char* pszText, DWORD* pcchText);
/* Text with a character outside the alphabet, or "=" anywhere but at the end, is refused
 * with SAR_INDATAERR. */
SKF_EXPORT int Crypt_Base64StringToBinary(const char* pszText, DWORD cchText, BYTE* pbData,
                                          DWORD* pcbData);
/* "success" for 0, "Unknown" otherwise, with its NUL; 8 when cchText is not larger than the
 * text. */
SKF_EXPORT int Crypt_GetErrorMsg(int nCode, char* pszText, DWORD cchText);

/* Digest of the data (33 SM3, 544 SHA-1) on the context's device; the SKF size rule. */
SKF_EXPORT int Crypt_Hash(HANDLE hProv, BYTE* pbData, DWORD cbData, DWORD dwHashAlgId,
                          BYTE* pbHash, DWORD* pcbHash);
/* Signs the data with the container's signature key: 6 RSA PKCS#1 v1.5 over the SHA-1
 * DigestInfo (the SKF size rule), 23 SM2 over the SM3 digest, 128 bytes r || s (too small a
 * buffer gets the size and 8). dwKeySpec must be 2. */
SKF_EXPORT int Crypt_Sign(HANDLE hProv, BYTE* pbData, DWORD cbData, DWORD dwSignAlgId,
                          DWORD dwKeySpec, BYTE* pbSignature, DWORD* pcbSignature);
/* As Crypt_Sign over a ready digest. */
SKF_EXPORT int Crypt_SignHash(HANDLE hProv, BYTE* pbHash, DWORD cbHash, DWORD dwSignAlgId,
                              DWORD dwKeySpec, BYTE* pbSignature, DWORD* pcbSignature);
/* 0 when the signature of the data verifies: key selector 32 with the key of the DER
 * certificate pbPubKeyInfo, 2 or 64 with the container's signature key. An SM2 signature is
 * exactly 128 bytes. */
SKF_EXPORT int Crypt_VerifySign(HANDLE hProv, BYTE* pbData, DWORD cbData, DWORD dwSignAlgId,
                                DWORD dwKeySpec, BYTE* pbSignature, DWORD cbSignature,
                                BYTE* pbPubKeyInfo, DWORD cbPubKeyInfo);
/* Symmetric encryption with a one-off 16-byte key: dwAlgId a GM/T 0006 identifier (e.g.
 * SGD_SM4_CBC), the IV the bytes of the text pszIV (at most 32), PKCS#5 padding; the SKF
 * size rule. */
SKF_EXPORT int Crypt_Encrypt(HANDLE hProv, DWORD dwAlgId, BYTE* pbKey, BYTE* pbData, DWORD cbData,
                             BYTE* pbOut, DWORD* pcbOut, const char* pszIV);
SKF_EXPORT int Crypt_Decrypt(HANDLE hProv, DWORD dwAlgId, BYTE* pbKey, BYTE* pbData, DWORD cbData,
                             BYTE* pbOut, DWORD* pcbOut, const char* pszIV);

/* PKCS#7 signed data of the data (signature number 6). dwFlags: 0x01 embed the data, 0x02 add
 * the signer's certificate, 0x04 no signer, 0x10 the data is a ready hash. */
SKF_EXPORT int Crypt_SignData(HANDLE hProv, BYTE* pbData, DWORD cbData, DWORD dwSignAlgId,
                              const char* signTime, DWORD dwFlags, BYTE* pbSignedData,
                              DWORD* pcbSignedData);
/* Verifies a PKCS#7 signed data; the content is the embedded one or pbData. */
SKF_EXPORT int Crypt_VerifySignedData(HANDLE hProv, BYTE* pbSignedData, DWORD cbSignedData,
                                      DWORD dwFlags, BYTE* pbData, DWORD cbData, BYTE* pbCert,
                                      DWORD cbCert);
/* PKCS#7 enveloped data for the recipient certificate (dwEncAlgId 1026, SM4-CBC). */
SKF_EXPORT int Crypt_EnvelopData(HANDLE hProv, BYTE* pbData, DWORD cbData, DWORD dwEncAlgId,
                                 BYTE* pbRecipientCert, DWORD cbRecipientCert, DWORD dwSignAlgId,
                                 DWORD dwFlags, BYTE* pbEnvelopedData, DWORD* pcbEnvelopedData);
/* Opens a PKCS#7 enveloped data with the container's encryption key. */
SKF_EXPORT int Crypt_VerifyEnvelopedData(HANDLE hProv, BYTE* pbEnvelopedData, DWORD cbEnvelopedData,
                                         BYTE* pbEncedData, DWORD cbEncedData, BYTE* pbCert,
                                         DWORD cbCert, BYTE* pbData, DWORD* pcbData);

/*
 * Client/server hello authentication in three messages, each party on its own context:
 * Crypt_ClientHello (client) -> Crypt_ServerHello (server) -> Crypt_ClientAuth (client) ->
 * Crypt_ServerAuth (server). dwFlags of Crypt_ClientHello: 0 version 3; 1 version 3 with a
 * client random (the server then signs it and the client checks that signature); 2 version 1;
 * 3 version 1 with a client random; other values give 88. A context runs one exchange at a
 * time: Crypt_ClientAuth answers only the ServerHello to the context's last ClientHello, and
 * a version-1 Crypt_ServerAuth checks the ClientAuth against the context's last ServerHello.
 * Crypt_ServerAuth hands back the client's signature certificate in pbClientInfo; it does not
 * check that certificate's chain (use Crypt_GetCertStatus). Version 1 sets *pcbSessionKey to
 * 0; version 3 leaves the session-key arguments alone. Further results: 10 a message that
 * fails its check (check bytes, or not the answer to this context's last message), 12 a
 * ClientHello version other than 1 and 3.
 */
SKF_EXPORT int Crypt_ClientHello(HANDLE hProv, DWORD dwFlags, BYTE* pbClientHello, DWORD* pcbClientHello);
SKF_EXPORT int Crypt_ServerHello(HANDLE hProv, BYTE* pbClientHello, DWORD cbClientHello, BYTE* pbServerHello,
                                 DWORD* pcbServerHello, BYTE* pbServerRandom, DWORD* pcbServerRandom);
SKF_EXPORT int Crypt_ClientAuth(HANDLE hProv, BYTE* pbServerHello, DWORD cbServerHello, BYTE* pbClientAuth,
                                DWORD* pcbClientAuth);
SKF_EXPORT int Crypt_ServerAuth(HANDLE hProv, BYTE* pbClientAuth, DWORD cbClientAuth, BYTE* pbServerRandom,
                                DWORD cbServerRandom, BYTE* pbClientInfo, DWORD* pcbClientInfo,
                                BYTE* pbSessionKey, DWORD* pcbSessionKey);

#ifdef __cplusplus
}
#endif

#endif /* QUIRNO_CRYPTAPI_H */
