// The manager through which the SKF functions reach container objects by handle. Every
// operation resolves the handle (unknown: SAR_INVALIDHANDLEERR; not a container, or a
// required pointer missing: SAR_INVALIDPARAMERR), holds the container, its application and
// device so that none ends under it, takes the container lock (application and device
// first) without limit, runs the container's operation and lets the locks go again.
#pragma once

#include "skf.h"

class CAttributeList;

class CMgrContainer {
 public:
  // Asks the container's application to close it on the key; the object stays alive.
  static unsigned int CloseContainer(void* hContainer);

  // index: 0 exchange, 1 signature, anything else the CA certificate.
  static unsigned int ImportCert(void* hContainer, unsigned int index, const CAttributeList& tmpl,
                                 void** hCert);
  // A template with the certificate bytes as its value, then ImportCert. Empty data:
  // SAR_INVALIDPARAMERR.
  static unsigned int ImportCertificate(void* hContainer, unsigned int index, const unsigned char* data,
                                        unsigned int len);
  // The certificate of that index under the usual size rule; an empty slot gives
  // SAR_CERTNOTFOUNTERR. The certificates are those loaded when the container was opened;
  // once the key has gone the export fails (CheckKeyPresent's error).
  static unsigned int ExportCertificate(void* hContainer, unsigned int index, unsigned char* out,
                                        unsigned int* len);

  static unsigned int GenKeyPairRSA(void* hContainer, unsigned int index, const CAttributeList& prv,
                                    const CAttributeList& pub, void** hPrv, void** hPub);
  static unsigned int GenKeyPairECC(void* hContainer, unsigned int index, const CAttributeList& prv,
                                    const CAttributeList& pub, void** hPrv, void** hPub);
  // By the key type of the private template, else of the public one: 0 (RSA) or 3 / 0x100
  // (ECC); none of these: 208.
  static unsigned int GenKeyPair(void* hContainer, unsigned int index, const CAttributeList& prv,
                                 const CAttributeList& pub, void** hPrv, void** hPub);
  // A signature key pair of that size; its public key in pub.
  static unsigned int RSAGenKeyPair(void* hContainer, unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub);
  // The same for the pair named by index (1 signature, 0 exchange).
  static unsigned int RSAGenKeyPair(void* hContainer, unsigned int index, unsigned int bits,
                                    Struct_RSAPUBLICKEYBLOB* pub);
  // A 256-bit signature key pair (alg SGD_SM2_1, else SAR_NOTSUPPORTYETERR); its public key
  // in pub. The second form names the pair (1 signature, 0 exchange).
  static unsigned int ECCGenKeyPair(void* hContainer, unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub);
  static unsigned int ECCGenKeyPair(void* hContainer, unsigned int index, unsigned int alg,
                                    Struct_ECCPUBLICKEYBLOB* pub);

  // The public key blob of the signature (signFlag non-zero) or exchange pair, under the
  // usual size rule; like the certificates, only while the key is there.
  static unsigned int ExportPublicKey(void* hContainer, unsigned int signFlag, unsigned char* out,
                                      unsigned int* len);
  // 0 none, 1 RSA, 2 ECC.
  static unsigned int GetContainerType(void* hContainer, unsigned int* type);
  // The handles of the pair's key objects (index 1 signature, 0 exchange; null when absent).
  static unsigned int GetKeyHandle(void* hContainer, unsigned int index, void** hPrv, void** hPub);

  // Key blobs in the clear (signFlag non-zero: the signature pair); see IBehavorCon.
  static unsigned int ImportPrivateKey1(void* hContainer, unsigned int signFlag, const unsigned char* blob,
                                        unsigned int len);
  static unsigned int ExportPrivateKey1(void* hContainer, unsigned int signFlag, unsigned char* out,
                                        unsigned int* len);
  static unsigned int ImportPublicKey1(void* hContainer, unsigned int signFlag, const unsigned char* blob,
                                       unsigned int len);
  static unsigned int ExportPublicKey1(void* hContainer, unsigned int signFlag, unsigned char* out,
                                       unsigned int* len);

