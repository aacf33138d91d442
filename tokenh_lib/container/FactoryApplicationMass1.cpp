/*
 * Turns a kind byte and a type byte into a new family-1 object for the application. The file kind
 * accepts only type 7, and the object kind picks by type; any other pair gives null.
 */
#include "FactoryApplicationMass1.h"

#include "CObjectContainerMass1.h"
#include "CObjectFileMass1.h"
#include "CObjectKeysMass1.h"
#include "PropertyMass1.h"

CObjectContainerMass1* FactoryApplicationMass1::CreateContainer(CApplicationMass1* app) {
  return new CObjectContainerMass1(app);
}

CBaseObjAppBase* FactoryApplicationMass1::CreateObject(CApplicationMass1* app, unsigned char kind,
                                                       unsigned char type) {
  // The kind is checked before the type, so a type is read only against its own kind. For example,
  // the file kind with type 1 gives null, not a container.
  if (kind == PropertyMass1::kKindFile) return type == 7 ? new CObjectFileMass1(app) : nullptr;
  if (kind != PropertyMass1::kKindObject) return nullptr;
  switch (type) {
    case 1:
      return CreateContainer(app);
    case 2:
      return new CObjectKeyPubRSAMass1(app);
    case 3:
      return new CObjectKeyPrvRSAMass1(app);
    case 4:
      return new CObjectCertificateMass1(app);
    case 9:
      return new CObjectKeyPubECCMass1(app);
    case 10:
      return new CObjectKeyPrvECCMass1(app);
    default:
      return nullptr;
  }
}
