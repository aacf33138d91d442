// PKCS#12 files as a software key, through the SKF functions. The files are made here with the
// openssl command line; signatures are checked with libcrypto.
#include <gtest/gtest.h>
#include <skf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TraceSink.h"
#include "libcrypto_checks.h"
#include "qk_crypto.h"
#include "test_util.h"

namespace {

using skf_checks::Bytes;

const char kRsaPassword[] = "a long rsa password, 36 bytes long!";  // beyond 16 bytes
const char kSm2Password[] = "sm2";                                   // below 6 bytes

std::string Quote(const std::string& s) { return "'" + s + "'"; }

Bytes ReadBytes(const std::string& path) {
  const std::string text = qtest::ReadFile(path);
  return Bytes(text.begin(), text.end());
}

void WriteBytes(const std::string& path, const Bytes& b) {
  qtest::WriteFile(path, std::string(b.begin(), b.end()));
}

// The files, made once: an RSA key with its certificate and a CA certificate (legacy
// encryption, 3DES key bag and 40-bit RC2 certificates), an SM2 key with its certificate
// (PBES2/AES), and a file with certificates only.
class Files {
 public:
  static Files& Get() {
    static Files files;
    return files;
  }
  std::string Path(const std::string& name) const { return dir_.file(name); }
  Bytes rsaCert, caCert, sm2Cert;
  bool made = false;

 private:
  Files() {
    const std::string d = dir_.path() + "/";
    const std::string cmds[] = {
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "ca.key -out " + d +
            "ca.pem -subj /CN=Test-CA -days 30",
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "rsa.key -out " + d +
            "rsa.pem -subj /CN=Rsa-Signer -days 30",
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + d + "sm2.key",
        "openssl req -x509 -new -key " + d + "sm2.key -sm3 -out " + d + "sm2.pem -subj /CN=Sm2-Signer -days 30",
        "openssl pkcs12 -export -legacy -inkey " + d + "rsa.key -in " + d + "rsa.pem -certfile " + d +
            "ca.pem -out " + d + "rsa.pfx -passout " + Quote(std::string("pass:") + kRsaPassword),
        "openssl pkcs12 -export -inkey " + d + "sm2.key -in " + d + "sm2.pem -out " + d +
            "sm2.p12 -passout pass:" + kSm2Password,
        "openssl pkcs12 -export -nokeys -in " + d + "rsa.pem -out " + d + "nokey.pfx -passout pass:nokey",
    };
    for (const std::string& c : cmds) {
      if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) return;
    }
    for (auto [pem, der] : {std::pair{"rsa", &rsaCert}, {"ca", &caCert}, {"sm2", &sm2Cert}}) {
      const std::string out = d + pem + ".der";
      if (std::system(("openssl x509 -in " + d + pem + ".pem -outform DER -out " + out).c_str()) != 0) return;
      *der = ReadBytes(out);
    }
    made = true;
  }
  qtest::TempDir dir_;
};

// One connected device with its "Default" application open.
class Device {
 public:
  explicit Device(std::string name) : name_(std::move(name)) {
    connected_ = SKF_ConnectDev(&name_[0], &dev_);
    char app[] = "Default";
    if (connected_ == SAR_OK) opened_ = SKF_OpenApplication(dev_, app, &app_);
  }
  ~Device() {
    if (app_ != nullptr) SKF_CloseApplication(app_);
    if (dev_ != nullptr) SKF_DisConnectDev(dev_);
  }
  bool Ok() const { return connected_ == SAR_OK && opened_ == SAR_OK; }
  DEVHANDLE dev() const { return dev_; }
  HAPPLICATION app() const { return app_; }
  ULONG Verify(const char* password) {
    std::string pin = password;
    ULONG retry = 0;
    const ULONG r = SKF_VerifyPIN(app_, USER_TYPE, &pin[0], &retry);
    lastRetry = retry;
    return r;
  }
  std::vector<std::string> Containers() {
    ULONG size = 0;
    if (SKF_EnumContainer(app_, nullptr, &size) != SAR_OK) return {"<enum failed>"};
    std::vector<char> list(size);
    if (SKF_EnumContainer(app_, list.data(), &size) != SAR_OK) return {"<enum failed>"};
    return qtest::Names(list.data(), size);
  }
  HCONTAINER Open(const char* name) {
    std::string n = name;
    HCONTAINER h = nullptr;
    EXPECT_EQ(SKF_OpenContainer(app_, &n[0], &h), SAR_OK) << name;
    return h;
  }
  ULONG lastRetry = 0;

 private:
  std::string name_;
  ULONG connected_ = SAR_FAIL, opened_ = SAR_FAIL;
  DEVHANDLE dev_ = nullptr;
  HAPPLICATION app_ = nullptr;
};

