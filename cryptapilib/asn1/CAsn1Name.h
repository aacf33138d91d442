// X.509 names: Name ::= SEQUENCE OF RelativeDistinguishedName,
// RelativeDistinguishedName ::= SET OF AttributeTypeAndValue.
#pragma once

#include <list>

#include "CAsn1Universal.h"

// Text of an attribute value with tag octet nTag and content (pbContent, nLen):
// PrintableString replaces out with the content; BMPString appends the content converted to
// UTF-8 (a trailing odd octet is ignored); UTF8String appends the content; other tags give
// nothing.
void Asn1AppendAttributeText(int nTag, const unsigned char* pbContent, int nLen, CAsn1Bytes& out);

// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }.
// PrintableString, BMPString and UTF8String values are parsed by type; any other value
// (IA5String, TeletexString, ...) is kept as the raw rest of the SEQUENCE content.
class CAsn1AttributeTypeAndValue : public CAsn1Base {
 public:
  QK_ASN1_POOLED
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  // Text of the value (Asn1AppendAttributeText).
  void GetPrintData(CAsn1Bytes& out) const;

  CAsn1ObjectIdentifier m_type;
  int m_nValueTag = -1;  // tag octet of the value, -1 when there is none
  CAsn1PrintableString m_printable;
  CAsn1BmpString m_bmp;
  CAsn1UTF8String m_utf8;
  CAsn1Bytes m_raw;  // value element(s) of any other type, as read
};

class CAsn1RelativeDistinguishedName : public CAsn1Base {
 public:
  QK_ASN1_POOLED
  CAsn1RelativeDistinguishedName() = default;
  CAsn1RelativeDistinguishedName(const CAsn1RelativeDistinguishedName& o) : CAsn1Base(o) {
    Asn1ListCopy(m_list, o.m_list);
  }
  CAsn1RelativeDistinguishedName& operator=(const CAsn1RelativeDistinguishedName& o);
  ~CAsn1RelativeDistinguishedName() override { Asn1ListClear(m_list); }

  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override { Asn1ListClear(m_list); }

  std::list<CAsn1AttributeTypeAndValue*> m_list;
};

class CAsn1RDNSequence : public CAsn1Base {
 public:
  CAsn1RDNSequence() = default;
  CAsn1RDNSequence(const CAsn1RDNSequence& o) : CAsn1Base(o) { Asn1ListCopy(m_list, o.m_list); }
  CAsn1RDNSequence& operator=(const CAsn1RDNSequence& o);
  ~CAsn1RDNSequence() override { Asn1ListClear(m_list); }

  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override { Asn1ListClear(m_list); }

  // The first attribute of the given type, RDNs in order and attributes in order within
  // each; null when there is none.
  const CAsn1AttributeTypeAndValue* Find(const CAsn1ObjectIdentifier& type) const;
  // Text of the first attribute of the given type (GetPrintData); nothing when absent.
  void GetText(const CAsn1ObjectIdentifier& type, CAsn1Bytes& out) const;

  std::list<CAsn1RelativeDistinguishedName*> m_list;
};
