// The simulator's family-1 demo key through the SKF functions: its application, containers,
// certificates and PINs as the window sees them, its key pairs matching the certificates
// (signatures checked by libcrypto, session keys unwrapped with the exchange pairs), and its
// card contents equal, file by file, to what the middleware writes when a user makes the same
// things on a blank key.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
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
#include "mass1_fixture.h"

namespace {

using namespace demo_checks;

const char kDemoApp[] = "Default";
const char kDemoAdmin[] = "88888888";
const char kDemoUser[] = "12345678";
const char kFileText[] = "Karvel 演示数据文件 / Karvel demo data file\n";

// Verifies sig over msg with the certificate's key: RSA PKCS#1 v1.5 with SHA-256, or SM2 with
// SM3 and the default signer ID.
bool CertVerifies(const Bytes& cert, const Bytes& msg, const Bytes& sig, bool sm2) {
  EVP_PKEY* key = CertKey(cert);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = sm2 ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  bool ok = key != nullptr && md != nullptr;
  if (ok && sm2) {
    static const char id[] = "1234567812345678";
    ok = pctx != nullptr && EVP_PKEY_CTX_set1_id(pctx, id, 16) == 1;
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
  }
  ok = ok && EVP_DigestVerifyInit(md, nullptr, sm2 ? EVP_sm3() : EVP_sha256(), nullptr, key) == 1 &&
       EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  EVP_PKEY_free(key);
  return ok;
}

// DER of an SM2 signature (r, s of 32 bytes each, right-aligned in the blob).
Bytes SigDer(const ECCSIGNATUREBLOB& sig) {
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(s, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return out;
}

// The certificate's SM2 point X || Y.
Bytes CertPoint(const Bytes& cert) {
  EVP_PKEY* key = CertKey(cert);
  unsigned char point[65];
  size_t n = 0;
  const bool ok = key != nullptr && EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point, sizeof point, &n) == 1;
  EVP_PKEY_free(key);
  return ok && n == 65 ? Bytes(point + 1, point + 65) : Bytes();
}

Bytes Sm4Ecb(const Bytes& key, const Bytes& block) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  Bytes out(block.size() + 16);
  int n = 0;
  const bool ok = EVP_EncryptInit_ex(c, EVP_sm4_ecb(), nullptr, key.data(), nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
                  EVP_EncryptUpdate(c, out.data(), &n, block.data(), static_cast<int>(block.size())) == 1;
  EVP_CIPHER_CTX_free(c);
  out.resize(ok ? static_cast<size_t>(n) : 0);
  return out;
}

class Mass1Demo : public qtest::Mass1Fixture {
 protected:
  void SetUp() override {
    keysim::Options o;
    o.state_dir = state_.file("state");
    sim_ = std::make_unique<qtest::SimKeys>(o);
    ASSERT_TRUE(sim_->Plug(kNode, keysim::Kind::Mass1, "demo"));
    Connect();
    std::string app(kDemoApp);
    ASSERT_EQ(SKF_OpenApplication(dev_, &app[0], &app_), SAR_OK);
  }

  HCONTAINER Open(const char* name) { return OpenContainer(app_, name); }

  void LoginUser() {
    std::string user(kDemoUser);
    ULONG retry = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &user[0], &retry), SAR_OK);
  }

  // Encrypts one block with a session key, SM4-ECB without padding.
  Bytes EncryptBlock(HANDLE key, const Bytes& block) {
    BLOCKCIPHERPARAM param{};
    EXPECT_EQ(SKF_EncryptInit(key, param), SAR_OK);
    Bytes out(block.size());
    ULONG len = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(block.data()), static_cast<ULONG>(block.size()), out.data(), &len),
              SAR_OK);
    out.resize(len);
    return out;
  }
};

