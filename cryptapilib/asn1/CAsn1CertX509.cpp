/*
 * Parses an X.509 certificate into the member objects, re-encodes it as DER and answers the
 * information numbers. Each Set opens its SEQUENCE with a CAsn1Reader and reads the members in
 * declaration order, stopping at the first non-zero code. Each Get records the end of out, appends
 * the members, then has ber_wrap put a header over everything appended since. The CertAppend
 * helpers hold the answer formats that CAsn1CertView shares. GetModule and Export re-parse the
 * key's BIT STRING as an RSAPublicKey on every call.
 */
#include "CAsn1CertX509.h"

#include <skf.h>

#include <cstring>

// Two hex characters per octet, leading zero octets kept: content 00 A3 gives "00A3". The 63-octet
// bound keeps the text inside the 126-character stack buffer.
int CertAppendSerialText(const unsigned char* pbContent, int nLen, CAsn1Bytes& out) {
  static const char kHex[] = "0123456789ABCDEF";
  if (nLen <= 0 || nLen > CERT_MAX_SERIAL_TEXT_OCTETS) return CERT_ERR_SERIAL;
  char text[2 * CERT_MAX_SERIAL_TEXT_OCTETS];
  for (int i = 0; i < nLen; ++i) {
    text[2 * i] = kHex[pbContent[i] >> 4];
    text[2 * i + 1] = kHex[pbContent[i] & 0x0F];
  }
  out.insert(out.end(), text, text + 2 * nLen);
  return ASN1_OK;
}

void CertAppendTimeText(const unsigned char* pbContent, int nLen, CAsn1Bytes& out) {
  // "250101120000Z" (13 octets) appends the first 12; an empty content appends nothing.
  if (nLen > 0 && pbContent[nLen - 1] == 'Z') --nLen;
  if (nLen > 0) out.insert(out.end(), pbContent, pbContent + nLen);
}

int CertAppendExtensionValue(const unsigned char* pbValue, int nLen, bool bInner,
                             CAsn1Bytes& out) {
  // Checked even when bInner is false, so a one-octet extnValue is reported absent either way.
  if (nLen < 2) return CERT_ERR_NOT_FOUND;
  // bInner drops the first two octets whatever they hold: content 04 02 AA BB gives AA BB.
  out.insert(out.end(), pbValue + (bInner ? 2 : 0), pbValue + nLen);
  return ASN1_OK;
}

// ---- Validity ----

int CAsn1Validity::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  // Each Read advances by the member's size in the input, so notAfter is read from where notBefore
  // ended.
  rc = r.Read(m_notBefore);
  if (rc) return rc;
  return r.Read(m_notAfter);
}

void CAsn1Validity::Get(CAsn1Bytes& out) const {
  // The start offset tells ber_wrap which appended bytes become the SEQUENCE's content.
  size_t start = out.size();
  m_notBefore.Get(out);
  m_notAfter.Get(out);
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1Validity::Clear() {
  m_notBefore.Clear();
  m_notAfter.Clear();
}

// ---- SubjectPublicKeyInfo ----

int CAsn1SubjectPublicKeyInfo::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  rc = r.Read(m_algorithm);
  if (rc) return rc;
  return r.Read(m_subjectPublicKey);
}

void CAsn1SubjectPublicKeyInfo::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  m_algorithm.Get(out);
  m_subjectPublicKey.Get(out);
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1SubjectPublicKeyInfo::Clear() {
  m_algorithm.Clear();
  m_subjectPublicKey.Clear();
}

// ---- RSAPublicKey ----

int CAsn1RSAPublicKey::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  rc = r.Read(m_modulus);
  if (rc) return rc;
  return r.Read(m_publicExponent);
}

void CAsn1RSAPublicKey::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  m_modulus.Get(out);
  m_publicExponent.Get(out);
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1RSAPublicKey::Clear() {
  m_modulus.Clear();
  m_publicExponent.Clear();
}

// ---- TBSCertificate ----

int CAsn1TBSCertificate::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  // The version is required; a version-1 certificate starts with the serial number.
  rc = r.Read(m_version);
  if (rc) return rc;
  // An empty [0] carries no version either.
  if (m_version.GetTag() != 0 || m_version.Empty()) return ASN1_ERR_TAG;
  if ((rc = r.Read(m_serialNumber)) || (rc = r.Read(m_signature)) || (rc = r.Read(m_issuer)) ||
      (rc = r.Read(m_validity)) || (rc = r.Read(m_subject)) ||
      (rc = r.Read(m_subjectPublicKeyInfo)))
    return rc;
  // Holds the previous context tag. The check below requires strictly rising tags from 1 to 3:
  // [1][3] passes, while [3][1], [2][2] and [0] are refused.
  int last = 0;
  while (!r.AtEnd()) {
    int tag = 0, clen = 0, total = 0;
    const unsigned char* content = nullptr;
    const unsigned char* elem = r.Pos();
    // Decoded in place rather than through Read because the unique IDs are kept as whole raw
    // elements, tag and length included (total bytes from elem).
    rc = ber_decode_CONTEXT(&tag, elem, &content, &clen, &total, r.Remaining());
    if (rc) return rc;
    if (tag <= last || tag > 3) return ASN1_ERR_TAG;
    last = tag;
    if (tag == 1) {
      m_issuerUniqueID.assign(elem, elem + total);
    } else if (tag == 2) {
      m_subjectUniqueID.assign(elem, elem + total);
    } else {
      // Parses only the content of [3]; Get puts the [3] header back.
      rc = m_extensions.Set(content, clen);
      if (rc) return rc;
    }
    // The reader steps over the element on its own, so the position does not depend on the decode
    // above.
    rc = r.Skip();
    if (rc) return rc;
  }
  return ASN1_OK;
}

