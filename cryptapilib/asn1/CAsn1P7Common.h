// Pieces shared by the PKCS#7 (RFC 2315) classes.
//
// The content that a signed or enveloped data carries may be far larger than the 16 MiB the
// base codec encodes, so the layers on the content path (ContentInfo, SignedData, the inner
// ContentInfo, EnvelopedData, EncryptedContentInfo) read and write length octets of up to
// four octets themselves. They encode in two steps, size first and then one write into a
// buffer of that size, so a large content is copied once (or not at all when it is written
// in place), never once per layer. Everything else inside (certificates, algorithm
// identifiers, signer and recipient information) goes through the base codec.
#pragma once

#include <climits>
#include <cstddef>
#include <cstring>

#include "CAsn1Base.h"
#include "CAsn1Universal.h"

// Largest content length the PKCS#7 layers write (four length octets).
constexpr size_t P7_MAX_CONTENT = 0xFFFFFFFFu;

// Number of length octets for a content of n bytes (1 to 5), 0 when n is above P7_MAX_CONTENT.
int P7LengthOctets(size_t n);
// Size of an element (tag, length octets, content) of n content bytes; 0 when not encodable.
size_t P7ElementSize(size_t n);
// Writes the tag and length octets of an element of n content bytes at p; returns the
// position of its content.
unsigned char* P7WriteHeader(unsigned char* p, unsigned char bTag, size_t n);

// Reads the header of the element at p with nAvail bytes held: definite lengths of up to
// four length octets, checked against nAvail (ASN1_ERR_TRUNCATED when the element runs past
// it, ASN1_ERR_LENGTH_FORM for the indefinite form or more octets).
int P7DecodeHeader(const unsigned char* p, int nAvail, int* pnHeader, int* pnContentLen);

// Walks the members of one constructed element on the content path. Like CAsn1Reader, every
// step is bounded by the enclosing element; members of the base codec are read with Read.
class CAsn1P7Reader {
 public:
  CAsn1P7Reader() = default;

  // Decodes the header of the element at pbData (its tag must be bTag) and positions the
  // reader on its content. *pnTotal (when not null) gets the element's full size.
  int Open(unsigned char bTag, const unsigned char* pbData, int nLen, int* pnTotal = nullptr);

  bool AtEnd() const { return m_p >= m_end; }
  int Remaining() const { return static_cast<int>(m_end - m_p); }
  const unsigned char* Pos() const { return m_p; }
  int PeekTag() const { return AtEnd() ? -1 : m_p[0]; }

  // A constructed member with tag bTag: inner is opened on its content.
  int Enter(unsigned char bTag, CAsn1P7Reader& inner);
  // A member with tag bTag: its content is returned.
  int Next(unsigned char bTag, const unsigned char** ppbContent, int* pnContentLen);
  // Any member: its whole element (tag, length, content) is returned.
  int Skip(const unsigned char** ppbElem, int* pnElemLen);
  // A member parsed by a class of the base codec.
  int Read(CAsn1Base& member);

 private:
  const unsigned char* m_p = nullptr;
  const unsigned char* m_end = nullptr;
};

// Hands the element that starts at the reader's position, which must have tag bTag, to
// parse(pbElem, nElemLen) (a member on the content path), bounded by the reader.
template <class Parse>
int P7ReadLarge(CAsn1P7Reader& r, unsigned char bTag, Parse parse) {
  if (r.PeekTag() != bTag) return r.AtEnd() ? ASN1_ERR_TRUNCATED : ASN1_ERR_TAG;
  const unsigned char* at = r.Pos();
  int elemLen = 0;
  int rc = r.Skip(nullptr, &elemLen);
  if (rc) return rc;
  return parse(at, elemLen);
}

// A structure on the content path: it parses itself owning its large octets or keeping them
// by reference (SetRef), and encodes in two steps, EncodedSize() and then Write() into a
// buffer of that size. Set, SetRef and Get are built on those.
class CAsn1P7Large : public CAsn1Base {
 public:
  int Set(const unsigned char* pbData, int nLen) override { return Parse(pbData, nLen, false); }
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;

  // Parses keeping the large octets as a reference into pbData, which must outlive the
  // object.
  int SetRef(const unsigned char* pbData, int nLen) { return Parse(pbData, nLen, true); }
  // Size of the encoding, and the encoding written at p (EncodedSize() bytes; returns the
  // end). The large octets are copied once, straight into place.
  virtual size_t EncodedSize() const = 0;
  virtual unsigned char* Write(unsigned char* p) const = 0;

 protected:
  virtual int Parse(const unsigned char* pbData, int nLen, bool bRef) = 0;
};

// A run of octets that is either owned or borrowed. A borrowed run points into memory the
// caller keeps alive (the input a structure was parsed from, or the data being signed). A
// run reserved with Reserve has a size but no octets yet: encoding leaves its place
// unwritten and records where it lies, so that the octets can be produced in place.
class CAsn1P7Octets {
 public:
  CAsn1P7Octets() = default;
  CAsn1P7Octets(const CAsn1P7Octets& o) { *this = o; }
  CAsn1P7Octets& operator=(const CAsn1P7Octets& o);

