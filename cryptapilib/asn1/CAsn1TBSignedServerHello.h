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

class CAsn1TBSignedServerHello : public CAsn1Base {
 public:
  // Parses one element from pbData (the object is emptied first; on failure it is left
  // empty). Trailing bytes after the element are not read.
  int Set(const unsigned char* pbData, int nLen) override;
  // Also reports the size of the element read.
  int Set(const unsigned char* pbData, int nLen, int& nSize) override;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  // The version is written as one content octet; a version read that is not one octet long
  // gives -1.
  void SetVersion(int nVersion) { m_nVersion = nVersion; }
  int GetVersion() const { return m_nVersion; }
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

 private:
  static void Assign(CAsn1Bytes& to, const unsigned char* pb, int n) {
    if (pb && n > 0) to.assign(pb, pb + n); else to.clear();
  }
  int Parse(const unsigned char* pbData, int nLen, int* pnSize);

  int m_nVersion = 0;
  CAsn1Bytes m_random;
  CAsn1Bytes m_randomClient;
  CAsn1Bytes m_sessionID;
  CAsn1Bytes m_certKeyX;
  std::vector<uint32_t> m_ciphers;
};
