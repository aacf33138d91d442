/*
 * karvel-pkcs11.h - vendor mechanisms of libkarvel-pkcs11.so, the PKCS#11 module over the
 * SKF library.
 *
 * SM2 keys appear as CKK_EC objects on the curve with OID 1.2.156.10197.1.301. An SM2 signature
 * is not an ECDSA signature, so they are used through these mechanisms only.
 */
#ifndef KARVEL_PKCS11_H
#define KARVEL_PKCS11_H

/* SM2 signature of a 32-byte digest (the caller has already hashed Z and the data).
 * Output: r || s, 64 bytes. No parameter. */
#define CKM_KARVEL_SM2 0x80008000UL

/* SM2 signature of the data: the module computes SM3(Z || data), Z over the signer ID and the
 * public key. The parameter, if any, is the signer ID (default "1234567812345678").
 * Output: r || s, 64 bytes. */
#define CKM_KARVEL_SM3_SM2 0x80008100UL

/* SM2 decryption with the encryption key pair. Input: C1 || C3 || C2 (04 || x || y, the
 * 32-byte SM3 check value, the cipher bytes) or the DER form SEQUENCE { x INTEGER, y INTEGER,
 * hash OCTET STRING, cipher OCTET STRING }. No parameter. */
#define CKM_KARVEL_SM2_DECRYPT 0x80008200UL

/* The default SM2 signer ID. */
#define KARVEL_SM2_DEFAULT_ID "1234567812345678"

#endif /* KARVEL_PKCS11_H */
