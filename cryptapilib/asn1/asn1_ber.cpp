/*
 * Implements the DER codec declared in the header for single-octet tags. Each typed decoder goes
 * through DecodeTagged, which checks the tag and then reads the length with ber_decode_header;
 * each typed encoder goes through EncodeTagged, which gets the length octets from
 * ber_length_octets and builds the element in one malloc buffer. ber_append and ber_wrap build
 * elements straight into a vector instead. The context and any-element decoders share
 * ber_decode_header and Finish with the typed decoders, and no state is kept between calls.
 */
#include "asn1_ber.h"

#include <cstdlib>
#include <cstring>

#include "SkfGuard.h"

// The tag octet is not checked here; callers check it first. Example: 30 82 01 2C gives n = 2,
// *hdr = 4 and *clen = 0x012C = 300, and the element is accepted only when avail is at least 304.
int ber_decode_header(const unsigned char* p, int avail, int* hdr, int* clen) {
  if (avail < 2) return ASN1_ERR_TRUNCATED;
  unsigned b = p[1];
  int h, len;
  if (b < 0x80) {
    h = 2;
    len = static_cast<int>(b);
  } else if (b >= 0x81 && b <= 0x83) {
    int n = static_cast<int>(b - 0x80);
    h = 2 + n;
    if (avail < h) return ASN1_ERR_TRUNCATED;
    len = 0;
    for (int i = 0; i < n; ++i) len = (len << 8) | p[2 + i];
  } else {
    // Indefinite length (0x80) and four or more length octets (0x84 and up) end here.
    return ASN1_ERR_LENGTH_FORM;
  }
  // The content must also fit inside avail, so a decoder never points past the caller's bound; on
  // any failure neither output is written.
  if (len > avail - h) return ASN1_ERR_TRUNCATED;
  *hdr = h;
  *clen = len;
  return ASN1_OK;
}

int ber_copy_out(const unsigned char* pbData, size_t n, unsigned char* pbOut, unsigned int* pnLen) {
  // Any result of SkfCopyOut other than the three listed becomes ASN1_ERR_TOO_LONG.
  switch (qk::SkfCopyOut(pbData, n, pbOut, pnLen)) {
    case SAR_OK: return ASN1_OK;
    case SAR_BUFFER_TOO_SMALL: return ASN1_ERR_BUFFER_TOO_SMALL;
    case SAR_INVALIDPARAMERR: return ASN1_ERR_NULL_INPUT;
    default: return ASN1_ERR_TOO_LONG;
  }
}

namespace {

inline int Finish(const unsigned char* p, int hdr, int clen, const unsigned char** ppbContent,
                  int* pnContentLen, int* pnTotalLen) {
  if (ppbContent) *ppbContent = p + hdr;
  if (pnContentLen) *pnContentLen = clen;
  if (pnTotalLen) *pnTotalLen = hdr + clen;
  return ASN1_OK;
}

inline int DecodeTagged(unsigned char tag, const unsigned char* p, const unsigned char** ppbContent,
                        int* pnContentLen, int* pnTotalLen, int avail) {
  if (!p) return ASN1_ERR_NULL_INPUT;
  if (avail < 1) return ASN1_ERR_TRUNCATED;
  // The tag is compared before the header is read, so an element of another type gets ASN1_ERR_TAG
  // even when its length octets are malformed.
  if (p[0] != tag) return ASN1_ERR_TAG;
  int hdr = 0, clen = 0;
  int rc = ber_decode_header(p, avail, &hdr, &clen);
  if (rc) return rc;
  return Finish(p, hdr, clen, ppbContent, pnContentLen, pnTotalLen);
}

inline int EncodeTagged(unsigned char tag, unsigned char** ppbOut, int* pnOutLen,
                        const unsigned char* pbContent, int nContentLen) {
  unsigned char lo[4];
  // The length octets are worked out before any allocation, so a size query for an unencodable
  // length also fails. Example: 300 content bytes give 82 01 2C, n = 3 and total = 1 + 3 + 300 =
  // 304.
  int n = ber_length_octets(nContentLen, lo);
  if (n == 0) return ASN1_ERR_TOO_LONG;
  int total = 1 + n + nContentLen;
  if (!pbContent || !ppbOut) {
    if (pnOutLen) *pnOutLen = total;
    return ASN1_OK;
  }
  unsigned char* buf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total)));
  if (!buf) return ASN1_ERR_NO_MEMORY;
  buf[0] = tag;
  std::memcpy(buf + 1, lo, static_cast<size_t>(n));
  // A zero-length content copies nothing, so the element is just the tag and 00.
  if (nContentLen) std::memcpy(buf + 1 + n, pbContent, static_cast<size_t>(nContentLen));
  *ppbOut = buf;
  if (pnOutLen) *pnOutLen = total;
  return ASN1_OK;
}

}  // namespace

