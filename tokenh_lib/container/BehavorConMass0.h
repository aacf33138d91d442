// Family 0 container behaviour: key pairs made on the card (RSA 1024/2048 and SM2) into two
// files (public, private), certificates, and the operations with the container's keys.
// Private-key operations run on the card with the private key file; public ones on the host
// with the public key object.
//
// A new pair or certificate is stored as objects of their own first (each committed by its
// own index entry), then the container's new record names them (committed by the container's
// entry), then what the container named before is deleted. A key pulled out in the middle
// leaves the container as it was or as it is meant to be; objects no container names are
// never used.
#pragma once

#include <vector>

#include "BehavorConCard.h"

class CObjectContainerMass0;

class BehavorConMass0 : public BehavorConCardAgreement {
 public:
  explicit BehavorConMass0(CObjectContainerMass0* con);

  unsigned int ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) override;
  unsigned int GenKeyPairRSA(unsigned int index, const CAttributeList& prv, const CAttributeList& pub,
                             void** hPrv, void** hPub) override;
  unsigned int GenKeyPairECC(unsigned int index, const CAttributeList& prv, const CAttributeList& pub,
                             void** hPrv, void** hPub) override;

  unsigned int RSASignData(unsigned int index, const unsigned char* data, unsigned int len, unsigned char* sig,
                           unsigned int* sigLen) override;
  unsigned int RSAVerify(unsigned int index, const unsigned char* data, unsigned int len,
                         const unsigned char* sig, unsigned int sigLen) override;
  unsigned int ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                           Struct_ECCSIGNATUREBLOB* sig) override;
  unsigned int ECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out,
                          unsigned int* outLen) override;
  // The raw private operation of the card over one modulus-sized block.
  unsigned int RSADecrypt(unsigned int index, const unsigned char* in, unsigned int len, unsigned char* out,
                          unsigned int* outLen) override;

  // An exchange pair brought in enveloped: the card unwraps the session key with the
  // signature pair, the host decrypts the private key (ECB), and the card takes the key into
  // two new files; the new key objects are then named by the container's record.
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
  // A new pair for the index: made by make(public file, private file, public key object) into
  // two fresh files, the key objects stored, then the container's new record names them; the
  // pair it named before goes.
  template <class Make>
  unsigned int NewPair(unsigned int index, bool rsa, unsigned int bits, const CAttributeList& prvTmpl,
                       const CAttributeList& pubTmpl, void** hPrv, void** hPub, Make make);
  // The private key file of the index's key of that kind; SAR_KEYNOTFOUNTERR when none. The
  // application's DF is selected.
  unsigned int PrivateFile(unsigned int index, bool rsa, unsigned short* fid, unsigned int* bits) const;

  CObjectContainerMass0* m_pCon;
};
