// Family 1 key and certificate objects: stored objects of kind 4 with the family-1 attribute
// encoding, a property (their slot) and the family-1 storage set. A private key's value is a
// key pair file on the card at its value file; it is made there and never read out.
#pragma once

#include "CObjectKeys.h"

class CApplicationMass1;

class CObjectKeyPubECCMass1 : public CObjectKeyPubECCBase {
 public:
  explicit CObjectKeyPubECCMass1(CApplicationMass1* app);
};
class CObjectKeyPrvECCMass1 : public CObjectKeyPrvECCBase {
 public:
  explicit CObjectKeyPrvECCMass1(CApplicationMass1* app);
};
class CObjectKeyPubRSAMass1 : public CObjectKeyPubRSABase {
 public:
  explicit CObjectKeyPubRSAMass1(CApplicationMass1* app);
};
class CObjectKeyPrvRSAMass1 : public CObjectKeyPrvRSABase {
 public:
  explicit CObjectKeyPrvRSAMass1(CApplicationMass1* app);
};
class CObjectCertificateMass1 : public CObjectCertificateBase {
 public:
  explicit CObjectCertificateMass1(CApplicationMass1* app);
};

// The file of a private key's key pair on the card (its value file), or 0 when the object is
// no family-1 key that has a slot.
unsigned short KeyPairFileMass1(const CBaseObjAppBase* key);