  // The exchange pair brought in under the signature pair (see IBehavorCon).
  static unsigned int RSAImportKeyPair(void* hContainer, unsigned int symAlg, const unsigned char* wrapped,
                                       unsigned int wrappedLen, const unsigned char* encrypted,
                                       unsigned int encryptedLen);
  static unsigned int ECCImportKeyPair(void* hContainer, const Struct_ENVELOPEDKEYBLOB* blob);

  // Session keys of the container (see IBehavorCon); the new key's handle goes to *hKey.
  static unsigned int ImportSessionKey(void* hContainer, unsigned int algId, const unsigned char* wrapped,
                                       unsigned int len, void** hKey);
  static unsigned int RSAExportSessionKey(void* hContainer, unsigned int algId, const Struct_RSAPUBLICKEYBLOB* pub,
                                          unsigned char* out, unsigned int* outLen, void** hKey);
  static unsigned int ECCExportSessionKey(void* hContainer, unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                          Struct_ECCCIPHERBLOB* cipher, void** hKey);

  // SM2 key agreement with the exchange pair (see IBehavorCon). GenerateKeyWithECC takes the
  // agreement handle and works on its container.
  static unsigned int GenerateAgreementDataWithECC(void* hContainer, unsigned int algId,
                                                   Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                                   unsigned int idLen, void** hAgreement);
  static unsigned int GenerateKeyWithECC(void* hAgreement, const Struct_ECCPUBLICKEYBLOB* pub,
                                         const Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                         unsigned int idLen, void** hKey);
  static unsigned int GenerateAgreementDataAndKeyWithECC(void* hContainer, unsigned int algId,
                                                         const Struct_ECCPUBLICKEYBLOB* sponsorPub,
                                                         const Struct_ECCPUBLICKEYBLOB* sponsorTempPub,
                                                         Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                                         unsigned int idLen, const unsigned char* sponsorId,
                                                         unsigned int sponsorIdLen, void** hKey);

  // Lone keys as blobs (index as for GetKeyHandle).
  static unsigned int RSAImportPub(void* hContainer, unsigned int index, const Struct_RSAPUBLICKEYBLOB* blob);
  static unsigned int RSAImportPrv(void* hContainer, unsigned int index, const Struct_RSAPRIVATEKEYBLOB* blob);
  static unsigned int ImportEccPub(void* hContainer, unsigned int index, const Struct_ECCPUBLICKEYBLOB* blob);
  static unsigned int ImportEccPrv(void* hContainer, unsigned int index, const Struct_ECCPRIVATEKEYBLOB* blob);

  // The operations with the container's keys; index as for GetKeyHandle.
  static unsigned int RSAEncrypt(void* hContainer, unsigned int index, const unsigned char* in,
                                 unsigned int len, unsigned char* out, unsigned int* outLen);
  static unsigned int ECCEncrypt(void* hContainer, unsigned int index, const unsigned char* data,
                                 unsigned int len, Struct_ECCCIPHERBLOB* cipher);
  static unsigned int RSASignData(void* hContainer, unsigned int index, const unsigned char* data,
                                  unsigned int len, unsigned char* sig, unsigned int* sigLen);
  static unsigned int RSADecrypt(void* hContainer, unsigned int index, const unsigned char* in,
                                 unsigned int len, unsigned char* out, unsigned int* outLen);
  // RSADecrypt, then the PKCS#1 v1.5 encryption padding taken off; the message follows the
  // size-query rule (out null: size only, after the key has decrypted). A block without the
  // padding's zero separator, or with an empty message: SAR_RSADECERR.
  static unsigned int RSADecryptPKCS1(void* hContainer, unsigned int index, const unsigned char* in,
                                      unsigned int len, unsigned char* out, unsigned int* outLen);
  static unsigned int RSAVerify(void* hContainer, unsigned int index, const unsigned char* data,
                                unsigned int len, const unsigned char* sig, unsigned int sigLen);
  static unsigned int ECCSignData(void* hContainer, unsigned int index, const unsigned char* digest,
                                  unsigned int len, Struct_ECCSIGNATUREBLOB* sig);
  static unsigned int ECCVerifyData(void* hContainer, unsigned int index, const unsigned char* digest,
                                    unsigned int len, const Struct_ECCSIGNATUREBLOB* sig);
  static unsigned int ECCDecrypt(void* hContainer, unsigned int index, const Struct_ECCCIPHERBLOB* cipher,
                                 unsigned char* out, unsigned int* outLen);
};
