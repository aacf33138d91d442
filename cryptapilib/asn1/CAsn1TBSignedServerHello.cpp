/*
 * Reads and writes the signed part of a server hello. ParseFields starts at the random OCTET
 * STRING and then splits the rest into up to four context-tagged fields, each decoded only when
 * present. Get rebuilds the SEQUENCE: the version, the random, the three explicit octet fields and
 * the [3] cipher set.
 */
#include "CAsn1TBSignedServerHello.h"

int CAsn1TBSignedServerHello::ParseFields(CAsn1Reader& r) {
  const unsigned char* c = nullptr;
  int cl = 0;
  // The random is required and is copied out of the reader.
  int rc = r.Next(ber_decode_OCTET_STRING, &c, &cl);
  if (rc) return rc;
  m_random.assign(c, c + cl);
  const unsigned char* field[4];
  int fieldLen[4];
  // The remaining bytes are sorted into four slots by context tag. An absent field leaves its slot
  // null.
  if ((rc = HelloReadContextFields(r.Pos(), r.Remaining(), 4, field, fieldLen))) return rc;
  if (field[0] && (rc = HelloReadExplicitOctets(field[0], fieldLen[0], m_randomClient)))
    return rc;
  if (field[1] && (rc = HelloReadExplicitOctets(field[1], fieldLen[1], m_sessionID))) return rc;
  if (field[2] && (rc = HelloReadExplicitOctets(field[2], fieldLen[2], m_certKeyX))) return rc;
  if (field[3] && (rc = HelloReadNumberSet(field[3], fieldLen[3], m_ciphers))) return rc;
  return ASN1_OK;
}

void CAsn1TBSignedServerHello::Get(CAsn1Bytes& out) const {
  const size_t start = out.size();
  AppendVersion(out);
  ber_append(out, ASN1_TAG_OCTET_STRING, m_random.data(), m_random.size());
  HelloAppendExplicitOctets(0, m_randomClient, out);
  HelloAppendExplicitOctets(1, m_sessionID, out);
  HelloAppendExplicitOctets(2, m_certKeyX, out);
  // The offset is recorded so that only the cipher set is wrapped in [3]. The set is written even
  // when empty.
  const size_t ciphers = out.size();
  HelloAppendNumberSet(m_ciphers, out);
  ber_wrap(out, ciphers, ASN1_TAG_CONTEXT | 3);
  ber_wrap(out, start, ASN1_TAG_SEQUENCE);
}

void CAsn1TBSignedServerHello::Clear() {
  m_nVersion = 0;
  m_random.clear();
  m_randomClient.clear();
  m_sessionID.clear();
  m_certKeyX.clear();
  m_ciphers.clear();
}
