// Hash objects: the objects behind SKF hash handles.
#pragma once

#include <memory>
#include <mutex>

#include "CBaseObject.h"
#include "qk_crypto.h"

// What a hash object does with the SKF digest calls. Outputs follow the size rule (null: the
// digest size; too small: SAR_BUFFER_TOO_SMALL with the size); a size query consumes nothing.
class IBehavorHash {
 public:
  virtual ~IBehavorHash() = default;
  virtual unsigned int Digest(const unsigned char* data, unsigned int len, unsigned char* out, unsigned int* outLen) = 0;
  virtual unsigned int DigestUpdate(const unsigned char* data, unsigned int len) = 0;
  virtual unsigned int DigestFinal(unsigned char* out, unsigned int* outLen) = 0;
};

class ObjectHashBase : public CBaseObject {
 public:
  explicit ObjectHashBase(std::unique_ptr<IBehavorHash> behavor) : m_pBehavor(std::move(behavor)) {}
  // One caller at a time.
  unsigned int Digest(const unsigned char* data, unsigned int len, unsigned char* out, unsigned int* outLen) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pBehavor->Digest(data, len, out, outLen);
  }
  unsigned int DigestUpdate(const unsigned char* data, unsigned int len) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pBehavor->DigestUpdate(data, len);
  }
  unsigned int DigestFinal(unsigned char* out, unsigned int* outLen) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pBehavor->DigestFinal(out, outLen);
  }

 private:
  std::mutex m_mutex;
  std::unique_ptr<IBehavorHash> m_pBehavor;
};

// The digest computed here. After Digest or DigestFinal the object is done: further calls
// answer SAR_FAIL.
class BehavorHashSoft : public IBehavorHash {
 public:
  // prefix: bytes the digest starts with (Z for an SM3 digest with a signer).
  BehavorHashSoft(alg::Digest digest, const alg::Bytes& prefix);
  unsigned int Digest(const unsigned char* data, unsigned int len, unsigned char* out, unsigned int* outLen) override;
  unsigned int DigestUpdate(const unsigned char* data, unsigned int len) override;
  unsigned int DigestFinal(unsigned char* out, unsigned int* outLen) override;

 private:
  alg::Digest m_digest;
  std::unique_ptr<alg::Hasher> m_hasher;
  bool m_done = false;
};
