/*
 * Reads and writes an AlgorithmIdentifier SEQUENCE. Set reads the algorithm OID, then takes an OID
 * parameter, notes that there are no parameters, or reads whatever follows into the octet-string
 * member. Get re-encodes that same shape and appends it to out.
 */
#include "CAsn1AlgorithmIdentifier.h"

int CAsn1AlgorithmIdentifier::Set(const unsigned char* pbData, int nLen) {
  CAsn1Reader r;
  int rc = r.Open(ber_decode_SEQUENCE, pbData, nLen);
  if (rc) return rc;
  rc = r.Read(m_algorithm);
  if (rc) return rc;
  if (r.PeekTag() == ASN1_TAG_OID) {
    m_bParamIsOID = true;
    return r.Read(m_paramOID);
  }
  if (r.AtEnd()) {
    m_bNoParams = true;
    return ASN1_OK;
  }
  return r.Read(m_parameters);
}

// The outer SEQUENCE is sized first, so nSize is set only when its header decodes.
int CAsn1AlgorithmIdentifier::Set(const unsigned char* pbData, int nLen, int& nSize) {
  int total = 0;
  int rc = ber_decode_SEQUENCE(pbData, nullptr, nullptr, &total, nLen);
  if (rc) return rc;
  nSize = total;
  return Set(pbData, nLen);
}

void CAsn1AlgorithmIdentifier::Get(CAsn1Bytes& out) const {
  size_t start = out.size();
  m_algorithm.Get(out);
  if (m_bParamIsOID)
    m_paramOID.Get(out);
  else if (!(m_bNoParams && m_parameters.Empty()))
    m_parameters.Get(out);
  // Only the bytes appended since start are wrapped, so out may already hold earlier elements.
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

// Both flags are reset, so a reused object encodes as if newly built.
void CAsn1AlgorithmIdentifier::Clear() {
  m_algorithm.Clear();
  m_parameters.Clear();
  m_paramOID.Clear();
  m_bParamIsOID = false;
  m_bNoParams = false;
}
