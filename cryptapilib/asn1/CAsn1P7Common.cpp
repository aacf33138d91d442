/*
 * Implements the length handling of the PKCS#7 content path and its building blocks. The P7 length
 * functions write and read definite lengths of up to four length octets; CAsn1P7Reader walks a
 * constructed element with each step bounded by its end; CAsn1P7Octets holds content octets owned,
 * borrowed or reserved, and records where Write placed them; CAsn1AnyElement keeps any element
 * verbatim.
 */
#include "CAsn1P7Common.h"

#include <cstring>

int P7LengthOctets(size_t n) {
  if (n < 0x80) return 1;
  if (n > P7_MAX_CONTENT) return 0;
  int k = 1;
  while (k < 4 && (n >> (8 * k)) != 0) ++k;
  // Short form below 0x80, else one 0x8k octet and k length octets: 0x7F needs 1, 0x80 needs 2 (81
  // 80), 0x1234 needs 3 (82 12 34).
  return 1 + k;
}

size_t P7ElementSize(size_t n) {
  int k = P7LengthOctets(n);
  return k ? 1 + static_cast<size_t>(k) + n : 0;
}

unsigned char* P7WriteHeader(unsigned char* p, unsigned char bTag, size_t n) {
  *p++ = bTag;
  int k = P7LengthOctets(n);
  if (k == 1) {
    *p++ = static_cast<unsigned char>(n);
    return p;
  }
  *p++ = static_cast<unsigned char>(0x80 | (k - 1));
  // Length octets go most significant first: for 0x1234, k = 3, so after 82 the loop writes 12 (i
  // = 1) and 34 (i = 0).
  for (int i = k - 2; i >= 0; --i) *p++ = static_cast<unsigned char>(n >> (8 * i));
  return p;
}

int P7DecodeHeader(const unsigned char* p, int nAvail, int* pnHeader, int* pnContentLen) {
  if (!p) return ASN1_ERR_NULL_INPUT;
  if (nAvail < 2) return ASN1_ERR_TRUNCATED;
  unsigned b = p[1];
  int hdr;
  unsigned long long len;
  if (b < 0x80) {
    hdr = 2;
    len = b;
  } else if (b >= 0x81 && b <= 0x84) {
    int k = static_cast<int>(b - 0x80);
    hdr = 2 + k;
    if (nAvail < hdr) return ASN1_ERR_TRUNCATED;
    len = 0;
    for (int i = 0; i < k; ++i) len = (len << 8) | p[2 + i];
  } else {
    return ASN1_ERR_LENGTH_FORM;
  }
  // Checking against nAvail - hdr keeps the element inside the held bytes and makes the cast to
  // int below fit.
  if (len > static_cast<unsigned long long>(nAvail - hdr)) return ASN1_ERR_TRUNCATED;
  *pnHeader = hdr;
  *pnContentLen = static_cast<int>(len);
  return ASN1_OK;
}

void CAsn1P7Large::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  // The buffer is grown to the final size first, so Write puts the content straight into place
  // with no intermediate copy.
  out.resize(start + EncodedSize());
  Write(out.data() + start);
}

// ---- CAsn1P7Reader ----

namespace {

int DecodeTagged(unsigned char bTag, const unsigned char* p, int nAvail,
                 const unsigned char** ppbContent, int* pnContentLen, int* pnTotal) {
  if (!p) return ASN1_ERR_NULL_INPUT;
  if (nAvail < 1) return ASN1_ERR_TRUNCATED;
  if (p[0] != bTag) return ASN1_ERR_TAG;
  int hdr = 0, clen = 0;
  int rc = P7DecodeHeader(p, nAvail, &hdr, &clen);
  if (rc) return rc;
  if (ppbContent) *ppbContent = p + hdr;
  if (pnContentLen) *pnContentLen = clen;
  if (pnTotal) *pnTotal = hdr + clen;
  return ASN1_OK;
}

}  // namespace

