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

 private:
  CObjectContainerMass2* m_pCon;
};
