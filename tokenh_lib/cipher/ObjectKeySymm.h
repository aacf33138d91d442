// Key objects of the session keys: the block transformation behind a cipher mode. Each owns
// its key bytes.
#pragma once

#include <vector>

class CUKeyBase;

class ObjectKeySymmBase {
 public:
  virtual ~ObjectKeySymmBase();
  virtual unsigned int GetBlockLen() const = 0;
  // One block of GetBlockLen() bytes; the result is appended to out.
  virtual unsigned int EncryptECB(const unsigned char* in, std::vector<unsigned char>& out) = 0;
  virtual unsigned int DecryptECB(const unsigned char* in, std::vector<unsigned char>& out) = 0;
  // 0 when the stored key has exactly GetKeySize() bytes, else SAR_INDATALENERR.
  virtual unsigned int KeySetup();
  virtual unsigned int GetKeySize() const = 0;
  // Appends key bytes.
  virtual void SetKey(const unsigned char* key, unsigned int len);

 protected:
  const std::vector<unsigned char>& Key() const { return m_key; }

 private:
  std::vector<unsigned char> m_key;
};

// Family 0: each block goes to the device's one-block ECB (SymmECB) with the cipher's
// identifier (0x100 SM1, 0x200 SSF33, 0x400 SM4).
class ObjectKeySymmApdu : public ObjectKeySymmBase {
 public:
  ObjectKeySymmApdu(CUKeyBase* ukey, unsigned int algId);
  unsigned int GetBlockLen() const override { return 16; }
  unsigned int EncryptECB(const unsigned char* in, std::vector<unsigned char>& out) override;
  unsigned int DecryptECB(const unsigned char* in, std::vector<unsigned char>& out) override;
  unsigned int GetKeySize() const override { return 16; }

 private:
  unsigned int Block(bool encrypt, const unsigned char* in, std::vector<unsigned char>& out);

  CUKeyBase* m_pUKey;
  unsigned int m_algId;
};

// Family 2: the key does the whole runs (the session key's own operations); single blocks
// are never transformed on the host.
class ObjectKeySymmMass2_SMS4 : public ObjectKeySymmBase {
 public:
  unsigned int GetBlockLen() const override { return 16; }
  // Throw "The method or operation is not implemented.".
  unsigned int EncryptECB(const unsigned char* in, std::vector<unsigned char>& out) override;
  unsigned int DecryptECB(const unsigned char* in, std::vector<unsigned char>& out) override;
  unsigned int KeySetup() override { return 0; }
  unsigned int GetKeySize() const override { return 16; }
};
