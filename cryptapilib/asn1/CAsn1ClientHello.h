// The first message of the hello authentication:
//   ClientHello ::= SEQUENCE { version INTEGER, issuer Name, serialNumber INTEGER,
//       random [0] EXPLICIT OCTET STRING OPTIONAL, sessionID [1] EXPLICIT OCTET STRING OPTIONAL,
//       algorithms [2] EXPLICIT SET OF INTEGER }
// issuer and serialNumber are those of the client's signature certificate, kept as the whole
// DER elements received.
#pragma once

#include <cstdint>
#include <vector>

#include "CAsn1Base.h"

// A hello structure that carries none of its context-tagged fields after the fixed ones.
constexpr int HELLO_ERR_NO_CONTEXT = 10;

// SET OF INTEGER of small unsigned numbers (the algorithm and cipher lists): each written with
// the fewest octets that hold it (1 to 4, no sign octet) and read back as an unsigned
// big-endian number. Reading takes exactly one SET element of nLen bytes and refuses an empty
// INTEGER or one of more than four octets (5).
void HelloAppendNumberSet(const std::vector<uint32_t>& numbers, CAsn1Bytes& out);
int HelloReadNumberSet(const unsigned char* pbData, int nLen, std::vector<uint32_t>& numbers);

// The context-tagged fields that follow the fixed fields of a hello structure, read in place:
// each [n] with n below nTags, constructed, at most once and in increasing order (anything
// else is refused with 5); none at all gives HELLO_ERR_NO_CONTEXT. ppbContent[n] and
// pnContentLen[n] get the content of [n] (null and 0 when absent).
int HelloReadContextFields(const unsigned char* pbFields, int nLen, int nTags,
                           const unsigned char** ppbContent, int* pnContentLen);
// The OCTET STRING that is the whole content of an explicit [n] field.
int HelloReadExplicitOctets(const unsigned char* pbContent, int nLen, CAsn1Bytes& out);
// Appends [n] EXPLICIT OCTET STRING holding the bytes; nothing when they are empty.
void HelloAppendExplicitOctets(int nTag, const CAsn1Bytes& bytes, CAsn1Bytes& out);

// What the hello structures share: a SEQUENCE that starts with the version INTEGER, read
// so that a failure leaves the object empty, and the copy rule of their byte setters.
class CAsn1HelloRecord : public CAsn1Base {
 public:
  // Parses one element from pbData (the object is emptied first; on failure it is left
  // empty). Trailing bytes after the element are not read.
  int Set(const unsigned char* pbData, int nLen) override;
  // Also reports the size of the element read.
  int Set(const unsigned char* pbData, int nLen, int& nSize) override;

  // The version is written as one content octet; a version read that is not one octet
  // long gives -1.
  void SetVersion(int nVersion) { m_nVersion = nVersion; }
  int GetVersion() const { return m_nVersion; }

 protected:
  // Reads the members after the version; r stands on the first of them.
  virtual int ParseFields(CAsn1Reader& r) = 0;
  // Appends the version INTEGER.
  void AppendVersion(CAsn1Bytes& out) const;
  static void Assign(CAsn1Bytes& to, const unsigned char* pb, int n) {
    if (pb && n > 0) to.assign(pb, pb + n); else to.clear();
  }

  int m_nVersion = 0;

 private:
  int Parse(const unsigned char* pbData, int nLen, int* pnSize);
};

class CAsn1ClientHello : public CAsn1HelloRecord {
 public:
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  // A whole message: exactly one ClientHello element of nLen bytes (trailing bytes → 5).
  int SetClientHello(const unsigned char* pbData, int nLen);
  CAsn1Bytes GetClientHello() const;
  // Into a caller buffer: null pbOut → size and 0; too small → size and 8.
  int GetClientHello(unsigned char* pbOut, unsigned int* pnLen) const { return Get1(pbOut, pnLen); }

  // Whole DER elements: the Name and the INTEGER of the certificate.
  void SetIssuer(const unsigned char* pbElem, int nLen) { Assign(m_issuer, pbElem, nLen); }
  const CAsn1Bytes& GetIssuer() const { return m_issuer; }
  void SetSerialNumber(const unsigned char* pbElem, int nLen) { Assign(m_serial, pbElem, nLen); }
  const CAsn1Bytes& GetSerialNumber() const { return m_serial; }
  void SetRandom(const unsigned char* pb, int n) { Assign(m_random, pb, n); }
  const CAsn1Bytes& GetRandom() const { return m_random; }
  void SetSessionID(const unsigned char* pb, int n) { Assign(m_sessionID, pb, n); }
  const CAsn1Bytes& GetSessionID() const { return m_sessionID; }
  void AddAlg(uint32_t nAlg) { m_algs.push_back(nAlg); }
  const std::vector<uint32_t>& GetAlgs() const { return m_algs; }

 protected:
  int ParseFields(CAsn1Reader& r) override;

 private:
  CAsn1Bytes m_issuer;
  CAsn1Bytes m_serial;
  CAsn1Bytes m_random;
  CAsn1Bytes m_sessionID;
  std::vector<uint32_t> m_algs;
};
