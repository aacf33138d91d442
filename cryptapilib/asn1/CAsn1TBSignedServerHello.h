// The part of a version-1 server answer that the server signs:
//   TBSignedServerHello ::= SEQUENCE { version INTEGER, random OCTET STRING,
//       randomClient [0] EXPLICIT OCTET STRING OPTIONAL,
//       sessionID [1] EXPLICIT OCTET STRING OPTIONAL,
//       certKeyX [2] EXPLICIT OCTET STRING OPTIONAL,  -- the server's encryption certificate
//       ciphers [3] EXPLICIT SET OF INTEGER }
#pragma once

#include <cstdint>
#include <vector>

#include "CAsn1ClientHello.h"

class CAsn1TBSignedServerHello : public CAsn1HelloRecord {
 public:
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  void SetRandom(const unsigned char* pb, int n) { Assign(m_random, pb, n); }
  const CAsn1Bytes& GetRandom() const { return m_random; }
  void SetRandomClient(const unsigned char* pb, int n) { Assign(m_randomClient, pb, n); }
  const CAsn1Bytes& GetRandomClient() const { return m_randomClient; }
  void SetSessionID(const unsigned char* pb, int n) { Assign(m_sessionID, pb, n); }
  const CAsn1Bytes& GetSessionID() const { return m_sessionID; }
  void SetCertKeyX(const unsigned char* pb, int n) { Assign(m_certKeyX, pb, n); }
  const CAsn1Bytes& GetCertKeyX() const { return m_certKeyX; }
  void AddCipher(uint32_t nCipher) { m_ciphers.push_back(nCipher); }
  const std::vector<uint32_t>& GetCiphers() const { return m_ciphers; }

 protected:
  int ParseFields(CAsn1Reader& r) override;

 private:
  CAsn1Bytes m_random;
  CAsn1Bytes m_randomClient;
  CAsn1Bytes m_sessionID;
  CAsn1Bytes m_certKeyX;
  std::vector<uint32_t> m_ciphers;
};
