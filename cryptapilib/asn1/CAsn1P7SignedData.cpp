/*
 * Reads and writes the PKCS#7 signed-data structures. IssuerAndSerialNumber and SignerInfo are
 * small elements encoded into byte buffers. ContentInfo and SignedData are CAsn1P7Large elements
 * whose possibly large content is borrowed or copied when read and written straight into a sized
 * output buffer. SignedData splits its members into a head (version, digestAlgorithms) and a tail
 * (certificates, crls, signerInfos), each encoded into a temporary buffer, with the ContentInfo
 * written between them. Parse walks the fields in ASN.1 order: P7ReadLarge handles the content,
 * and ReadList handles each SET OF.
 */
#include "CAsn1P7SignedData.h"

#include <cstring>

namespace {

// Constructed context tags. They mark the optional certificates and crls, the SignerInfo attribute
// sets, and ContentInfo's explicit content.
constexpr unsigned char kTagCtx0 = ASN1_TAG_CONTEXT | 0;  // [0] constructed
constexpr unsigned char kTagCtx1 = ASN1_TAG_CONTEXT | 1;  // [1] constructed

// Appends the elements of a list, wrapped in bTag; nothing when the list is empty and
// bSkipEmpty is set.
template <class T>
void AppendList(const std::list<T*>& list, unsigned char bTag, bool bSkipEmpty, CAsn1Bytes& out) {
  // bSkipEmpty serves the OPTIONAL sets, which vanish when empty. Required sets such as
  // signerInfos are still written, as an empty SET.
  if (bSkipEmpty && list.empty()) return;
  Asn1ListGet(list, bTag, out);
}

// Reads the elements of a SET OF (the content of one element with any tag) into list.
template <class T>
int ReadList(std::list<T*>& list, const unsigned char* pbContent, int nLen) {
  // The reader runs over the SET's content only. Elements already appended stay in list if a later
  // one fails.
  CAsn1Reader r(pbContent, nLen);
  while (!r.AtEnd()) {
    T* e = new T;
    int rc = r.Read(*e);
    if (rc) {
      delete e;
      return rc;
    }
    list.push_back(e);
  }
  return ASN1_OK;
}

bool SameBytes(const CAsn1Bytes& a, const CAsn1Bytes& b) {
  // Two empty buffers compare equal without calling memcmp on their data pointers.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

// ---- IssuerAndSerialNumber ----

int CAsn1IssuerAndSerialNumber::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  if ((rc = r.Read(m_issuer)) || (rc = r.Read(m_serialNumber))) return rc;
  // Trailing elements after the serial number are rejected.
  return r.AtEnd() ? ASN1_OK : ASN1_ERR_TAG;
}

void CAsn1IssuerAndSerialNumber::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  m_issuer.Get(out);
  m_serialNumber.Get(out);
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1IssuerAndSerialNumber::Clear() {
  m_issuer.Clear();
  m_serialNumber.Clear();
}

void CAsn1IssuerAndSerialNumber::SetFromCert(const CAsn1CertX509& cert) {
  m_issuer = cert.m_tbsCertificate.m_issuer;
  m_serialNumber = cert.m_tbsCertificate.m_serialNumber;
}

// The comparison is done on DER encodings, so issuer Names match only when byte-identical.
bool CAsn1IssuerAndSerialNumber::Matches(const CAsn1CertX509& cert) const {
  CAsn1Bytes mine, theirs;
  m_issuer.Get(mine);
  cert.GetIssuer(theirs);
  if (!SameBytes(mine, theirs)) return false;
  // Get appends to its buffer, so both buffers are emptied before the serial numbers are encoded.
  mine.clear();
  theirs.clear();
  m_serialNumber.Get(mine);
  cert.GetSerialNumber(theirs);
  return SameBytes(mine, theirs);
}

// ---- ContentInfo ----

int CAsn1ContentInfo::Parse(const unsigned char* pbData, int nLen, bool bRef) {
  CAsn1P7Reader r;
  int rc = r.Open(ASN1_TAG_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  if ((rc = r.Read(m_contentType))) return rc;
  // The content is OPTIONAL, so a ContentInfo holding only the type OID is accepted.
  if (r.AtEnd()) return ASN1_OK;
  CAsn1P7Reader ctx;
  // [0] must be the last element of the SEQUENCE, and it must hold exactly one element.
  if ((rc = r.Enter(kTagCtx0, ctx))) return rc;
  if (!r.AtEnd()) return ASN1_ERR_TAG;
  // One element inside [0]: an OCTET STRING is kept as its octets, anything else whole.
  const unsigned char* elem = ctx.Pos();
  const unsigned char* octets = nullptr;
  int elemLen = 0, octetsLen = 0;
  // Skip yields the first element whole, header included, in elem and elemLen.
  if ((rc = ctx.Skip(&elem, &elemLen))) return rc;
  if (!ctx.AtEnd()) return ASN1_ERR_TAG;
  // The first byte is the tag. An OCTET STRING is the data form and is kept without its header.
  m_bOctets = elem[0] == ASN1_TAG_OCTET_STRING;
  if (m_bOctets) {
    int hdr = 0;
    // hdr is the header length. For the bytes 04 03 61 62 63, hdr is 2 and octetsLen is 3, so
    // octets starts at the 61.
    if ((rc = P7DecodeHeader(elem, elemLen, &hdr, &octetsLen))) return rc;
    octets = elem + hdr;
  } else {
    octets = elem;
    octetsLen = elemLen;
  }
  // With bRef the object points into pbData, which must outlive it; otherwise the bytes are
  // copied.
  if (bRef)
    m_content.Borrow(octets, static_cast<size_t>(octetsLen));
  else
    m_content.Assign(octets, static_cast<size_t>(octetsLen));
  m_bHasContent = true;
  return ASN1_OK;
}

// Returns the SEQUENCE content length: the OID plus the [0] element. In the data form the OCTET
// STRING header is added around the octets, while otherwise m_content is already a whole element.
size_t CAsn1ContentInfo::InnerSize() const {
  CAsn1Bytes oid;
  m_contentType.Get(oid);
  size_t n = oid.size();
  if (m_bHasContent) {
    size_t inner = m_bOctets ? P7ElementSize(m_content.Size()) : m_content.Size();
    n += P7ElementSize(inner);
  }
  return n;
}

size_t CAsn1ContentInfo::EncodedSize() const { return P7ElementSize(InnerSize()); }

unsigned char* CAsn1ContentInfo::Write(unsigned char* p) const {
  p = P7WriteHeader(p, ASN1_TAG_SEQUENCE, InnerSize());
  CAsn1Bytes oid;
  m_contentType.Get(oid);
  std::memcpy(p, oid.data(), oid.size());
  p += oid.size();
  if (m_bHasContent) {
    if (m_bOctets) {
      // In the data form two headers are written. The [0] length covers the whole OCTET STRING
      // element, then the OCTET STRING header comes before the octets.
      p = P7WriteHeader(p, kTagCtx0, P7ElementSize(m_content.Size()));
      p = P7WriteHeader(p, ASN1_TAG_OCTET_STRING, m_content.Size());
    } else {
      p = P7WriteHeader(p, kTagCtx0, m_content.Size());
    }
    p = m_content.Write(p);
  }
  return p;
}

void CAsn1ContentInfo::Clear() {
  m_contentType.Clear();
  m_content.Clear();
  m_bHasContent = false;
  // Clear restores the OCTET STRING form as the default for new content.
  m_bOctets = true;
}

// ---- SignerInfo ----

int CAsn1SignerInfo::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  if ((rc = r.Read(m_version)) || (rc = r.Read(m_issuerAndSerialNumber)) ||
      (rc = r.Read(m_digestAlgorithm)))
    return rc;
  // The authenticated attributes are read only when the next tag is [0].
  if (r.PeekTag() == kTagCtx0 && (rc = r.Read(m_authenticatedAttributes))) return rc;
  if ((rc = r.Read(m_digestEncryptionAlgorithm))) return rc;
  // encryptedDigest is required. If nothing is left the input is reported as truncated; a wrong
  // tag is a tag error.
  if (r.PeekTag() != ASN1_TAG_OCTET_STRING) return r.AtEnd() ? ASN1_ERR_TRUNCATED : ASN1_ERR_TAG;
  if ((rc = r.Read(m_encryptedDigest))) return rc;
  // The unauthenticated attributes are read only when the next tag is [1]; any element after them
  // is rejected.
  if (r.PeekTag() == kTagCtx1 && (rc = r.Read(m_unauthenticatedAttributes))) return rc;
  return r.AtEnd() ? ASN1_OK : ASN1_ERR_TAG;
}

void CAsn1SignerInfo::Get(CAsn1Bytes& out) const {
  // Only the bytes appended from start are wrapped in the SEQUENCE.
  size_t start = out.size();
  m_version.Get(out);
  m_issuerAndSerialNumber.Get(out);
  m_digestAlgorithm.Get(out);
  m_authenticatedAttributes.Get(out);
  m_digestEncryptionAlgorithm.Get(out);
  m_encryptedDigest.Get(out);
  m_unauthenticatedAttributes.Get(out);
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1SignerInfo::Clear() {
  m_version.Clear();
  m_issuerAndSerialNumber.Clear();
  m_digestAlgorithm.Clear();
  m_authenticatedAttributes.Clear();
  m_digestEncryptionAlgorithm.Clear();
  m_encryptedDigest.Clear();
  m_unauthenticatedAttributes.Clear();
}

// ---- SignedData ----

CAsn1SignedData::CAsn1SignedData(const CAsn1SignedData& o)
    : CAsn1P7Large(o), m_version(o.m_version), m_contentInfo(o.m_contentInfo) {
  // The pointer lists are copied through Asn1ListCopy, one list per SET field.
  Asn1ListCopy(m_digestAlgorithms, o.m_digestAlgorithms);
  Asn1ListCopy(m_certificates, o.m_certificates);
  Asn1ListCopy(m_crls, o.m_crls);
  Asn1ListCopy(m_signerInfos, o.m_signerInfos);
}

CAsn1SignedData& CAsn1SignedData::operator=(const CAsn1SignedData& o) {
  if (this != &o) {
    // The target is cleared first so every list starts empty before the copy.
    Clear();
    m_version = o.m_version;
    m_contentInfo = o.m_contentInfo;
    Asn1ListCopy(m_digestAlgorithms, o.m_digestAlgorithms);
    Asn1ListCopy(m_certificates, o.m_certificates);
    Asn1ListCopy(m_crls, o.m_crls);
    Asn1ListCopy(m_signerInfos, o.m_signerInfos);
  }
  return *this;
}

CAsn1SignedData::~CAsn1SignedData() { Clear(); }

int CAsn1SignedData::Parse(const unsigned char* pbData, int nLen, bool bRef) {
  CAsn1P7Reader r;
  int rc = r.Open(ASN1_TAG_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  if ((rc = r.Read(m_version))) return rc;
  const unsigned char* content = nullptr;
  int clen = 0;
  // Next yields the SET's content, and ReadList parses one AlgorithmIdentifier per element.
  if ((rc = r.Next(ASN1_TAG_SET, &content, &clen)) ||
      (rc = ReadList(m_digestAlgorithms, content, clen)))
    return rc;
  // The inner ContentInfo may carry the large content: read on this reader's bounds.
  if ((rc = P7ReadLarge(r, ASN1_TAG_SEQUENCE, [this, bRef](const unsigned char* p, int n) {
         // bRef reaches only ContentInfo, so just the content may be borrowed; the other fields
         // are copied.
         return m_contentInfo.Parse(p, n, bRef);
       })))
    return rc;
  // certificates and crls are optional, so each is read only when the next tag matches.
  if (r.PeekTag() == kTagCtx0) {
    if ((rc = r.Next(kTagCtx0, &content, &clen)) || (rc = ReadList(m_certificates, content, clen)))
      return rc;
  }
  if (r.PeekTag() == kTagCtx1) {
    if ((rc = r.Next(kTagCtx1, &content, &clen)) || (rc = ReadList(m_crls, content, clen)))
      return rc;
  }
  // signerInfos is required; a missing SET fails in Next.
  if ((rc = r.Next(ASN1_TAG_SET, &content, &clen)) ||
      (rc = ReadList(m_signerInfos, content, clen)))
    return rc;
  // Trailing elements after signerInfos are rejected.
  return r.AtEnd() ? ASN1_OK : ASN1_ERR_TAG;
}

void CAsn1SignedData::EncodeHead(CAsn1Bytes& head) const {
  m_version.Get(head);
  AppendList(m_digestAlgorithms, ASN1_TAG_SET, false, head);
}

// The OPTIONAL certificates and crls are omitted when empty; signerInfos is always emitted.
void CAsn1SignedData::EncodeTail(CAsn1Bytes& tail) const {
  AppendList(m_certificates, kTagCtx0, true, tail);
  AppendList(m_crls, kTagCtx1, true, tail);
  AppendList(m_signerInfos, ASN1_TAG_SET, false, tail);
}

size_t CAsn1SignedData::EncodedSize() const {
  CAsn1Bytes head, tail;
  EncodeHead(head);
  EncodeTail(tail);
  // The SEQUENCE content is the head, the full ContentInfo element and the tail.
  return P7ElementSize(head.size() + m_contentInfo.EncodedSize() + tail.size());
}

unsigned char* CAsn1SignedData::Write(unsigned char* p) const {
  CAsn1Bytes head, tail;
  EncodeHead(head);
  EncodeTail(tail);
  // The header length is the same three-part sum EncodedSize wraps, so the size and the written
  // bytes agree.
  p = P7WriteHeader(p, ASN1_TAG_SEQUENCE, head.size() + m_contentInfo.EncodedSize() + tail.size());
  std::memcpy(p, head.data(), head.size());
  // The ContentInfo is written in place after the head and returns its end, where the tail begins.
  p = m_contentInfo.Write(p + head.size());
  std::memcpy(p, tail.data(), tail.size());
  return p + tail.size();
}

void CAsn1SignedData::Clear() {
  m_version.Clear();
  Asn1ListClear(m_digestAlgorithms);
  m_contentInfo.Clear();
  Asn1ListClear(m_certificates);
  Asn1ListClear(m_crls);
  Asn1ListClear(m_signerInfos);
}