int ber_length_octets(long nLen, unsigned char* pbOut) {
  // The shortest form is always written: 0 to 127 in one octet, otherwise 81, 82 or 83 followed by
  // one to three big-endian octets. Example: 200 gives 81 C8 and returns 2.
  if (nLen < 0 || nLen > ASN1_MAX_CONTENT) return 0;
  if (nLen < 0x80) {
    pbOut[0] = static_cast<unsigned char>(nLen);
    return 1;
  }
  if (nLen <= 0xFF) {
    pbOut[0] = 0x81;
    pbOut[1] = static_cast<unsigned char>(nLen);
    return 2;
  }
  if (nLen <= 0xFFFF) {
    pbOut[0] = 0x82;
    pbOut[1] = static_cast<unsigned char>(nLen >> 8);
    pbOut[2] = static_cast<unsigned char>(nLen);
    return 3;
  }
  pbOut[0] = 0x83;
  pbOut[1] = static_cast<unsigned char>(nLen >> 16);
  pbOut[2] = static_cast<unsigned char>(nLen >> 8);
  pbOut[3] = static_cast<unsigned char>(nLen);
  return 4;
}

int ber_append(std::vector<unsigned char>& out, unsigned char bTag, const unsigned char* pbContent,
               size_t nContentLen) {
  // The buffer holds the tag and up to four length octets; the length is checked first, so
  // ber_length_octets cannot return 0 here.
  unsigned char hdr[5];
  if (nContentLen > static_cast<size_t>(ASN1_MAX_CONTENT)) return ASN1_ERR_TOO_LONG;
  hdr[0] = bTag;
  int n = ber_length_octets(static_cast<long>(nContentLen), hdr + 1);
  out.insert(out.end(), hdr, hdr + 1 + n);
  // The content is read only when it is non-empty, so a null pbContent with length 0 appends just
  // the header.
  if (nContentLen) out.insert(out.end(), pbContent, pbContent + nContentLen);
  return ASN1_OK;
}

int ber_wrap(std::vector<unsigned char>& out, size_t nStart, unsigned char bTag) {
  size_t len = out.size() - nStart;
  if (len > static_cast<size_t>(ASN1_MAX_CONTENT)) {
    out.resize(nStart);
    return ASN1_ERR_TOO_LONG;
  }
  unsigned char hdr[5];
  hdr[0] = bTag;
  int n = ber_length_octets(static_cast<long>(len), hdr + 1);
  // The header is inserted after the content is already in place, so its size need not be known in
  // advance. Example: nStart = 10 with 130 content bytes yields the tag at out[10], 81 82 after
  // it, and the same bytes from out[13].
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(nStart), hdr, hdr + 1 + n);
  return ASN1_OK;
}

#define QK_BER_TYPE(DEC, ENC, TAG)                                                          \
  int DEC(const unsigned char* pbIn, const unsigned char** ppbContent, int* pnContentLen,   \
          int* pnTotalLen, int nInLen) {                                                    \
    return DecodeTagged(TAG, pbIn, ppbContent, pnContentLen, pnTotalLen, nInLen);           \
  }                                                                                         \
  int ENC(unsigned char** ppbOut, int* pnOutLen, const unsigned char* pbContent,            \
          int nContentLen) {                                                                \
    return EncodeTagged(TAG, ppbOut, pnOutLen, pbContent, nContentLen);                     \
  }

