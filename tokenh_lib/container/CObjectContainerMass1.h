// A family-1 container: a container named by slot attributes (CObjectContainerSlots), kept as
// a stored object of kind 4; its slots name the application's objects of that kind.
#pragma once

#include "CObjectContainerSlots.h"

class CApplicationMass1;

class CObjectContainerMass1 : public CObjectContainerSlots {
 public:
  // With its attribute list (family-1 encoding), property (kind 4), storage set and
  // behaviour (BehavorConMass1). A new container gets the container template, no keys.
  explicit CObjectContainerMass1(CApplicationMass1* app);
  ~CObjectContainerMass1() override;

  CApplicationMass1* GetAppMass1() const { return m_pAppMass1; }

 protected:
  CBaseObjAppBase* FindInSlot(unsigned char slot) const override;

 private:
  CApplicationMass1* m_pAppMass1;
};
