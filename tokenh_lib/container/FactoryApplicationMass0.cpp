/*
 * Maps an index kind byte to a new family-0 object bound to the given application. A container
 * kind goes through CreateContainer, so both ways of asking for a container build it the same way.
 * The special container differs only by the true flag passed to its constructor.
 */
#include "FactoryApplicationMass0.h"

#include "CObjectContainerMass0.h"
#include "CObjectKeysMass0.h"
#include "PropertyMass0.h"

CObjectContainerMass0* FactoryApplicationMass0::CreateContainer(CApplicationMass0Base* app) {
  return new CObjectContainerMass0(app);
}

CObjectContainerMass0* FactoryApplicationMass0::CreateSpecialContainer(CApplicationMass0Base* app) {
  return new CObjectContainerMass0(app, true);
}

CBaseObjAppBase* FactoryApplicationMass0::CreateObject(CApplicationMass0Base* app, unsigned char kind) {
  switch (kind) {
    case PropertyMass0::kContainer:
      return CreateContainer(app);
    case PropertyMass0::kCertificate:
      return new CObjectCertificateMass0(app);
    case PropertyMass0::kRsaPub:
      return new CObjectKeyPubRSAMass0(app);
    case PropertyMass0::kRsaPrv:
      return new CObjectKeyPrvRSAMass0(app);
    case PropertyMass0::kEccPub:
      return new CObjectKeyPubECCMass0(app);
    case PropertyMass0::kEccPrv:
      return new CObjectKeyPrvECCMass0(app);
    // An unknown kind gives null, so every caller has to check the result before use.
    default:
      return nullptr;
  }
}
