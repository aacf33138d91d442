/*
 * Builds a family-0 container: the constructor installs the attribute list, content copier,
 * property, storage and behaviour, then the slot attributes, and registers the container with its
 * application. Slot look-ups go through the application's index slots.
 */
#include "CObjectContainerMass0.h"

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
    : CObjectContainerSlots(app), m_pAppMass0(app), m_special(special) {
  SetAttributeList(std::make_unique<CAttributeList>(&CAttributeContentMass0::Instance()));
  SetContentCopier(std::make_unique<CAttributeCopyToContent>());
  SetExtra(std::unique_ptr<PropertyBase>(new PropertyMass0(app, PropertyMass0::kContainer)));
  SetStorage(mass0_storage::MakeStorage(this, mass0_storage::Value::kNone));
  SetBehavor(std::make_unique<BehavorConMass0>(this));
  InitSlotAttributes();
  // This is set after InitSlotAttributes, so it is the last value given to CKA_TOKEN.
  if (special) GetAttrList()->SetAttributeBOOL(CKA_TOKEN, false);
  if (app != nullptr) {
    app->AddObject(this);
    app->VerifyList().Register(this);
    app->ClearList().Register(this);
  }
}

CObjectContainerMass0::~CObjectContainerMass0() = default;

CBaseObjAppBase* CObjectContainerMass0::FindInSlot(unsigned char slot) const {
  return m_pAppMass0 != nullptr ? m_pAppMass0->FindBySlot(slot) : nullptr;
}

void CObjectContainerMass0::DropMissingMembers() {
  // Private keys are not loaded before the user PIN but are live objects all the same; a
  // slot whose object is gone names nothing.
  for (Role role : {kPub, kPrv, kCert})
    for (unsigned int index : {0u, 1u, 2u}) {
      // Index 2 exists only for certificates (the CA one); keys have indices 0 and 1 only.
      if (role != kCert && index == 2) continue;
      // A slot is cleared only when it names a slot, holds no live object, a key and an
      // application are there, and the application has nothing at that slot. Without a key or an
      // application nothing is dropped.
      if (GetSlotOf(role, index) != kNone && GetObjectOf(role, index) == nullptr && GetUKey() != nullptr &&
          m_pAppMass0 != nullptr && m_pAppMass0->FindBySlot(GetSlotOf(role, index)) == nullptr)
        SetSlotOf(role, index, kNone);
    }
}
