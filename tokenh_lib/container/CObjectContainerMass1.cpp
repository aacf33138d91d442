/*
 * Builds a family-1 container from its family-1 attribute list, property of object kind, storage
 * and behaviour, then its slot attributes. Its slots find members among the application's objects
 * of that kind.
 */
#include "CObjectContainerMass1.h"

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
    : CObjectContainerSlots(app), m_pAppMass1(app) {
  SetAttributeList(std::make_unique<CAttributeList>(&CAttributeContentMass1::Instance()));
  SetContentCopier(std::make_unique<CAttributeCopyToContent>());
  SetExtra(std::unique_ptr<PropertyBase>(new PropertyMass1(app, PropertyMass1::kKindObject)));
  SetStorage(mass1_storage::MakeStorage(this, mass1_storage::Value::kNone, false));
  SetBehavor(std::make_unique<BehavorConMass1>(this));
  InitSlotAttributes();
  // The container is only listed with an application; no PIN notifications are registered here.
  if (app != nullptr) app->AddObject(this);
}

CObjectContainerMass1::~CObjectContainerMass1() = default;

CBaseObjAppBase* CObjectContainerMass1::FindInSlot(unsigned char slot) const {
  // The kind is passed with the slot, so only objects of the container's own kind match.
  return m_pAppMass1 != nullptr ? m_pAppMass1->FindBySlot(PropertyMass1::kKindObject, slot) : nullptr;
}
