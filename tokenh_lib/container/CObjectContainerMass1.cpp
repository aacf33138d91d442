#include "CObjectContainerMass1.h"

#include <cstring>
#include <memory>

#include "AttributeTemplates.h"
#include "BehavorConMass1.h"
#include "BehavorObjectMass1.h"
#include "CApplicationMass1.h"
#include "CAttributeCopyToContent.h"
#include "CAttributeList.h"
#include "CObjectKeys.h"
#include "CPkcsStorage.h"
#include "PropertyMass1.h"

CObjectContainerMass1::CObjectContainerMass1(CApplicationMass1* app)
    : CObjectContainerBase(app), m_pAppMass1(app) {
  SetAttributeList(std::make_unique<CAttributeList>(&CAttributeContentMass1::Instance()));
  SetContentCopier(std::make_unique<CAttributeCopyToContent>());
  SetExtra(std::unique_ptr<PropertyBase>(new PropertyMass1(app, PropertyMass1::kKindObject)));
  SetStorage(mass1_storage::MakeStorage(this, mass1_storage::Value::kNone, false));
  SetBehavor(std::make_unique<BehavorConMass1>(this));
  CAttributeList* attrs = GetAttrList();
  SetAttributeContainer(*attrs);
  attrs->SetAttributeULONG(CKA_CONTAINER_TYPE, 0);
  for (Role role : {kPub, kPrv, kCert})
    for (unsigned int index : {0u, 1u}) attrs->SetAttributeULONG(SlotAttr(role, index), kNone);
  attrs->SetAttributeULONG(CKA_CONTAINER_CA_CERT_INDEX, kNone);
  if (app != nullptr) app->AddObject(this);
}

CObjectContainerMass1::~CObjectContainerMass1() = default;

void CObjectContainerMass1::SetContainerName(const char* name) {
  CObjectContainerBase::SetContainerName(name);
  const std::string n = name != nullptr ? name : "";
  GetAttrList()->SetAttributeBYTE(CKA_CONTAINER_NAME, n.c_str(), static_cast<long>(n.size() + 1));
}

void CObjectContainerMass1::NameFromAttributes() {
  const CAttribute* name = GetAttrList()->FindAttribute(CKA_CONTAINER_NAME);
  if (name == nullptr) return;
  const std::vector<unsigned char>& v = name->GetValueBYTE();
  CObjectContainerBase::SetContainerName(
      std::string(reinterpret_cast<const char*>(v.data()), strnlen(reinterpret_cast<const char*>(v.data()), v.size()))
          .c_str());
}

CK_ATTRIBUTE_TYPE CObjectContainerMass1::SlotAttr(Role role, unsigned int index) {
  const bool sign = index == 1;
  switch (role) {
    case kPub:
      return sign ? CKA_CONTAINER_SIGN_PUB_INDEX : CKA_CONTAINER_EXCH_PUB_INDEX;
    case kPrv:
      return sign ? CKA_CONTAINER_SIGN_PRI_INDEX : CKA_CONTAINER_EXCH_PRI_INDEX;
    case kCert:
      break;
  }
  if (index == 0) return CKA_CONTAINER_EXCH_CERT_INDEX;
  if (index == 1) return CKA_CONTAINER_SIGN_CERT_INDEX;
  return CKA_CONTAINER_CA_CERT_INDEX;
}

unsigned char CObjectContainerMass1::GetSlotOf(Role role, unsigned int index) const {
  const CK_ULONG v = GetAttrList()->GetUlongAttr(SlotAttr(role, index));
  return v < kNone ? static_cast<unsigned char>(v) : kNone;
}

void CObjectContainerMass1::SetSlotOf(Role role, unsigned int index, unsigned char slot) {
  GetAttrList()->SetAttributeULONG(SlotAttr(role, index), slot);
}

CBaseObjAppBase* CObjectContainerMass1::GetObjectOf(Role role, unsigned int index) const {
  const unsigned char slot = GetSlotOf(role, index);
  if (slot == kNone || m_pAppMass1 == nullptr || GetUKey() == nullptr) return nullptr;
  return m_pAppMass1->FindBySlot(PropertyMass1::kKindObject, slot);
}

CBaseObjAppBase* CObjectContainerMass1::getContainerPubKey(unsigned int index) const {
  return GetObjectOf(kPub, index == 1 ? 1 : 0);
}

CBaseObjAppBase* CObjectContainerMass1::getContainerPrvKey(unsigned int index) const {
  return GetObjectOf(kPrv, index == 1 ? 1 : 0);
}

CObjectCertificateBase* CObjectContainerMass1::getContainerCert(unsigned int index) const {
  return dynamic_cast<CObjectCertificateBase*>(GetObjectOf(kCert, index));
}

unsigned int CObjectContainerMass1::GetContainerType(unsigned int* type) {
  if (type == nullptr) return SAR_INVALIDPARAMERR;
  const CK_ULONG v = GetAttrList()->GetUlongAttr(CKA_CONTAINER_TYPE);
  *type = v == 1 || v == 2 ? static_cast<unsigned int>(v) : 0;
  return SAR_OK;
}

std::vector<CBaseObjAppBase*> CObjectContainerMass1::GetMembers() const {
  std::vector<CBaseObjAppBase*> out;
  for (Role role : {kPub, kPrv, kCert})
    for (unsigned int index : {0u, 1u, 2u}) {
      if (role != kCert && index == 2) continue;
      if (CBaseObjAppBase* object = GetObjectOf(role, index)) out.push_back(object);
    }
  return out;
}
