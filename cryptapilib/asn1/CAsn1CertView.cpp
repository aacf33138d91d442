#include "CAsn1CertView.h"

#include <cstring>

// Each step below reads what the model's Set of the same part reads, in the same order and
// with the same decoders, so that a certificate is refused with the same code.

namespace {

// CAsn1ObjectIdentifier's equality with a constant: contents of the same non-zero length and
// equal bytes.
bool OidIs(const unsigned char* pbContent, int nLen, const char* szOid) {
  return nLen > 0 && static_cast<size_t>(nLen) == std::strlen(szOid) &&
         std::memcmp(pbContent, szOid, static_cast<size_t>(nLen)) == 0;
}

// AlgorithmIdentifier (CAsn1AlgorithmIdentifier::Set).
int ReadAlgorithm(CAsn1Reader& r) {
  CAsn1Reader a;
  int rc = r.Enter(ber_decode_SEQUENCE, a);
  if (rc) return rc;
  if ((rc = a.Next(ber_decode_OID))) return rc;
  if (a.PeekTag() == ASN1_TAG_OID) return a.Next(ber_decode_OID);
  if (a.AtEnd()) return ASN1_OK;
  const unsigned char* params = nullptr;
  int paramsLen = 0;
  return a.NextOctetsOrNull(&params, &paramsLen);
}

// One Extension of the list (CAsn1Extension::Set): its identifier and extnValue content.
int ReadExtension(CAsn1Reader& list, const unsigned char** ppbId, int* pnIdLen,
                  const unsigned char** ppbValue, int* pnValueLen) {
  CAsn1Reader e;
  int rc = list.Enter(ber_decode_SEQUENCE, e);
  if (rc) return rc;
  if ((rc = e.Next(ber_decode_OID, ppbId, pnIdLen))) return rc;
  if (e.PeekTag() == ASN1_TAG_BOOLEAN && (rc = e.Next(ber_decode_BOOLEAN))) return rc;
  return e.NextOctetsOrNull(ppbValue, pnValueLen);
}

// The content of [3] (CAsn1Extensions::Set): *pExtensions gets the list's content.
int ReadExtensions(const unsigned char* pbContent, int nLen, CAsn1Reader* pExtensions) {
  CAsn1Reader list;
  int rc = list.Open(ber_decode_SEQUENCE, pbContent, nLen);
  if (rc) return rc;
  *pExtensions = list;
  while (!list.AtEnd()) {
    const unsigned char *id = nullptr, *value = nullptr;
    int idLen = 0, valueLen = 0;
    if ((rc = ReadExtension(list, &id, &idLen, &value, &valueLen))) return rc;
  }
  return ASN1_OK;
}

}  // namespace

// Name (CAsn1RDNSequence::Set, its RDNs and their AttributeTypeAndValues), noting the first
// commonName in *cn and the first organizationalUnitName in *ou (when not null).
int CAsn1CertView::ReadName(CAsn1Reader& r, Attr* cn, Attr* ou) {
  CAsn1Reader name;
  int rc = r.Enter(ber_decode_SEQUENCE, name);
  if (rc) return rc;
  while (!name.AtEnd()) {
    CAsn1Reader rdn;
    if ((rc = name.Enter(ber_decode_SET, rdn))) return rc;
    while (!rdn.AtEnd()) {
      CAsn1Reader atv;
      const unsigned char* type = nullptr;
      int typeLen = 0;
      if ((rc = rdn.Enter(ber_decode_SEQUENCE, atv)) ||
          (rc = atv.Next(ber_decode_OID, &type, &typeLen)))
        return rc;
      Attr a;
      a.found = true;
      a.tag = atv.PeekTag();
      switch (a.tag) {
        case ASN1_TAG_PRINTABLE_STRING:
          rc = atv.Next(ber_decode_PRINTABLE_STRING, &a.text.p, &a.text.n);
          break;
        case ASN1_TAG_BMP_STRING:
          rc = atv.Next(ber_decode_BMP_STRING, &a.text.p, &a.text.n);
          break;
        case ASN1_TAG_UTF8_STRING:
          rc = atv.Next(ber_decode_UTF8_STRING, &a.text.p, &a.text.n);
          break;
        default: break;  // any other value is kept raw by the model, unchecked
      }
      if (rc) return rc;
      Attr* slot = nullptr;
      if (OidIs(type, typeLen, kCertOidCommonName))
        slot = cn;
      else if (OidIs(type, typeLen, kCertOidOrgUnit))
        slot = ou;
      if (slot && !slot->found) *slot = a;
    }
  }
  return ASN1_OK;
}

