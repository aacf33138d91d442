// Shared by the demo-preset suites of the key families: the demo key's containers and their
// fixture certificates, names out of an SKF name list, a certificate's key, a container and its
// certificates opened, and the steps that make a demo container on a blank key.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <skf.h>

#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "libcrypto_checks.h"
#include "test_util.h"

namespace demo_checks {

using Bytes = std::vector<unsigned char>;

struct DemoContainer {
  const char* name;
  ULONG type;          // SKF_GetContainerType: 1 RSA, 2 ECC
  const char* prefix;  // fixtures PREFIX-sign.der, PREFIX-enc.der, ca-PREFIX.der
};
inline const DemoContainer kContainers[] = {{"RSA-2048", 1, "rsa"}, {"SM2", 2, "sm2"}};

inline Bytes Fixture(const std::string& name) {
  Bytes b = keysim::DemoFixture(name);
  EXPECT_FALSE(b.empty()) << name;
  return b;
}

inline std::vector<std::string> SplitNames(const std::vector<char>& list) {
  return qtest::Names(list.data(), list.size());
}

// The public key of a DER certificate; the caller frees it.
inline EVP_PKEY* CertKey(const Bytes& der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  EVP_PKEY* key = x != nullptr ? X509_get_pubkey(x) : nullptr;
  X509_free(x);
  return key;
}

// A session key wrapped with RSA PKCS#1 v1.5 for the certificate's key.
inline Bytes RsaWrap(const Bytes& cert, const Bytes& session) {
  EVP_PKEY* key = CertKey(cert);
  Bytes out = skf_checks::RsaEncryptPkcs1(key, session.data(), session.size());
  EVP_PKEY_free(key);
  return out;
}

inline HCONTAINER OpenContainer(HAPPLICATION app, const char* name) {
  std::string n(name);
  HCONTAINER h = nullptr;
  EXPECT_EQ(SKF_OpenContainer(app, &n[0], &h), SAR_OK) << name;
  return h;
}

// A certificate of the container: 1 signature, 0 exchange, 2 the CA certificate.
inline Bytes ExportCert(HCONTAINER h, int which) {
  Bytes cert(4096);
  ULONG len = static_cast<ULONG>(cert.size());
  EXPECT_EQ(which == 2 ? SKF_ExportCACertificate(h, cert.data(), &len)
                       : SKF_ExportCertificate(h, which == 1 ? TRUE : FALSE, cert.data(), &len),
            SAR_OK);
  cert.resize(len);
  return cert;
}

// The container made on a blank key as a user makes it: its signature pair, its exchange pair
// (made on the key), then the signature, exchange and CA certificates of the demo.
inline void MakeDemoContainer(HAPPLICATION app, const DemoContainer& c) {
  std::string n(c.name);
  HCONTAINER h = nullptr;
  ASSERT_EQ(SKF_CreateContainer(app, &n[0], &h), SAR_OK);
  for (ULONG sign : {1, 0}) {
    if (c.type == 1) {
      RSAPUBLICKEYBLOB b;
      ASSERT_EQ(SKF_GenRSAKeyPairEx(h, sign, 2048, &b), SAR_OK);
    } else {
      ECCPUBLICKEYBLOB b;
      ASSERT_EQ(SKF_SM2_GenKeyPair(h, sign, &b), SAR_OK);
    }
  }
  const std::string p = c.prefix;
  Bytes cert = Fixture(p + "-sign.der");
  ASSERT_EQ(SKF_ImportCertificate(h, TRUE, cert.data(), static_cast<ULONG>(cert.size())), SAR_OK);
  cert = Fixture(p + "-enc.der");
  ASSERT_EQ(SKF_ImportCertificate(h, FALSE, cert.data(), static_cast<ULONG>(cert.size())), SAR_OK);
  cert = Fixture("ca-" + p + ".der");
  ASSERT_EQ(SKF_ImportCACertificate(h, cert.data(), static_cast<ULONG>(cert.size())), SAR_OK);
  SKF_CloseContainer(h);
}

}  // namespace demo_checks
