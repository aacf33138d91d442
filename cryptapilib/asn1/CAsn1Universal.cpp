/*
 * Stores the content octets of universal ASN.1 values. CAsn1Universal keeps them in an inline
 * buffer until a longer value needs a heap array. SetWith strips the tag and length, and GetWith
 * adds them back. INTEGER, OCTET STRING, OBJECT IDENTIFIER, UTCTime and context-tagged values
 * reuse this storage with their own decoding or encoding rules.
 */
#include "CAsn1Universal.h"

#include <cstring>

CAsn1Universal& CAsn1Universal::operator=(const CAsn1Universal& o) {
  if (this != &o) SetData(o.Data(), o.Size());
  return *this;
}

CAsn1Universal::~CAsn1Universal() {
  // Only a heap array is freed; the inline buffer belongs to the object.
  if (m_ptr != m_inline) delete[] m_ptr;
}

void CAsn1Universal::SetData(const unsigned char* pbData, int nLen) {
  // A null pointer or non-positive length empties the value but keeps the current buffer.
  if (!pbData || nLen <= 0) {
    m_size = 0;
    return;
  }
  // The buffer only grows. The new array is allocated before the old one is freed, so a failing
  // new leaves the old value in place.
  if (nLen > m_cap) {
    unsigned char* p = new unsigned char[static_cast<size_t>(nLen)];
    if (m_ptr != m_inline) delete[] m_ptr;
    m_ptr = p;
    m_cap = nLen;
  }
  // memmove still works when pbData points into this object's own buffer.
  std::memmove(m_ptr, pbData, static_cast<size_t>(nLen));
  m_size = nLen;
}

void CAsn1Universal::GetData(CAsn1Bytes& out) const { out.insert(out.end(), m_ptr, m_ptr + m_size); }

int CAsn1Universal::SetWith(ber_decode_fn decode, const unsigned char* pbData, int nLen) {
  const unsigned char* content = nullptr;
  int clen = 0;
  // Only the content octets returned by decode are kept; the tag and length are dropped.
  int rc = decode(pbData, &content, &clen, nullptr, nLen);
  if (rc) return rc;
  SetData(content, clen);
  return ASN1_OK;
}

void CAsn1Universal::GetWith(unsigned char bTag, CAsn1Bytes& out) const {
  ber_append(out, bTag, m_ptr, static_cast<size_t>(m_size));
}

int CAsn1Integer::GetInteger() const {
  unsigned int v = 0;
  // The octets are read big-endian, and bytes beyond four shift out the oldest ones. The top bit
  // is masked off, so FF gives 255 rather than -1, and 01 00 gives 256.
  for (int i = 0; i < Size(); ++i) v = (v << 8) | Data()[i];
  return static_cast<int>(v & 0x7FFFFFFFu);
}

int CAsn1OCTETString::Set(const unsigned char* pbData, int nLen) {
  // A NULL element, or no input at all, leaves the object empty, which stands for NULL.
  if (nLen <= 0 || (pbData && pbData[0] == ASN1_TAG_NULL)) {
    Clear();  // NULL, or nothing: the object stands for NULL
    return ASN1_OK;
  }
  return SetWith(ber_decode_OCTET_STRING, pbData, nLen);
}

void CAsn1OCTETString::Get(CAsn1Bytes& out) const {
  // An empty value is written as the two-byte NULL element 05 00.
  if (Empty()) {
    out.push_back(ASN1_TAG_NULL);
    out.push_back(0x00);
    return;
  }
  GetWith(ASN1_TAG_OCTET_STRING, out);
}

CAsn1ObjectIdentifier::CAsn1ObjectIdentifier(const char* szContent) {
  // The string's characters, without the terminator, become the content octets.
  if (szContent)
    SetData(reinterpret_cast<const unsigned char*>(szContent),
            static_cast<int>(std::strlen(szContent)));
}

CAsn1ObjectIdentifier::CAsn1ObjectIdentifier(const unsigned char* pbContent, int nLen) {
  SetData(pbContent, nLen);
}

bool CAsn1ObjectIdentifier::operator==(const CAsn1ObjectIdentifier& other) const {
  if (this == &other) return true;
  // Empty identifiers are never equal, except an object compared with itself.
  return !Empty() && Size() == other.Size() &&
         std::memcmp(Data(), other.Data(), static_cast<size_t>(Size())) == 0;
}

time_t CAsn1UTCTime::ToTime() const {
  // Needs twelve digits, YYMMDDhhmmss; anything shorter or non-numeric gives -1.
  if (Size() < 12) return static_cast<time_t>(-1);
  const unsigned char* d = Data();
  int f[6];
  for (int i = 0; i < 6; ++i) {
    unsigned char hi = d[2 * i], lo = d[2 * i + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return static_cast<time_t>(-1);
    f[i] = (hi - '0') * 10 + (lo - '0');
  }
  struct tm t;
  std::memset(&t, 0, sizeof t);
  // The two-digit year is always placed in 2000 to 2099.
  t.tm_year = 2000 + f[0] - 1900;
  t.tm_mon = f[1] - 1;
  t.tm_mday = f[2];
  t.tm_hour = f[3];
  t.tm_min = f[4];
  t.tm_sec = f[5];
  // mktime reads the fields as local time, and tm_isdst -1 lets it decide whether daylight saving
  // applies.
  t.tm_isdst = -1;
  return mktime(&t);
}

int CAsn1Context::Set(const unsigned char* pbData, int nLen) {
  const unsigned char* content = nullptr;
  int clen = 0, tag = 0;
  // The context tag number is kept so that Get writes the same [n] tag back.
  int rc = ber_decode_CONTEXT(&tag, pbData, &content, &clen, nullptr, nLen);
  if (rc) return rc;
  m_nTag = tag;
  SetData(content, clen);
  return ASN1_OK;
}

void CAsn1Context::Get(CAsn1Bytes& out) const {
  // An empty value writes nothing, so an absent optional field is omitted.
  if (Empty()) return;
  GetWith(static_cast<unsigned char>(ASN1_TAG_CONTEXT | m_nTag), out);
}
