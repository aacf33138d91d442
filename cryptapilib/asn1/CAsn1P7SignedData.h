// PKCS#7 (RFC 2315) signed data:
//   ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER, content [0] EXPLICIT ANY OPTIONAL }
//   SignedData ::= SEQUENCE { version INTEGER, digestAlgorithms SET OF AlgorithmIdentifier,
//       contentInfo ContentInfo, certificates [0] IMPLICIT SET OF Certificate OPTIONAL,
//       crls [1] IMPLICIT SET OF CertificateRevocationList OPTIONAL,
//       signerInfos SET OF SignerInfo }
//   SignerInfo ::= SEQUENCE { version INTEGER, issuerAndSerialNumber, digestAlgorithm,
//       authenticatedAttributes [0] IMPLICIT OPTIONAL, digestEncryptionAlgorithm,
//       encryptedDigest OCTET STRING, unauthenticatedAttributes [1] IMPLICIT OPTIONAL }
//   IssuerAndSerialNumber ::= SEQUENCE { issuer Name, serialNumber INTEGER }
#pragma once

#include <list>

#include "CAsn1AlgorithmIdentifier.h"
#include "CAsn1CertX509.h"
#include "CAsn1Name.h"
#include "CAsn1P7Common.h"

class CAsn1IssuerAndSerialNumber : public CAsn1Base {
 public:
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  // Takes the issuer and serial number of a certificate.
  void SetFromCert(const CAsn1CertX509& cert);
  // True when the DER issuer Name and serial INTEGER equal the certificate's.
  bool Matches(const CAsn1CertX509& cert) const;
  bool Empty() const { return m_issuer.m_list.empty() || m_serialNumber.Empty(); }

  CAsn1RDNSequence m_issuer;
  CAsn1Integer m_serialNumber;
};

// The content of a ContentInfo is held as the octets of an OCTET STRING (the data type,
// bOctets true) or, for any other inner element, as that whole element. The octets may be
// large: they are kept by reference when the structure is read with SetRef, or when the
// caller borrows them into m_content.
class CAsn1ContentInfo : public CAsn1P7Large {
 public:
  void Clear() override;
  size_t EncodedSize() const override;
  unsigned char* Write(unsigned char* p) const override;

  bool HasContent() const { return m_bHasContent; }

  CAsn1ObjectIdentifier m_contentType;
  CAsn1P7Octets m_content;
  bool m_bHasContent = false;
  bool m_bOctets = true;

 private:
  friend class CAsn1SignedData;
  int Parse(const unsigned char* pbData, int nLen, bool bRef) override;
  size_t InnerSize() const;
};

class CAsn1SignerInfo : public CAsn1Base {
 public:
  QK_ASN1_POOLED
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  CAsn1Integer m_version;
  CAsn1IssuerAndSerialNumber m_issuerAndSerialNumber;
  CAsn1AlgorithmIdentifier m_digestAlgorithm;
  CAsn1AnyElement m_authenticatedAttributes;    // [0] as read, empty when absent
  CAsn1AlgorithmIdentifier m_digestEncryptionAlgorithm;
  CAsn1P7OctetString m_encryptedDigest;
  CAsn1AnyElement m_unauthenticatedAttributes;  // [1] as read, empty when absent
};

class CAsn1SignedData : public CAsn1P7Large {
 public:
  CAsn1SignedData() = default;
  CAsn1SignedData(const CAsn1SignedData& o);
  CAsn1SignedData& operator=(const CAsn1SignedData& o);
  ~CAsn1SignedData() override;

  void Clear() override;
  size_t EncodedSize() const override;
  unsigned char* Write(unsigned char* p) const override;

  CAsn1Integer m_version;
  std::list<CAsn1AlgorithmIdentifier*> m_digestAlgorithms;
  CAsn1ContentInfo m_contentInfo;
  std::list<CAsn1AnyElement*> m_certificates;  // whole Certificate elements
  std::list<CAsn1AnyElement*> m_crls;
  std::list<CAsn1SignerInfo*> m_signerInfos;

 private:
  template <class, const char*>
  friend class CAsn1P7Outer;
  int Parse(const unsigned char* pbData, int nLen, bool bRef) override;
  // The members around the content, encoded (they are small).
  void EncodeHead(CAsn1Bytes& head) const;
  void EncodeTail(CAsn1Bytes& tail) const;
};

// The outer ContentInfo of a signed data: contentType signedData and the SignedData in [0].
// SetRef keeps the signed content as a reference into its input; Write copies the content
// once, straight into place.
class CAsn1P7SignedData : public CAsn1P7Outer<CAsn1SignedData, kP7OidSignedData> {};
