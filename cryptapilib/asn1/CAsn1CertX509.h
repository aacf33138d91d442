// X.509 certificate model:
//   Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING }
// and the questions the rest of the system asks of a certificate.
#pragma once

#include "CAsn1AlgorithmIdentifier.h"
#include "CAsn1Extensions.h"
#include "CAsn1Name.h"
#include "CAsn1Universal.h"

struct Struct_RSAPUBLICKEYBLOB;

// Result codes of the certificate questions (beside the codec's).
enum {
  CERT_ERR_NOT_FOUND = 23,        // unknown information number, extension absent or too short
  CERT_ERR_SERIAL = 105,          // serial number empty or longer than 63 octets
};

// Longest serial number that the text form (number 1) carries.
constexpr int CERT_MAX_SERIAL_TEXT_OCTETS = 63;

// ---- the answers of the information numbers, from the bytes of the fields ----
// Shared by the object model (CAsn1CertX509) and the in-place reading (CAsn1CertView).

// Object identifiers as content octets.
inline constexpr char kCertOidCommonName[] = "\x55\x04\x03";    // 2.5.4.3
inline constexpr char kCertOidOrgUnit[] = "\x55\x04\x0B";       // 2.5.4.11
inline constexpr char kCertOidSubjectKeyId[] = "\x55\x1D\x0E";  // 2.5.29.14
// 1.3.6.1.4.1.5315.100.5.8 and 1.3.6.1.4.1.5315.100.5.11
inline constexpr char kCertOidExt70[] = "\x2B\x06\x01\x04\x01\xA9\x43\x64\x05\x08";
inline constexpr char kCertOidExt71[] = "\x2B\x06\x01\x04\x01\xA9\x43\x64\x05\x0B";
inline constexpr char kCertOidExt83[] = "\x2A\x56\x0B\x07\x03";  // 1.2.86.11.7.3
inline constexpr char kCertOidExt84[] = "\x2A\x56\x0B\x07\x04";  // 1.2.86.11.7.4
inline constexpr char kCertOidExtFF01[] = "\x55\x1D\x87\x67\x01";  // 2.5.29.999.1

// Number 1: upper-case hex of the serial number's content; CERT_ERR_SERIAL (nothing
// appended) when it is empty or longer than CERT_MAX_SERIAL_TEXT_OCTETS.
int CertAppendSerialText(const unsigned char* pbContent, int nLen, CAsn1Bytes& out);
// Numbers 21 and 22: the UTCTime content without a trailing 'Z'.
void CertAppendTimeText(const unsigned char* pbContent, int nLen, CAsn1Bytes& out);
// Extension numbers: the extnValue content, whole or (bInner) without its first two octets;
// CERT_ERR_NOT_FOUND when it is shorter than two octets.
int CertAppendExtensionValue(const unsigned char* pbValue, int nLen, bool bInner,
                             CAsn1Bytes& out);

// Dispatch by information number over any reading of a certificate that has the answers
// GetInfo01 ... GetInfo27 and GetExtension; CERT_ERR_NOT_FOUND for an unknown number.
template <class Cert>
int CertInfoAnswer(const Cert& cert, int nInfoNo, CAsn1Bytes& out) {
  switch (nInfoNo) {
    case 1: return cert.GetInfo01(out);
    case 9: return cert.GetInfo09(out);
    case 21: return cert.GetInfo21(out);
    case 22: return cert.GetInfo22(out);
    case 25: return cert.GetInfo25(out);
    case 27: return cert.GetInfo27(out);
    case 70: return cert.GetExtension(kCertOidExt70, true, out);
    case 71: return cert.GetExtension(kCertOidExt71, true, out);
    case 83: return cert.GetExtension(kCertOidExt83, true, out);
    case 84: return cert.GetExtension(kCertOidExt84, true, out);
    case 0xFF01: return cert.GetExtension(kCertOidExtFF01, false, out);
    default: return CERT_ERR_NOT_FOUND;
  }
}

// Validity ::= SEQUENCE { notBefore UTCTime, notAfter UTCTime } (GeneralizedTime is refused).
class CAsn1Validity : public CAsn1Base {
 public:
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  CAsn1UTCTime m_notBefore;
  CAsn1UTCTime m_notAfter;
};

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
class CAsn1SubjectPublicKeyInfo : public CAsn1Base {
 public:
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  CAsn1AlgorithmIdentifier m_algorithm;
  CAsn1BitString m_subjectPublicKey;
};

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
class CAsn1RSAPublicKey : public CAsn1Base {
 public:
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  CAsn1Integer m_modulus;
  CAsn1Integer m_publicExponent;
};

