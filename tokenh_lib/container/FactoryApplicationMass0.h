// Makes the stored objects of a family-0 application from their index kinds, each with its
// family-0 attribute list, property, content copier and storage set, registered with the
// application; no reference yet. The USB key and the PCIe card make the same objects.
#pragma once

class CApplicationMass0Base;
class CBaseObjAppBase;
class CObjectContainerMass0;

class FactoryApplicationMass0 {
 public:
  static CObjectContainerMass0* CreateContainer(CApplicationMass0Base* app);
  // The container that is never stored (slot 255).
  static CObjectContainerMass0* CreateSpecialContainer(CApplicationMass0Base* app);
  // Kind 0 container, 1 certificate, 2 RSA public key, 3 RSA private key, 18 ECC public key,
  // 19 ECC private key; anything else: null.
  static CBaseObjAppBase* CreateObject(CApplicationMass0Base* app, unsigned char kind);
};
class FactoryApplicationMass0VOK : public FactoryApplicationMass0 {};
class FactoryApplicationMass0Slot : public FactoryApplicationMass0 {};
