// A family-1 container: a stored object of kind 4 whose attribute record names it
// (CKA_CONTAINER_NAME), gives its key kind (CKA_CONTAINER_TYPE: 0 none, 1 RSA, 2 ECC) and the
// index slots of its keys and certificates (the *_INDEX attributes; 0xFF: none). Its keys and
// certificates are stored objects of their own, found through those slots among the
// application's live objects.
#pragma once

#include <string>

#include "CObjectContainerBase.h"
#include "Pkcs11Types.h"

class CApplicationMass1;

class CObjectContainerMass1 : public CObjectContainerBase {
 public:
  static constexpr unsigned char kNone = 0xFF;
  // The slot of the CA certificate (no standard attribute names it).
  static constexpr CK_ATTRIBUTE_TYPE CKA_CONTAINER_CA_CERT_INDEX = CKA_VENDOR_DEFINED | 0x100A;

  // What a slot attribute points at.
  enum Role { kPub, kPrv, kCert };

  // With its attribute list (family-1 encoding), property (kind 4), storage set and
  // behaviour (BehavorConMass1). A new container gets the container template, no keys.
  explicit CObjectContainerMass1(CApplicationMass1* app);
  ~CObjectContainerMass1() override;

  void SetContainerName(const char* name) override;
  // The name kept in CKA_CONTAINER_NAME (after loading the attributes).
  void NameFromAttributes();

  CBaseObjAppBase* getContainerPubKey(unsigned int index) const override;
  CBaseObjAppBase* getContainerPrvKey(unsigned int index) const override;
  CObjectCertificateBase* getContainerCert(unsigned int index) const override;
  unsigned int GetContainerType(unsigned int* type) override;

  // The keys and certificates are found through the slots when asked for: nothing to load.
  unsigned int Open() override { return 0; }
  void Close() override {}

  CApplicationMass1* GetAppMass1() const { return m_pAppMass1; }
  // The slot attribute of a role and key index (0 exchange, 1 signature, else the CA
  // certificate).
  static CK_ATTRIBUTE_TYPE SlotAttr(Role role, unsigned int index);
  unsigned char GetSlotOf(Role role, unsigned int index) const;
  void SetSlotOf(Role role, unsigned int index, unsigned char slot);
  // The live object in the slot of a role, or null.
  CBaseObjAppBase* GetObjectOf(Role role, unsigned int index) const;
  // Every live key and certificate object the container names.
  std::vector<CBaseObjAppBase*> GetMembers() const;

 private:
  CApplicationMass1* m_pAppMass1;
};
