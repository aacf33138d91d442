/*
 * Encodes and parses the ClientHello SEQUENCE and supplies helpers shared by the hello structures:
 * a SET OF small unsigned INTEGERs, explicit [n] OCTET STRING fields and an ordered run of
 * context-tagged fields. CAsn1HelloRecord::Set runs Parse, which empties the object, opens the
 * SEQUENCE, reads the version and passes the reader to the subclass's ParseFields; any failure
 * empties the object again. CAsn1ClientHello::ParseFields keeps the issuer and serial number as
 * raw elements and reads the tagged fields in place from the rest of the content. Get writes the
 * members back in the same order.
 */
#include "CAsn1ClientHello.h"

namespace {

constexpr unsigned char kConstructed = 0x20;

// A whole element with the given tag, stepped over and returned as it stands.
int TakeElement(CAsn1Reader& r, unsigned char bTag, CAsn1Bytes& out) {
  // A wrong tag counts as truncation when the reader has nothing left, so a missing member and a
  // mistyped one give different codes.
  if (r.PeekTag() != bTag) return r.AtEnd() ? ASN1_ERR_TRUNCATED : ASN1_ERR_TAG;
  const unsigned char* elem = nullptr;
  int n = 0;
  int rc = r.Skip(&elem, &n);
  if (rc) return rc;
  // The copy is the whole element, header included, so Get can append it unchanged.
  out.assign(elem, elem + n);
  return ASN1_OK;
}

}  // namespace

void HelloAppendNumberSet(const std::vector<uint32_t>& numbers, CAsn1Bytes& out) {
  const size_t start = out.size();
  for (uint32_t v : numbers) {
    unsigned char octets[4];
    int n = 1;
    while (n < 4 && (v >> (8 * n)) != 0) ++n;
    for (int i = 0; i < n; ++i) octets[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
    ber_append(out, ASN1_TAG_INTEGER, octets, static_cast<size_t>(n));
  }
  ber_wrap(out, start, ASN1_TAG_SET);
}

int HelloReadNumberSet(const unsigned char* pbData, int nLen, std::vector<uint32_t>& numbers) {
  CAsn1Reader set;
  int total = 0;
  int rc = set.Open(ber_decode_SET, pbData, nLen, &total);
  if (rc) return rc;
  // An element shorter than nLen means trailing bytes after the SET, which are refused.
  if (total != nLen) return ASN1_ERR_TAG;
  while (!set.AtEnd()) {
    const unsigned char* c = nullptr;
    int cl = 0;
    if ((rc = set.Next(ber_decode_INTEGER, &c, &cl))) return rc;
    if (cl < 1 || cl > 4) return ASN1_ERR_TAG;
    uint32_t v = 0;
    // Unsigned big-endian: content 01 00 gives 256. Values are appended to numbers, which is not
    // emptied first.
    for (int i = 0; i < cl; ++i) v = (v << 8) | c[i];
    numbers.push_back(v);
  }
  return ASN1_OK;
}

int HelloReadContextFields(const unsigned char* pbFields, int nLen, int nTags,
                           const unsigned char** ppbContent, int* pnContentLen) {
  // Absent fields must read as null and 0, so every slot is reset before the walk.
  for (int i = 0; i < nTags; ++i) {
    ppbContent[i] = nullptr;
    pnContentLen[i] = 0;
  }
  CAsn1Reader r(pbFields, nLen);
  if (r.AtEnd()) return HELLO_ERR_NO_CONTEXT;
  int last = -1;
  while (!r.AtEnd()) {
    const int octet = r.PeekTag();
    // The constructed bit must be set, since an explicit field wraps a whole inner element.
    if ((octet & kConstructed) == 0) return ASN1_ERR_TAG;
    int tag = -1;
    const unsigned char* c = nullptr;
    int cl = 0;
    int rc = r.NextContext(&tag, &c, &cl);
    if (rc) return rc;
    // last starts at -1, so [0] may come first; tag <= last refuses both repeats and fields out of
    // order, e.g. [0][2] is accepted with slot 1 left null, but [1][0] is refused.
    if (tag >= nTags || tag <= last) return ASN1_ERR_TAG;
    last = tag;
    ppbContent[tag] = c;
    pnContentLen[tag] = cl;
  }
  return ASN1_OK;
}

int HelloReadExplicitOctets(const unsigned char* pbContent, int nLen, CAsn1Bytes& out) {
  CAsn1Reader r(pbContent, nLen);
  const unsigned char* c = nullptr;
  int cl = 0;
  int rc = r.Next(ber_decode_OCTET_STRING, &c, &cl);
  if (rc) return rc;
  if (!r.AtEnd()) return ASN1_ERR_TAG;
  out.assign(c, c + cl);
  return ASN1_OK;
}

void HelloAppendExplicitOctets(int nTag, const CAsn1Bytes& bytes, CAsn1Bytes& out) {
  if (bytes.empty()) return;
  const size_t start = out.size();
  ber_append(out, ASN1_TAG_OCTET_STRING, bytes.data(), bytes.size());
  ber_wrap(out, start, static_cast<unsigned char>(ASN1_TAG_CONTEXT | nTag));
}

// ---- CAsn1HelloRecord ----

int CAsn1HelloRecord::Parse(const unsigned char* pbData, int nLen, int* pnSize) {
  Clear();
  CAsn1Reader r;
  int total = 0;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen, &total);
  if (rc) return rc;
  const unsigned char* c = nullptr;
  int cl = 0;
  if ((rc = r.Next(ber_decode_INTEGER, &c, &cl))) return rc;
  // Only a one-octet version is taken, as its unsigned octet value; any other length is kept as -1
  // rather than refused.
  m_nVersion = cl == 1 ? c[0] : -1;
  if ((rc = ParseFields(r))) return rc;
  if (pnSize) *pnSize = total;
  return ASN1_OK;
}

