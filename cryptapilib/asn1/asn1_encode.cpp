/*
 * Implements CAsn1Encode: each member hands its content to the matching ber_encode_* function
 * through Append and copies the malloc'd element onto the end of the vector. The context member
 * repeats the same steps inline because ber_encode_CONTEXT also takes a tag number.
 */
#include "asn1_encode.h"

#include <cstdlib>

namespace {

// An empty content still gets a (non-null) pointer so that the encoder builds the element
// instead of answering a size query.
int Append(ber_encode_fn encode, CAsn1Bytes& out, const unsigned char* pbContent, int nLen) {
  static const unsigned char kNone = 0;
  unsigned char* buf = nullptr;
  int size = 0;
  // A null pbContent counts as empty whatever nLen says.
  int rc = encode(&buf, &size, pbContent ? pbContent : &kNone, pbContent ? nLen : 0);
  if (rc) return rc;
  // The encoder's buffer is copied and then freed here. A failed encode returns before the insert,
  // so out is left unchanged.
  out.insert(out.end(), buf, buf + size);
  std::free(buf);
  return ASN1_OK;
}

}  // namespace

#define QK_ENCODE(NAME, ENC)                                                              \
  int CAsn1Encode::NAME(CAsn1Bytes& out, const unsigned char* pbContent, int nLen) {      \
    return Append(ENC, out, pbContent, nLen);                                             \
  }

QK_ENCODE(Asn1EncodeSet, ber_encode_SET)
QK_ENCODE(Asn1EncodeBoolean, ber_encode_BOOLEAN)
QK_ENCODE(Asn1EncodeInteger, ber_encode_INTEGER)
QK_ENCODE(Asn1EncodeOCTETString, ber_encode_OCTET_STRING)
QK_ENCODE(Asn1EncodeUTF8String, ber_encode_UTF8String)
QK_ENCODE(Asn1EncodeUTCTime, ber_encode_UTCTime)
QK_ENCODE(Asn1EncodePRINTABLEString, ber_encode_PrintableString)
QK_ENCODE(Asn1EncodeBMPString, ber_encode_BmpString)
QK_ENCODE(Asn1EncodeBitString, ber_encode_BIT_STRING)
QK_ENCODE(Asn1EncodeSequence, ber_encode_SEQUENCE)
QK_ENCODE(Asn1EncodeOID, ber_encode_OID)

#undef QK_ENCODE

int CAsn1Encode::Asn1EncodeContext(int nTag, CAsn1Bytes& out, const unsigned char* pbContent,
                                   int nLen) {
  static const unsigned char kNone = 0;
  unsigned char* buf = nullptr;
  int size = 0;
  // Only the low four bits of nTag reach the tag octet. Example: 17 gives 0xA1.
  int rc = ber_encode_CONTEXT(nTag, &buf, &size, pbContent ? pbContent : &kNone,
                              pbContent ? nLen : 0);
  if (rc) return rc;
  out.insert(out.end(), buf, buf + size);
  std::free(buf);
  return ASN1_OK;
}
