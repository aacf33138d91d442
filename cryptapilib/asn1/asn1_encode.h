// One-call encoders that append a whole element to a byte vector.
#pragma once

#include "CAsn1Base.h"

// Each member encodes the content with the type's encoder, appends the element to out and
// returns the encoder's result (nothing is appended on failure).
class CAsn1Encode {
 public:
  static int Asn1EncodeSet(CAsn1Bytes& out, const unsigned char* pbContent, int nLen);
  static int Asn1EncodeBoolean(CAsn1Bytes& out, const unsigned char* pbContent, int nLen);
  static int Asn1EncodeInteger(CAsn1Bytes& out, const unsigned char* pbContent, int nLen);
  static int Asn1EncodeOCTETString(CAsn1Bytes& out, const unsigned char* pbContent, int nLen);
  static int Asn1EncodeUTF8String(CAsn1Bytes& out, const unsigned char* pbContent, int nLen);
  static int Asn1EncodeUTCTime(CAsn1Bytes& out, const unsigned char* pbContent, int nLen);
  static int Asn1EncodePRINTABLEString(CAsn1Bytes& out, const unsigned char* pbContent,
                                       int nLen);
  static int Asn1EncodeBMPString(CAsn1Bytes& out, const unsigned char* pbContent, int nLen);
  static int Asn1EncodeBitString(CAsn1Bytes& out, const unsigned char* pbContent, int nLen);
  static int Asn1EncodeSequence(CAsn1Bytes& out, const unsigned char* pbContent, int nLen);
  static int Asn1EncodeOID(CAsn1Bytes& out, const unsigned char* pbContent, int nLen);
  static int Asn1EncodeContext(int nTag, CAsn1Bytes& out, const unsigned char* pbContent,
                               int nLen);
};