// The certificate of a selector (TRUE signature, FALSE exchange, 2 CA) or the error.
ULONG ExportCert(HCONTAINER h, int which, Bytes* out) {
  ULONG size = 0;
  auto call = [&](BYTE* buf, ULONG* len) {
    return which == 2 ? SKF_ExportCACertificate(h, buf, len) : SKF_ExportCertificate(h, which, buf, len);
  };
  ULONG r = call(nullptr, &size);
  if (r != SAR_OK) return r;
  out->assign(size, 0);
  r = call(out->data(), &size);
  out->resize(size);
  return r;
}

ULONG RsaSign(HCONTAINER h, const Bytes& data, Bytes* sig) {
  ULONG size = 512;
  sig->assign(size, 0);
  const ULONG r = SKF_RSASignData(h, const_cast<BYTE*>(data.data()), static_cast<ULONG>(data.size()),
                                  sig->data(), &size);
  sig->resize(r == SAR_OK ? size : 0);
  return r;
}

ULONG EccSign(HCONTAINER h, const Bytes& e, ECCSIGNATUREBLOB* sig) {
  return SKF_ECCSignData(h, const_cast<BYTE*>(e.data()), static_cast<ULONG>(e.size()), sig);
}

class Mass3 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Files::Get().made) << "the openssl command line could not make the files";
  }
  // A folder with the RSA and SM2 files and the things a folder also holds: another file, a
  // sub-folder and a broken link named like PKCS#12 files, and a truncated PKCS#12 file.
  std::string MakeFolder() {
    const Files& f = Files::Get();
    WriteBytes(folder_.file("rsa.pfx"), ReadBytes(f.Path("rsa.pfx")));
    WriteBytes(folder_.file("SM2.P12"), ReadBytes(f.Path("sm2.p12")));
    Bytes half = ReadBytes(f.Path("rsa.pfx"));
    half.resize(half.size() / 2);
    WriteBytes(folder_.file("broken.pfx"), half);
    qtest::WriteFile(folder_.file("notes.txt"), "not a key");
    EXPECT_EQ(mkdir(folder_.file("sub.pfx").c_str(), 0700), 0);
    EXPECT_EQ(symlink(folder_.file("gone").c_str(), folder_.file("gone.p12").c_str()), 0);
    return folder_.path();
  }

  qtest::TempDir folder_;
  qtest::TempDir locks_;
  qtest::ScopedEnv lockdir_{"QUIRNO_LOCK_DIR", locks_.path()};
};

