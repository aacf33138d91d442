// DER codec: one decoder and one encoder per universal type, over raw buffers.
//
// Only definite lengths up to 16,777,215 bytes (at most three length octets) are handled.
// Tags are single octets; context-specific tags carry numbers 0 to 15.
//
// Decoders take (input, out: content pointer, out: content length, out: total length,
// bytes available from the input pointer). The content pointer points into the input;
// nothing is copied. A decoder never reads at or past input + nInLen: an element whose
// header or content would run past that bound is refused with ASN1_ERR_TRUNCATED (6).
// Null out-pointers are allowed and simply not written.
//
// Encoders take (out: buffer, out: buffer size, content, content length). The buffer comes
// from malloc and the caller frees it. With a null content pointer or a null buffer
// out-pointer the encoder only computes the size.
#pragma once

#include <cstddef>
#include <vector>

// Result codes of the codec.
enum {
  ASN1_OK = 0,
  ASN1_ERR_LENGTH_FORM = 1,       // indefinite length (0x80) or more than three length octets
  ASN1_ERR_TOO_LONG = 2,          // content above 16,777,215 bytes (or negative): not encodable
  ASN1_ERR_NO_MEMORY = 3,         // malloc failed in an encoder
  ASN1_ERR_NULL_INPUT = 4,        // null input pointer given to a decoder
  ASN1_ERR_TAG = 5,               // first octet is not the expected tag (or an unexpected element)
  ASN1_ERR_TRUNCATED = 6,         // element runs past the input or its enclosing element
  ASN1_ERR_BUFFER_TOO_SMALL = 8,  // caller's output buffer too small
};

// Largest content length that can be encoded.
constexpr int ASN1_MAX_CONTENT = 0xFFFFFF;

// Universal tag octets as encoded (SEQUENCE and SET with the constructed bit).
enum {
  ASN1_TAG_BOOLEAN = 0x01,
  ASN1_TAG_INTEGER = 0x02,
  ASN1_TAG_BIT_STRING = 0x03,
  ASN1_TAG_OCTET_STRING = 0x04,
  ASN1_TAG_NULL = 0x05,
  ASN1_TAG_OID = 0x06,
  ASN1_TAG_UTF8_STRING = 0x0C,
  ASN1_TAG_PRINTABLE_STRING = 0x13,
  ASN1_TAG_UTC_TIME = 0x17,
  ASN1_TAG_BMP_STRING = 0x1E,
  ASN1_TAG_SEQUENCE = 0x30,
  ASN1_TAG_SET = 0x31,
  ASN1_TAG_CONTEXT = 0xA0,
};

typedef int (*ber_decode_fn)(const unsigned char* pbIn, const unsigned char** ppbContent,
                             int* pnContentLen, int* pnTotalLen, int nInLen);
typedef int (*ber_encode_fn)(unsigned char** ppbOut, int* pnOutLen,
                             const unsigned char* pbContent, int nContentLen);

// ---- decoders ----
int ber_decode_BOOLEAN(const unsigned char* pbIn, const unsigned char** ppbContent,
                       int* pnContentLen, int* pnTotalLen, int nInLen);
int ber_decode_INTEGER(const unsigned char* pbIn, const unsigned char** ppbContent,
                       int* pnContentLen, int* pnTotalLen, int nInLen);
// BIT STRING: the content includes the leading unused-bits octet.
int pass_bit_string(const unsigned char* pbIn, const unsigned char** ppbContent,
                    int* pnContentLen, int* pnTotalLen, int nInLen);
int ber_decode_OCTET_STRING(const unsigned char* pbIn, const unsigned char** ppbContent,
                            int* pnContentLen, int* pnTotalLen, int nInLen);
// Same as ber_decode_OCTET_STRING.
int ber_decode_OCET(const unsigned char* pbIn, const unsigned char** ppbContent,
                    int* pnContentLen, int* pnTotalLen, int nInLen);
int ber_decode_OID(const unsigned char* pbIn, const unsigned char** ppbContent,
                   int* pnContentLen, int* pnTotalLen, int nInLen);
int ber_decode_UTF8_STRING(const unsigned char* pbIn, const unsigned char** ppbContent,
                           int* pnContentLen, int* pnTotalLen, int nInLen);
int ber_decode_PRINTABLE_STRING(const unsigned char* pbIn, const unsigned char** ppbContent,
                                int* pnContentLen, int* pnTotalLen, int nInLen);
int ber_decode_UTCTime(const unsigned char* pbIn, const unsigned char** ppbContent,
                       int* pnContentLen, int* pnTotalLen, int nInLen);
