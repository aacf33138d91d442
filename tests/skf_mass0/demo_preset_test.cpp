// The simulator's family-0 demo key (USB generations 2 and 1, the PCIe card) through the SKF
// functions: its label, application, containers and certificates, its key pairs matching the
// certificates (signatures checked by libcrypto, session keys unwrapped with the exchange
// pairs), and its card contents equal, file by file, to what the middleware writes when a user
// makes the same things on a blank key.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SkfInternal.h"
#include "demo_preset_checks.h"
#include "mass0_fixture.h"

namespace {

using namespace demo_checks;

// The certificate's SM2 point X || Y, or its RSA modulus.
Bytes CertPublic(const Bytes& cert, bool sm2) {
  EVP_PKEY* key = CertKey(cert);
  Bytes out;
  if (key != nullptr && sm2) {
    unsigned char point[65];
    size_t n = 0;
    if (EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point, sizeof point, &n) == 1 && n == 65)
      out.assign(point + 1, point + 65);
  } else if (key != nullptr) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, "n", &n) == 1) {
      out.resize(BN_num_bytes(n));
      BN_bn2bin(n, out.data());
    }
    BN_free(n);
  }
  EVP_PKEY_free(key);
  return out;
}

class Mass0Demo : public qtest::Mass0Fixture {
 protected:
  bool PlugKey() override { return sim_->Plug(Node(), Kind(), "demo"); }

  HCONTAINER Open(const char* name) { return OpenContainer(app_, name); }
};

TEST_P(Mass0Demo, ShowsItsContainersAndItsPairsMatchTheCertificates) {
  DEVINFO info{};
  ASSERT_EQ(SKF_GetDevInfo(dev_, &info), SAR_OK);
  EXPECT_STREQ(info.Label, "Karvel Demo");
  std::vector<char> list(256);
  ULONG len = static_cast<ULONG>(list.size());
  ASSERT_EQ(SKF_EnumApplication(dev_, list.data(), &len), SAR_OK);
  EXPECT_EQ(SplitNames(list), std::vector<std::string>{"Default"});
  OpenApp("Default");
  len = static_cast<ULONG>(list.size());
  std::fill(list.begin(), list.end(), 0);
  ASSERT_EQ(SKF_EnumContainer(app_, list.data(), &len), SAR_OK);
  const std::vector<std::string> names = SplitNames(list);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"RSA-2048", "SM2"}));
  Login();  // the default user PIN

  const Bytes session = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  const Bytes block(16, 0x5A), data = skf_checks::Pattern(32, 3);
  for (const DemoContainer& c : kContainers) {
    SCOPED_TRACE(c.name);
    const bool sm2 = c.type == 2;
    HCONTAINER h = Open(c.name);
    ASSERT_NE(h, nullptr);
    ULONG type = 0;
    EXPECT_EQ(SKF_GetContainerType(h, &type), SAR_OK);
    EXPECT_EQ(type, c.type);
    const std::string p = c.prefix;
    const Bytes signCert = Fixture(p + "-sign.der"), encCert = Fixture(p + "-enc.der");
    EXPECT_EQ(ExportCert(h, 1), signCert);
    EXPECT_EQ(ExportCert(h, 0), encCert);
    EXPECT_EQ(ExportCert(h, 2), Fixture("ca-" + p + ".der"));

    // The signature pair: its public key is the certificate's, and it signs for it.
    Bytes wrapped;
    if (sm2) {
      ECCPUBLICKEYBLOB pub{};
      len = sizeof pub;
      ASSERT_EQ(SKF_ExportPublicKey(h, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
      Bytes point(pub.XCoordinate + 32, pub.XCoordinate + 64);
      point.insert(point.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
      EXPECT_EQ(point, CertPublic(signCert, true));
      ECCSIGNATUREBLOB sig{};
      ASSERT_EQ(SKF_ECCSignData(h, const_cast<BYTE*>(data.data()), 32, &sig), SAR_OK);
      EXPECT_TRUE(skf_checks::Sm2Verifies(pub, data, sig));
      const Bytes xy = CertPublic(encCert, true);
      alg::Sm2Cipher cipher;
      ASSERT_TRUE(alg::Sm2Encrypt(xy.data(), xy.size(), session.data(), session.size(), cipher));
      wrapped.assign(sizeof(ECCCIPHERBLOB) + session.size(), 0);
      auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(wrapped.data());
      std::memcpy(blob->XCoordinate + 32, cipher.x.data(), 32);
      std::memcpy(blob->YCoordinate + 32, cipher.y.data(), 32);
      std::memcpy(blob->HASH, cipher.hash.data(), 32);
      blob->CipherLen = static_cast<ULONG>(cipher.cipher.size());
      std::memcpy(blob->Cipher, cipher.cipher.data(), cipher.cipher.size());
    } else {
      RSAPUBLICKEYBLOB pub{};
      len = sizeof pub;
      ASSERT_EQ(SKF_ExportPublicKey(h, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
      ASSERT_EQ(pub.BitLen, 2048u);
      EXPECT_EQ(Bytes(pub.Modulus + sizeof pub.Modulus - 256, pub.Modulus + sizeof pub.Modulus),
                CertPublic(signCert, false));
      Bytes sig(256);
      len = static_cast<ULONG>(sig.size());
      ASSERT_EQ(SKF_RSASignData(h, const_cast<BYTE*>(data.data()), 32, sig.data(), &len), SAR_OK);
      sig.resize(len);
      EXPECT_EQ(skf_checks::RsaRecover(pub, sig), data);
      wrapped = RsaWrap(encCert, session);
    }
    // The exchange pair unwraps a session key wrapped for the exchange certificate.
    ASSERT_FALSE(wrapped.empty());
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_ImportSessionKey(h, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()), &key), SAR_OK);
    BLOCKCIPHERPARAM param{};
    ASSERT_EQ(SKF_EncryptInit(key, param), SAR_OK);
    Bytes out(16), expect(16);
    len = 16;
    ASSERT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(block.data()), 16, out.data(), &len), SAR_OK);
    ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, session.data(), block.data(), 16, expect.data()));
    EXPECT_EQ(out, expect);
    SKF_CloseHandle(key);
    SKF_CloseContainer(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, Mass0Demo,
                         ::testing::Values(keysim::Kind::Mass0, keysim::Kind::Mass0Gen1, keysim::Kind::Pcie),
                         qtest::Mass0KindName);

