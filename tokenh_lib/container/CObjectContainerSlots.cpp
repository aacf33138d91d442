/*
 * Keeps a container's links to its keys and certificates as ULONG slot attributes in its own
 * attribute list and resolves them only when asked. InitSlotAttributes writes the empty template,
 * SetContainerName and NameFromAttributes keep the base name and CKA_CONTAINER_NAME in step in
 * either direction, and every getter follows the same path: it maps a role and index to a slot
 * attribute, reads the slot, and asks the family's FindInSlot for the live object. Lookups need a
 * device (GetUKey) as well as a set slot.
 */
#include "CObjectContainerSlots.h"

#include <cstring>
#include <string>

#include "AttributeTemplates.h"
#include "CAttributeList.h"
#include "CObjectKeys.h"

void CObjectContainerSlots::InitSlotAttributes() {
  CAttributeList* attrs = GetAttrList();
  SetAttributeContainer(*attrs);
  attrs->SetAttributeULONG(CKA_CONTAINER_TYPE, 0);
  // Covers the six exchange and signature slots; the CA slot has no index in this loop and is set
  // on its own below.
  for (Role role : {kPub, kPrv, kCert})
    for (unsigned int index : {0u, 1u}) attrs->SetAttributeULONG(SlotAttr(role, index), kNone);
  attrs->SetAttributeULONG(CKA_CONTAINER_CA_CERT_INDEX, kNone);
}

void CObjectContainerSlots::SetContainerName(const char* name) {
  CObjectContainerBase::SetContainerName(name);
  // A null name is stored as empty, and the stored length includes the terminator, so "AB" is kept
  // as 3 bytes.
  const std::string n = name != nullptr ? name : "";
  GetAttrList()->SetAttributeBYTE(CKA_CONTAINER_NAME, n.c_str(), static_cast<long>(n.size() + 1));
}

void CObjectContainerSlots::NameFromAttributes() {
  const CAttribute* name = GetAttrList()->FindAttribute(CKA_CONTAINER_NAME);
  if (name == nullptr) return;
  const std::vector<unsigned char>& v = name->GetValueBYTE();
  // strnlen bounds the scan by the stored size, so a value with no terminator still yields a name;
  // "AB\0" gives "AB".
  CObjectContainerBase::SetContainerName(
      std::string(reinterpret_cast<const char*>(v.data()), strnlen(reinterpret_cast<const char*>(v.data()), v.size()))
          .c_str());
}

CK_ATTRIBUTE_TYPE CObjectContainerSlots::SlotAttr(Role role, unsigned int index) {
  // Only index 1 means signature; for keys every other index, such as 5, selects the exchange
  // slot.
  const bool sign = index == 1;
  switch (role) {
    case kPub:
      return sign ? CKA_CONTAINER_SIGN_PUB_INDEX : CKA_CONTAINER_EXCH_PUB_INDEX;
    case kPrv:
      return sign ? CKA_CONTAINER_SIGN_PRI_INDEX : CKA_CONTAINER_EXCH_PRI_INDEX;
    case kCert:
      break;
  }
  // For certificates, 0 is exchange, 1 is signature, and any higher index is the CA slot.
  if (index == 0) return CKA_CONTAINER_EXCH_CERT_INDEX;
  if (index == 1) return CKA_CONTAINER_SIGN_CERT_INDEX;
  return CKA_CONTAINER_CA_CERT_INDEX;
}

unsigned char CObjectContainerSlots::GetSlotOf(Role role, unsigned int index) const {
  const CK_ULONG v = GetAttrList()->GetUlongAttr(SlotAttr(role, index));
  // Stored values of 0xFF or more read as kNone rather than being truncated; a stored 300 gives
  // kNone, not 44.
  return v < kNone ? static_cast<unsigned char>(v) : kNone;
}

void CObjectContainerSlots::SetSlotOf(Role role, unsigned int index, unsigned char slot) {
  GetAttrList()->SetAttributeULONG(SlotAttr(role, index), slot);
}

CBaseObjAppBase* CObjectContainerSlots::GetObjectOf(Role role, unsigned int index) const {
  const unsigned char slot = GetSlotOf(role, index);
  // With no device the answer is null even when the slot is set.
  if (slot == kNone || GetUKey() == nullptr) return nullptr;
  return FindInSlot(slot);
}

CBaseObjAppBase* CObjectContainerSlots::getContainerPubKey(unsigned int index) const {
  return GetObjectOf(kPub, index == 1 ? 1 : 0);
}

CBaseObjAppBase* CObjectContainerSlots::getContainerPrvKey(unsigned int index) const {
  return GetObjectOf(kPrv, index == 1 ? 1 : 0);
}

CObjectCertificateBase* CObjectContainerSlots::getContainerCert(unsigned int index) const {
  // Indexes above 1 fold to 2, the CA slot; the dynamic_cast gives null when the slot holds an
  // object that is not a certificate.
  return dynamic_cast<CObjectCertificateBase*>(GetObjectOf(kCert, index <= 1 ? index : 2));
}

unsigned int CObjectContainerSlots::GetContainerType(unsigned int* type) {
  if (type == nullptr) return SAR_INVALIDPARAMERR;
  const CK_ULONG v = GetAttrList()->GetUlongAttr(CKA_CONTAINER_TYPE);
  *type = v == 1 || v == 2 ? static_cast<unsigned int>(v) : 0;
  return SAR_OK;
}

std::vector<CBaseObjAppBase*> CObjectContainerSlots::GetMembers() const {
  std::vector<CBaseObjAppBase*> out;
  for (Role role : {kPub, kPrv, kCert})
    for (unsigned int index : {0u, 1u, 2u}) {
      // Only certificates have a third slot, so at most five objects come back. Nothing is
      // deduplicated: an object named by two slots appears twice.
      if (role != kCert && index == 2) continue;
      if (CBaseObjAppBase* object = GetObjectOf(role, index)) out.push_back(object);
    }
  return out;
}