  void Assign(const unsigned char* p, size_t n);  // owned copy
  void Borrow(const unsigned char* p, size_t n);  // reference only
  void Reserve(size_t n);
  void Clear();

  const unsigned char* Data() const { return m_ref ? m_ref : m_own.data(); }
  size_t Size() const { return m_size; }
  bool Reserved() const { return m_bReserved; }

  // Writes the octets at p (only records p for a reserved run); returns p + Size().
  unsigned char* Write(unsigned char* p) const;
  // Where the last Write placed (or left room for) the octets.
  unsigned char* WrittenAt() const { return m_written; }

 private:
  CAsn1Bytes m_own;
  const unsigned char* m_ref = nullptr;
  size_t m_size = 0;
  bool m_bReserved = false;
  mutable unsigned char* m_written = nullptr;
};

// A whole element of any type kept as it stands (tag, length and content): certificates and
// revocation lists inside a signed data, attributes, and the like.
class CAsn1AnyElement : public CAsn1Base {
 public:
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override { out.insert(out.end(), m_elem.begin(), m_elem.end()); }
  void Clear() override { m_elem.clear(); }

  // Replaces the element with a copy of the given bytes (not checked).
  void SetElement(const unsigned char* p, size_t n) { m_elem.assign(p, p + n); }
  const CAsn1Bytes& Element() const { return m_elem; }
  bool Empty() const { return m_elem.empty(); }

 private:
  CAsn1Bytes m_elem;
};

// OCTET STRING only (a NULL is refused, an empty one re-encodes as 04 00).
class CAsn1P7OctetString : public CAsn1Universal {
 public:
  int Set(const unsigned char* pbData, int nLen) override {
    return SetWith(ber_decode_OCTET_STRING, pbData, nLen);
  }
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override { GetWith(ASN1_TAG_OCTET_STRING, out); }
};

// Object identifiers of the PKCS#7 structures (content octets).
inline constexpr char kP7OidData[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01";           // 1.2.840.113549.1.7.1
inline constexpr char kP7OidSignedData[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02";     // 1.2.840.113549.1.7.2
inline constexpr char kP7OidEnvelopedData[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03";  // 1.2.840.113549.1.7.3
inline constexpr char kP7OidSha1[] = "\x2B\x0E\x03\x02\x1A";                           // 1.3.14.3.2.26
inline constexpr char kP7OidMd5[] = "\x2A\x86\x48\x86\xF7\x0D\x02\x05";                // 1.2.840.113549.2.5
inline constexpr char kP7OidRsaEncryption[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";  // 1.2.840.113549.1.1.1
inline constexpr char kP7OidSm4Cbc[] = "\x2A\x81\x1C\xCF\x55\x01\x68\x02";             // 1.2.156.10197.1.104.2

// The outer ContentInfo of a signed or enveloped data: contentType kOid and the Inner
// structure in [0]. Parsing requires contentType kOid and the [0] content (ASN1_ERR_TAG
// otherwise).
template <class Inner, const char* kOid>
class CAsn1P7Outer : public CAsn1P7Large {
 public:
  CAsn1P7Outer() : m_contentType(kOid) {}

  size_t EncodedSize() const override { return P7ElementSize(InnerSize()); }
  unsigned char* Write(unsigned char* p) const override {
    p = P7WriteHeader(p, ASN1_TAG_SEQUENCE, InnerSize());
    CAsn1Bytes oid;
    m_contentType.Get(oid);
    std::memcpy(p, oid.data(), oid.size());
    p = P7WriteHeader(p + oid.size(), ASN1_TAG_CONTEXT | 0, m_content.EncodedSize());
    return m_content.Write(p);
  }
  void Clear() override {
    m_contentType.Clear();
    m_content.Clear();
  }

  CAsn1ObjectIdentifier m_contentType;
  Inner m_content;

 protected:
  int Parse(const unsigned char* pbData, int nLen, bool bRef) override {
    CAsn1P7Reader r;
    int rc = r.Open(ASN1_TAG_SEQUENCE, pbData, nLen);
    if (rc) return rc;
    if ((rc = r.Read(m_contentType))) return rc;
    if (m_contentType != CAsn1ObjectIdentifier(kOid)) return ASN1_ERR_TAG;
    CAsn1P7Reader ctx;
    if ((rc = r.Enter(ASN1_TAG_CONTEXT | 0, ctx))) return rc;
    if (!r.AtEnd()) return ASN1_ERR_TAG;
    // Nothing may follow the inner structure; that is checked before the (large) inner
    // structure is read.
    return P7ReadLarge(ctx, ASN1_TAG_SEQUENCE, [this, bRef, &ctx](const unsigned char* p, int n) {
      if (!ctx.AtEnd()) return static_cast<int>(ASN1_ERR_TAG);
      return m_content.Parse(p, n, bRef);
    });
  }

 private:
  size_t InnerSize() const {
    CAsn1Bytes oid;
    m_contentType.Get(oid);
    return oid.size() + P7ElementSize(m_content.EncodedSize());
  }
};
