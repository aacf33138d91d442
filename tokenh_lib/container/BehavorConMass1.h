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

class BehavorConMass1 : public BehavorConCard {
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

  // SM2 key agreement with the exchange pair: the temporary pair is made on the host, the
  // shared key computed by the card's key exchange command with the exchange private key.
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

 protected:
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
  // The shared key of an agreement: the card computes it with the exchange private key and
  // the own temporary private key r; Z of the initiator and of the responder as the host
  // computed them.
  unsigned int AgreeOnCard(const std::vector<unsigned char>& r, const std::vector<unsigned char>& peerXy,
                           const std::vector<unsigned char>& peerTempXy, const std::vector<unsigned char>& zInitiator,
                           const std::vector<unsigned char>& zResponder, std::vector<unsigned char>& key) const;
  // X || Y of the exchange pair's SM2 public key; SAR_KEYNOTFOUNTERR when it has none.
  unsigned int ExchangeXy(std::vector<unsigned char>& xy) const;

  CObjectContainerMass1* m_pCon;
};
