// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
#pragma once

#include "CAsn1Universal.h"

// The parameters are held either as an OCTET STRING / NULL or as an object identifier (for
// example a named curve); m_bParamIsOID tells which. An identifier read without parameters
// remembers it and re-encodes without them; one built by the program without parameters
// encodes NULL parameters.
class CAsn1AlgorithmIdentifier : public CAsn1Base {
 public:
  CAsn1AlgorithmIdentifier() = default;
  explicit CAsn1AlgorithmIdentifier(const char* szOid) : m_algorithm(szOid) {}

  int Set(const unsigned char* pbData, int nLen) override;
  // Also reports the full size of the element read.
  int Set(const unsigned char* pbData, int nLen, int& nSize) override;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  CAsn1ObjectIdentifier m_algorithm;
  CAsn1OCTETString m_parameters;
  CAsn1ObjectIdentifier m_paramOID;
  bool m_bParamIsOID = false;
  // The element read had no parameters at all.
  bool m_bNoParams = false;
};