int ber_decode_BMP_STRING(const unsigned char* pbIn, const unsigned char** ppbContent,
                          int* pnContentLen, int* pnTotalLen, int nInLen);
int ber_decode_SEQUENCE(const unsigned char* pbIn, const unsigned char** ppbContent,
                        int* pnContentLen, int* pnTotalLen, int nInLen);
int ber_decode_SET(const unsigned char* pbIn, const unsigned char** ppbContent,
                   int* pnContentLen, int* pnTotalLen, int nInLen);
// Context-specific element: accepts any first octet with (octet & 0xD0) == 0x80, that is
// class context and tag number below 16, constructed or not; *pnTag gets octet & 0x0F.
int ber_decode_CONTEXT(int* pnTag, const unsigned char* pbIn, const unsigned char** ppbContent,
                       int* pnContentLen, int* pnTotalLen, int nInLen);
// Any element: *pnTag gets the first octet. Used to step over members and keep raw elements.
int ber_decode_ELEMENT(int* pnTag, const unsigned char* pbIn, const unsigned char** ppbContent,
                       int* pnContentLen, int* pnTotalLen, int nInLen);

// ---- encoders ----
int ber_encode_BOOLEAN(unsigned char** ppbOut, int* pnOutLen, const unsigned char* pbContent,
                       int nContentLen);
int ber_encode_INTEGER(unsigned char** ppbOut, int* pnOutLen, const unsigned char* pbContent,
                       int nContentLen);
int ber_encode_BIT_STRING(unsigned char** ppbOut, int* pnOutLen, const unsigned char* pbContent,
                          int nContentLen);
int ber_encode_OCTET_STRING(unsigned char** ppbOut, int* pnOutLen,
                            const unsigned char* pbContent, int nContentLen);
int ber_encode_OID(unsigned char** ppbOut, int* pnOutLen, const unsigned char* pbContent,
                   int nContentLen);
int ber_encode_UTF8String(unsigned char** ppbOut, int* pnOutLen, const unsigned char* pbContent,
                          int nContentLen);
int ber_encode_PrintableString(unsigned char** ppbOut, int* pnOutLen,
                               const unsigned char* pbContent, int nContentLen);
int ber_encode_UTCTime(unsigned char** ppbOut, int* pnOutLen, const unsigned char* pbContent,
                       int nContentLen);
int ber_encode_BmpString(unsigned char** ppbOut, int* pnOutLen, const unsigned char* pbContent,
                         int nContentLen);
int ber_encode_SEQUENCE(unsigned char** ppbOut, int* pnOutLen, const unsigned char* pbContent,
                        int nContentLen);
int ber_encode_SET(unsigned char** ppbOut, int* pnOutLen, const unsigned char* pbContent,
                   int nContentLen);
// Always constructed: tag octet 0xA0 | n (n taken modulo 16).
int ber_encode_CONTEXT(int nTag, unsigned char** ppbOut, int* pnOutLen,
                       const unsigned char* pbContent, int nContentLen);

// ---- helpers shared by the classes ----
// Reads the header of the element that starts at pbIn with nAvail bytes held: *pnHeader gets
// the size of tag and length octets, *pnContentLen the content length; both are checked
// against nAvail (ASN1_ERR_TRUNCATED when the element runs past it, ASN1_ERR_LENGTH_FORM
// for a length the codec does not read). The one reader of length octets in the codec.
int ber_decode_header(const unsigned char* pbIn, int nAvail, int* pnHeader, int* pnContentLen);
// Hands n bytes to a caller under the library's size-query rule (pbOut null: the size only;
// *pnLen too small: ASN1_ERR_BUFFER_TOO_SMALL with the size stored), with the codec's codes:
// pnLen null gives ASN1_ERR_NULL_INPUT, a size beyond 32 bits ASN1_ERR_TOO_LONG.
int ber_copy_out(const unsigned char* pbData, size_t n, unsigned char* pbOut, unsigned int* pnLen);
// Writes the length octets of a content of nLen bytes into pbOut (room for 4) and returns
// their count; 0 when nLen cannot be encoded.
int ber_length_octets(long nLen, unsigned char* pbOut);
// Appends tag, length octets and content to out. ASN1_ERR_TOO_LONG (nothing appended) when
// the content is too long.
int ber_append(std::vector<unsigned char>& out, unsigned char bTag, const unsigned char* pbContent,
               size_t nContentLen);
// Turns the nContentLen bytes at out[nStart..] into the content of one element with tag bTag
// by inserting the header in front of them. ASN1_ERR_TOO_LONG (content dropped) when too long.
int ber_wrap(std::vector<unsigned char>& out, size_t nStart, unsigned char bTag);
