// Family-2 container behaviour: certificates and key pairs made on the key.
#pragma once

#include "IBehavorCon.h"


class CObjectContainerMass2;

class BehavorConMass2 : public IBehavorCon {
 public:
  explicit BehavorConMass2(CObjectContainerMass2* con) : m_pCon(con) {}

  unsigned int ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) override;
  unsigned int GenKeyPairRSA(unsigned int index, const CAttributeList& prv, const CAttributeList& pub,
                             void** hPrv, void** hPub) override;
  unsigned int GenKeyPairECC(unsigned int index, const CAttributeList& prv, const CAttributeList& pub,
                             void** hPrv, void** hPub) override;
  unsigned int ExportPublicKey(unsigned int signFlag, unsigned char* out, unsigned int* len) override;

  // The public key only: the key keeps its private keys, and stores a key pair only when it
  // comes enveloped.
  unsigned int ExportKey(unsigned int index, bool privateKey, unsigned char* out, unsigned int* len) override;

  // Imports go into the exchange pair; the key unwraps the session key with the signature
  // pair. The exchange key objects are then loaded from the key.
  unsigned int RSAImportKeyPair(unsigned int symAlg, const unsigned char* wrapped, unsigned int wrappedLen,
                                const unsigned char* encrypted, unsigned int encryptedLen) override;
  unsigned int ECCImportKeyPair(const Struct_ENVELOPEDKEYBLOB* blob) override;

  // The key signs with the signature pair and decrypts with the exchange pair: its commands
  // name no other pair, so the other index answers SAR_NOTSUPPORTYETERR.
  unsigned int RSASignData(unsigned int index, const unsigned char* data, unsigned int len,
                           unsigned char* sig, unsigned int* sigLen) override;
  unsigned int RSADecrypt(unsigned int index, const unsigned char* in, unsigned int len,
                          unsigned char* out, unsigned int* outLen) override;
  unsigned int ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                           Struct_ECCSIGNATUREBLOB* sig) override;
  unsigned int ECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out,
                          unsigned int* outLen) override;
  // Session keys held by the key for this container.
  unsigned int ImportSessionKey(unsigned int algId, const unsigned char* wrapped, unsigned int len,
                                void** hKey) override;
  unsigned int RSAExportSessionKey(unsigned int algId, const Struct_RSAPUBLICKEYBLOB* pub, unsigned char* out,
                                   unsigned int* outLen, void** hKey) override;
  unsigned int ECCExportSessionKey(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                   Struct_ECCCIPHERBLOB* cipher, void** hKey) override;
  // Key agreement on the key.
  unsigned int GenerateAgreementDataWithECC(unsigned int algId, Struct_ECCPUBLICKEYBLOB* tempPub,
                                            const unsigned char* id, unsigned int idLen, void** hAgreement) override;
  unsigned int GenerateKeyWithECC(void* hAgreement, const Struct_ECCPUBLICKEYBLOB* pub,
                                  const Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id, unsigned int idLen,
                                  void** hKey) override;
  unsigned int GenerateAgreementDataAndKeyWithECC(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* sponsorPub,
                                                  const Struct_ECCPUBLICKEYBLOB* sponsorTempPub,
                                                  Struct_ECCPUBLICKEYBLOB* tempPub, const unsigned char* id,
                                                  unsigned int idLen, const unsigned char* sponsorId,
                                                  unsigned int sponsorIdLen, void** hKey) override;
  // Computed here with the pair's public key object.
  unsigned int RSAEncrypt(unsigned int index, const unsigned char* in, unsigned int len, unsigned char* out,
                          unsigned int* outLen) override;
  unsigned int ECCEncrypt(unsigned int index, const unsigned char* data, unsigned int len,
                          Struct_ECCCIPHERBLOB* cipher) override;
  // Checked by the key with the pair's public key object.
  unsigned int RSAVerify(unsigned int index, const unsigned char* data, unsigned int len,
                         const unsigned char* sig, unsigned int sigLen) override;
  unsigned int ECCVerifyData(unsigned int index, const unsigned char* digest, unsigned int len,
                             const Struct_ECCSIGNATUREBLOB* sig) override;

 private:
  // The blob of the pair's public key object; no object of that kind: SAR_KEYNOTFOUNTERR.
  unsigned int RsaPubBlob(unsigned int index, Struct_RSAPUBLICKEYBLOB* blob) const;
  unsigned int EccPubBlob(unsigned int index, Struct_ECCPUBLICKEYBLOB* blob) const;

  CObjectContainerMass2* m_pCon;
};