void CAsn1TBSCertificate::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  m_version.Get(out);
  m_serialNumber.Get(out);
  m_signature.Get(out);
  m_issuer.Get(out);
  m_validity.Get(out);
  m_subject.Get(out);
  m_subjectPublicKeyInfo.Get(out);
  out.insert(out.end(), m_issuerUniqueID.begin(), m_issuerUniqueID.end());
  out.insert(out.end(), m_subjectUniqueID.begin(), m_subjectUniqueID.end());
  // Without extensions no [3] is written, so a [3] holding an empty list is not written back.
  if (!m_extensions.m_list.empty()) {
    size_t ext = out.size();
    m_extensions.Get(out);
    ber_wrap(out, ext, ASN1_TAG_CONTEXT | 3);
  }
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1TBSCertificate::Clear() {
  m_version.Clear();
  // Restores the [0] tag the constructor gives, so the version element is still [0] after Clear.
  m_version.SetTag(0);
  m_serialNumber.Clear();
  m_signature.Clear();
  m_issuer.Clear();
  m_validity.Clear();
  m_subject.Clear();
  m_subjectPublicKeyInfo.Clear();
  m_issuerUniqueID.clear();
  m_subjectUniqueID.clear();
  m_extensions.Clear();
}

// ---- Certificate ----

int CAsn1CertX509::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  // Nothing is cleared first: as the base class requires, parse into a fresh object or Clear
  // before parsing again.
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  if ((rc = r.Read(m_tbsCertificate)) || (rc = r.Read(m_signatureAlgorithm))) return rc;
  return r.Read(m_signatureValue);
}

void CAsn1CertX509::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  m_tbsCertificate.Get(out);
  m_signatureAlgorithm.Get(out);
  m_signatureValue.Get(out);
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1CertX509::Clear() {
  m_tbsCertificate.Clear();
  m_signatureAlgorithm.Clear();
  m_signatureValue.Clear();
}

int CAsn1CertX509::GetInfo01(CAsn1Bytes& out) const {
  const CAsn1Integer& serial = m_tbsCertificate.m_serialNumber;
  // Data and Size give the INTEGER's content octets, not the whole element.
  return CertAppendSerialText(serial.Data(), serial.Size(), out);
}

int CAsn1CertX509::GetInfo09(CAsn1Bytes& out) const {
  m_tbsCertificate.m_issuer.GetText(CAsn1ObjectIdentifier(kCertOidCommonName), out);
  return ASN1_OK;
}

int CAsn1CertX509::GetInfo21(CAsn1Bytes& out) const {
  const CAsn1UTCTime& t = m_tbsCertificate.m_validity.m_notBefore;
  CertAppendTimeText(t.Data(), t.Size(), out);
  return ASN1_OK;
}

int CAsn1CertX509::GetInfo22(CAsn1Bytes& out) const {
  const CAsn1UTCTime& t = m_tbsCertificate.m_validity.m_notAfter;
  CertAppendTimeText(t.Data(), t.Size(), out);
  return ASN1_OK;
}

int CAsn1CertX509::GetInfo25(CAsn1Bytes& out) const {
  m_tbsCertificate.m_subject.GetText(CAsn1ObjectIdentifier(kCertOidOrgUnit), out);
  return ASN1_OK;
}

int CAsn1CertX509::GetInfo27(CAsn1Bytes& out) const {
  m_tbsCertificate.m_subject.GetText(CAsn1ObjectIdentifier(kCertOidCommonName), out);
  return ASN1_OK;
}

int CAsn1CertX509::GetExtension(const char* szOid, bool bInner, CAsn1Bytes& out) const {
  const CAsn1Extensions& exts = m_tbsCertificate.m_extensions;
  // An empty list is answered at once, without building an identifier.
  if (exts.m_list.empty()) return CERT_ERR_NOT_FOUND;
  const CAsn1Extension* e = exts.Find(CAsn1ObjectIdentifier(szOid));
  if (!e) return CERT_ERR_NOT_FOUND;
  return CertAppendExtensionValue(e->m_extnValue.Data(), e->m_extnValue.Size(), bInner, out);
}

