// MAC objects: the objects behind SKF MAC handles. A MAC is made from a session key and is the
// CBC-MAC of block-aligned data without padding: the last block of the key's CBC encryption
// of the data, starting from the IV of the parameters.
#pragma once

#include <memory>

#include "CBaseObject.h"
#include "CCipher.h"
#include "skf.h"

class ObjectKeySessionBase;
class ObjectKeySessionBase1;
class ObjectKeySessionMass2;

// What a MAC object does with the SKF MAC calls. The output is one block and follows the size
// rule (null: the block length; too small: SAR_BUFFER_TOO_SMALL with it); a size query
// consumes nothing.
class IBehavorMac {
 public:
  virtual ~IBehavorMac() = default;
  virtual unsigned int MacInit(const Struct_BLOCKCIPHERPARAM& param) = 0;
  virtual unsigned int MacDo(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) = 0;
  virtual unsigned int MacDoUpdate(const unsigned char* in, unsigned int n) = 0;
  virtual unsigned int MacDoFinal(unsigned char* out, unsigned int* len) = 0;
};

// Holds a reference on its session key for its whole life, so the key outlives the MAC even
// when the key's handle is closed first.
class ObjectMacBase : public CBaseObject {
 public:
  ObjectMacBase(ObjectKeySessionBase* key, std::unique_ptr<IBehavorMac> behavor);
  ObjectKeySessionBase* GetKey() const { return m_pKey; }
  void FinalDestruct() override;

  unsigned int MacInit(const Struct_BLOCKCIPHERPARAM& param) { return m_pBehavor->MacInit(param); }
  unsigned int MacDo(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
    return m_pBehavor->MacDo(in, n, out, len);
  }
  unsigned int MacDoUpdate(const unsigned char* in, unsigned int n) { return m_pBehavor->MacDoUpdate(in, n); }
  unsigned int MacDoFinal(unsigned char* out, unsigned int* len) { return m_pBehavor->MacDoFinal(out, len); }

 private:
  ObjectKeySessionBase* m_pKey;
  std::unique_ptr<IBehavorMac> m_pBehavor;
};

// The MAC over the session key's CBC encryption, whatever the key's feedback mode (only an
// ECB key is refused, SAR_KEYUSAGEERR; padding is refused, SAR_INVALIDPARAMERR); MacInit
// restarts that encryption, so an encryption in progress on the key is given up. The host
// keeps the bytes short of a block between Update calls and the last cipher block.
//  - MacDoUpdate: null data SAR_INVALIDPARAMERR, no data SAR_INDATALENERR.
//  - MacDoFinal and MacDo end the MAC, and so does a failed run of blocks (later data calls:
//    SAR_FAIL). Data that is not a whole, non-zero number of blocks gives SAR_INDATALENERR and
//    ends nothing; MacDo continues the data of earlier Update calls.
class BehavorMac : public IBehavorMac {
 public:
  explicit BehavorMac(ObjectKeySessionBase1* key) : m_pKey(key) {}
  unsigned int MacInit(const Struct_BLOCKCIPHERPARAM& param) override;
  unsigned int MacDo(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) override;
  unsigned int MacDoUpdate(const unsigned char* in, unsigned int n) override;
  unsigned int MacDoFinal(unsigned char* out, unsigned int* len) override;

 protected:
  ObjectKeySessionBase1* Key() const { return m_pKey; }
  // Starts the chain at the IV of param (padding is known to be off).
  virtual unsigned int Start(const Struct_BLOCKCIPHERPARAM& param);
  // Encrypts whole blocks on along the chain; last receives the last cipher block.
  virtual unsigned int RunBlocks(const CipherBytes& blocks, CipherBytes& last);

 private:
  // Runs the whole blocks of pending + in; the rest stays pending. A failed run ends the MAC.
  unsigned int Feed(const unsigned char* in, unsigned int n);
  unsigned int Finish(unsigned char* out, unsigned int* len);

  ObjectKeySessionBase1* m_pKey;
  bool m_active = false;
  CipherBytes m_pending, m_last;
};

// Family 2: the key runs the chain with its own MAC commands, in chunks that fit one command;
// the key's encryption state is left alone.
class BehavorMacMass2 : public BehavorMac {
 public:
  explicit BehavorMacMass2(ObjectKeySessionMass2* key);

 protected:
  unsigned int Start(const Struct_BLOCKCIPHERPARAM& param) override;
  unsigned int RunBlocks(const CipherBytes& blocks, CipherBytes& last) override;

 private:
  ObjectKeySessionMass2* m_pMass2;
};

// The MAC factory a session key holds.
class FactoryMacBase {
 public:
  virtual ~FactoryMacBase() = default;
  virtual ObjectMacBase* Create(ObjectKeySessionBase* key) const = 0;
};

// MACs over the key's own CBC encryption (BehavorMac); key must be an ObjectKeySessionBase1.
class FactoryMacSoft : public FactoryMacBase {
 public:
  ObjectMacBase* Create(ObjectKeySessionBase* key) const override;
};

// MACs on a family-2 key (BehavorMacMass2); key must be an ObjectKeySessionMass2.
class FactoryMacMass2 : public FactoryMacBase {
 public:
  ObjectMacBase* Create(ObjectKeySessionBase* key) const override;
};
