// The faces of the factories a device object owns, one set per family. The families'
// factories live with what they make: application factories with the application objects
// (app/FactoryUKeyApp.h), session-key and hash factories with the cipher layer
// (cipher/FactoryKeySymm.h, cipher/FactoryHash.h). The device layer sees only these bases.
#pragma once

#include "skf.h"

class CUKeyBase;
class CApplicationBase;
class ObjectKeySessionBase;
class ObjectHashBase;

// Creates and opens the family's application objects.
class FactoryUKeyBase {
 public:
  explicit FactoryUKeyBase(CUKeyBase* ukey) : m_pUKey(ukey) {}
  virtual ~FactoryUKeyBase() = default;
  FactoryUKeyBase(const FactoryUKeyBase&) = delete;
  FactoryUKeyBase& operator=(const FactoryUKeyBase&) = delete;
  CUKeyBase* GetUKey() const { return m_pUKey; }
  // A new application object of the family (registered, count 0, not named), with its
  // behaviours; null when the family has none.
  virtual CApplicationBase* CreateApp() { return nullptr; }
  // Opens the application of that name on the device with handle hDev, or adds a reference
  // to the open one, and stores its handle (CMgrDevice::OpenApp). Base: the family has no
  // application objects, SAR_INVALIDPARAMERR.
  virtual unsigned int OpenApp(void* hDev, const char* name, void** phApp) {
    (void)hDev, (void)name, (void)phApp;
    return SAR_INVALIDPARAMERR;
  }

 private:
  CUKeyBase* m_pUKey;
};

// Creates the family's session-key objects.
class FactoryKeySymmBase {
 public:
  explicit FactoryKeySymmBase(CUKeyBase* ukey) : m_pUKey(ukey) {}
  virtual ~FactoryKeySymmBase() = default;
  FactoryKeySymmBase(const FactoryKeySymmBase&) = delete;
  FactoryKeySymmBase& operator=(const FactoryKeySymmBase&) = delete;
  CUKeyBase* GetUKey() const { return m_pUKey; }
  // A new session key (registered, count 0) from 16 key bytes and an algorithm identifier;
  // null when the family cannot make it, with the reason in *result when the family gives
  // one.
  virtual ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algId, unsigned int* result) = 0;

 private:
  CUKeyBase* m_pUKey;
};

// Creates the family's hash objects.
class FactoryHashBase {
 public:
  explicit FactoryHashBase(CUKeyBase* ukey) : m_pUKey(ukey) {}
  virtual ~FactoryHashBase() = default;
  FactoryHashBase(const FactoryHashBase&) = delete;
  FactoryHashBase& operator=(const FactoryHashBase&) = delete;
  CUKeyBase* GetUKey() const { return m_pUKey; }
  // A new hash object (registered, count 0) for the algorithm (SGD_SM3, SGD_SHA1,
  // SGD_SHA256); with a public key and an ID an SM3 digest starts with Z. Null when the
  // family cannot make it, with the reason in *result.
  virtual ObjectHashBase* Create(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* id,
                                 unsigned int idLen, unsigned int* result) = 0;

 private:
  CUKeyBase* m_pUKey;
};
