// A family-0 container: a container named by slot attributes (CObjectContainerSlots), kept as
// a stored object of kind 0; its slots name the application's objects by their index slot.
//
// The special container "JDZM7614        " is never stored (slot 255, CKA_TOKEN false).
#pragma once

#include "CObjectContainerSlots.h"
#include "IAppNotify.h"
#include "Pkcs11Types.h"

class CApplicationMass0Base;

class CObjectContainerMass0 : public CObjectContainerSlots, public IVerifyPIN, public IClearSecureState {
 public:
  static constexpr const char* kSpecialName = "JDZM7614        ";

  // With its attribute list (family-0 encoding), property (kind 0), storage set and
  // behaviour (BehavorConMass0), registered with the application for PIN notification.
  // special: the container that is never stored.
  CObjectContainerMass0(CApplicationMass0Base* app, bool special = false);
  ~CObjectContainerMass0() override;

  bool IsSpecial() const { return m_special; }

  // Nothing to do when the application's PIN state changes: private keys are loaded by the
  // application after a user verification.
  unsigned int VerifyPIN(unsigned int, const char*, unsigned int*) override { return 0; }
  unsigned int ClearSecureState() override { return 0; }

  CApplicationMass0Base* GetAppMass0() const { return m_pAppMass0; }
  // Forgets slots whose object is no longer live (in memory only).
  void DropMissingMembers();

 protected:
  CBaseObjAppBase* FindInSlot(unsigned char slot) const override;

 private:
  CApplicationMass0Base* m_pAppMass0;
  bool m_special;
};
