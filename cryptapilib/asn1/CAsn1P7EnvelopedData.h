// PKCS#7 (RFC 2315) enveloped data:
//   EnvelopedData ::= SEQUENCE { version INTEGER, recipientInfos SET OF RecipientInfo,
//       encryptedContentInfo EncryptedContentInfo }
//   RecipientInfo ::= SEQUENCE { version INTEGER, issuerAndSerialNumber,
//       keyEncryptionAlgorithm AlgorithmIdentifier, encryptedKey OCTET STRING }
//   EncryptedContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER,
//       contentEncryptionAlgorithm AlgorithmIdentifier,
//       encryptedContent [0] IMPLICIT OCTET STRING OPTIONAL }
#pragma once

#include <list>

#include "CAsn1P7SignedData.h"

class CAsn1RecipientInfo : public CAsn1Base {
 public:
  QK_ASN1_POOLED
  int Set(const unsigned char* pbData, int nLen) override;
  using CAsn1Base::Set;
  void Get(CAsn1Bytes& out) const override;
  void Clear() override;

  CAsn1Integer m_version;
  CAsn1IssuerAndSerialNumber m_issuerAndSerialNumber;
  CAsn1AlgorithmIdentifier m_keyEncryptionAlgorithm;
  CAsn1P7OctetString m_encryptedKey;
};

// The encrypted content may be large: it is kept by reference when the structure is read
// with SetRef, and it may be reserved (m_encryptedContent.Reserve) so that the ciphertext is
// produced in place after the structure has been written.
class CAsn1EncryptedContentInfo : public CAsn1P7Large {
 public:
  void Clear() override;
  size_t EncodedSize() const override;
  unsigned char* Write(unsigned char* p) const override;

  CAsn1ObjectIdentifier m_contentType;
  CAsn1AlgorithmIdentifier m_contentEncryptionAlgorithm;
  CAsn1P7Octets m_encryptedContent;
  bool m_bHasContent = false;

 private:
  friend class CAsn1EnvelopedData;
  int Parse(const unsigned char* pbData, int nLen, bool bRef) override;
  void EncodeHead(CAsn1Bytes& head) const;
};

class CAsn1EnvelopedData : public CAsn1P7Large {
 public:
  CAsn1EnvelopedData() = default;
  CAsn1EnvelopedData(const CAsn1EnvelopedData& o);
  CAsn1EnvelopedData& operator=(const CAsn1EnvelopedData& o);
  ~CAsn1EnvelopedData() override;

  void Clear() override;
  size_t EncodedSize() const override;
  unsigned char* Write(unsigned char* p) const override;

  CAsn1Integer m_version;
  std::list<CAsn1RecipientInfo*> m_recipientInfos;
  CAsn1EncryptedContentInfo m_encryptedContentInfo;

 private:
  template <class, const char*>
  friend class CAsn1P7Outer;
  int Parse(const unsigned char* pbData, int nLen, bool bRef) override;
  void EncodeHead(CAsn1Bytes& head) const;
};

// The outer ContentInfo of an enveloped data: contentType envelopedData and the
// EnvelopedData in [0]. SetRef keeps the encrypted content as a reference into its input.
class CAsn1P7EnvelopedData : public CAsn1P7Outer<CAsn1EnvelopedData, kP7OidEnvelopedData> {};
