#include "BehavorConMass2.h"

#include <cstring>

#include "CApplicationMass2.h"
#include "CAttribute.h"
#include "CAttributeList.h"
#include "CObjectContainerMass2.h"
#include "CObjectKeys.h"
#include "Pkcs11Types.h"

namespace {

constexpr unsigned int kTemplateIncomplete = 208;
constexpr CK_ULONG kAbsent = 0xFFFFFFFF;

// The key size: the modulus-bits attribute of the private template, else of the public one.
bool KeyBits(const CAttributeList& prv, const CAttributeList& pub, unsigned int* bits) {
  CK_ULONG v = prv.FindAttribute(CKA_MODULUS_BITS) ? prv.GetUlongAttr(CKA_MODULUS_BITS) : kAbsent;
  if (v == kAbsent && pub.FindAttribute(CKA_MODULUS_BITS)) v = pub.GetUlongAttr(CKA_MODULUS_BITS);
  if (v == kAbsent) return false;
  *bits = static_cast<unsigned int>(v);
  return true;
}

unsigned int CopyOut(const void* blob, unsigned int size, unsigned char* out, unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  if (out == nullptr) {
    *len = size;
    return SAR_OK;
  }
  if (*len < size) {
    *len = size;
    return SAR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, blob, size);
  *len = size;
  return SAR_OK;
}

}  // namespace

unsigned int BehavorConMass2::ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) {
  const CAttribute* value = tmpl.FindAttribute(CKA_VALUE);
  if (value == nullptr || value->GetAttrLen() == 0) return kTemplateIncomplete;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  const unsigned int r = app->Apdu().ImportCertificate(app->GetAppId(), m_pCon->GetContainerId(),
                                                       static_cast<int>(index), value->GetAttrValue(),
                                                       static_cast<unsigned int>(value->GetAttrLen()));
  if (r != 0) return r;
  auto* cert = new CObjectCertificateMass2(app);
  cert->GetAttrList()->SetAttribute(tmpl);
  cert->AddRef();
  const auto slot = index == 0   ? CObjectContainerMass2::kCertExch
                    : index == 1 ? CObjectContainerMass2::kCertSign
                                 : CObjectContainerMass2::kCertOther;
  m_pCon->SetSlot(slot, cert);
  if (hCert != nullptr) *hCert = cert->GetHandle();
  return SAR_OK;
}

unsigned int BehavorConMass2::GenKeyPairRSA(unsigned int index, const CAttributeList& prvTmpl,
                                            const CAttributeList& pubTmpl, void** hPrv, void** hPub) {
  unsigned int bits = 0;
  if (!KeyBits(prvTmpl, pubTmpl, &bits)) return kTemplateIncomplete;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  Struct_RSAPUBLICKEYBLOB blob;
  unsigned int r = app->Apdu().GenRSAKeyPair(app->GetAppId(), m_pCon->GetContainerId(), bits, &blob);
  if (r != 0) return r;
  auto* pub = new CObjectKeyPubRSAMass2(app);
  pub->AddRef();
  pub->GetAttrList()->SetAttribute(pubTmpl);
  r = pub->Import(&blob);
  auto* prv = new CObjectKeyPrvRSAMass2(app);
  prv->AddRef();
  prv->GetAttrList()->SetAttribute(prvTmpl);
  const bool sign = index == 1;
  m_pCon->SetSlot(sign ? CObjectContainerMass2::kRsaPubSign : CObjectContainerMass2::kRsaPubExch, pub);
  m_pCon->SetSlot(sign ? CObjectContainerMass2::kRsaPrvSign : CObjectContainerMass2::kRsaPrvExch, prv);
  if (hPub != nullptr) *hPub = pub->GetHandle();
  if (hPrv != nullptr) *hPrv = prv->GetHandle();
  return r;
}

unsigned int BehavorConMass2::GenKeyPairECC(unsigned int index, const CAttributeList& prvTmpl,
                                            const CAttributeList& pubTmpl, void** hPrv, void** hPub) {
  unsigned int bits = 0;
  if (!KeyBits(prvTmpl, pubTmpl, &bits)) return kTemplateIncomplete;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  Struct_ECCPUBLICKEYBLOB blob;
  unsigned int r = app->Apdu().GenECCKeyPair(app->GetAppId(), m_pCon->GetContainerId(), bits, &blob);
  if (r != 0) return r;
  auto* pub = new CObjectKeyPubECCMass2(app);
  pub->AddRef();
  pub->GetAttrList()->SetAttribute(pubTmpl);
  r = pub->Import(&blob);
  auto* prv = new CObjectKeyPrvECCMass2(app);
  prv->AddRef();
  prv->GetAttrList()->SetAttribute(prvTmpl);
  const bool sign = index == 1;
  m_pCon->SetSlot(sign ? CObjectContainerMass2::kEccPubSign : CObjectContainerMass2::kEccPubExch, pub);
  m_pCon->SetSlot(sign ? CObjectContainerMass2::kEccPrvSign : CObjectContainerMass2::kEccPrvExch, prv);
  if (hPub != nullptr) *hPub = pub->GetHandle();
  if (hPrv != nullptr) *hPrv = prv->GetHandle();
  return r;
}

unsigned int BehavorConMass2::ExportPublicKey(unsigned int signFlag, unsigned char* out,
                                              unsigned int* len) {
  if (len == nullptr) return SAR_INVALIDPARAMERR;
  const unsigned int index = signFlag ? 1 : 0;
  CBaseObjAppBase* key = m_pCon->getContainerPubKey(index);
  if (auto* ecc = dynamic_cast<CObjectKeyPubECCBase*>(key)) {
    Struct_ECCPUBLICKEYBLOB blob;
    const unsigned int r = ecc->Export(&blob);
    return r != 0 ? r : CopyOut(&blob, sizeof blob, out, len);
  }
  if (auto* rsa = dynamic_cast<CObjectKeyPubRSABase*>(key)) {
    Struct_RSAPUBLICKEYBLOB blob;
    const unsigned int r = rsa->Export(&blob);
    return r != 0 ? r : CopyOut(&blob, sizeof blob, out, len);
  }
  // No key object (a container made after it was opened elsewhere): ask the key.
  unsigned int type = 0;
  unsigned int r = m_pCon->GetContainerType(&type);
  if (r != 0) return r;
  if (type != 1 && type != 2) return SAR_KEYNOTFOUNTERR;
  CApplicationMass2* app = m_pCon->GetAppMass2();
  std::vector<unsigned char> wire;
  r = app->Apdu().ExportPublicKey(app->GetAppId(), m_pCon->GetContainerId(), index, wire);
  if (r != 0) return r;
  if (type == 1) {
    Struct_RSAPUBLICKEYBLOB blob;
    if (!ParseRsaPubWire(wire, &blob)) return SAR_FAIL;
    return CopyOut(&blob, sizeof blob, out, len);
  }
  Struct_ECCPUBLICKEYBLOB blob;
  if (!ParseEccPubWire(wire, &blob)) return SAR_FAIL;
  return CopyOut(&blob, sizeof blob, out, len);
}