QK_BER_TYPE(ber_decode_BOOLEAN, ber_encode_BOOLEAN, ASN1_TAG_BOOLEAN)
QK_BER_TYPE(ber_decode_INTEGER, ber_encode_INTEGER, ASN1_TAG_INTEGER)
QK_BER_TYPE(pass_bit_string, ber_encode_BIT_STRING, ASN1_TAG_BIT_STRING)
QK_BER_TYPE(ber_decode_OCTET_STRING, ber_encode_OCTET_STRING, ASN1_TAG_OCTET_STRING)
QK_BER_TYPE(ber_decode_OID, ber_encode_OID, ASN1_TAG_OID)
QK_BER_TYPE(ber_decode_UTF8_STRING, ber_encode_UTF8String, ASN1_TAG_UTF8_STRING)
QK_BER_TYPE(ber_decode_PRINTABLE_STRING, ber_encode_PrintableString, ASN1_TAG_PRINTABLE_STRING)
QK_BER_TYPE(ber_decode_UTCTime, ber_encode_UTCTime, ASN1_TAG_UTC_TIME)
QK_BER_TYPE(ber_decode_BMP_STRING, ber_encode_BmpString, ASN1_TAG_BMP_STRING)
QK_BER_TYPE(ber_decode_SEQUENCE, ber_encode_SEQUENCE, ASN1_TAG_SEQUENCE)
QK_BER_TYPE(ber_decode_SET, ber_encode_SET, ASN1_TAG_SET)

#undef QK_BER_TYPE

int ber_decode_OCET(const unsigned char* pbIn, const unsigned char** ppbContent, int* pnContentLen,
                    int* pnTotalLen, int nInLen) {
  return ber_decode_OCTET_STRING(pbIn, ppbContent, pnContentLen, pnTotalLen, nInLen);
}

int ber_decode_CONTEXT(int* pnTag, const unsigned char* pbIn, const unsigned char** ppbContent,
                       int* pnContentLen, int* pnTotalLen, int nInLen) {
  if (!pbIn) return ASN1_ERR_NULL_INPUT;
  if (nInLen < 1) return ASN1_ERR_TRUNCATED;
  // The mask keeps the class bits, which must be 10 for context-specific, and bit 0x10. Tag
  // numbers 16 and above, and the multi-octet tag form, set that bit and are refused; the
  // constructed bit 0x20 is ignored.
  if ((pbIn[0] & 0xD0) != 0x80) return ASN1_ERR_TAG;
  int hdr = 0, clen = 0;
  int rc = ber_decode_header(pbIn, nInLen, &hdr, &clen);
  if (rc) return rc;
  if (pnTag) *pnTag = pbIn[0] & 0x0F;
  return Finish(pbIn, hdr, clen, ppbContent, pnContentLen, pnTotalLen);
}

int ber_decode_ELEMENT(int* pnTag, const unsigned char* pbIn, const unsigned char** ppbContent,
                       int* pnContentLen, int* pnTotalLen, int nInLen) {
  if (!pbIn) return ASN1_ERR_NULL_INPUT;
  if (nInLen < 1) return ASN1_ERR_TRUNCATED;
  int hdr = 0, clen = 0;
  int rc = ber_decode_header(pbIn, nInLen, &hdr, &clen);
  if (rc) return rc;
  // No tag is checked and the second octet is always read as the length, so this steps over any
  // element that has a single-octet tag.
  if (pnTag) *pnTag = pbIn[0];
  return Finish(pbIn, hdr, clen, ppbContent, pnContentLen, pnTotalLen);
}

int ber_encode_CONTEXT(int nTag, unsigned char** ppbOut, int* pnOutLen,
                       const unsigned char* pbContent, int nContentLen) {
  return EncodeTagged(static_cast<unsigned char>(ASN1_TAG_CONTEXT | (nTag & 0x0F)), ppbOut,
                      pnOutLen, pbContent, nContentLen);
}
