// The Crypt API over keys reached by the form of their name: a PKCS#12 file named by its path
// (the software key, container "Default") and the simulated PCIe card named by its slot (the
// container "JDZM7614        " that lives only in the process). Signatures are checked with
// libcrypto against the file's certificate or the card's public key.
#include <cryptapi.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <skf.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libcrypto_checks.h"
#include "skf_session_fixture.h"
#include "test_util.h"

namespace {

using skf_checks::Bytes;

constexpr int kNotLoggedIn = static_cast<int>(SAR_USER_NOT_LOGGED_IN);
constexpr int kPinIncorrect = static_cast<int>(SAR_PIN_INCORRECT);

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A public key to check signatures with: an RSA key, or an SM2 point as an SKF blob.
struct PublicKey {
  Pkey rsa;
  ECCPUBLICKEYBLOB ecc{};
};

PublicKey FromCert(const Bytes& der) {
  PublicKey key;
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  EVP_PKEY* k = x != nullptr ? X509_get_pubkey(x) : nullptr;
  X509_free(x);
  if (k == nullptr) return key;
  if (EVP_PKEY_is_a(k, "RSA")) {
    key.rsa.reset(k);
    return key;
  }
  unsigned char point[65];
  size_t n = 0;
  if (EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &n) == 1 &&
      n == sizeof point && point[0] == 0x04) {
    key.ecc.BitLen = 256;
    std::memcpy(key.ecc.XCoordinate + 32, point + 1, 32);
    std::memcpy(key.ecc.YCoordinate + 32, point + 33, 32);
  }
  EVP_PKEY_free(k);
  return key;
}

// Number 6: PKCS#1 v1.5 over SHA-1 of the data; number 23: SM2 r || s (64-byte fields) over the
// SM3 digest of the data.
bool Verifies(const PublicKey& key, DWORD alg, const Bytes& data, const Bytes& sig) {
  if (alg == CRYPT_ALG_RSA_SHA1) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = key.rsa && md != nullptr &&
                    EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, key.rsa.get()) == 1 &&
                    EVP_DigestVerify(md, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
  }
  if (sig.size() != sizeof(ECCSIGNATUREBLOB)) return false;
  Bytes e(32);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), e.data(), &n, EVP_sm3(), nullptr) != 1) return false;
  ECCSIGNATUREBLOB blob;
  std::memcpy(&blob, sig.data(), sizeof blob);
  return skf_checks::Sm2Verifies(key.ecc, e, blob);
}

int Sign(HANDLE h, DWORD alg, const Bytes& data, Bytes* sig) {
  sig->assign(512, 0);
  DWORD n = static_cast<DWORD>(sig->size());
  const int rc = Crypt_Sign(h, const_cast<BYTE*>(data.data()), static_cast<DWORD>(data.size()), alg,
                            CRYPT_KEYSPEC_SIGNATURE, sig->data(), &n);
  sig->resize(rc == 0 ? n : 0);
  return rc;
}

// Certificate number 2 (the signature certificate), or the error.
int ReadSignCert(HANDLE h, Bytes* cert) {
  DWORD size = 0;
  int rc = Crypt_ReadCert(h, 2, nullptr, &size);
  if (rc != 0) return rc;
  cert->assign(size, 0);
  rc = Crypt_ReadCert(h, 2, cert->data(), &size);
  cert->resize(size);
  return rc;
}

// ---- a PKCS#12 file named by its path ----

struct PfxFile {
  const char* name;  // the file name; the route takes ".PFX" in any case
  const char* password;
  DWORD alg;
  std::string path;
  Bytes cert;
};

// The files, made once with the openssl command line: an RSA key (legacy encryption) and an
// SM2 key (the default one), each with its self-signed certificate.
class PfxFiles {
 public:
  static PfxFiles& Get() {
    static PfxFiles files;
    return files;
  }
  std::vector<PfxFile> files{{"rsa.pfx", "rsa file password", CRYPT_ALG_RSA_SHA1, {}, {}},
                             {"Sm2.PfX", "sm2pass", CRYPT_ALG_SM2_SM3, {}, {}}};
  bool made = false;

 private:
  PfxFiles() {
    const std::string d = dir_.path() + "/";
    const std::string cmds[] = {
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "rsa.key -out " + d +
            "rsa.pem -subj /CN=Rsa-File -days 30",
        "openssl pkcs12 -export -legacy -inkey " + d + "rsa.key -in " + d + "rsa.pem -out " + d + files[0].name +
            " -passout 'pass:" + files[0].password + "'",
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + d + "sm2.key",
        "openssl req -x509 -new -key " + d + "sm2.key -sm3 -out " + d + "sm2.pem -subj /CN=Sm2-File -days 30",
        "openssl pkcs12 -export -inkey " + d + "sm2.key -in " + d + "sm2.pem -out " + d + files[1].name +
            " -passout 'pass:" + files[1].password + "'",
        "openssl x509 -in " + d + "rsa.pem -outform DER -out " + d + "rsa.der",
        "openssl x509 -in " + d + "sm2.pem -outform DER -out " + d + "sm2.der",
    };
    for (const std::string& c : cmds)
      if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) return;
    const char* ders[] = {"rsa.der", "sm2.der"};
    for (size_t i = 0; i < files.size(); ++i) {
      files[i].path = dir_.file(files[i].name);
      const std::string der = qtest::ReadFile(dir_.file(ders[i]));
      files[i].cert.assign(der.begin(), der.end());
    }
    made = true;
  }
  qtest::TempDir dir_;
};