// TBSCertificate. The version [0] is required and must not be empty (version-1 certificates
// are refused with 5).
// After the key info only [1] issuerUniqueID, [2] subjectUniqueID and [3] extensions may
// follow, each at most once and in that order; anything else is refused with 5. The unique
// IDs are kept as whole raw elements.
class CAsn1TBSCertificate : public CAsn1Base {
 public:
  CAsn1TBSCertificate() : m_version(0) {}
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  CAsn1Context m_version;
  CAsn1Integer m_serialNumber;
  CAsn1AlgorithmIdentifier m_signature;
  CAsn1RDNSequence m_issuer;
  CAsn1Validity m_validity;
  CAsn1RDNSequence m_subject;
  CAsn1SubjectPublicKeyInfo m_subjectPublicKeyInfo;
  CAsn1Bytes m_issuerUniqueID;
  CAsn1Bytes m_subjectUniqueID;
  CAsn1Extensions m_extensions;
};

class CAsn1CertX509 : public CAsn1Base {
 public:
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  // Answers to the certificate information numbers. Each appends to out and returns 0 or
  // an error code.
  int GetInfo01(CAsn1Bytes& out) const;  // serial number, upper-case hex of the content
  int GetInfo09(CAsn1Bytes& out) const;  // issuer commonName, UTF-8
  int GetInfo21(CAsn1Bytes& out) const;  // notBefore, YYMMDDhhmmss
  int GetInfo22(CAsn1Bytes& out) const;  // notAfter, YYMMDDhhmmss
  int GetInfo25(CAsn1Bytes& out) const;  // subject organizationalUnitName, UTF-8
  int GetInfo27(CAsn1Bytes& out) const;  // subject commonName, UTF-8
  int GetInfo70(CAsn1Bytes& out) const;  // extension 1.3.6.1.4.1.5315.100.5.8, inner content
  int GetInfo71(CAsn1Bytes& out) const;  // extension 1.3.6.1.4.1.5315.100.5.11, inner content
  int GetInfo83(CAsn1Bytes& out) const;  // extension 1.2.86.11.7.3, inner content
  int GetInfo84(CAsn1Bytes& out) const;  // extension 1.2.86.11.7.4, inner content
  int GetInfoExt(CAsn1Bytes& out) const;  // extension 2.5.29.999.1, whole extnValue content
  // subjectKeyIdentifier (2.5.29.14), inner content: the key identifier of the certificate.
  int GetInfoCKAID(CAsn1Bytes& out) const;
  // Dispatch by information number; 23 for an unknown number.
  int GetInfo(int nInfoNo, CAsn1Bytes& out) const;
  // True for the numbers GetInfo answers (1, 9, 21, 22, 25, 27, 70, 71, 83, 84, 65281).
  static bool IsInfoNumber(int nInfoNo);

  // Appends the DER issuer Name.
  void GetIssuer(CAsn1Bytes& out) const;
  // Appends the DER INTEGER element of the serial number.
  void GetSerialNumber(CAsn1Bytes& out) const;
  // Appends the RSA modulus (without a leading 00); nothing when the key is not RSA.
  void GetModule(CAsn1Bytes& out) const;
  // Fills an SKF RSA public key blob: AlgID 0x00010000, BitLen 8 x modulus bytes, the modulus
  // right-aligned in the 256-byte field (the octets before it untouched), the certificate's
  // public exponent right-aligned in its 4-byte field.
  // 4 for a null blob, 23 when there is no RSA modulus (or a zero exponent), 2 when the
  // modulus is longer than 256 bytes or the exponent longer than 4.
  int Export(Struct_RSAPUBLICKEYBLOB* pBlob) const;

  // The first extension with the given identifier (content octets): its extnValue content,
  // whole or (bInner) without the first two octets; 23 when absent or shorter than two octets.
  int GetExtension(const char* szOid, bool bInner, CAsn1Bytes& out) const;

  CAsn1TBSCertificate m_tbsCertificate;
  CAsn1AlgorithmIdentifier m_signatureAlgorithm;
  CAsn1BitString m_signatureValue;
};
