#include "CObjectContainerMass0.h"

#include <cstring>
#include <memory>

#include "AttributeTemplates.h"
#include "BehavorConMass0.h"
#include "BehavorObjectMass0.h"
#include "CApplicationMass0.h"
#include "CAttributeCopyToContent.h"
#include "CAttributeList.h"
#include "CObjectKeys.h"
#include "CPkcsStorage.h"
#include "PropertyMass0.h"

CObjectContainerMass0::CObjectContainerMass0(CApplicationMass0Base* app, bool special)
    : CObjectContainerBase(app), m_pAppMass0(app), m_special(special) {
  SetAttributeList(std::make_unique<CAttributeList>(&CAttributeContentMass0::Instance()));
  SetContentCopier(std::make_unique<CAttributeCopyToContent>());
  SetExtra(std::unique_ptr<PropertyBase>(new PropertyMass0(app, PropertyMass0::kContainer)));
  SetStorage(mass0_storage::MakeStorage(this, mass0_storage::Value::kNone));
  SetBehavor(std::make_unique<BehavorConMass0>(this));
  CAttributeList* attrs = GetAttrList();
  SetAttributeContainer(*attrs);
  attrs->SetAttributeULONG(CKA_CONTAINER_TYPE, 0);
  for (Role role : {kPub, kPrv, kCert})
    for (unsigned int index : {0u, 1u}) attrs->SetAttributeULONG(SlotAttr(role, index), kNone);
  attrs->SetAttributeULONG(CKA_CONTAINER_CA_CERT_INDEX, kNone);
  if (special) attrs->SetAttributeBOOL(CKA_TOKEN, false);
  if (app != nullptr) {
    app->AddObject(this);
    app->VerifyList().Register(this);
    app->ClearList().Register(this);
  }
}

CObjectContainerMass0::~CObjectContainerMass0() = default;

void CObjectContainerMass0::SetContainerName(const char* name) {
  CObjectContainerBase::SetContainerName(name);
  const std::string n = name != nullptr ? name : "";
  GetAttrList()->SetAttributeBYTE(CKA_CONTAINER_NAME, n.c_str(), static_cast<long>(n.size() + 1));
}

void CObjectContainerMass0::NameFromAttributes() {
  const CAttribute* name = GetAttrList()->FindAttribute(CKA_CONTAINER_NAME);
  if (name == nullptr) return;
  const std::vector<unsigned char>& v = name->GetValueBYTE();
  CObjectContainerBase::SetContainerName(
      std::string(reinterpret_cast<const char*>(v.data()), strnlen(reinterpret_cast<const char*>(v.data()), v.size()))
          .c_str());
}

CK_ATTRIBUTE_TYPE CObjectContainerMass0::SlotAttr(Role role, unsigned int index) {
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

unsigned char CObjectContainerMass0::GetSlotOf(Role role, unsigned int index) const {
  const CK_ULONG v = GetAttrList()->GetUlongAttr(SlotAttr(role, index));
  return v < kNone ? static_cast<unsigned char>(v) : kNone;
}

void CObjectContainerMass0::SetSlotOf(Role role, unsigned int index, unsigned char slot) {
  GetAttrList()->SetAttributeULONG(SlotAttr(role, index), slot);
}

CBaseObjAppBase* CObjectContainerMass0::GetObjectOf(Role role, unsigned int index) const {
  const unsigned char slot = GetSlotOf(role, index);
  if (slot == kNone || m_pAppMass0 == nullptr || GetUKey() == nullptr) return nullptr;
  return m_pAppMass0->FindBySlot(slot);
}

CBaseObjAppBase* CObjectContainerMass0::getContainerPubKey(unsigned int index) const {
  return GetObjectOf(kPub, index == 1 ? 1 : 0);
}

CBaseObjAppBase* CObjectContainerMass0::getContainerPrvKey(unsigned int index) const {
  return GetObjectOf(kPrv, index == 1 ? 1 : 0);
}

CObjectCertificateBase* CObjectContainerMass0::getContainerCert(unsigned int index) const {
  return dynamic_cast<CObjectCertificateBase*>(GetObjectOf(kCert, index <= 1 ? index : 2));
}

unsigned int CObjectContainerMass0::GetContainerType(unsigned int* type) {
  if (type == nullptr) return SAR_INVALIDPARAMERR;
  const CK_ULONG v = GetAttrList()->GetUlongAttr(CKA_CONTAINER_TYPE);
  *type = v == 1 || v == 2 ? static_cast<unsigned int>(v) : 0;
  return SAR_OK;
}

std::vector<CBaseObjAppBase*> CObjectContainerMass0::GetMembers() const {
  std::vector<CBaseObjAppBase*> out;
  for (Role role : {kPub, kPrv, kCert})
    for (unsigned int index : {0u, 1u, 2u}) {
      if (role != kCert && index == 2) continue;
      if (CBaseObjAppBase* object = GetObjectOf(role, index)) out.push_back(object);
    }
  return out;
}

void CObjectContainerMass0::DropMissingMembers() {
  // Private keys are not loaded before the user PIN but are live objects all the same; a
  // slot whose object is gone names nothing.
  for (Role role : {kPub, kPrv, kCert})
    for (unsigned int index : {0u, 1u, 2u}) {
      if (role != kCert && index == 2) continue;
      if (GetSlotOf(role, index) != kNone && GetObjectOf(role, index) == nullptr && GetUKey() != nullptr &&
          m_pAppMass0 != nullptr && m_pAppMass0->FindBySlot(GetSlotOf(role, index)) == nullptr)
        SetSlotOf(role, index, kNone);
    }
}