TEST_F(Mass3, FolderShowsEachFileAsAContainerUnlockedByItsOwnPassword) {
  const Files& f = Files::Get();
  qtest::TraceSink trace;
  Device key(".pfx" + MakeFolder());
  ASSERT_TRUE(key.Ok());
  DEVINFO info;
  ASSERT_EQ(SKF_GetDevInfo(key.dev(), &info), SAR_OK);
  const std::string folderName = folder_.path().substr(folder_.path().rfind('/') + 1);
  EXPECT_EQ(std::string(info.Label, strnlen(info.Label, sizeof info.Label)), folderName.substr(0, 32));
  EXPECT_EQ(ULONG{info.AlgAsymCap}, 0u);

  EXPECT_EQ(key.Containers(), (std::vector<std::string>{"broken", "rsa", "SM2"}));
  HCONTAINER rsa = key.Open("rsa");
  HCONTAINER sm2 = key.Open("sm2");  // names are found whatever their case
  ASSERT_NE(rsa, nullptr);
  ASSERT_NE(sm2, nullptr);

  // Before the password nothing of a file shows and nothing signs.
  const Bytes e = skf_checks::Pattern(32, 3);
  Bytes sig, cert;
  ECCSIGNATUREBLOB eccSig;
  EXPECT_EQ(RsaSign(rsa, e, &sig), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(EccSign(sm2, e, &eccSig), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(ExportCert(rsa, TRUE, &cert), SAR_CERTNOTFOUNTERR);

  // A password that opens no file is refused, with the fixed count; it locks nothing.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(key.Verify("wrong password"), SAR_PIN_INCORRECT);
  EXPECT_EQ(key.lastRetry, 10u);

  // The RSA file's password opens it alone.
  ASSERT_EQ(key.Verify(kRsaPassword), SAR_OK);
  ASSERT_EQ(ExportCert(rsa, TRUE, &cert), SAR_OK);
  EXPECT_EQ(cert, f.rsaCert);
  ASSERT_EQ(ExportCert(rsa, 2, &cert), SAR_OK);
  EXPECT_EQ(cert, f.caCert);
  EXPECT_EQ(ExportCert(rsa, FALSE, &cert), SAR_CERTNOTFOUNTERR);
  ULONG type = 0;
  ASSERT_EQ(SKF_GetContainerType(rsa, &type), SAR_OK);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(EccSign(sm2, e, &eccSig), SAR_USER_NOT_LOGGED_IN);

  RSAPUBLICKEYBLOB rsaPub;
  ULONG size = sizeof rsaPub;
  ASSERT_EQ(SKF_ExportPublicKey(rsa, TRUE, reinterpret_cast<BYTE*>(&rsaPub), &size), SAR_OK);
  ASSERT_EQ(RsaSign(rsa, e, &sig), SAR_OK);
  EXPECT_EQ(skf_checks::RsaRecover(rsaPub, sig), e);

  // RSA decryption with the file's key: a PKCS#1 v1.5 block made by libcrypto.
  alg::RsaPublicKey pubKey{alg::Bytes(rsaPub.Modulus + sizeof rsaPub.Modulus - rsaPub.BitLen / 8,
                                      rsaPub.Modulus + sizeof rsaPub.Modulus),
                           alg::Bytes(rsaPub.PublicExponent, rsaPub.PublicExponent + 4)};
  const Bytes secret = skf_checks::Pattern(24, 9);
  alg::Bytes wrapped;
  ASSERT_TRUE(alg::RsaEncryptPkcs1(pubKey, secret.data(), secret.size(), wrapped));
  Bytes plain(256);
  size = static_cast<ULONG>(plain.size());
  ASSERT_EQ(SKF_RSADecrypt(rsa, wrapped.data(), static_cast<ULONG>(wrapped.size()), plain.data(), &size), SAR_OK);
  plain.resize(size);
  EXPECT_EQ(plain, secret);

  // The SM2 file's password opens the SM2 file; the RSA one stays open.
  ASSERT_EQ(key.Verify(kSm2Password), SAR_OK);
  ASSERT_EQ(ExportCert(sm2, TRUE, &cert), SAR_OK);
  EXPECT_EQ(cert, f.sm2Cert);
  ASSERT_EQ(SKF_GetContainerType(sm2, &type), SAR_OK);
  EXPECT_EQ(type, 2u);
  ECCPUBLICKEYBLOB eccPub;
  size = sizeof eccPub;
  ASSERT_EQ(SKF_ExportPublicKey(sm2, TRUE, reinterpret_cast<BYTE*>(&eccPub), &size), SAR_OK);
  ASSERT_EQ(EccSign(sm2, e, &eccSig), SAR_OK);
  EXPECT_TRUE(skf_checks::Sm2Verifies(eccPub, e, eccSig));
  EXPECT_EQ(RsaSign(rsa, e, &sig), SAR_OK);

  // SM2 decryption with the file's key.
  std::vector<unsigned char> blob(sizeof(ECCCIPHERBLOB) + secret.size());
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
  ASSERT_EQ(SKF_SM2_Encrypt(sm2, 1, const_cast<BYTE*>(secret.data()), static_cast<ULONG>(secret.size()), cipher),
            SAR_OK);
  plain.assign(secret.size(), 0);
  size = static_cast<ULONG>(plain.size());
  ASSERT_EQ(SKF_ECCDecrypt(sm2, cipher, plain.data(), &size), SAR_OK);
  EXPECT_EQ(plain, secret);

  // Clearing the security state forgets every decrypted key.
  ASSERT_EQ(SKF_ClearSecureState(key.app()), SAR_OK);
  EXPECT_EQ(RsaSign(rsa, e, &sig), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(EccSign(sm2, e, &eccSig), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(ExportCert(rsa, TRUE, &cert), SAR_CERTNOTFOUNTERR);
  EXPECT_EQ(SKF_CloseContainer(rsa), SAR_OK);
  EXPECT_EQ(SKF_CloseContainer(sm2), SAR_OK);

  // No password ever reaches the trace.
  for (const auto& record : trace.Records()) {
    EXPECT_EQ(record.text.find(kRsaPassword), std::string::npos) << record.text;
    EXPECT_EQ(record.text.find("wrong password"), std::string::npos) << record.text;
  }
}

TEST_F(Mass3, AFileNamedByItsPathIsTheContainerDefault) {
  const Files& f = Files::Get();
  struct Case {
    std::string file;
    const char* password;
    const Bytes* cert;
  } cases[] = {{f.Path("sm2.p12"), kSm2Password, &f.sm2Cert}, {f.Path("rsa.pfx"), kRsaPassword, &f.rsaCert}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Device key(c.file);
    ASSERT_TRUE(key.Ok());
    DEVINFO info;
    ASSERT_EQ(SKF_GetDevInfo(key.dev(), &info), SAR_OK);
    EXPECT_EQ(std::string(info.Label), c.file.substr(c.file.rfind('/') + 1));
    EXPECT_EQ(key.Containers(), std::vector<std::string>{"Default"});
    HCONTAINER h = key.Open("Default");
    EXPECT_EQ(key.Verify("not it"), SAR_PIN_INCORRECT);
    ASSERT_EQ(key.Verify(c.password), SAR_OK);
    Bytes cert;
    ASSERT_EQ(ExportCert(h, TRUE, &cert), SAR_OK);
    EXPECT_EQ(cert, *c.cert);
    EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
  }
}

// Nothing is ever written: the operations that would write answer not-supported, and the
// files stay as they were.
TEST_F(Mass3, ReadOnly) {
  const Files& f = Files::Get();
  Device key(".PFX" + MakeFolder());
  ASSERT_TRUE(key.Ok());
  const Bytes before = ReadBytes(folder_.file("rsa.pfx"));
  ASSERT_EQ(key.Verify(kRsaPassword), SAR_OK);
  HCONTAINER h = key.Open("rsa");
  char name[] = "new";
  HCONTAINER made = nullptr;
  EXPECT_EQ(SKF_CreateContainer(key.app(), name, &made), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(made, nullptr);
  char existing[] = "rsa";
  EXPECT_EQ(SKF_DeleteContainer(key.app(), existing), SAR_NOTSUPPORTYETERR);
  Bytes cert = f.sm2Cert;
  EXPECT_EQ(SKF_ImportCertificate(h, TRUE, cert.data(), static_cast<ULONG>(cert.size())), SAR_NOTSUPPORTYETERR);
  RSAPUBLICKEYBLOB pub;
  EXPECT_EQ(SKF_GenRSAKeyPair(h, 2048, &pub), SAR_NOTSUPPORTYETERR);
  char file[] = "data";
  EXPECT_EQ(SKF_CreateFile(key.app(), file, 16, 0xFF, 0xFF), SAR_NOTSUPPORTYETERR);
  char label[] = "label";
  EXPECT_EQ(SKF_SetLabel(key.dev(), label), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(key.Containers(), (std::vector<std::string>{"broken", "rsa", "SM2"}));
  EXPECT_EQ(ReadBytes(folder_.file("rsa.pfx")), before);
  EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
}

// Broken files, each named by its path: a clear answer to the password, nothing else.
TEST_F(Mass3, BrokenFilesGiveClearErrors) {
  const Files& f = Files::Get();
  const Bytes good = ReadBytes(f.Path("rsa.pfx"));
  Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  Bytes macBroken = good;
  macBroken[macBroken.size() - 20] ^= 0x5A;  // inside the MAC's digest and salt
  Bytes headBroken = good;
  headBroken[0] = 0x31;
  struct Case {
    const char* name;
    Bytes content;
    ULONG verify;
  } cases[] = {
      {"truncated.pfx", truncated, SAR_INDATAERR},
      {"one-byte.pfx", Bytes{0x30}, SAR_INDATAERR},
      {"text.pfx", Bytes{'h', 'e', 'l', 'l', 'o'}, SAR_INDATAERR},
      {"head.pfx", headBroken, SAR_INDATAERR},
      {"mac.pfx", macBroken, SAR_PIN_INCORRECT},  // a broken MAC cannot be told from a wrong password
      {"empty.pfx", Bytes{}, SAR_READFILEERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(folder_.file(c.name), c.content);
    Device key(folder_.file(c.name));
    ASSERT_TRUE(key.Ok());
    EXPECT_EQ(key.Verify(kRsaPassword), c.verify);
    HCONTAINER h = key.Open("Default");
    Bytes sig, cert;
    EXPECT_EQ(RsaSign(h, skf_checks::Pattern(20, 1), &sig), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(ExportCert(h, TRUE, &cert), SAR_CERTNOTFOUNTERR);
    EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
  }

  // A file with certificates and no key opens: its certificate shows, and there is nothing
  // to sign with.
  Device key(f.Path("nokey.pfx"));
  ASSERT_TRUE(key.Ok());
  ASSERT_EQ(key.Verify("nokey"), SAR_OK);
  HCONTAINER h = key.Open("Default");
  Bytes sig, cert;
  ASSERT_EQ(ExportCert(h, TRUE, &cert), SAR_OK);
  EXPECT_EQ(cert, f.rsaCert);
  EXPECT_EQ(RsaSign(h, skf_checks::Pattern(20, 1), &sig), SAR_KEYNOTFOUNTERR);
  ULONG type = 9;
  ASSERT_EQ(SKF_GetContainerType(h, &type), SAR_OK);
  EXPECT_EQ(type, 0u);

  // A path with no file, and a folder that is not there: no containers, no password is right.
  for (const std::string& name : {folder_.file("missing.pfx"), ".pfx" + folder_.file("missing")}) {
    Device none(name);
    ASSERT_TRUE(none.Ok()) << name;
    EXPECT_EQ(none.Containers(), std::vector<std::string>{}) << name;
    EXPECT_EQ(none.Verify(kRsaPassword), SAR_PIN_INCORRECT) << name;
  }
}

}  // namespace
