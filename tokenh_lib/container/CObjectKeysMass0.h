// Family 0 key and certificate objects: stored objects with the family-0 attribute encoding,
// a property (their index entry) and the family-0 storage set. A private key's value is a
// key file on the card (its entry's value file); it is made there and never read out.
#pragma once

#include "CObjectKeys.h"

class CApplicationMass0Base;

class CObjectKeyPubECCMass0 : public CObjectKeyPubECCBase {
 public:
  explicit CObjectKeyPubECCMass0(CApplicationMass0Base* app);
};
class CObjectKeyPrvECCMass0 : public CObjectKeyPrvECCBase {
 public:
  explicit CObjectKeyPrvECCMass0(CApplicationMass0Base* app);
};
class CObjectKeyPubRSAMass0 : public CObjectKeyPubRSABase {
 public:
  explicit CObjectKeyPubRSAMass0(CApplicationMass0Base* app);
};
class CObjectKeyPrvRSAMass0 : public CObjectKeyPrvRSABase {
 public:
  explicit CObjectKeyPrvRSAMass0(CApplicationMass0Base* app);
};
class CObjectCertificateMass0 : public CObjectCertificateBase {
 public:
  explicit CObjectCertificateMass0(CApplicationMass0Base* app);
};

// The key file of a family-0 key object (its entry's value file, or the one a save is
// writing), or 0.
unsigned short KeyFileMass0(const CBaseObjAppBase* key);
