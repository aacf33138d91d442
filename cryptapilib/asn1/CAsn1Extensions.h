// Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER, critical BOOLEAN OPTIONAL,
//                          extnValue OCTET STRING }
// Extensions ::= SEQUENCE OF Extension
#pragma once

#include <list>

#include "CAsn1Universal.h"

class CAsn1Extension : public CAsn1Base {
 public:
  QK_ASN1_POOLED
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  CAsn1ObjectIdentifier m_extnID;
  CAsn1Boolean m_critical;  // present when not empty
  CAsn1OCTETString m_extnValue;
};

class CAsn1Extensions : public CAsn1Base {
 public:
  CAsn1Extensions() = default;
  CAsn1Extensions(const CAsn1Extensions& o) : CAsn1Base(o) { Asn1ListCopy(m_list, o.m_list); }
  CAsn1Extensions& operator=(const CAsn1Extensions& o);
  ~CAsn1Extensions() override { Asn1ListClear(m_list); }

  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override { Asn1ListClear(m_list); }

  // The first extension with the given identifier, or null.
  const CAsn1Extension* Find(const CAsn1ObjectIdentifier& id) const;

  std::list<CAsn1Extension*> m_list;
};
