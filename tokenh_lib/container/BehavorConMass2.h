// Family-2 container behaviour: certificates and key pairs made on the key.
#pragma once

#include "IBehavorCon.h"

class CObjectKeyPubRSABase;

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
  // The RSA public key object of the pair, or null.
  CObjectKeyPubRSABase* RsaPub(unsigned int index) const;

  CObjectContainerMass2* m_pCon;
};
