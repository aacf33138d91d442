// Session keys: the objects behind SKF key handles. A session key is made from a 16-byte key
// and a GM/T 0006 algorithm identifier (bits 8-15 the cipher, bits 0-7 the mode) and is
// driven through Init, Update and Final of either direction.
#pragma once

#include <cstdint>
#include <memory>

#include "CBaseObject.h"
#include "CCipher.h"
#include "ObjectMac.h"
#include "ObjectKeySymm.h"
#include "skf.h"

class CUKeyBase;
class CUKeyMass2;

// What a session key does with the SKF cipher calls.
class IBehavorSessionKey {
 public:
  virtual ~IBehavorSessionKey() = default;
  virtual unsigned int EncryptInit(const Struct_BLOCKCIPHERPARAM& param) = 0;
  virtual unsigned int Encrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) = 0;
  virtual unsigned int EncryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                     unsigned int* len) = 0;
  virtual unsigned int EncryptFinal(unsigned char* out, unsigned int* len) = 0;
  virtual unsigned int DecryptInit(const Struct_BLOCKCIPHERPARAM& param) = 0;
  virtual unsigned int Decrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) = 0;
  virtual unsigned int DecryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                     unsigned int* len) = 0;
  virtual unsigned int DecryptFinal(unsigned char* out, unsigned int* len) = 0;
};

class ObjectKeySessionBase : public CBaseObject {
 public:
  explicit ObjectKeySessionBase(CUKeyBase* ukey);
  // The device the key was made on (also after it has ended: look it up by handle).
  void* GetUKeyHandle() const { return HandleFromSafeHandle(m_devHandle); }
  CUKeyBase* GetUKey() const { return m_pUKey; }

  unsigned int EncryptInit(const Struct_BLOCKCIPHERPARAM& param) { return Behavor().EncryptInit(param); }
  unsigned int Encrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
    return Behavor().Encrypt(in, n, out, len);
  }
  unsigned int EncryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
    return Behavor().EncryptUpdate(in, n, out, len);
  }
  unsigned int EncryptFinal(unsigned char* out, unsigned int* len) { return Behavor().EncryptFinal(out, len); }
  unsigned int DecryptInit(const Struct_BLOCKCIPHERPARAM& param) { return Behavor().DecryptInit(param); }
  unsigned int Decrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
    return Behavor().Decrypt(in, n, out, len);
  }
  unsigned int DecryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
    return Behavor().DecryptUpdate(in, n, out, len);
  }
  unsigned int DecryptFinal(unsigned char* out, unsigned int* len) { return Behavor().DecryptFinal(out, len); }

  // A new MAC object over this key (count 0, not initialised), or null when the key makes no
  // MACs.
  ObjectMacBase* CreateMac() { return m_pMacFactory ? m_pMacFactory->Create(this) : nullptr; }

 protected:
  void SetBehavor(std::unique_ptr<IBehavorSessionKey> behavor) { m_pBehavor = std::move(behavor); }
  void SetMacFactory(std::unique_ptr<FactoryMacBase> factory) { m_pMacFactory = std::move(factory); }

 private:
  IBehavorSessionKey& Behavor() const;

  CUKeyBase* m_pUKey;
  uint32_t m_devHandle;
  std::unique_ptr<IBehavorSessionKey> m_pBehavor;
  std::unique_ptr<FactoryMacBase> m_pMacFactory;
};

// A session key that is all four modes over one key object.
class ObjectKeySessionBase1 : public ObjectKeySessionBase,
                              public CCipherCBC,
                              public CCipherECB,
                              public CCipherCFB,
                              public CCipherOFB {
 public:
  // Binds the key object and the mode-selecting behaviour (BehavorSessionKey).
  ObjectKeySessionBase1(CUKeyBase* ukey, unsigned int algId, std::unique_ptr<ObjectKeySymmBase> key);
  unsigned int GetAlgId() const { return m_algId; }
  // The parameters of the Init in progress (the key-side modes send them to the key).
  void SetParam(const Struct_BLOCKCIPHERPARAM& param) { m_param = param; }
  const Struct_BLOCKCIPHERPARAM& GetParam() const { return m_param; }

 private:
  unsigned int m_algId;
  std::unique_ptr<ObjectKeySymmBase> m_pKeySymm;
  Struct_BLOCKCIPHERPARAM m_param{};
};