TEST_F(Mass1Demo, ShowsTheApplicationContainersCertificatesAndPins) {
  std::vector<char> list(256);
  ULONG len = static_cast<ULONG>(list.size());
  ASSERT_EQ(SKF_EnumApplication(dev_, list.data(), &len), SAR_OK);
  EXPECT_EQ(SplitNames(list), std::vector<std::string>{kDemoApp});

  DEVINFO info{};
  ASSERT_EQ(SKF_GetDevInfo(dev_, &info), SAR_OK);
  EXPECT_STREQ(info.Label, "Karvel Demo");

  len = static_cast<ULONG>(list.size());
  std::fill(list.begin(), list.end(), 0);
  ASSERT_EQ(SKF_EnumContainer(app_, list.data(), &len), SAR_OK);
  const std::vector<std::string> names = SplitNames(list);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"RSA-2048", "SM2"}));

  for (const DemoContainer& c : kContainers) {
    SCOPED_TRACE(c.name);
    HCONTAINER h = Open(c.name);
    ASSERT_NE(h, nullptr);
    ULONG type = 0;
    EXPECT_EQ(SKF_GetContainerType(h, &type), SAR_OK);
    EXPECT_EQ(type, c.type);
    const std::string p = c.prefix;
    EXPECT_EQ(ExportCert(h, 1), Fixture(p + "-sign.der"));
    EXPECT_EQ(ExportCert(h, 0), Fixture(p + "-enc.der"));
    EXPECT_EQ(ExportCert(h, 2), Fixture("ca-" + p + ".der"));
    SKF_CloseContainer(h);
  }

  // The data file, readable by anyone.
  std::string file("demo.txt");
  Bytes text(sizeof kFileText - 1 + 8);
  len = static_cast<ULONG>(text.size());
  ASSERT_EQ(SKF_ReadFile(app_, &file[0], 0, len, text.data(), &len), SAR_OK);
  EXPECT_EQ(std::string(text.begin(), text.begin() + len), kFileText);

  // Both PINs: six tries, still the ones the key came with; the wrong user PIN costs a try.
  for (ULONG pinType : {ADMIN_TYPE, USER_TYPE}) {
    ULONG max = 0, left = 0;
    BOOL isDefault = FALSE;
    ASSERT_EQ(SKF_GetPINInfo(app_, pinType, &max, &left, &isDefault), SAR_OK);
    EXPECT_EQ(max, 6u);
    EXPECT_EQ(left, 6u);
    EXPECT_TRUE(isDefault);
  }
  std::string admin(kDemoAdmin), wrong("00000000");
  ULONG retry = 0;
  EXPECT_EQ(SKF_VerifyPIN(app_, ADMIN_TYPE, &admin[0], &retry), SAR_OK);
  EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &wrong[0], &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 5u);
  LoginUser();
}

TEST_F(Mass1Demo, SignatureAndExchangePairsMatchTheCertificates) {
  LoginUser();
  const Bytes msg(reinterpret_cast<const unsigned char*>(kFileText),
                  reinterpret_cast<const unsigned char*>(kFileText) + sizeof kFileText - 1);
  const Bytes session = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  const Bytes block(16, 0x5A);
  for (const DemoContainer& c : kContainers) {
    SCOPED_TRACE(c.name);
    HCONTAINER h = Open(c.name);
    ASSERT_NE(h, nullptr);
    const std::string p = c.prefix;
    const Bytes signCert = Fixture(p + "-sign.der"), encCert = Fixture(p + "-enc.der");
    Bytes wrapped;
    if (c.type == 1) {
      // PKCS#1 v1.5 over the SHA-256 DigestInfo of the message.
      Bytes data = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
      unsigned char digest[32];
      unsigned int dlen = 0;
      ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), digest, &dlen, EVP_sha256(), nullptr), 1);
      data.insert(data.end(), digest, digest + 32);
      Bytes sig(256);
      ULONG len = static_cast<ULONG>(sig.size());
      ASSERT_EQ(SKF_RSASignData(h, data.data(), static_cast<ULONG>(data.size()), sig.data(), &len), SAR_OK);
      sig.resize(len);
      EXPECT_TRUE(CertVerifies(signCert, msg, sig, false));
      EXPECT_FALSE(CertVerifies(encCert, msg, sig, false));
      wrapped = RsaWrap(encCert, session);
    } else {
      // e = SM3(Z || message), Z from the signature public key and the default ID.
      ECCPUBLICKEYBLOB pub{};
      ULONG len = sizeof pub;
      ASSERT_EQ(SKF_ExportPublicKey(h, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
      Bytes point(pub.XCoordinate + 32, pub.XCoordinate + 64);
      point.insert(point.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
      EXPECT_EQ(point, CertPoint(signCert));
      HANDLE hash = nullptr;
      unsigned char id[] = "1234567812345678";
      ASSERT_EQ(SKF_DigestInit(dev_, SGD_SM3, &pub, id, 16, &hash), SAR_OK);
      Bytes e(32);
      len = 32;
      ASSERT_EQ(SKF_Digest(hash, const_cast<BYTE*>(msg.data()), static_cast<ULONG>(msg.size()), e.data(), &len), SAR_OK);
      ECCSIGNATUREBLOB sig{};
      ASSERT_EQ(SKF_ECCSignData(h, e.data(), 32, &sig), SAR_OK);
      EXPECT_TRUE(CertVerifies(signCert, msg, SigDer(sig), true));
      EXPECT_FALSE(CertVerifies(encCert, msg, SigDer(sig), true));
      // The session key encrypted for the exchange certificate's point.
      const Bytes xy = CertPoint(encCert);
      alg::Sm2Cipher cipher;
      ASSERT_TRUE(alg::Sm2Encrypt(xy.data(), xy.size(), session.data(), session.size(), cipher));
      wrapped.assign(sizeof(ECCCIPHERBLOB) + session.size(), 0);
      auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(wrapped.data());
      std::memcpy(blob->XCoordinate + 32, cipher.x.data(), 32);
      std::memcpy(blob->YCoordinate + 32, cipher.y.data(), 32);
      std::memcpy(blob->HASH, cipher.hash.data(), 32);
      blob->CipherLen = static_cast<ULONG>(cipher.cipher.size());
      std::memcpy(blob->Cipher, cipher.cipher.data(), cipher.cipher.size());
    }
    // The exchange pair unwraps the session key: it encrypts as the key itself does.
    ASSERT_FALSE(wrapped.empty());
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_ImportSessionKey(h, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()), &key), SAR_OK);
    EXPECT_EQ(EncryptBlock(key, block), Sm4Ecb(session, block));
    SKF_CloseHandle(key);
    SKF_CloseContainer(h);
  }
}

