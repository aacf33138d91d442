/*
 * Reads and writes the PKCS#7 enveloped-data structures. RecipientInfo is a small element encoded
 * into a byte buffer and wrapped with ber_wrap. EncryptedContentInfo and EnvelopedData are
 * CAsn1P7Large elements: their size is computed first, then their bytes are written straight into
 * a caller's buffer. EnvelopedData::Parse reads the version and the recipient SET, then passes the
 * encryptedContentInfo SEQUENCE and the bRef flag down, so the ciphertext is either borrowed from
 * the input or copied. EncodedSize and Write build the same small head so that the size they count
 * matches the bytes written.
 */
#include "CAsn1P7EnvelopedData.h"

#include <cstring>

namespace {

// encryptedContent [0] IMPLICIT OCTET STRING: primitive in DER.
constexpr unsigned char kTagCtx0Prim = 0x80;

}  // namespace

// ---- RecipientInfo ----

int CAsn1RecipientInfo::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  if ((rc = r.Read(m_version)) || (rc = r.Read(m_issuerAndSerialNumber)) ||
      (rc = r.Read(m_keyEncryptionAlgorithm)))
    return rc;
  // The encryptedKey must follow. If the reader is already at its end the input is reported as
  // truncated; any other tag is a tag error.
  if (r.PeekTag() != ASN1_TAG_OCTET_STRING) return r.AtEnd() ? ASN1_ERR_TRUNCATED : ASN1_ERR_TAG;
  if ((rc = r.Read(m_encryptedKey))) return rc;
  // Extra elements after encryptedKey are rejected.
  return r.AtEnd() ? ASN1_OK : ASN1_ERR_TAG;
}