int CAsn1HelloRecord::Set(const unsigned char* pbData, int nLen) {
  int rc = Parse(pbData, nLen, nullptr);
  // Parse empties the object only before it starts, so a failure part way leaves the members read
  // so far; this empties it again.
  if (rc) Clear();
  return rc;
}

int CAsn1HelloRecord::Set(const unsigned char* pbData, int nLen, int& nSize) {
  int rc = Parse(pbData, nLen, &nSize);
  if (rc) Clear();
  return rc;
}

void CAsn1HelloRecord::AppendVersion(CAsn1Bytes& out) const {
  // Only the low octet is written: a version of 3 gives 02 01 03, while -1 gives the octet FF.
  const unsigned char version = static_cast<unsigned char>(m_nVersion);
  ber_append(out, ASN1_TAG_INTEGER, &version, 1);
}

// ---- CAsn1ClientHello ----

int CAsn1ClientHello::ParseFields(CAsn1Reader& r) {
  int rc = ASN1_OK;
  if ((rc = TakeElement(r, ASN1_TAG_SEQUENCE, m_issuer)) ||
      (rc = TakeElement(r, ASN1_TAG_INTEGER, m_serial)))
    return rc;
  const unsigned char* field[3];
  int fieldLen[3];
  // Everything after the serial number is handed over, so the tagged fields must end the SEQUENCE
  // content.
  if ((rc = HelloReadContextFields(r.Pos(), r.Remaining(), 3, field, fieldLen))) return rc;
  if (field[0] && (rc = HelloReadExplicitOctets(field[0], fieldLen[0], m_random))) return rc;
  if (field[1] && (rc = HelloReadExplicitOctets(field[1], fieldLen[1], m_sessionID))) return rc;
  // An absent [2] leaves m_algs empty rather than failing.
  if (field[2] && (rc = HelloReadNumberSet(field[2], fieldLen[2], m_algs))) return rc;
  return ASN1_OK;
}

int CAsn1ClientHello::SetClientHello(const unsigned char* pbData, int nLen) {
  int size = 0;
  int rc = Set(pbData, nLen, size);
  // Set stops after one element; a size below nLen means trailing bytes.
  if (rc == ASN1_OK && size != nLen) {
    Clear();
    rc = ASN1_ERR_TAG;
  }
  return rc;
}

void CAsn1ClientHello::Get(CAsn1Bytes& out) const {
  const size_t start = out.size();
  AppendVersion(out);
  out.insert(out.end(), m_issuer.begin(), m_issuer.end());
  out.insert(out.end(), m_serial.begin(), m_serial.end());
  // random and sessionID are left out when empty, while [2] is always written, holding an empty
  // SET when there are no algorithms.
  HelloAppendExplicitOctets(0, m_random, out);
  HelloAppendExplicitOctets(1, m_sessionID, out);
  const size_t algs = out.size();
  HelloAppendNumberSet(m_algs, out);
  // This wrap starts at algs, so it must come before the SEQUENCE wrap to cover only the SET.
  ber_wrap(out, algs, ASN1_TAG_CONTEXT | 2);
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

CAsn1Bytes CAsn1ClientHello::GetClientHello() const {
  CAsn1Bytes out;
  Get(out);
  return out;
}

void CAsn1ClientHello::Clear() {
  m_nVersion = 0;
  m_issuer.clear();
  m_serial.clear();
  m_random.clear();
  m_sessionID.clear();
  m_algs.clear();
}