class Mass1DemoLayout : public qtest::Mass1Fixture {};

TEST_F(Mass1DemoLayout, EqualsWhatTheMiddlewareWritesForTheSameSteps) {
  // On the blank key: the label, the application, then per container its signature pair, exchange pair
  // and the three certificates, then the data file.
  std::string label("Karvel Demo");
  ASSERT_EQ(SKF_SetLabel(dev_, &label[0]), SAR_OK);
  DevAuth();
  std::string app(kDemoApp), admin(kDemoAdmin), user(kDemoUser);
  ASSERT_EQ(SKF_CreateApplication(dev_, &app[0], &admin[0], 6, &user[0], 6, SECURE_ANYONE_ACCOUNT, &app_), SAR_OK);
  Login();
  for (const DemoContainer& c : kContainers) ASSERT_NO_FATAL_FAILURE(MakeDemoContainer(app_, c));
  std::string file("demo.txt"), text(kFileText);
  ASSERT_EQ(SKF_CreateFile(app_, &file[0], static_cast<ULONG>(text.size()), SECURE_ANYONE_ACCOUNT,
                           SECURE_USER_ACCOUNT),
            SAR_OK);
  ASSERT_EQ(SKF_WriteFile(app_, &file[0], 0, reinterpret_cast<BYTE*>(&text[0]), static_cast<ULONG>(text.size())),
            SAR_OK);
  Disconnect();
  ASSERT_TRUE(sim_->Plug("sg2", keysim::Kind::Mass1, "demo"));

  std::map<std::string, Bytes> made = qtest::FilesUnder(state_.file("state/") + kNode);
  std::map<std::string, Bytes> demo = qtest::FilesUnder(state_.file("state/sg2"));
  // What differs by nature: the serial number, the key pairs made on the card and the public
  // keys the middleware stored from them (the value files of the key objects: their slots'
  // piece 1, by the index's type codes).
  ASSERT_EQ(made.count("m1/data/3F00-0001"), 1u);
  ASSERT_EQ(demo.count("m1/data/3F00-0001"), 1u);
  for (auto* state : {&made, &demo}) {
    Bytes& info = (*state)["m1/data/3F00-0001"];
    ASSERT_EQ(info.size(), 128u);
    std::fill(info.begin() + 80, info.begin() + 96, 0);
  }
  const Bytes index = demo["m1/data/3F00-1000-0004"];
  ASSERT_EQ(index.size(), 210u);
  int pairs = 0;
  for (size_t slot = 0; slot < index.size(); ++slot) {
    const unsigned char type = index[slot];
    if (type != 2 && type != 3 && type != 9 && type != 10) continue;  // RSA/ECC public/private keys
    char fid[16];
    std::snprintf(fid, sizeof fid, "%04X", static_cast<unsigned>((0x101 + 3 * slot + 1) | 0x1000));
    const std::string value = std::string("m1/data/3F00-1000-") + fid;
    ASSERT_EQ(made.count(value), 1u) << value;
    ASSERT_EQ(demo.count(value), 1u) << value;
    // Public keys: bits and the point or modulus and exponent, as long as the card's.
    if (type == 2 || type == 9) {
      EXPECT_EQ(made[value].size(), demo[value].size()) << value;
    }
    made.erase(value);
    demo.erase(value);
    ++pairs;
  }
  EXPECT_EQ(pairs, 8);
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

}  // namespace