void CAsn1RecipientInfo::Get(CAsn1Bytes& out) const {
  // Only the bytes appended from this offset are wrapped in the SEQUENCE, so anything already in
  // out stays outside it.
  size_t start = out.size();
  m_version.Get(out);
  m_issuerAndSerialNumber.Get(out);
  m_keyEncryptionAlgorithm.Get(out);
  m_encryptedKey.Get(out);
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1RecipientInfo::Clear() {
  m_version.Clear();
  m_issuerAndSerialNumber.Clear();
  m_keyEncryptionAlgorithm.Clear();
  m_encryptedKey.Clear();
}

// ---- EncryptedContentInfo ----

int CAsn1EncryptedContentInfo::Parse(const unsigned char* pbData, int nLen, bool bRef) {
  CAsn1P7Reader r;
  int rc = r.Open(ASN1_TAG_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  if ((rc = r.Read(m_contentType)) || (rc = r.Read(m_contentEncryptionAlgorithm))) return rc;
  // encryptedContent is OPTIONAL: when it is absent, parsing stops here and m_encryptedContent is
  // not touched.
  if (r.AtEnd()) return ASN1_OK;
  const unsigned char* content = nullptr;
  int clen = 0;
  // Next checks for the primitive [0] tag and yields only its content octets, which are the
  // ciphertext.
  if ((rc = r.Next(kTagCtx0Prim, &content, &clen))) return rc;
  if (!r.AtEnd()) return ASN1_ERR_TAG;
  // With bRef the object points into pbData, so that buffer must outlive it; otherwise the octets
  // are copied.
  if (bRef)
    m_encryptedContent.Borrow(content, static_cast<size_t>(clen));
  else
    m_encryptedContent.Assign(content, static_cast<size_t>(clen));
  m_bHasContent = true;
  return ASN1_OK;
}

// Only the two small fields are encoded here; the large content is never buffered, only sized or
// written in place.
void CAsn1EncryptedContentInfo::EncodeHead(CAsn1Bytes& head) const {
  m_contentType.Get(head);
  m_contentEncryptionAlgorithm.Get(head);
}

size_t CAsn1EncryptedContentInfo::EncodedSize() const {
  CAsn1Bytes head;
  EncodeHead(head);
  // The SEQUENCE content is the head plus, when present, the whole [0] element (its header and
  // ciphertext).
  return P7ElementSize(head.size() +
                       (m_bHasContent ? P7ElementSize(m_encryptedContent.Size()) : 0));
}

unsigned char* CAsn1EncryptedContentInfo::Write(unsigned char* p) const {
  CAsn1Bytes head;
  EncodeHead(head);
  // Must equal the content size EncodedSize uses, or the SEQUENCE length would disagree with the
  // bytes that follow.
  size_t n = head.size() + (m_bHasContent ? P7ElementSize(m_encryptedContent.Size()) : 0);
  p = P7WriteHeader(p, ASN1_TAG_SEQUENCE, n);
  std::memcpy(p, head.data(), head.size());
  p += head.size();
  if (m_bHasContent) {
    // The [0] header is written here, then the content is written after it.
    p = P7WriteHeader(p, kTagCtx0Prim, m_encryptedContent.Size());
    p = m_encryptedContent.Write(p);
  }
  return p;
}

void CAsn1EncryptedContentInfo::Clear() {
  m_contentType.Clear();
  m_contentEncryptionAlgorithm.Clear();
  m_encryptedContent.Clear();
  m_bHasContent = false;
}

// ---- EnvelopedData ----

CAsn1EnvelopedData::CAsn1EnvelopedData(const CAsn1EnvelopedData& o)
    : CAsn1P7Large(o), m_version(o.m_version), m_encryptedContentInfo(o.m_encryptedContentInfo) {
  // The recipient list holds pointers, so it is copied element by element through Asn1ListCopy
  // rather than by the member copy.
  Asn1ListCopy(m_recipientInfos, o.m_recipientInfos);
}

CAsn1EnvelopedData& CAsn1EnvelopedData::operator=(const CAsn1EnvelopedData& o) {
  if (this != &o) {
    // The target is cleared first so the recipient list starts empty before the copy.
    Clear();
    m_version = o.m_version;
    m_encryptedContentInfo = o.m_encryptedContentInfo;
    Asn1ListCopy(m_recipientInfos, o.m_recipientInfos);
  }
  return *this;
}

CAsn1EnvelopedData::~CAsn1EnvelopedData() { Clear(); }

int CAsn1EnvelopedData::Parse(const unsigned char* pbData, int nLen, bool bRef) {
  CAsn1P7Reader r;
  int rc = r.Open(ASN1_TAG_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  if ((rc = r.Read(m_version))) return rc;
  // P7ReadLarge reads the SET on this reader's bounds, and the lambda turns its bytes into
  // CAsn1RecipientInfo entries.
  if ((rc = P7ReadLarge(r, ASN1_TAG_SET, [this](const unsigned char* p, int n) {
         return Asn1ListSet(m_recipientInfos, ber_decode_SET, p, n);
       })))
    return rc;
  // bRef is captured so that only the encrypted content decides between borrowing and copying.
  if ((rc = P7ReadLarge(r, ASN1_TAG_SEQUENCE, [this, bRef](const unsigned char* p, int n) {
         return m_encryptedContentInfo.Parse(p, n, bRef);
       })))
    return rc;
  return r.AtEnd() ? ASN1_OK : ASN1_ERR_TAG;
}

// Everything before encryptedContentInfo is small, so it is encoded into a buffer. The content
// info is then written directly after it.
void CAsn1EnvelopedData::EncodeHead(CAsn1Bytes& head) const {
  m_version.Get(head);
  Asn1ListGet(m_recipientInfos, ASN1_TAG_SET, head);
}

size_t CAsn1EnvelopedData::EncodedSize() const {
  CAsn1Bytes head;
  EncodeHead(head);
  return P7ElementSize(head.size() + m_encryptedContentInfo.EncodedSize());
}

unsigned char* CAsn1EnvelopedData::Write(unsigned char* p) const {
  CAsn1Bytes head;
  EncodeHead(head);
  // The SEQUENCE length is the head plus the nested SEQUENCE's full size, the same sum EncodedSize
  // wraps.
  p = P7WriteHeader(p, ASN1_TAG_SEQUENCE, head.size() + m_encryptedContentInfo.EncodedSize());
  std::memcpy(p, head.data(), head.size());
  // Returns the pointer just past the last byte written, so a caller can continue writing after
  // it.
  return m_encryptedContentInfo.Write(p + head.size());
}

void CAsn1EnvelopedData::Clear() {
  m_version.Clear();
  Asn1ListClear(m_recipientInfos);
  m_encryptedContentInfo.Clear();
}
