// A family-0 container: a stored object of kind 0 whose attribute record names it
// (CKA_CONTAINER_NAME), gives its key kind (CKA_CONTAINER_TYPE: 0 none, 1 RSA, 2 ECC) and the
// index slots of its keys and certificates (the *_INDEX attributes; 0xFF: none). Its keys and
// certificates are stored objects of their own, found through those slots among the
// application's live objects.
//
// The special container "JDZM7614        " is never stored (slot 255, CKA_TOKEN false).
#pragma once

#include <string>
#include <vector>

#include "CObjectContainerBase.h"
#include "IAppNotify.h"
#include "Pkcs11Types.h"

class CApplicationMass0Base;

class CObjectContainerMass0 : public CObjectContainerBase, public IVerifyPIN, public IClearSecureState {
 public:
  static constexpr unsigned char kNone = 0xFF;
  static constexpr CK_ATTRIBUTE_TYPE CKA_CONTAINER_CA_CERT_INDEX = CKA_VENDOR_DEFINED | 0x100A;
  static constexpr const char* kSpecialName = "JDZM7614        ";

  enum Role { kPub, kPrv, kCert };

  // With its attribute list (family-0 encoding), property (kind 0), storage set and
  // behaviour (BehavorConMass0), registered with the application for PIN notification.
  // special: the container that is never stored.
  CObjectContainerMass0(CApplicationMass0Base* app, bool special = false);
  ~CObjectContainerMass0() override;

  void SetContainerName(const char* name) override;
  void NameFromAttributes();
  bool IsSpecial() const { return m_special; }

  CBaseObjAppBase* getContainerPubKey(unsigned int index) const override;
  CBaseObjAppBase* getContainerPrvKey(unsigned int index) const override;
  CObjectCertificateBase* getContainerCert(unsigned int index) const override;
  unsigned int GetContainerType(unsigned int* type) override;

  // The keys and certificates are found through the slots when asked for: nothing to load.
  unsigned int Open() override { return 0; }
  void Close() override {}

  // Nothing to do when the application's PIN state changes: private keys are loaded by the
  // application after a user verification.
  unsigned int VerifyPIN(unsigned int, const char*, unsigned int*) override { return 0; }
  unsigned int ClearSecureState() override { return 0; }

  CApplicationMass0Base* GetAppMass0() const { return m_pAppMass0; }
  static CK_ATTRIBUTE_TYPE SlotAttr(Role role, unsigned int index);
  unsigned char GetSlotOf(Role role, unsigned int index) const;
  void SetSlotOf(Role role, unsigned int index, unsigned char slot);
  CBaseObjAppBase* GetObjectOf(Role role, unsigned int index) const;
  // Every live key and certificate object the container names.
  std::vector<CBaseObjAppBase*> GetMembers() const;
  // Forgets slots whose object is no longer live (in memory only).
  void DropMissingMembers();

 private:
  CApplicationMass0Base* m_pAppMass0;
  bool m_special;
};
