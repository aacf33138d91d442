#include "CAsn1P7EnvelopedData.h"

#include <cstring>

namespace {

constexpr unsigned char kTagCtx0 = ASN1_TAG_CONTEXT | 0;
// encryptedContent [0] IMPLICIT OCTET STRING: primitive in DER.
constexpr unsigned char kTagCtx0Prim = 0x80;

// Hands the element that starts at the reader's position, which must have tag bTag, to
// parse (a member on the content path), bounded by the reader.
template <class Parse>
int ReadLarge(CAsn1P7Reader& r, unsigned char bTag, Parse parse) {
  if (r.PeekTag() != bTag) return r.AtEnd() ? ASN1_ERR_TRUNCATED : ASN1_ERR_TAG;
  const unsigned char* at = r.Pos();
  int elemLen = 0;
  int rc = r.Skip(nullptr, &elemLen);
  if (rc) return rc;
  return parse(at, elemLen);
}

}  // namespace

// ---- RecipientInfo ----

int CAsn1RecipientInfo::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  if ((rc = r.Read(m_version)) || (rc = r.Read(m_issuerAndSerialNumber)) ||
      (rc = r.Read(m_keyEncryptionAlgorithm)))
    return rc;
  if (r.PeekTag() != ASN1_TAG_OCTET_STRING) return r.AtEnd() ? ASN1_ERR_TRUNCATED : ASN1_ERR_TAG;
  if ((rc = r.Read(m_encryptedKey))) return rc;
  return r.AtEnd() ? ASN1_OK : ASN1_ERR_TAG;
}

void CAsn1RecipientInfo::Get(CAsn1Bytes& out) const {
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
  if (r.AtEnd()) return ASN1_OK;
  const unsigned char* content = nullptr;
  int clen = 0;
  if ((rc = r.Next(kTagCtx0Prim, &content, &clen))) return rc;
  if (!r.AtEnd()) return ASN1_ERR_TAG;
  if (bRef)
    m_encryptedContent.Borrow(content, static_cast<size_t>(clen));
  else
    m_encryptedContent.Assign(content, static_cast<size_t>(clen));
  m_bHasContent = true;
  return ASN1_OK;
}

int CAsn1EncryptedContentInfo::Set(const unsigned char* pbData, int nLen) {
  return Parse(pbData, nLen, false);
}

int CAsn1EncryptedContentInfo::SetRef(const unsigned char* pbData, int nLen) {
  return Parse(pbData, nLen, true);
}

void CAsn1EncryptedContentInfo::EncodeHead(CAsn1Bytes& head) const {
  m_contentType.Get(head);
  m_contentEncryptionAlgorithm.Get(head);
}

size_t CAsn1EncryptedContentInfo::EncodedSize() const {
  CAsn1Bytes head;
  EncodeHead(head);
  return P7ElementSize(head.size() +
                       (m_bHasContent ? P7ElementSize(m_encryptedContent.Size()) : 0));
}

unsigned char* CAsn1EncryptedContentInfo::Write(unsigned char* p) const {
  CAsn1Bytes head;
  EncodeHead(head);
  size_t n = head.size() + (m_bHasContent ? P7ElementSize(m_encryptedContent.Size()) : 0);
  p = P7WriteHeader(p, ASN1_TAG_SEQUENCE, n);
  std::memcpy(p, head.data(), head.size());
  p += head.size();
  if (m_bHasContent) {
    p = P7WriteHeader(p, kTagCtx0Prim, m_encryptedContent.Size());
    p = m_encryptedContent.Write(p);
  }
  return p;
}

void CAsn1EncryptedContentInfo::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  out.resize(start + EncodedSize());
  Write(out.data() + start);
}

void CAsn1EncryptedContentInfo::Clear() {
  m_contentType.Clear();
  m_contentEncryptionAlgorithm.Clear();
  m_encryptedContent.Clear();
  m_bHasContent = false;
}

// ---- EnvelopedData ----

