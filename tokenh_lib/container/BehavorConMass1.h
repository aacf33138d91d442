// Family 1 container behaviour: key pairs made on the card (RSA 1024/2048 and SM2) in key
// pair files, imported key pairs, certificates, and the operations with the container's keys.
// Private-key operations run on the card with the key pair file of the private key; public
// ones on the host with the public key object.
//
// Every change (new keys, a certificate, a replaced one) writes the new objects and the
// container's new record into free slots and commits them with one index write, so a key
// pulled out in the middle leaves the container as it was or as it is meant to be.
#pragma once

#include <vector>

#include "IBehavorCon.h"

class CBaseObjAppBase;
class CObjectContainerMass1;
class CPkcsBase;

class BehavorConMass1 : public IBehavorCon {
 public:
  explicit BehavorConMass1(CObjectContainerMass1* con) : m_pCon(con) {}

  unsigned int ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) override;
  unsigned int GenKeyPairRSA(unsigned int index, const CAttributeList& prv, const CAttributeList& pub,
                             void** hPrv, void** hPub) override;
  unsigned int GenKeyPairECC(unsigned int index, const CAttributeList& prv, const CAttributeList& pub,
                             void** hPrv, void** hPub) override;
  unsigned int ExportPublicKey(unsigned int signFlag, unsigned char* out, unsigned int* len) override;
  unsigned int ExportKey(unsigned int index, bool privateKey, unsigned char* out, unsigned int* len) override;

  unsigned int RSASignData(unsigned int index, const unsigned char* data, unsigned int len, unsigned char* sig,
                           unsigned int* sigLen) override;
  unsigned int RSADecrypt(unsigned int index, const unsigned char* in, unsigned int len, unsigned char* out,
                          unsigned int* outLen) override;
  unsigned int RSAVerify(unsigned int index, const unsigned char* data, unsigned int len,
                         const unsigned char* sig, unsigned int sigLen) override;
  unsigned int RSAEncrypt(unsigned int index, const unsigned char* in, unsigned int len, unsigned char* out,
                          unsigned int* outLen) override;
  unsigned int ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                           Struct_ECCSIGNATUREBLOB* sig) override;
  unsigned int ECCVerifyData(unsigned int index, const unsigned char* digest, unsigned int len,
                             const Struct_ECCSIGNATUREBLOB* sig) override;
  unsigned int ECCEncrypt(unsigned int index, const unsigned char* data, unsigned int len,
                          Struct_ECCCIPHERBLOB* cipher) override;
  unsigned int ECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out,
                          unsigned int* outLen) override;

  // Session keys: made on the host (the device's session-key factory) and wrapped for the
  // public key given; imported ones unwrapped by the card with the exchange pair.
  unsigned int ImportSessionKey(unsigned int algId, const unsigned char* wrapped, unsigned int len,
                                void** hKey) override;
  unsigned int RSAExportSessionKey(unsigned int algId, const Struct_RSAPUBLICKEYBLOB* pub, unsigned char* out,
                                   unsigned int* outLen, void** hKey) override;
  unsigned int ECCExportSessionKey(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                   Struct_ECCCIPHERBLOB* cipher, void** hKey) override;

 private:
  // A new key pair for the index: made by make (into the private key's key pair file, its
  // public key into pub), then committed with the container's new record; the pair the index
  // held is dropped.
  template <class Make>
  unsigned int NewPair(unsigned int index, bool rsa, unsigned int bits, const CAttributeList& prvTmpl,
                       const CAttributeList& pubTmpl, void** hPrv, void** hPub, Make make);
  // The key pair file of the index's private key, with its kind; SAR_KEYNOTFOUNTERR when none.
  unsigned int PrivateFile(unsigned int index, bool rsa, unsigned short* fid, unsigned int* bits) const;
  // The session key wrapped for the exchange pair, unwrapped by the card.
  unsigned int UnwrapSessionKey(const unsigned char* wrapped, unsigned int len, std::vector<unsigned char>& key) const;
  void* NewSessionKey(unsigned int algId, const std::vector<unsigned char>& key, unsigned int* result) const;

  CObjectContainerMass1* m_pCon;
};