class Mass0DemoLayout : public qtest::Mass0Fixture {};

TEST_P(Mass0DemoLayout, EqualsWhatTheMiddlewareWritesForTheSameSteps) {
  // On the blank key: the label, then in "Default" per container its signature pair, exchange
  // pair and the three certificates.
  DevAuth();
  std::string label("Karvel Demo");
  ASSERT_EQ(SKF_SetLabel(dev_, &label[0]), SAR_OK);
  OpenApp("Default");
  Login();
  for (const DemoContainer& c : kContainers) ASSERT_NO_FATAL_FAILURE(MakeDemoContainer(app_, c));
  Disconnect();
  const std::string other = Kind() == keysim::Kind::Pcie ? "sdc" : "sg2";
  ASSERT_TRUE(sim_->Plug(other, Kind(), "demo"));

  std::map<std::string, Bytes> made = qtest::FilesUnder(state_.file("state/") + Node());
  std::map<std::string, Bytes> demo = qtest::FilesUnder(state_.file("state/") + other);
  // What differs by nature: the serial number and the content of the key files (pairs made on
  // the card against the demo pairs; the files themselves, their kinds and sizes are alike).
  for (auto* state : {&made, &demo}) {
    state->erase("m0/serial");
    state->erase("label");
  }
  const Bytes index = demo["m0/data/3F00-4F01-4E02"];
  ASSERT_EQ(index.size(), 32u * 18);
  int keyFiles = 0;
  for (size_t at = 0; at + 18 <= index.size(); at += 18) {
    const unsigned char* e = &index[at];
    if (e[1] != 1 || (e[0] != 2 && e[0] != 3 && e[0] != 18 && e[0] != 19)) continue;
    char fid[16];
    std::snprintf(fid, sizeof fid, "%04X", static_cast<unsigned>(e[8] | e[9] << 8));
    const std::string value = std::string("m0/data/3F00-4F01-") + fid;
    ASSERT_EQ(made.count(value), 1u) << value;
    ASSERT_EQ(demo.count(value), 1u) << value;
    EXPECT_EQ(made[value].size(), demo[value].size()) << value;
    made.erase(value);
    demo.erase(value);
    ++keyFiles;
  }
  EXPECT_EQ(keyFiles, 8);
  std::set<std::string> names;
  for (const auto& e : made) names.insert(e.first);
  for (const auto& e : demo) names.insert(e.first);
  for (const std::string& name : names) {
    EXPECT_EQ(made.count(name), 1u) << name << ": only in the demo preset";
    EXPECT_EQ(demo.count(name), 1u) << name << ": missing from the demo preset";
    if (made.count(name) == 1 && demo.count(name) == 1) {
      EXPECT_EQ(made[name], demo[name]) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Usb, Mass0DemoLayout, ::testing::Values(keysim::Kind::Mass0), qtest::Mass0KindName);

}  // namespace