int CAsn1P7Reader::Open(unsigned char bTag, const unsigned char* pbData, int nLen, int* pnTotal) {
  const unsigned char* content = nullptr;
  int clen = 0, total = 0;
  int rc = DecodeTagged(bTag, pbData, nLen, &content, &clen, &total);
  if (rc) return rc;
  m_p = content;
  m_end = content + clen;
  if (pnTotal) *pnTotal = total;
  return ASN1_OK;
}

int CAsn1P7Reader::Enter(unsigned char bTag, CAsn1P7Reader& inner) {
  int total = 0;
  int rc = inner.Open(bTag, m_p, Remaining(), &total);
  if (rc) return rc;
  m_p += total;
  return ASN1_OK;
}

int CAsn1P7Reader::Next(unsigned char bTag, const unsigned char** ppbContent, int* pnContentLen) {
  int total = 0;
  int rc = DecodeTagged(bTag, m_p, Remaining(), ppbContent, pnContentLen, &total);
  if (rc) return rc;
  m_p += total;
  return ASN1_OK;
}

int CAsn1P7Reader::Skip(const unsigned char** ppbElem, int* pnElemLen) {
  if (AtEnd()) return ASN1_ERR_TRUNCATED;
  int hdr = 0, clen = 0;
  int rc = P7DecodeHeader(m_p, Remaining(), &hdr, &clen);
  if (rc) return rc;
  if (ppbElem) *ppbElem = m_p;
  if (pnElemLen) *pnElemLen = hdr + clen;
  m_p += hdr + clen;
  return ASN1_OK;
}

int CAsn1P7Reader::Read(CAsn1Base& member) {
  // A member of the base codec: nothing left is a missing member, not an empty one.
  if (AtEnd()) return ASN1_ERR_TRUNCATED;
  int hdr = 0, clen = 0;
  int rc = P7DecodeHeader(m_p, Remaining(), &hdr, &clen);
  if (rc) return rc;
  // The member gets exactly its own element, so it cannot read past it into later members.
  rc = member.Set(m_p, hdr + clen);
  if (rc) return rc;
  m_p += hdr + clen;
  return ASN1_OK;
}

// ---- CAsn1P7Octets ----

CAsn1P7Octets& CAsn1P7Octets::operator=(const CAsn1P7Octets& o) {
  if (this == &o) return *this;
  m_own = o.m_own;
  m_ref = o.m_ref;
  m_size = o.m_size;
  m_bReserved = o.m_bReserved;
  // m_written belongs to the source's last Write, so the copy starts with none; a borrowed run
  // stays borrowed, as m_ref is copied and not the bytes.
  m_written = nullptr;
  return *this;
}

void CAsn1P7Octets::Assign(const unsigned char* p, size_t n) {
  Clear();
  if (p && n) m_own.assign(p, p + n);
  m_size = m_own.size();
}

void CAsn1P7Octets::Borrow(const unsigned char* p, size_t n) {
  Clear();
  if (p && n) {
    m_ref = p;
    m_size = n;
  }
}

void CAsn1P7Octets::Reserve(size_t n) {
  Clear();
  m_size = n;
  m_bReserved = true;
}

void CAsn1P7Octets::Clear() {
  // Swapping with an empty vector frees the held memory, which clear() alone may keep.
  CAsn1Bytes().swap(m_own);
  m_ref = nullptr;
  m_size = 0;
  m_bReserved = false;
  m_written = nullptr;
}

unsigned char* CAsn1P7Octets::Write(unsigned char* p) const {
  m_written = p;
  // A reserved run is skipped but its position is still recorded, so the caller can fill those
  // Size() octets later.
  if (!m_bReserved && m_size) std::memcpy(p, Data(), m_size);
  return p + m_size;
}

// ---- CAsn1AnyElement ----

int CAsn1AnyElement::Set(const unsigned char* pbData, int nLen) {
  int total = 0;
  int rc = ber_decode_ELEMENT(nullptr, pbData, nullptr, nullptr, &total, nLen);
  if (rc) return rc;
  // Only the element's own total size is kept; bytes after it in pbData are not copied.
  m_elem.assign(pbData, pbData + total);
  return ASN1_OK;
}