int CAsn1CertX509::GetInfo70(CAsn1Bytes& out) const {
  return GetExtension(kCertOidExt70, true, out);
}
int CAsn1CertX509::GetInfo71(CAsn1Bytes& out) const {
  return GetExtension(kCertOidExt71, true, out);
}
int CAsn1CertX509::GetInfo83(CAsn1Bytes& out) const {
  return GetExtension(kCertOidExt83, true, out);
}
int CAsn1CertX509::GetInfo84(CAsn1Bytes& out) const {
  return GetExtension(kCertOidExt84, true, out);
}
int CAsn1CertX509::GetInfoExt(CAsn1Bytes& out) const {
  return GetExtension(kCertOidExtFF01, false, out);
}
int CAsn1CertX509::GetInfoCKAID(CAsn1Bytes& out) const {
  return GetExtension(kCertOidSubjectKeyId, true, out);
}

int CAsn1CertX509::GetInfo(int nInfoNo, CAsn1Bytes& out) const {
  return CertInfoAnswer(*this, nInfoNo, out);
}

bool CAsn1CertX509::IsInfoNumber(int nInfoNo) {
  switch (nInfoNo) {
    // The same numbers CertInfoAnswer dispatches; 0xFF01 is 65281.
    case 1: case 9: case 21: case 22: case 25: case 27:
    case 70: case 71: case 83: case 84: case 0xFF01:
      return true;
    default:
      return false;
  }
}

void CAsn1CertX509::GetIssuer(CAsn1Bytes& out) const { m_tbsCertificate.m_issuer.Get(out); }

void CAsn1CertX509::GetSerialNumber(CAsn1Bytes& out) const {
  m_tbsCertificate.m_serialNumber.Get(out);
}

namespace {

// The RSAPublicKey of the certificate's key (the unused-bits octet skipped when it is 0);
// false when the key is not one.
bool ParseRsaKey(const CAsn1BitString& key, CAsn1RSAPublicKey& rsa) {
  const unsigned char* p = key.Data();
  int n = key.Size();
  if (n <= 0) return false;
  // Only a zero first octet is taken as the unused-bits count and dropped. Any other first octet
  // stays and is parsed as part of the key.
  if (p[0] == 0) {
    ++p;
    --n;
  }
  return rsa.Set(p, n) == ASN1_OK;
}

// The magnitude of an INTEGER's content: without its leading zero octets.
void Magnitude(const CAsn1Integer& value, const unsigned char** pp, int* pn) {
  const unsigned char* p = value.Data();
  int n = value.Size();
  // 00 01 00 01 gives 01 00 01 (length 3); an all-zero content gives length 0.
  while (n > 0 && p[0] == 0) {
    ++p;
    --n;
  }
  *pp = p;
  *pn = n;
}

}  // namespace

void CAsn1CertX509::GetModule(CAsn1Bytes& out) const {
  CAsn1RSAPublicKey rsa;
  if (!ParseRsaKey(m_tbsCertificate.m_subjectPublicKeyInfo.m_subjectPublicKey, rsa)) return;
  const unsigned char* m = rsa.m_modulus.Data();
  int mlen = rsa.m_modulus.Size();
  // Only one leading zero is dropped: a 257-octet content starting 00 gives 256 octets.
  if (mlen > 0 && m[0] == 0) {
    ++m;
    --mlen;
  }
  out.insert(out.end(), m, m + mlen);
}

// Parses the key twice, once inside GetModule and once for the exponent. The second result is left
// unchecked because a non-empty modulus means the same bytes parsed.
int CAsn1CertX509::Export(Struct_RSAPUBLICKEYBLOB* pBlob) const {
  if (!pBlob) return ASN1_ERR_NULL_INPUT;
  CAsn1Bytes modulus;
  GetModule(modulus);
  if (modulus.empty()) return CERT_ERR_NOT_FOUND;
  // A 256-octet modulus fits; 257 octets left after the zero is stripped give ASN1_ERR_TOO_LONG.
  if (modulus.size() > sizeof pBlob->Modulus) return ASN1_ERR_TOO_LONG;
  CAsn1RSAPublicKey rsa;
  ParseRsaKey(m_tbsCertificate.m_subjectPublicKeyInfo.m_subjectPublicKey, rsa);
  const unsigned char* e = nullptr;
  int elen = 0;
  Magnitude(rsa.m_publicExponent, &e, &elen);
  // An exponent whose content is empty or all zero counts as no key.
  if (elen == 0) return CERT_ERR_NOT_FOUND;
  if (elen > static_cast<int>(sizeof pBlob->PublicExponent)) return ASN1_ERR_TOO_LONG;
  pBlob->AlgID = 0x00010000;
  // From the octet count: 128 octets give 1024, 256 give 2048.
  pBlob->BitLen = static_cast<ULONG>(8 * modulus.size());
  // Right-aligned: a 128-octet modulus fills the last 128 bytes of the field and leaves the first
  // 128 as they were.
  std::memcpy(pBlob->Modulus + sizeof pBlob->Modulus - modulus.size(), modulus.data(),
              modulus.size());
  // The certificate's own exponent, right-aligned.
  std::memset(pBlob->PublicExponent, 0, sizeof pBlob->PublicExponent);
  // Exponent 01 00 01 leaves the field as 00 01 00 01, the leading zero coming from the memset.
  std::memcpy(pBlob->PublicExponent + sizeof pBlob->PublicExponent - elen, e,
              static_cast<size_t>(elen));
  return ASN1_OK;
}
