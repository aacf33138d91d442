#include "CAsn1Base.h"

#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QK_ASN1_NO_POOL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QK_ASN1_NO_POOL 1
#endif
#endif

#ifndef QK_ASN1_NO_POOL
namespace {

// Size classes of 64 bytes up to 512; larger blocks are not kept.
constexpr size_t kPoolGrain = 64;
constexpr int kPoolClasses = 8;
constexpr int kPoolMaxBlocks = 256;

struct PoolBlock {
  PoolBlock* next;
};

// Plain data: it lives, without a destructor, as long as its thread.
struct PoolState {
  PoolBlock* head[kPoolClasses];
  int count[kPoolClasses];
  bool drained;
};
thread_local PoolState t_pool;

// Gives the kept blocks back when the thread ends; blocks freed after that go straight back.
struct PoolDrain {
  ~PoolDrain() {
    for (int c = 0; c < kPoolClasses; ++c) {
      while (PoolBlock* b = t_pool.head[c]) {
        t_pool.head[c] = b->next;
        ::operator delete(b);
      }
      t_pool.count[c] = 0;
    }
    t_pool.drained = true;
  }
};
thread_local PoolDrain t_poolDrain;

inline int PoolClass(size_t n) {
  return n == 0 ? 0 : static_cast<int>((n - 1) / kPoolGrain);
}

}  // namespace
#endif

void* Asn1PoolAlloc(size_t nSize) {
#ifndef QK_ASN1_NO_POOL
  int c = PoolClass(nSize);
  if (c < kPoolClasses) {
    (void)&t_poolDrain;  // registers the drain for this thread
    if (PoolBlock* b = t_pool.head[c]) {
      t_pool.head[c] = b->next;
      --t_pool.count[c];
      return b;
    }
    return ::operator new(static_cast<size_t>(c + 1) * kPoolGrain);
  }
#endif
  return ::operator new(nSize);
}

void Asn1PoolFree(void* p, size_t nSize) noexcept {
  if (!p) return;
#ifndef QK_ASN1_NO_POOL
  int c = PoolClass(nSize);
  if (c < kPoolClasses) {
    if (!t_pool.drained && t_pool.count[c] < kPoolMaxBlocks) {
      PoolBlock* b = static_cast<PoolBlock*>(p);
      b->next = t_pool.head[c];
      t_pool.head[c] = b;
      ++t_pool.count[c];
      return;
    }
  }
#endif
  (void)nSize;
  ::operator delete(p);
}

int CAsn1Base::Set(const unsigned char*, int, int&) {
  throw "now implement";
}

int CAsn1Base::GetLength() const {
  CAsn1Bytes scratch;
  Get(scratch);
  return static_cast<int>(scratch.size());
}

int CAsn1Base::Get1(unsigned char* pbOut, unsigned int* pnLen) const {
  if (!pnLen) return ASN1_ERR_NULL_INPUT;
  CAsn1Bytes scratch;
  Get(scratch);
  return ber_copy_out(scratch.data(), scratch.size(), pbOut, pnLen);
}

int CAsn1Reader::Open(ber_decode_fn decode, const unsigned char* pbData, int nLen, int* pnTotal) {
  const unsigned char* content = nullptr;
  int clen = 0, total = 0;
  int rc = decode(pbData, &content, &clen, &total, nLen);
  if (rc) return rc;
  m_p = content;
  m_end = content + clen;
  if (pnTotal) *pnTotal = total;
  return ASN1_OK;
}

namespace {

// Size of the element at p (tag, length octets and content), or 0 when its header is not
// one the codec reads or it runs past avail bytes.
inline int ElementSize(const unsigned char* p, int avail) {
  int hdr = 0, clen = 0;
  return ber_decode_header(p, avail, &hdr, &clen) == ASN1_OK ? hdr + clen : 0;
}

}  // namespace

int CAsn1Reader::Read(CAsn1Base& member) {
  int remaining = Remaining();
  int rc = member.Set(m_p, remaining);
  if (rc) return rc;
  // The member accepted the element; its size as it stands in the input moves the walk.
  // A member that parsed nothing (an empty optional field read past the end) moves nothing.
  if (remaining <= 0) return ASN1_OK;
  int total = ElementSize(m_p, remaining);
  if (total == 0) {
    // Accepted without a readable header (a NULL read as OCTET STRING): the walk stops here.
    rc = ber_decode_ELEMENT(nullptr, m_p, nullptr, nullptr, nullptr, remaining);
    return rc ? rc : ASN1_ERR_TRUNCATED;
  }
  m_p += total;
  return ASN1_OK;
}

int CAsn1Reader::Skip(const unsigned char** ppbElem, int* pnElemLen) {
  int total = 0;
  int rc = ber_decode_ELEMENT(nullptr, m_p, nullptr, nullptr, &total, Remaining());
  if (rc) return rc;
  if (ppbElem) *ppbElem = m_p;
  if (pnElemLen) *pnElemLen = total;
  m_p += total;
  return ASN1_OK;
}

int CAsn1Reader::Next(ber_decode_fn decode, const unsigned char** ppbContent, int* pnContentLen) {
  int total = 0;
  int rc = decode(m_p, ppbContent, pnContentLen, &total, Remaining());
  if (rc) return rc;
  m_p += total;
  return ASN1_OK;
}

int CAsn1Reader::NextContext(int* pnTag, const unsigned char** ppbContent, int* pnContentLen) {
  int total = 0;
  int rc = ber_decode_CONTEXT(pnTag, m_p, ppbContent, pnContentLen, &total, Remaining());
  if (rc) return rc;
  m_p += total;
  return ASN1_OK;
}

int CAsn1Reader::NextOctetsOrNull(const unsigned char** ppbContent, int* pnContentLen) {
  const int remaining = Remaining();
  if (remaining <= 0 || m_p[0] == ASN1_TAG_NULL) {
    *ppbContent = nullptr;
    *pnContentLen = 0;
    if (remaining <= 0) return ASN1_OK;
    // A NULL is stepped over whatever its length; only its header must be readable.
    int hdr = 0, clen = 0;
    int rc = ber_decode_header(m_p, remaining, &hdr, &clen);
    if (rc) return rc;
    m_p += hdr + clen;
    return ASN1_OK;
  }
  return Next(ber_decode_OCTET_STRING, ppbContent, pnContentLen);
}

int CAsn1Reader::Enter(ber_decode_fn decode, CAsn1Reader& inner) {
  int total = 0;
  int rc = inner.Open(decode, m_p, Remaining(), &total);
  if (rc) return rc;
  m_p += total;
  return ASN1_OK;
}
