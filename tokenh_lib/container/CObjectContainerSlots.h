// A container kept as a stored object whose attribute record names it (CKA_CONTAINER_NAME),
// gives its key kind (CKA_CONTAINER_TYPE: 0 none, 1 RSA, 2 ECC) and the index slots of its
// keys and certificates (the *_INDEX attributes; 0xFF: none). Its keys and certificates are
// stored objects of their own, found through those slots among the application's live
// objects; how a slot is looked up is the family's.
#pragma once

#include <vector>

#include "CObjectContainerBase.h"
#include "Pkcs11Types.h"

class CObjectContainerSlots : public CObjectContainerBase {
 public:
  static constexpr unsigned char kNone = 0xFF;
  // The slot of the CA certificate (no standard attribute names it).
  static constexpr CK_ATTRIBUTE_TYPE CKA_CONTAINER_CA_CERT_INDEX = CKA_VENDOR_DEFINED | 0x100A;

  // What a slot attribute points at.
  enum Role { kPub, kPrv, kCert };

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

  // The slot attribute of a role and key index (0 exchange, 1 signature, else the CA
  // certificate).
  static CK_ATTRIBUTE_TYPE SlotAttr(Role role, unsigned int index);
  unsigned char GetSlotOf(Role role, unsigned int index) const;
  void SetSlotOf(Role role, unsigned int index, unsigned char slot);
  // The live object in the slot of a role, or null.
  CBaseObjAppBase* GetObjectOf(Role role, unsigned int index) const;
  // Every live key and certificate object the container names.
  std::vector<CBaseObjAppBase*> GetMembers() const;

 protected:
  using CObjectContainerBase::CObjectContainerBase;
  // The container template with no keys: type 0 and every slot empty (the attribute list
  // is set).
  void InitSlotAttributes();
  // The application's live object in that slot (not kNone), or null.
  virtual CBaseObjAppBase* FindInSlot(unsigned char slot) const = 0;
};