class CryptPfx : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PfxFiles::Get().made) << "the openssl command line could not make the files"; }
  qtest::TempDir locks_;
  qtest::ScopedEnv lockdir_{"QUIRNO_LOCK_DIR", locks_.path()};
};

TEST_F(CryptPfx, FileNamedByItsPathSignsWithItsKeyAfterItsPassword) {
  const Bytes data = skf_checks::Pattern(300, 5);
  for (const PfxFile& f : PfxFiles::Get().files) {
    SCOPED_TRACE(f.name);
    HANDLE h = nullptr;
    // A path with "/" would otherwise split into a folder and a container name.
    ASSERT_EQ(Crypt_OpenDevice(&h, f.path.c_str(), "", 0, 0), 0);
    Bytes sig, cert;
    EXPECT_EQ(Sign(h, f.alg, data, &sig), kNotLoggedIn);

    EXPECT_EQ(Crypt_Login(h, "not the password"), kPinIncorrect);
    EXPECT_EQ(Sign(h, f.alg, data, &sig), kNotLoggedIn);
    ASSERT_EQ(Crypt_Login(h, f.password), 0);
    ASSERT_EQ(ReadSignCert(h, &cert), 0);
    EXPECT_EQ(cert, f.cert);

    ASSERT_EQ(Sign(h, f.alg, data, &sig), 0);
    const PublicKey key = FromCert(f.cert);
    EXPECT_TRUE(Verifies(key, f.alg, data, sig));
    Bytes other = data;
    other[0] ^= 1;
    EXPECT_FALSE(Verifies(key, f.alg, other, sig));

    // Logging out forgets the decrypted key; the same password opens the file again.
    EXPECT_EQ(Crypt_Logout(h), 0);
    EXPECT_EQ(Sign(h, f.alg, data, &sig), kNotLoggedIn);
    EXPECT_EQ(Crypt_Login(h, f.password), 0);
    ASSERT_EQ(Sign(h, f.alg, data, &sig), 0);
    EXPECT_TRUE(Verifies(key, f.alg, data, sig));
    EXPECT_EQ(Crypt_CloseDevice(h), 0);
  }
}

// ---- the PCIe card named by its slot ----

// A blank simulated PCIe card with an application made and the user PIN verified; the
// parameter: the slot container's pair is RSA (true) or SM2.
class CryptSlot : public qtest::SkfSessionFixture<::testing::TestWithParam<bool>> {
 protected:
  std::string Node() const override { return "sdb"; }
  bool PlugKey() override { return sim_->Plug(Node(), keysim::Kind::Pcie, "blank"); }
  std::string DevName() const override { return "SLOT1"; }
};

TEST_P(CryptSlot, SlotNameOpensTheContainerThatLivesInTheProcess) {
  const bool rsa = GetParam();
  const DWORD alg = rsa ? CRYPT_ALG_RSA_SHA1 : CRYPT_ALG_SM2_SM3;
  CreateApp();
  Login();

  // The slot container is never stored: until it is made, the name finds nothing.
  HANDLE h = nullptr;
  EXPECT_EQ(Crypt_OpenDevice(&h, "slot1", "", 0, 0), static_cast<int>(SAR_CONTAINER_NOT_EXISTS));
  EXPECT_EQ(h, nullptr);

  std::string name = "JDZM7614        ";
  HCONTAINER con = nullptr;
  ASSERT_EQ(SKF_CreateContainer(app_, &name[0], &con), SAR_OK);
  PublicKey key;
  if (rsa) {
    RSAPUBLICKEYBLOB pub{};
    ASSERT_EQ(SKF_GenRSAKeyPair(con, 2048, &pub), SAR_OK);
    key.rsa.reset(skf_checks::RsaPublicEvp(pub));
  } else {
    ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &key.ecc), SAR_OK);
  }
  Bytes cert = skf_checks::Pattern(700, 3);
  ASSERT_EQ(SKF_ImportCertificate(con, TRUE, cert.data(), static_cast<ULONG>(cert.size())), SAR_OK);

  ASSERT_EQ(Crypt_OpenDevice(&h, "slot1", "", 0, 0), 0);
  Bytes read, sig;
  ASSERT_EQ(ReadSignCert(h, &read), 0);
  EXPECT_EQ(read, cert);
  ASSERT_EQ(Crypt_Login(h, kUser), 0);
  const Bytes data = skf_checks::Pattern(100, 7);
  ASSERT_EQ(Sign(h, alg, data, &sig), 0);
  EXPECT_TRUE(Verifies(key, alg, data, sig));
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
  EXPECT_EQ(SKF_CloseContainer(con), SAR_OK);
}

INSTANTIATE_TEST_SUITE_P(Pairs, CryptSlot, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Rsa" : "Sm2"; });

}  // namespace
