// Block-cipher modes over a key object: ECB and CBC with PKCS#5 padding and the buffering of
// Update/Final, and the stream modes CFB and OFB. One object may be all four modes (the mode
// classes derive virtually from CCipherBase, so they share one key).
//
// Data operations take (input, length, output or null, length pointer: in the capacity, out
// the length written or needed); Final takes (output or null, length pointer). A size query
// (null output) consumes nothing. A failed operation leaves the pending bytes as they were.
#pragma once

#include <cstdint>
#include <vector>

class ObjectKeySymmBase;

using CipherBytes = std::vector<unsigned char>;

class CCipherBase {
 public:
  virtual ~CCipherBase() = default;
  virtual unsigned int GetBlockLen();
  virtual unsigned int EncryptECB(const unsigned char* in, CipherBytes& out);
  virtual unsigned int DecryptECB(const unsigned char* in, CipherBytes& out);
  virtual unsigned int KeySetup();

  // Appends P bytes of value P, P = block length - (size mod block length) (1 .. block).
  void Pkcs5Padding(CipherBytes& data);
  // The size must be a whole number of blocks and the last byte L at most the size, else
  // SAR_DECRYPTPADERR; the last L bytes are removed.
  unsigned int Pkcs5UnPadding(CipherBytes& data);

  void SetKeyObject(ObjectKeySymmBase* key) { m_pKey = key; }
  ObjectKeySymmBase* GetKeyObject() const { return m_pKey; }

 private:
  ObjectKeySymmBase* m_pKey = nullptr;
};

// The buffering of one direction of a block mode.
struct CipherDirection {
  bool padding = false;
  CipherBytes pending;
};

class CCipherBaseECB : public virtual CCipherBase {};
class CCipherBaseCBC : public virtual CCipherBase {};
class CCipherBaseCFB : public virtual CCipherBase {};
class CCipherBaseOFB : public virtual CCipherBase {};

class CCipherECB : public virtual CCipherBaseECB {
 public:
  virtual unsigned int ECB_EncryptInit(unsigned int padding);
  virtual unsigned int ECB_Encrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len);
  virtual unsigned int ECB_EncryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                         unsigned int* len);
  virtual unsigned int ECB_EncryptFinal(unsigned char* out, unsigned int* len);
  virtual unsigned int ECB_DecryptInit(unsigned int padding);
  virtual unsigned int ECB_Decrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len);
  virtual unsigned int ECB_DecryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                         unsigned int* len);
  virtual unsigned int ECB_DecryptFinal(unsigned char* out, unsigned int* len);
  // The transforms of whole blocks: one-shot, the runs of Update, the run of Final.
  virtual unsigned int ECB_Encrypt_Once(const CipherBytes& in, CipherBytes& out);
  virtual unsigned int ECB_Decrypt_Once(const CipherBytes& in, CipherBytes& out);
  virtual unsigned int ECB_Encrypt_Multi(const CipherBytes& in, CipherBytes& out);
  virtual unsigned int ECB_Decrypt_Multi(const CipherBytes& in, CipherBytes& out);
  virtual unsigned int ECB_Encrypt_Final(const CipherBytes& in, CipherBytes& out);
  virtual unsigned int ECB_Decrypt_Final(const CipherBytes& in, CipherBytes& out);

 private:
  unsigned int Blocks(bool encrypt, const CipherBytes& in, CipherBytes& out);
  CipherDirection m_enc, m_dec;
};

class CCipherCBC : public virtual CCipherBaseCBC {
 public:
  // The IV is zero-filled past ivLen (at most 32 bytes are taken).
  virtual unsigned int CBC_EncryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int padding);
  virtual unsigned int CBC_Encrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len);
  virtual unsigned int CBC_EncryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                         unsigned int* len);
  virtual unsigned int CBC_EncryptFinal(unsigned char* out, unsigned int* len);
  virtual unsigned int CBC_DecryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int padding);
  virtual unsigned int CBC_Decrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len);
  virtual unsigned int CBC_DecryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                         unsigned int* len);
  virtual unsigned int CBC_DecryptFinal(unsigned char* out, unsigned int* len);
  // The chain goes on from call to call.
  virtual unsigned int CBC_Encrypt_Once(const CipherBytes& in, CipherBytes& out);
  virtual unsigned int CBC_Decrypt_Once(const CipherBytes& in, CipherBytes& out);
  virtual unsigned int CBC_Encrypt_Multi(const CipherBytes& in, CipherBytes& out);
  virtual unsigned int CBC_Decrypt_Multi(const CipherBytes& in, CipherBytes& out);
  virtual unsigned int CBC_Encrypt_Final(const CipherBytes& in, CipherBytes& out);
  virtual unsigned int CBC_Decrypt_Final(const CipherBytes& in, CipherBytes& out);

 protected:
  // Sets the IV of a direction; the padding flag and pending bytes are reset.
  void InitDirection(bool encrypt, const unsigned char* iv, unsigned int ivLen, unsigned int padding);

 private:
  unsigned int Chain(bool encrypt, const CipherBytes& in, CipherBytes& out);
  CipherDirection m_enc, m_dec;
  unsigned char m_ivEnc[32] = {}, m_ivDec[32] = {};
};

// The state of one direction of a stream mode.
struct StreamDirection {
  CipherBytes reg;        // the shift register, one block
  CipherBytes stream;     // key-stream bytes of the current segment not yet used
  unsigned int feedBits = 0;
  bool padding = false;
  uint64_t count = 0;     // bytes processed
  CipherBytes held;       // decryption with padding: the output kept back for Final
};

// CFB with a feedback of 8 bits or one whole block; OFB with any whole number of bytes up to
// a block. Padding on encryption: Final runs P bytes of value P through the stream;
// decryption with padding keeps the last block of output back and Final removes the padding.
class CCipherCFB : public virtual CCipherBaseCFB {
 public:
  // ivLen must be the block length (else SAR_INDATALENERR).
  virtual unsigned int CFB_EncryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int feedBits,
                                       unsigned int padding);
  virtual unsigned int CFB_Encrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len);
  virtual unsigned int CFB_EncryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                         unsigned int* len);
  virtual unsigned int CFB_EncryptFinal(unsigned char* out, unsigned int* len);
  virtual unsigned int CFB_DecryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int feedBits,
                                       unsigned int padding);
  virtual unsigned int CFB_Decrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len);
  virtual unsigned int CFB_DecryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                         unsigned int* len);
  virtual unsigned int CFB_DecryptFinal(unsigned char* out, unsigned int* len);

 private:
  StreamDirection m_enc, m_dec;
};

class CCipherOFB : public virtual CCipherBaseOFB {
 public:
  virtual unsigned int OFB_EncryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int feedBits,
                                       unsigned int padding);
  virtual unsigned int OFB_Encrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len);
  virtual unsigned int OFB_EncryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                         unsigned int* len);
  virtual unsigned int OFB_EncryptFinal(unsigned char* out, unsigned int* len);
  virtual unsigned int OFB_DecryptInit(const unsigned char* iv, unsigned int ivLen, unsigned int feedBits,
                                       unsigned int padding);
  virtual unsigned int OFB_Decrypt(const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len);
  virtual unsigned int OFB_DecryptUpdate(const unsigned char* in, unsigned int n, unsigned char* out,
                                         unsigned int* len);
  virtual unsigned int OFB_DecryptFinal(unsigned char* out, unsigned int* len);

 private:
  StreamDirection m_enc, m_dec;
};
