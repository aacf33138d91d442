// The container behaviour of a family: certificates and key pairs on the key, the export of a
// public key, key pair import and the operations with the container's keys. Operations a
// family does not support answer SAR_NOTSUPPORTYETERR.
//
// index (key pair selector): 0 the exchange (encryption) pair, 1 the signature pair.
// Outputs of variable size follow the usual rule: out null gives the size only; a buffer too
// small gives SAR_BUFFER_TOO_SMALL with the size needed.
#pragma once

#include "skf.h"

class CAttributeList;

class IBehavorCon {
 public:
  virtual ~IBehavorCon() = default;
  // index: 0 exchange, 1 signature, anything else the CA slot. The template must hold the
  // value attribute (the certificate bytes), else 208. The new certificate object's handle
  // goes to *hCert when hCert is not null.
  virtual unsigned int ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) = 0;
  // The key size comes from the modulus-bits attribute of prv, else of pub (neither: 208).
  virtual unsigned int GenKeyPairRSA(unsigned int index, const CAttributeList& prv,
                                     const CAttributeList& pub, void** hPrv, void** hPub) = 0;
  virtual unsigned int GenKeyPairECC(unsigned int index, const CAttributeList& prv,
                                     const CAttributeList& pub, void** hPrv, void** hPub) = 0;
  // The public key of the pair (signFlag non-zero: signature) as an RSA or ECC public key
  // blob.
  virtual unsigned int ExportPublicKey(unsigned int signFlag, unsigned char* out,
                                       unsigned int* len) = 0;

  // A key blob of the pair in the clear (privateKey: the private key), in or out. Out follows
  // the size rule.
  virtual unsigned int ImportKey(unsigned int index, bool privateKey, const unsigned char* blob,
                                 unsigned int len) {
    (void)index, (void)privateKey, (void)blob, (void)len;
    return SAR_NOTSUPPORTYETERR;
  }
  virtual unsigned int ExportKey(unsigned int index, bool privateKey, unsigned char* out,
                                 unsigned int* len) {
    (void)index, (void)privateKey, (void)out, (void)len;
    return SAR_NOTSUPPORTYETERR;
  }

  // A lone public or private key of the pair, as its GM/T 0016 blob.
  virtual unsigned int RSAImportPub(unsigned int index, const Struct_RSAPUBLICKEYBLOB* blob) {
    (void)index, (void)blob;
    return SAR_NOTSUPPORTYETERR;
  }
  virtual unsigned int RSAImportPrv(unsigned int index, const Struct_RSAPRIVATEKEYBLOB* blob) {
    (void)index, (void)blob;
    return SAR_NOTSUPPORTYETERR;
  }
  virtual unsigned int ImportEccPub(unsigned int index, const Struct_ECCPUBLICKEYBLOB* blob) {
    (void)index, (void)blob;
    return SAR_NOTSUPPORTYETERR;
  }
  virtual unsigned int ImportEccPrv(unsigned int index, const Struct_ECCPRIVATEKEYBLOB* blob) {
    (void)index, (void)blob;
    return SAR_NOTSUPPORTYETERR;
  }

  // The exchange pair, brought in encrypted under a session key that is wrapped by the
  // signature pair's public key.
  virtual unsigned int RSAImportKeyPair(unsigned int symAlg, const unsigned char* wrapped,
                                        unsigned int wrappedLen, const unsigned char* encrypted,
                                        unsigned int encryptedLen) {
    (void)symAlg, (void)wrapped, (void)wrappedLen, (void)encrypted, (void)encryptedLen;
    return SAR_NOTSUPPORTYETERR;
  }
  virtual unsigned int ECCImportKeyPair(const Struct_ENVELOPEDKEYBLOB* blob) {
    (void)blob;
    return SAR_NOTSUPPORTYETERR;
  }

  // PKCS#1 v1.5 signature (block type 1) over data as given (a DigestInfo or a hash).
  virtual unsigned int RSASignData(unsigned int index, const unsigned char* data, unsigned int len,
                                   unsigned char* sig, unsigned int* sigLen) {
    (void)index, (void)data, (void)len, (void)sig, (void)sigLen;
    return SAR_NOTSUPPORTYETERR;
  }
  // The raw private-key operation over one modulus-sized block; the caller removes the padding.
  virtual unsigned int RSADecrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                  unsigned char* out, unsigned int* outLen) {
    (void)index, (void)in, (void)len, (void)out, (void)outLen;
    return SAR_NOTSUPPORTYETERR;
  }
  // A PKCS#1 v1.5 signature over data checked with the pair's public key.
  virtual unsigned int RSAVerify(unsigned int index, const unsigned char* data, unsigned int len,
                                 const unsigned char* sig, unsigned int sigLen) {
    (void)index, (void)data, (void)len, (void)sig, (void)sigLen;
    return SAR_NOTSUPPORTYETERR;
  }
  // The raw public-key operation over one modulus-sized block (the inverse of RSADecrypt).
  virtual unsigned int RSAEncrypt(unsigned int index, const unsigned char* in, unsigned int len,
                                  unsigned char* out, unsigned int* outLen) {
    (void)index, (void)in, (void)len, (void)out, (void)outLen;
    return SAR_NOTSUPPORTYETERR;
  }
  // SM2 encryption to the pair's public key; cipher has room for len bytes after its fixed
  // part.
  virtual unsigned int ECCEncrypt(unsigned int index, const unsigned char* data, unsigned int len,
                                  Struct_ECCCIPHERBLOB* cipher) {
    (void)index, (void)data, (void)len, (void)cipher;
    return SAR_NOTSUPPORTYETERR;
  }
  // Session keys of the container, as new session-key objects (one reference; the handle goes
  // to *hKey). Import: a key wrapped by the exchange pair (RSA: the PKCS#1 v1.5 block; ECC: an
  // ECCCIPHERBLOB of len bytes). Export: a new key, wrapped for the public key given (RSA:
  // under the size rule, the size being the modulus length; ECC: the cipher blob, which has
  // room for 16 cipher bytes).
  virtual unsigned int ImportSessionKey(unsigned int algId, const unsigned char* wrapped, unsigned int len,
                                        void** hKey) {
    (void)algId, (void)wrapped, (void)len, (void)hKey;
    return SAR_NOTSUPPORTYETERR;
  }
  virtual unsigned int RSAExportSessionKey(unsigned int algId, const Struct_RSAPUBLICKEYBLOB* pub,
                                           unsigned char* out, unsigned int* outLen, void** hKey) {
    (void)algId, (void)pub, (void)out, (void)outLen, (void)hKey;
    return SAR_NOTSUPPORTYETERR;
  }
  virtual unsigned int ECCExportSessionKey(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                           Struct_ECCCIPHERBLOB* cipher, void** hKey) {
    (void)algId, (void)pub, (void)cipher, (void)hKey;
    return SAR_NOTSUPPORTYETERR;
  }
  // SM2 key agreement with the exchange pair. Sponsor, step 1: the temporary public key and an
  // agreement object (one reference, its handle in *hAgreement). Sponsor, step 2 (on that
  // agreement object's container): the session key from the responder's keys. Responder: the
  // own temporary public key and the session key.
  virtual unsigned int GenerateAgreementDataWithECC(unsigned int algId, Struct_ECCPUBLICKEYBLOB* tempPub,
                                                    const unsigned char* id, unsigned int idLen, void** hAgreement) {
    (void)algId, (void)tempPub, (void)id, (void)idLen, (void)hAgreement;
    return SAR_NOTSUPPORTYETERR;
  }
  virtual unsigned int GenerateKeyWithECC(void* hAgreement, const Struct_ECCPUBLICKEYBLOB* pub,
                                          const Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                          unsigned int idLen, void** hKey) {
    (void)hAgreement, (void)pub, (void)tempPub, (void)id, (void)idLen, (void)hKey;
    return SAR_NOTSUPPORTYETERR;
  }
  virtual unsigned int GenerateAgreementDataAndKeyWithECC(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* sponsorPub,
                                                          const Struct_ECCPUBLICKEYBLOB* sponsorTempPub,
                                                          Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                                          unsigned int idLen, const unsigned char* sponsorId,
                                                          unsigned int sponsorIdLen, void** hKey) {
    (void)algId, (void)sponsorPub, (void)sponsorTempPub, (void)tempPub, (void)id, (void)idLen, (void)sponsorId,
        (void)sponsorIdLen, (void)hKey;
    return SAR_NOTSUPPORTYETERR;
  }
  // SM2 signature over a 32-byte digest.
  virtual unsigned int ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                                   Struct_ECCSIGNATUREBLOB* sig) {
    (void)index, (void)digest, (void)len, (void)sig;
    return SAR_NOTSUPPORTYETERR;
  }
  virtual unsigned int ECCVerifyData(unsigned int index, const unsigned char* digest, unsigned int len,
                                     const Struct_ECCSIGNATUREBLOB* sig) {
    (void)index, (void)digest, (void)len, (void)sig;
    return SAR_NOTSUPPORTYETERR;
  }
  // cipher holds cipher->CipherLen bytes after its fixed part.
  virtual unsigned int ECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher,
                                  unsigned char* out, unsigned int* outLen) {
    (void)index, (void)cipher, (void)out, (void)outLen;
    return SAR_NOTSUPPORTYETERR;
  }
};