// Selects the mode by the mode byte: 0x01 ECB, 0x02 and 0x10 CBC, 0x04 CFB, 0x08 OFB; any
// other answers SAR_NOTSUPPORTYETERR.
class BehavorSessionKey : public IBehavorSessionKey {
 public:
  explicit BehavorSessionKey(ObjectKeySessionBase1* key) : m_pKey(key) {}
  unsigned int EncryptInit(const Struct_BLOCKCIPHERPARAM& param) override;
  unsigned int Encrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) override;
  unsigned int EncryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) override;
  unsigned int EncryptFinal(unsigned char* out, unsigned int* len) override;
  unsigned int DecryptInit(const Struct_BLOCKCIPHERPARAM& param) override;
  unsigned int Decrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) override;
  unsigned int DecryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) override;
  unsigned int DecryptFinal(unsigned char* out, unsigned int* len) override;

 private:
  enum class Mode { kECB, kCBC, kCFB, kOFB, kNone };
  Mode GetMode() const;
  ObjectKeySessionBase1* m_pKey;
};

// Family 2: the key holds the session key and transforms whole runs of blocks; the host keeps
// the buffering and padding of ECB and CBC. Stream modes are not offered by the key.
class ObjectKeySessionMass2 : public ObjectKeySessionBase1 {
 public:
  // app and con: the identifiers of the owning container, 0xFFFF when the key has none.
  ObjectKeySessionMass2(CUKeyMass2* ukey, unsigned int algId, unsigned short app = 0xFFFF,
                        unsigned short con = 0xFFFF);
  virtual unsigned short GetKeyIndex() const = 0;
  unsigned short GetAppId() const { return m_app; }
  unsigned short GetConId() const { return m_con; }
  // The data one command carries: block x floor((D - 16) / block), D the largest command data
  // of the key; at least one block, whatever the key claims.
  size_t ChunkLen();
  CUKeyMass2* GetUKeyMass2() const;

  unsigned int CBC_EncryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int padding) override;
  unsigned int CBC_DecryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int padding) override;
  unsigned int ECB_EncryptInit(unsigned int padding) override;
  unsigned int ECB_DecryptInit(unsigned int padding) override;
  unsigned int CBC_Encrypt_Once(const CipherBytes& in, CipherBytes& out) override { return Run(true, in, out); }
  unsigned int CBC_Decrypt_Once(const CipherBytes& in, CipherBytes& out) override { return Run(false, in, out); }
  unsigned int CBC_Encrypt_Multi(const CipherBytes& in, CipherBytes& out) override { return Run(true, in, out); }
  unsigned int CBC_Decrypt_Multi(const CipherBytes& in, CipherBytes& out) override { return Run(false, in, out); }
  unsigned int CBC_Encrypt_Final(const CipherBytes& in, CipherBytes& out) override { return Run(true, in, out); }
  unsigned int CBC_Decrypt_Final(const CipherBytes& in, CipherBytes& out) override { return Run(false, in, out); }
  unsigned int ECB_Encrypt_Once(const CipherBytes& in, CipherBytes& out) override { return CBC_Encrypt_Once(in, out); }
  unsigned int ECB_Decrypt_Once(const CipherBytes& in, CipherBytes& out) override { return CBC_Decrypt_Once(in, out); }
  unsigned int ECB_Encrypt_Multi(const CipherBytes& in, CipherBytes& out) override { return CBC_Encrypt_Multi(in, out); }
  unsigned int ECB_Decrypt_Multi(const CipherBytes& in, CipherBytes& out) override { return CBC_Decrypt_Multi(in, out); }
  unsigned int ECB_Encrypt_Final(const CipherBytes& in, CipherBytes& out) override { return CBC_Encrypt_Final(in, out); }
  unsigned int ECB_Decrypt_Final(const CipherBytes& in, CipherBytes& out) override { return CBC_Decrypt_Final(in, out); }

 private:
  unsigned int SendInit(bool encrypt);
  // The data in chunks that fit one command, through the key.
  unsigned int Run(bool encrypt, const CipherBytes& in, CipherBytes& out);

  unsigned short m_app, m_con;
};

// A family-2 session key with its index inside the key; the key forgets it when the object
// ends.
class ObjectKeySessionMass2_ : public ObjectKeySessionMass2 {
 public:
  // app and con: the container the key belongs to (0xFFFF: none).
  ObjectKeySessionMass2_(CUKeyMass2* ukey, unsigned int algId, unsigned short index, unsigned short app = 0xFFFF,
                         unsigned short con = 0xFFFF);
  unsigned short GetKeyIndex() const override { return m_index; }
  void FinalDestruct() override;

 private:
  unsigned short m_index;
};