CAsn1EnvelopedData::CAsn1EnvelopedData(const CAsn1EnvelopedData& o)
    : CAsn1Base(o), m_version(o.m_version), m_encryptedContentInfo(o.m_encryptedContentInfo) {
  Asn1ListCopy(m_recipientInfos, o.m_recipientInfos);
}

CAsn1EnvelopedData& CAsn1EnvelopedData::operator=(const CAsn1EnvelopedData& o) {
  if (this != &o) {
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
  if ((rc = ReadLarge(r, ASN1_TAG_SET, [this](const unsigned char* p, int n) {
         return Asn1ListSet(m_recipientInfos, ber_decode_SET, p, n);
       })))
    return rc;
  if ((rc = ReadLarge(r, ASN1_TAG_SEQUENCE, [this, bRef](const unsigned char* p, int n) {
         return m_encryptedContentInfo.Parse(p, n, bRef);
       })))
    return rc;
  return r.AtEnd() ? ASN1_OK : ASN1_ERR_TAG;
}

int CAsn1EnvelopedData::Set(const unsigned char* pbData, int nLen) {
  return Parse(pbData, nLen, false);
}

int CAsn1EnvelopedData::SetRef(const unsigned char* pbData, int nLen) {
  return Parse(pbData, nLen, true);
}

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
  p = P7WriteHeader(p, ASN1_TAG_SEQUENCE, head.size() + m_encryptedContentInfo.EncodedSize());
  std::memcpy(p, head.data(), head.size());
  return m_encryptedContentInfo.Write(p + head.size());
}

void CAsn1EnvelopedData::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  out.resize(start + EncodedSize());
  Write(out.data() + start);
}

void CAsn1EnvelopedData::Clear() {
  m_version.Clear();
  Asn1ListClear(m_recipientInfos);
  m_encryptedContentInfo.Clear();
}

// ---- the outer ContentInfo ----

int CAsn1P7EnvelopedData::Parse(const unsigned char* pbData, int nLen, bool bRef) {
  CAsn1P7Reader r;
  int rc = r.Open(ASN1_TAG_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  if ((rc = r.Read(m_contentType))) return rc;
  if (m_contentType != CAsn1ObjectIdentifier(kP7OidEnvelopedData)) return ASN1_ERR_TAG;
  CAsn1P7Reader ctx;
  if ((rc = r.Enter(kTagCtx0, ctx))) return rc;
  if (!r.AtEnd()) return ASN1_ERR_TAG;
  if ((rc = ReadLarge(ctx, ASN1_TAG_SEQUENCE, [this, bRef](const unsigned char* p, int n) {
         return m_content.Parse(p, n, bRef);
       })))
    return rc;
  return ctx.AtEnd() ? ASN1_OK : ASN1_ERR_TAG;
}

int CAsn1P7EnvelopedData::Set(const unsigned char* pbData, int nLen) {
  return Parse(pbData, nLen, false);
}

int CAsn1P7EnvelopedData::SetRef(const unsigned char* pbData, int nLen) {
  return Parse(pbData, nLen, true);
}

size_t CAsn1P7EnvelopedData::InnerSize() const {
  CAsn1Bytes oid;
  m_contentType.Get(oid);
  return oid.size() + P7ElementSize(m_content.EncodedSize());
}

size_t CAsn1P7EnvelopedData::EncodedSize() const { return P7ElementSize(InnerSize()); }

unsigned char* CAsn1P7EnvelopedData::Write(unsigned char* p) const {
  p = P7WriteHeader(p, ASN1_TAG_SEQUENCE, InnerSize());
  CAsn1Bytes oid;
  m_contentType.Get(oid);
  std::memcpy(p, oid.data(), oid.size());
  p = P7WriteHeader(p + oid.size(), kTagCtx0, m_content.EncodedSize());
  return m_content.Write(p);
}

void CAsn1P7EnvelopedData::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  out.resize(start + EncodedSize());
  Write(out.data() + start);
}

void CAsn1P7EnvelopedData::Clear() {
  m_contentType.Clear();
  m_content.Clear();
}
