// Family-3 container behaviour: the keys of a PKCS#12 file, used in software. The private-key
// operations need the file's password first (SAR_USER_NOT_LOGGED_IN); the public-key ones and
// session keys are the host's (BehavorConCard). Nothing is written: certificates and keys are
// neither made nor imported (SAR_NOTSUPPORTYETERR).
#pragma once

#include "BehavorConCard.h"

class CObjectContainerMass3;

class BehavorConMass3 : public BehavorConCard {
 public:
  explicit BehavorConMass3(CObjectContainerMass3* con);

  unsigned int ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) override;
  unsigned int GenKeyPairRSA(unsigned int index, const CAttributeList& prv, const CAttributeList& pub,
                             void** hPrv, void** hPub) override;
  unsigned int GenKeyPairECC(unsigned int index, const CAttributeList& prv, const CAttributeList& pub,
                             void** hPrv, void** hPub) override;
  unsigned int ExportPublicKey(unsigned int signFlag, unsigned char* out, unsigned int* len) override;

  unsigned int RSASignData(unsigned int index, const unsigned char* data, unsigned int len, unsigned char* sig,
                           unsigned int* sigLen) override;
  unsigned int RSADecrypt(unsigned int index, const unsigned char* in, unsigned int len, unsigned char* out,
                          unsigned int* outLen) override;
  unsigned int ECCSignData(unsigned int index, const unsigned char* digest, unsigned int len,
                           Struct_ECCSIGNATUREBLOB* sig) override;
  unsigned int ECCDecrypt(unsigned int index, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out,
                          unsigned int* outLen) override;

 protected:
  unsigned int UnwrapRsa(unsigned int index, const unsigned char* wrapped, unsigned int len,
                         std::vector<unsigned char>& key) override;

 private:
  // SAR_USER_NOT_LOGGED_IN before the password, else SAR_OK.
  unsigned int LoggedIn() const;

  CObjectContainerMass3* m_pCon;
};
