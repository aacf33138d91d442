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

#include "BehavorConCard.h"

class CBaseObjAppBase;
class CObjectContainerMass1;
class CPkcsBase;

class BehavorConMass1 : public BehavorConCardAgreement {
 public:
  explicit BehavorConMass1(CObjectContainerMass1* con);

  unsigned int ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) override;
  unsigned int GenKeyPairRSA(unsigned int index, const CAttributeList& prv, const CAttributeList& pub,
                             void** hPrv, void** hPub) override;
  unsigned int GenKeyPairECC(unsigned int index, const CAttributeList& prv, const CAttributeList& pub,
                             void** hPrv, void** hPub) override;

  unsigned int RSASignData(unsigned int index, const unsigned char* data, unsigned int len, unsigned char* sig,
                           unsigned int* sigLen) override;
  unsigned int RSADecrypt(unsigned int index, const unsigned char* in, unsigned int len, unsigned char* out,
                          unsigned int* outLen) override;
  unsigned int RSAVerify(unsigned int index, const unsigned char* data, unsigned int len,
                         const unsigned char* sig, unsigned int sigLen) override;
  unsigned int ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                           Struct_ECCSIGNATUREBLOB* sig) override;
  unsigned int ECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out,
                          unsigned int* outLen) override;

  // An exchange pair brought in enveloped: the card unwraps the session key with the
  // signature pair, the host decrypts the private key (ECB) and the card takes it into a new
  // key pair file; the new key objects are committed with the container's record.
  unsigned int RSAImportKeyPair(unsigned int symAlg, const unsigned char* wrapped, unsigned int wrappedLen,
                                const unsigned char* encrypted, unsigned int encryptedLen) override;
  unsigned int ECCImportKeyPair(const Struct_ENVELOPEDKEYBLOB* blob) override;

 protected:
  // The exchange pair's SM2 private key file, and the card's key exchange command.
  unsigned int ExchangeSm2File(unsigned short* fid) const override;
  unsigned int KeyExchange(const std::vector<unsigned char>& publicKeys, const std::vector<unsigned char>& own,
                           std::vector<unsigned char>& key) const override;
  unsigned int UnwrapRsa(unsigned int index, const unsigned char* wrapped, unsigned int len,
                         std::vector<unsigned char>& key) override;

 private:
  // A new key pair for the index: made by make (into the private key's key pair file, its
  // public key into pub), then committed with the container's new record; the pair the index
  // held is dropped.
  template <class Make>
  unsigned int NewPair(unsigned int index, bool rsa, unsigned int bits, const CAttributeList& prvTmpl,
                       const CAttributeList& pubTmpl, void** hPrv, void** hPub, Make make);
  // The key pair file of the index's private key, with its kind; SAR_KEYNOTFOUNTERR when none.
  unsigned int PrivateFile(unsigned int index, bool rsa, unsigned short* fid, unsigned int* bits) const;

  CObjectContainerMass1* m_pCon;
};
