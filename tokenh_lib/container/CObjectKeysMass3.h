// Family 3 key and certificate objects: kept in memory only (the storage set of families 2 and
// 3 does nothing). The private-key objects hold the key decrypted from the container's PKCS#12
// file and overwrite it with zeros when they end.
#pragma once

#include "CObjectKeys.h"
#include "qk_crypto.h"

class CApplicationBase;

class CObjectKeyPubECCMass3 : public CObjectKeyPubECCBase {
 public:
  using CObjectKeyPubECCBase::CObjectKeyPubECCBase;
};
class CObjectKeyPubRSAMass3 : public CObjectKeyPubRSABase {
 public:
  using CObjectKeyPubRSABase::CObjectKeyPubRSABase;
};
class CObjectCertificateMass3 : public CObjectCertificateBase {
 public:
  using CObjectCertificateBase::CObjectCertificateBase;
};

class CObjectKeyPrvRSAMass3 : public CObjectKeyPrvRSABase {
 public:
  // Takes the key's components (key is left empty).
  CObjectKeyPrvRSAMass3(CApplicationBase* app, alg::RsaPrivateKey& key);
  ~CObjectKeyPrvRSAMass3() override;
  const alg::RsaPrivateKey& Key() const { return m_key; }

 private:
  alg::RsaPrivateKey m_key;
};

class CObjectKeyPrvECCMass3 : public CObjectKeyPrvECCBase {
 public:
  // Takes D (32 bytes; d is left empty).
  CObjectKeyPrvECCMass3(CApplicationBase* app, alg::Bytes& d);
  ~CObjectKeyPrvECCMass3() override;
  const alg::Bytes& D() const { return m_d; }

 private:
  alg::Bytes m_d;
};
