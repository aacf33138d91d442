// Makes the stored objects of a family-1 application: containers, keys and certificates
// (kind 4) and data files (kind 5), each with its family-1 attribute list, property, content
// copier and storage set, registered with the application; no reference yet.
#pragma once

class CApplicationMass1;
class CBaseObjAppBase;
class CObjectContainerMass1;

class FactoryApplicationMass1 {
 public:
  static CObjectContainerMass1* CreateContainer(CApplicationMass1* app);
  // The object of an index byte: kind 4 with type 1 container, 2 RSA public key, 3 RSA
  // private key, 4 certificate, 9 ECC public key, 10 ECC private key; kind 5 with type 7 a
  // data file. Anything else: null.
  static CBaseObjAppBase* CreateObject(CApplicationMass1* app, unsigned char kind, unsigned char type);
};
