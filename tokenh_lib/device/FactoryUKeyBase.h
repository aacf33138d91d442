// Factories a device object owns, one set per family. They create the family's application,
// symmetric-key and hash objects; those objects come with the application and cipher layers,
// so for now each factory only knows its device.
#pragma once

#include "skf.h"

class CUKeyBase;
class CApplicationBase;
class ObjectKeySessionBase;
class ObjectHashBase;

// Creates the family's application objects.
class FactoryUKeyBase {
 public:
  explicit FactoryUKeyBase(CUKeyBase* ukey) : m_pUKey(ukey) {}
  virtual ~FactoryUKeyBase() = default;
  FactoryUKeyBase(const FactoryUKeyBase&) = delete;
  FactoryUKeyBase& operator=(const FactoryUKeyBase&) = delete;
  CUKeyBase* GetUKey() const { return m_pUKey; }
  // A new application object of the family (registered, count 0, not named), with its
  // behaviours; null when the family has none. (Application layer, tokenh_lib/app.)
  virtual CApplicationBase* CreateApp() { return nullptr; }

 private:
  CUKeyBase* m_pUKey;
};

class FactoryUKey0VOK : public FactoryUKeyBase {
 public:
  using FactoryUKeyBase::FactoryUKeyBase;
};
class FactoryUKey0VOKSlot : public FactoryUKeyBase {
 public:
  using FactoryUKeyBase::FactoryUKeyBase;
};
class FactoryUKey1 : public FactoryUKeyBase {
 public:
  using FactoryUKeyBase::FactoryUKeyBase;
};
class FactoryUKey2 : public FactoryUKeyBase {
 public:
  using FactoryUKeyBase::FactoryUKeyBase;
  CApplicationBase* CreateApp() override;  // tokenh_lib/app/FactoryUKeyApp.cpp
};
class FactoryUKey3 : public FactoryUKeyBase {
 public:
  using FactoryUKeyBase::FactoryUKeyBase;
  CApplicationBase* CreateApp() override;  // tokenh_lib/app/FactoryUKeyApp.cpp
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
  // one. (Cipher layer, tokenh_lib/cipher.)
  virtual ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algId, unsigned int* result) = 0;

 private:
  CUKeyBase* m_pUKey;
};

// Cipher bytes 0x01, 0x02 and 0x04: each block goes to the device's one-block ECB.
class FactoryKeySymmMass0 : public FactoryKeySymmBase {
 public:
  using FactoryKeySymmBase::FactoryKeySymmBase;
  ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algId, unsigned int* result) override;
};
// Cipher bytes 0x01 and 0x04: the key is imported into the device, which does the work.
class FactoryKeySymmMass2 : public FactoryKeySymmBase {
 public:
  using FactoryKeySymmBase::FactoryKeySymmBase;
  ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algId, unsigned int* result) override;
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
  // family cannot make it, with the reason in *result. (Cipher layer, tokenh_lib/cipher.)
  virtual ObjectHashBase* Create(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* id,
                                 unsigned int idLen, unsigned int* result);

 private:
  CUKeyBase* m_pUKey;
};

// Both families hash in the middleware: a digest needs nothing secret, and the key holds
// only one digest at a time.
class FactoryHashMass0 : public FactoryHashBase {
 public:
  using FactoryHashBase::FactoryHashBase;
};
class FactoryHashMass2 : public FactoryHashBase {
 public:
  using FactoryHashBase::FactoryHashBase;
};
