/*
 * Parses and writes X.509 Extension elements and the SEQUENCE OF list that holds them, with list
 * handling left to the Asn1List helpers and lookup by identifier.
 */
#include "CAsn1Extensions.h"

int CAsn1Extension::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  rc = r.Read(m_extnID);
  if (rc) return rc;
  // critical is read only when the next tag is BOOLEAN; otherwise it stays empty and Get leaves it
  // out, so an absent flag stays absent.
  if (r.PeekTag() == ASN1_TAG_BOOLEAN) {
    rc = r.Read(m_critical);
    if (rc) return rc;
  }
  return r.Read(m_extnValue);
}

void CAsn1Extension::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  m_extnID.Get(out);
  if (!m_critical.Empty()) m_critical.Get(out);
  m_extnValue.Get(out);
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1Extension::Clear() {
  m_extnID.Clear();
  m_critical.Clear();
  m_extnValue.Clear();
}

CAsn1Extensions& CAsn1Extensions::operator=(const CAsn1Extensions& o) {
  if (this != &o) {
    Asn1ListClear(m_list);
    Asn1ListCopy(m_list, o.m_list);
  }
  return *this;
}

int CAsn1Extensions::Set(const unsigned char* pbData, int nLen) {
  return Asn1ListSet(m_list, ber_decode_SEQUENCE, pbData, nLen);
}

void CAsn1Extensions::Get(CAsn1Bytes& out) const {
  Asn1ListGet(m_list, ASN1_TAG_SEQUENCE, out);
}

const CAsn1Extension* CAsn1Extensions::Find(const CAsn1ObjectIdentifier& id) const {
  for (const CAsn1Extension* e : m_list)
    if (e->m_extnID == id) return e;
  return nullptr;
}