int CAsn1CertView::ReadTbs(CAsn1Reader& r) {
  // The version [0] is required and not empty.
  int tag = 0, clen = 0;
  const unsigned char* content = nullptr;
  int rc = r.NextContext(&tag, &content, &clen);
  if (rc) return rc;
  if (tag != 0 || clen <= 0) return ASN1_ERR_TAG;
  CAsn1Reader validity, key;
  if ((rc = r.Next(ber_decode_INTEGER, &m_serial.p, &m_serial.n)) || (rc = ReadAlgorithm(r)) ||
      (rc = ReadName(r, &m_issuerCN, nullptr)) ||
      (rc = r.Enter(ber_decode_SEQUENCE, validity)) ||
      (rc = validity.Next(ber_decode_UTCTime, &m_notBefore.p, &m_notBefore.n)) ||
      (rc = validity.Next(ber_decode_UTCTime, &m_notAfter.p, &m_notAfter.n)) ||
      (rc = ReadName(r, &m_subjectCN, &m_subjectOU)) ||
      (rc = r.Enter(ber_decode_SEQUENCE, key)) || (rc = ReadAlgorithm(key)) ||
      (rc = key.Next(pass_bit_string)))
    return rc;
  // Then only [1], [2] and [3], each at most once and in that order.
  int last = 0;
  while (!r.AtEnd()) {
    if ((rc = r.NextContext(&tag, &content, &clen))) return rc;
    if (tag <= last || tag > 3) return ASN1_ERR_TAG;
    last = tag;
    if (tag == 3) {
      CAsn1Reader list;
      if ((rc = ReadExtensions(content, clen, &list))) return rc;
      m_extensions.p = list.Pos();
      m_extensions.n = list.Remaining();
    }
  }
  return ASN1_OK;
}

int CAsn1CertView::Set(const unsigned char* pbData, int nLen) {
  Clear();
  CAsn1Reader cert, tbs;
  int rc = cert.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (!rc && !(rc = cert.Enter(ber_decode_SEQUENCE, tbs)) && !(rc = ReadTbs(tbs)) &&
      !(rc = ReadAlgorithm(cert)))
    rc = cert.Next(pass_bit_string);
  if (rc) Clear();
  return rc;
}

void CAsn1CertView::AppendText(const Attr& a, CAsn1Bytes& out) {
  if (a.found) Asn1AppendAttributeText(a.tag, a.text.p, a.text.n, out);
}

int CAsn1CertView::GetExtension(const char* szOid, bool bInner, CAsn1Bytes& out) const {
  CAsn1Reader list(m_extensions.p, m_extensions.n);
  while (!list.AtEnd()) {
    const unsigned char *id = nullptr, *value = nullptr;
    int idLen = 0, valueLen = 0;
    if (ReadExtension(list, &id, &idLen, &value, &valueLen)) break;  // Set checked them all
    if (OidIs(id, idLen, szOid)) return CertAppendExtensionValue(value, valueLen, bInner, out);
  }
  return CERT_ERR_NOT_FOUND;
}

int CAsn1CertView::GetInfo01(CAsn1Bytes& out) const {
  return CertAppendSerialText(m_serial.p, m_serial.n, out);
}

int CAsn1CertView::GetInfo09(CAsn1Bytes& out) const {
  AppendText(m_issuerCN, out);
  return ASN1_OK;
}

int CAsn1CertView::GetInfo21(CAsn1Bytes& out) const {
  CertAppendTimeText(m_notBefore.p, m_notBefore.n, out);
  return ASN1_OK;
}

int CAsn1CertView::GetInfo22(CAsn1Bytes& out) const {
  CertAppendTimeText(m_notAfter.p, m_notAfter.n, out);
  return ASN1_OK;
}

int CAsn1CertView::GetInfo25(CAsn1Bytes& out) const {
  AppendText(m_subjectOU, out);
  return ASN1_OK;
}

int CAsn1CertView::GetInfo27(CAsn1Bytes& out) const {
  AppendText(m_subjectCN, out);
  return ASN1_OK;
}
