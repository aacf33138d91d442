// Factories a device object owns, one set per family. They create the family's application,
// symmetric-key and hash objects; those objects come with the application and cipher layers,
// so for now each factory only knows its device.
#pragma once

class CUKeyBase;
class CApplicationBase;
class ObjectKeySessionBase;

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

 private:
  CUKeyBase* m_pUKey;
};

class FactoryHashMass0 : public FactoryHashBase {
 public:
  using FactoryHashBase::FactoryHashBase;
};
class FactoryHashMass2 : public FactoryHashBase {
 public:
  using FactoryHashBase::FactoryHashBase;
};
