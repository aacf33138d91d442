// Primitive ASN.1 elements: each class keeps the content octets of one element (without tag
// and length), parses them with its type's decoder and re-encodes them unchanged.
#pragma once

#include <ctime>

#include "CAsn1Base.h"

class CAsn1Universal : public CAsn1Base {
 public:
  CAsn1Universal() = default;
  CAsn1Universal(const CAsn1Universal& o) : CAsn1Base(o) { SetData(o.Data(), o.Size()); }
  CAsn1Universal& operator=(const CAsn1Universal& o);
  ~CAsn1Universal() override;

  // Replaces the content with a copy of the given bytes.
  void SetData(const unsigned char* pbData, int nLen);
  // Appends the content to out.
  void GetData(CAsn1Bytes& out) const;
  void Clear() override { m_size = 0; }

  const unsigned char* Data() const { return m_ptr; }
  int Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }

 protected:
  // Set by the type's decoder followed by SetData.
  int SetWith(ber_decode_fn decode, const unsigned char* pbData, int nLen);
  // Get: the content wrapped in the type's tag.
  void GetWith(unsigned char bTag, CAsn1Bytes& out) const;

 private:
  // Short contents (identifiers, times, names, serial numbers) stay inside the object;
  // longer ones go to the heap.
  static constexpr int kInline = 32;
  unsigned char* m_ptr = m_inline;
  int m_size = 0;
  int m_cap = kInline;
  unsigned char m_inline[kInline];
};

#define QK_ASN1_UNIVERSAL(CLASS, DECODE, TAG)                                      \
  int Set(const unsigned char* pbData, int nLen) override {                        \
    return SetWith(DECODE, pbData, nLen);                                          \
  }                                                                                \
  using CAsn1Base::Set;                                                            \
  void Get(CAsn1Bytes& out) const override { GetWith(TAG, out); }                  \
  static constexpr unsigned char kTag = TAG;

class CAsn1Boolean : public CAsn1Universal {
 public:
  QK_ASN1_UNIVERSAL(CAsn1Boolean, ber_decode_BOOLEAN, ASN1_TAG_BOOLEAN)
};

// Content kept as it stands (two's complement, a leading 00 kept).
class CAsn1Integer : public CAsn1Universal {
 public:
  QK_ASN1_UNIVERSAL(CAsn1Integer, ber_decode_INTEGER, ASN1_TAG_INTEGER)
  // The content folded big-endian into 32 bits (earlier octets shift out), AND 0x7FFFFFFF.
  int GetInteger() const;
};

// Content includes the leading unused-bits octet.
class CAsn1BitString : public CAsn1Universal {
 public:
  QK_ASN1_UNIVERSAL(CAsn1BitString, pass_bit_string, ASN1_TAG_BIT_STRING)
};

// OCTET STRING or NULL: parsing a NULL element (or nothing) leaves the object empty, and an
// empty object encodes as NULL (05 00).
class CAsn1OCTETString : public CAsn1Universal {
 public:
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  static constexpr unsigned char kTag = ASN1_TAG_OCTET_STRING;
};

// Content = the encoded arcs. Constant identifiers are NUL-terminated strings of content
// octets, for example "\x55\x04\x03" for id-at-commonName.
class CAsn1ObjectIdentifier : public CAsn1Universal {
 public:
  CAsn1ObjectIdentifier() = default;
  explicit CAsn1ObjectIdentifier(const char* szContent);
  CAsn1ObjectIdentifier(const unsigned char* pbContent, int nLen);
  QK_ASN1_UNIVERSAL(CAsn1ObjectIdentifier, ber_decode_OID, ASN1_TAG_OID)
  // Same object, or both contents of the same non-zero length and equal bytes.
  bool operator==(const CAsn1ObjectIdentifier& other) const;
  bool operator!=(const CAsn1ObjectIdentifier& other) const { return !(*this == other); }
};

class CAsn1UTF8String : public CAsn1Universal {
 public:
  QK_ASN1_UNIVERSAL(CAsn1UTF8String, ber_decode_UTF8_STRING, ASN1_TAG_UTF8_STRING)
};

class CAsn1PrintableString : public CAsn1Universal {
 public:
  QK_ASN1_UNIVERSAL(CAsn1PrintableString, ber_decode_PRINTABLE_STRING,
                    ASN1_TAG_PRINTABLE_STRING)
};

class CAsn1UTCTime : public CAsn1Universal {
 public:
  QK_ASN1_UNIVERSAL(CAsn1UTCTime, ber_decode_UTCTime, ASN1_TAG_UTC_TIME)
  // YYMMDDhhmmss of the content as local time of the machine, the year 2000 + YY for every YY;
  // daylight saving is left to the C library (tm_isdst = -1). -1 when the content does not
  // start with 12 digits.
  time_t ToTime() const;
};

// Content is big-endian UCS-2.
class CAsn1BmpString : public CAsn1Universal {
 public:
  QK_ASN1_UNIVERSAL(CAsn1BmpString, ber_decode_BMP_STRING, ASN1_TAG_BMP_STRING)
};

// Content kept unparsed.
class CAsn1Sequence : public CAsn1Universal {
 public:
  QK_ASN1_UNIVERSAL(CAsn1Sequence, ber_decode_SEQUENCE, ASN1_TAG_SEQUENCE)
};

// Content kept unparsed.
class CAsn1Set : public CAsn1Universal {
 public:
  QK_ASN1_UNIVERSAL(CAsn1Set, ber_decode_SET, ASN1_TAG_SET)
};

// Explicitly tagged context element [n]: the content is the encoding of the inner element.
// Parsing accepts any context-specific tag below 16; encoding always writes the constructed
// form 0xA0 | n, and nothing at all when the content is empty.
class CAsn1Context : public CAsn1Universal {
 public:
  CAsn1Context() = default;
  explicit CAsn1Context(int nTag) : m_nTag(nTag) {}
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;

  int GetTag() const { return m_nTag; }
  void SetTag(int nTag) { m_nTag = nTag & 0x0F; }

 private:
  int m_nTag = 0;
};

#undef QK_ASN1_UNIVERSAL
