// Containers and their certificates and keys against a simulated family-2 key with the demo
// preset: application "Default" (user PIN 12345678) with the containers "RSA-2048" and "SM2",
// each with signature, exchange and CA certificates.
#include <gtest/gtest.h>
#include <skf.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CAttributeList.h"
#include "CMgrContainer.h"
#include "CObjectContainerMass2.h"
#include "Pkcs11Types.h"
#include "TraceSink.h"
#include "key_fixture.h"
#include "qk_crypto.h"

// Passed to posix_spawn in RunChild, so the child inherits the variables that ScopedEnv sets.
extern char** environ;

namespace {

using qtest::kUserPin;
using qtest::Names;
using Bytes = std::vector<unsigned char>;
using qtest::PublicKey;
using qtest::RsaOf;

// Trace records are filtered by this unit name, so records from other units are ignored.
constexpr char kUnit[] = "tokenh_lib/SKF_ConMgr.cpp";

Bytes Demo(const char* file) {
  const std::string data = qtest::ReadFile(std::string(DEMO_DIR) + "/" + file);
  return Bytes(data.begin(), data.end());
}

// Formats a pointer the way operator<< does. Trace records are expected to show handle and pointer
// arguments in this same form.
std::string P(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

// A demo certificate into a container (kind 1 signature, 0 exchange, -1 CA).
ULONG Import(HCONTAINER h, int kind, const char* file) {
  // A negative kind goes to the CA import; any other value is passed unchanged as the sign flag,
  // so 2 or 0x100 reach SKF_ImportCertificate as given.
  Bytes cert = Demo(file);
  const ULONG n = static_cast<ULONG>(cert.size());
  return kind < 0 ? SKF_ImportCACertificate(h, cert.data(), n) : SKF_ImportCertificate(h, kind, cert.data(), n);
}

// ---- A second process on the same key

constexpr char kRoleEnv[] = "QUIRNO_CONTAINER_CHILD_ROLE";
// These two variables mark a run as the second process and name the device it connects to.
constexpr char kDeviceEnv[] = "QUIRNO_CONTAINER_CHILD_DEVICE";

// What the second process does, logged in to "Default". "import" and "restore" give the
// container "SM2" other signature and CA certificates (the RSA demo's) and its own again;
// "remake" deletes the container "Shared" and makes it again under another identifier (a
// container "Spacer" takes the old one), now with the SM2 signature certificate.
// 0 when everything went as expected.
int ChildWork(const std::string& role, std::string device) {
  DEVHANDLE dev = nullptr;
  // SKF_ConnectDev takes a non-const char*, which is why device is taken by value and its buffer
  // is passed.
  if (SKF_ConnectDev(&device[0], &dev) != SAR_OK) return 10;
  char appName[] = "Default", pin[] = "12345678";
  HAPPLICATION app = nullptr;
  ULONG left = 0;
  int rc = 11;
  // rc stays 11 when the application does not open, the PIN is refused, or the role matches
  // neither branch; 10 means the connect itself failed.
  if (SKF_OpenApplication(dev, appName, &app) == SAR_OK && SKF_VerifyPIN(app, USER_TYPE, pin, &left) == SAR_OK) {
    char sm2[] = "SM2", shared[] = "Shared", spacer[] = "Spacer";
    HCONTAINER h = nullptr;
    if (role == "import" || role == "restore") {
      const bool rsa = role == "import";
      const bool ok = SKF_OpenContainer(app, sm2, &h) == SAR_OK &&
                      Import(h, TRUE, rsa ? "rsa-sign.der" : "sm2-sign.der") == SAR_OK &&
                      Import(h, -1, rsa ? "ca-rsa.der" : "ca-sm2.der") == SAR_OK;
      rc = ok ? 0 : 12;
    } else if (role == "remake") {
      // The && chain stops at the first failing call, so 13 does not tell which step went wrong.
      const bool ok = SKF_DeleteContainer(app, shared) == SAR_OK && SKF_CreateContainer(app, spacer, &h) == SAR_OK &&
                      SKF_CreateContainer(app, shared, &h) == SAR_OK && Import(h, TRUE, "sm2-sign.der") == SAR_OK;
      rc = ok ? 0 : 13;
    }
    SKF_CloseApplication(app);
  }
  SKF_DisConnectDev(dev);
  return rc;
}

// Runs as the second process only.
TEST(ContainerChild, Work) {
  const char* role = std::getenv(kRoleEnv);
  const char* device = std::getenv(kDeviceEnv);
  // In a normal run neither variable is set, so the test is skipped.
  if (role == nullptr || device == nullptr) GTEST_SKIP() << "runs as the second process";
  EXPECT_EQ(ChildWork(role, device), 0);
}

// This test program run again as the second process; its exit status.
int RunChild(const std::string& role, const std::string& device) {
  // Both variables are set in this process only for the duration of the call, and environ carries
  // them to the child.
  qtest::ScopedEnv roleEnv(kRoleEnv, role);
  qtest::ScopedEnv deviceEnv(kDeviceEnv, device);
  // /proc/self/exe starts this same test binary again. The filter limits it to
  // ContainerChild.Work, and any EXPECT failure there makes it exit non-zero.
  std::string self = "/proc/self/exe", filter = "--gtest_filter=ContainerChild.Work";
  char* argv[] = {&self[0], &filter[0], nullptr};
  pid_t child = 0;
  int status = 0;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  if (waitpid(child, &status, 0) != child) return -1;
  // -1 covers a failed spawn, a failed wait and a child ended by a signal. Otherwise it is the
  // test binary's status, 0 when Work passed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test starts with the application that Open() returns. Tests that reopen it store the new
// handle in app_, so TearDown closes the latest one.
class Container : public qtest::KeyFixture {
 protected:
  void SetUp() override {
    KeyFixture::SetUp();
    app_ = Open();
  }
  void TearDown() override {
    // With no application held, the close is skipped.
    if (app_ != nullptr) {
      EXPECT_EQ(SKF_CloseApplication(app_), SAR_OK);
    }
    KeyFixture::TearDown();
  }
  HCONTAINER OpenCon(const char* name) {
    // The name is copied into a writable string because the SKF calls take char*.
    std::string n(name);
    HCONTAINER h = nullptr;
    EXPECT_EQ(SKF_OpenContainer(app_, &n[0], &h), SAR_OK) << name;
    return h;
  }
  ULONG Create(const char* name, HCONTAINER* h) {
    std::string n(name);
    return SKF_CreateContainer(app_, &n[0], h);
  }
  ULONG Delete(const char* name) {
    std::string n(name);
    return SKF_DeleteContainer(app_, &n[0]);
  }
  void Login() {
    char pin[] = "12345678";
    ULONG left = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, pin, &left), SAR_OK);
  }
  std::vector<std::string> List() {
    ULONG size = 0;
    // Two-call size protocol: a null buffer first to learn the size, then a buffer one byte larger
    // than reported, so the list ends in a terminator.
    EXPECT_EQ(SKF_EnumContainer(app_, nullptr, &size), SAR_OK);
    std::vector<char> list(size + 1);
    EXPECT_EQ(SKF_EnumContainer(app_, list.data(), &size), SAR_OK);
    return Names(list.data(), size);
  }
  // A certificate through the size protocol: size query, too small, then the bytes.
  static Bytes Export(HCONTAINER h, int kind /* 1 sign, 0 exchange, -1 CA */) {
    auto call = [&](BYTE* out, ULONG* len) {
      return kind < 0 ? SKF_ExportCACertificate(h, out, len) : SKF_ExportCertificate(h, kind, out, len);
    };
    ULONG size = 0;
    ULONG r = call(nullptr, &size);
    if (r != SAR_OK) return Bytes();
    Bytes out(size);
    // One byte short. The call must refuse with SAR_BUFFER_TOO_SMALL and write the full size back
    // into small.
    ULONG small = size - 1;
    EXPECT_EQ(call(out.data(), &small), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small, size);
    EXPECT_EQ(call(out.data(), &size), SAR_OK);
    return out;
  }

  HAPPLICATION app_ = nullptr;
};

TEST_F(Container, DemoContainersListTypesAndCertificatesByKind) {
  EXPECT_EQ(List(), (std::vector<std::string>{"RSA-2048", "SM2"}));
  struct Case {
    const char* name;
    ULONG type;
    const char* sign;
    const char* exch;
    const char* ca;
  } cases[] = {{"RSA-2048", 1, "rsa-sign.der", "rsa-enc.der", "ca-rsa.der"},
               {"SM2", 2, "sm2-sign.der", "sm2-enc.der", "ca-sm2.der"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HCONTAINER h = OpenCon(c.name);
    ASSERT_NE(h, nullptr);
    // 99 is not among the types seen here (0, 1, 2), so a call that left the value untouched would
    // show up. RSA-2048 reports 1 and SM2 reports 2.
    ULONG type = 99;
    EXPECT_EQ(SKF_GetContainerType(h, &type), SAR_OK);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(Export(h, 1), Demo(c.sign));
    EXPECT_EQ(Export(h, 0), Demo(c.exch));
    EXPECT_EQ(Export(h, -1), Demo(c.ca));
    // A null length pointer is refused, even for a certificate that exists.
    EXPECT_EQ(SKF_ExportCertificate(h, TRUE, nullptr, nullptr), SAR_INVALIDPARAMERR);
    // Opening the open container again, in any case, gives the same object.
    std::string lower(c.name);
    // The name is lowered byte by byte; the cast to unsigned char keeps tolower defined for any
    // byte value.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(OpenCon(lower.c_str()), h);
    // The container was opened twice, once by its name and once in lower case, so both closes
    // succeed.
    EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
    EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
  }
}

// A BOOL is TRUE whenever it is not zero: every such flag, whatever its low byte, is the
// signature certificate and pair, on import as on export. The CA certificate is reached
// only through its own functions.
TEST_F(Container, EveryNonZeroSignFlagIsTheSignatureOne) {
  HCONTAINER h = OpenCon("SM2");
  const Bytes sign = Demo("sm2-sign.der");
  const ECCPUBLICKEYBLOB signKey = PublicKey<ECCPUBLICKEYBLOB>(h, TRUE);
  // Includes values whose low byte is zero (0x100, 0x10000, INT_MIN); these are signature flags as
  // much as 1 is.
  for (BOOL flag : {1, 2, 5, 0xFF, 0x100, 0x10000, -1, INT_MIN}) {
    SCOPED_TRACE(flag);
    Bytes out(4096);
    ULONG len = static_cast<ULONG>(out.size());
    ASSERT_EQ(SKF_ExportCertificate(h, flag, out.data(), &len), SAR_OK);
    out.resize(len);
    EXPECT_EQ(out, sign);
    // Both public key export functions must give the signature key for every flag.
    for (auto exportKey : {SKF_ExportPublicKey, SKF_ExportPublicKey1}) {
      ECCPUBLICKEYBLOB key{};
      len = sizeof key;
      ASSERT_EQ(exportKey(h, flag, reinterpret_cast<BYTE*>(&key), &len), SAR_OK);
      EXPECT_EQ(std::memcmp(&key, &signKey, sizeof key), 0);
    }
  }
  // FALSE selects the exchange certificate.
  EXPECT_EQ(Export(h, FALSE), Demo("sm2-enc.der"));

  // Imported with 2 or 0x100 the certificate is the signature one; CA and exchange stay empty,
  // on the key as well (opened again, the container is loaded from it).
  Login();
  HCONTAINER made = nullptr;
  ASSERT_EQ(Create("Flags", &made), SAR_OK);
  ASSERT_EQ(Import(made, 2, "rsa-sign.der"), SAR_OK);
  EXPECT_EQ(Export(made, TRUE), Demo("rsa-sign.der"));
  // The second signature import replaces the first; after the reopen, the export shows the SM2
  // certificate.
  ASSERT_EQ(Import(made, 0x100, "sm2-sign.der"), SAR_OK);
  ASSERT_EQ(SKF_CloseContainer(made), SAR_OK);
  // Opening after the close gives back the same handle value.
  ASSERT_EQ(OpenCon("Flags"), made);
  EXPECT_EQ(Export(made, TRUE), sign);
  ULONG size = 0;
  // Only signature certificates were imported, so the CA and exchange lookups find nothing.
  EXPECT_EQ(SKF_ExportCACertificate(made, nullptr, &size), SAR_CERTNOTFOUNTERR);
  EXPECT_EQ(SKF_ExportCertificate(made, FALSE, nullptr, &size), SAR_CERTNOTFOUNTERR);
}

// Another process changes a container on the key: opened again here, with or without a close
// before, the container shows what the key holds now. Kept answers are given without asking
// the key, and only while the key is there.
TEST_F(Container, OpenedAgainItShowsWhatAnotherProcessImported) {
  HCONTAINER h = OpenCon("SM2");
  ASSERT_EQ(Export(h, TRUE), Demo("sm2-sign.der"));
  // The child replaces SM2's signature and CA certificates while h is still open in this process.
  ASSERT_EQ(RunChild("import", name_), 0);
  EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
  ASSERT_EQ(OpenCon("SM2"), h);
  EXPECT_EQ(Export(h, TRUE), Demo("rsa-sign.der"));
  EXPECT_EQ(Export(h, -1), Demo("ca-rsa.der"));
  // The child left the exchange certificate alone, and the reopened container still shows the SM2
  // one.
  EXPECT_EQ(Export(h, FALSE), Demo("sm2-enc.der"));

  ASSERT_EQ(RunChild("restore", name_), 0);
  ASSERT_EQ(OpenCon("SM2"), h);  // still open as well
  EXPECT_EQ(Export(h, TRUE), Demo("sm2-sign.der"));
  // Commands() counts commands the simulated key has received. An unchanged count after two CA
  // exports means both were answered from what was kept.
  const uint64_t commands = Commands();
  EXPECT_EQ(Export(h, -1), Demo("ca-sm2.der"));
  EXPECT_EQ(Export(h, -1), Demo("ca-sm2.der"));
  EXPECT_EQ(Commands(), commands);

  // The key pulled out: nothing kept is handed out any more.
  ASSERT_TRUE(sim_.Unplug("sg0"));
  Bytes out(4096);
  ULONG len = static_cast<ULONG>(out.size());
  // Each export fails once the key is gone, including the size-only query with a null buffer.
  EXPECT_NE(SKF_ExportCertificate(h, TRUE, out.data(), &len), SAR_OK);
  len = static_cast<ULONG>(out.size());
  EXPECT_NE(SKF_ExportCACertificate(h, out.data(), &len), SAR_OK);
  len = static_cast<ULONG>(out.size());
  EXPECT_NE(SKF_ExportPublicKey(h, TRUE, out.data(), &len), SAR_OK);
  len = 0;
  EXPECT_NE(SKF_ExportCertificate(h, TRUE, nullptr, &len), SAR_OK);
  // The key is plugged back in with the demo preset before TearDown runs.
  ASSERT_TRUE(sim_.Plug("sg0", keysim::Kind::Mass2, "demo"));
}

// Deleted and made again elsewhere, a container has another identifier: opened again here it
// is found under the new one.
TEST_F(Container, OpenedAgainItFollowsAContainerMadeAgainElsewhere) {
  // Creating a container needs the user PIN.
  Login();
  HCONTAINER h = nullptr;
  ASSERT_EQ(Create("Shared", &h), SAR_OK);
  ASSERT_EQ(Import(h, TRUE, "rsa-sign.der"), SAR_OK);
  // The child deletes Shared and makes it again with the SM2 signature certificate, while h still
  // refers to it here.
  ASSERT_EQ(RunChild("remake", name_), 0);
  EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
  ASSERT_EQ(OpenCon("Shared"), h);
  EXPECT_EQ(Export(h, TRUE), Demo("sm2-sign.der"));
  ULONG type = 99;
  EXPECT_EQ(SKF_GetContainerType(h, &type), SAR_OK);
  // The remade container holds only a certificate, no key pair, and reports type 0.
  EXPECT_EQ(type, 0u);
  // Both of the child's containers are listed, Spacer ahead of Shared.
  EXPECT_EQ(List(), (std::vector<std::string>{"RSA-2048", "SM2", "Spacer", "Shared"}));
}

TEST_F(Container, PublicKeysOfTheDemoPairs) {
  HCONTAINER rsa = OpenCon("RSA-2048");
  ULONG size = 0;
  ASSERT_EQ(SKF_ExportPublicKey(rsa, TRUE, nullptr, &size), SAR_OK);
  // The size query reports exactly one RSAPUBLICKEYBLOB.
  ASSERT_EQ(size, sizeof(RSAPUBLICKEYBLOB));
  RSAPUBLICKEYBLOB rpub{};
  ASSERT_EQ(SKF_ExportPublicKey(rsa, TRUE, reinterpret_cast<BYTE*>(&rpub), &size), SAR_OK);
  EXPECT_EQ(rpub.AlgID, static_cast<ULONG>(SGD_RSA));
  EXPECT_EQ(rpub.BitLen, 2048u);
  // A 2048-bit modulus is 256 bytes right-aligned in Modulus, so its first byte sits at
  // MAX_RSA_MODULUS_LEN - 256 and is non-zero.
  EXPECT_NE(rpub.Modulus[MAX_RSA_MODULUS_LEN - 256], 0);

  HCONTAINER sm2 = OpenCon("SM2");
  ECCPUBLICKEYBLOB sign{}, exch{};
  // One byte short: refused, with the needed size written back.
  size = sizeof sign - 1;
  EXPECT_EQ(SKF_ExportPublicKey(sm2, TRUE, reinterpret_cast<BYTE*>(&sign), &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof sign);
  ASSERT_EQ(SKF_ExportPublicKey(sm2, TRUE, reinterpret_cast<BYTE*>(&sign), &size), SAR_OK);
  // size was set to sizeof sign by the previous call, which also fits the exchange blob.
  ASSERT_EQ(SKF_ExportPublicKey(sm2, FALSE, reinterpret_cast<BYTE*>(&exch), &size), SAR_OK);
  EXPECT_EQ(sign.BitLen, 256u);
  // The signature and exchange keys must differ.
  EXPECT_NE(std::memcmp(&sign, &exch, sizeof sign), 0);
}

TEST_F(Container, CreateOpenEnumerateDeleteWithTheirSecurityRules) {
  HCONTAINER h = nullptr;
  // Without the user PIN the key refuses; nothing is made.
  EXPECT_EQ(Create("Work", &h), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Delete("RSA-2048"), SAR_USER_NOT_LOGGED_IN);
  // Bad names are refused before anything else.
  EXPECT_EQ(Create("", &h), SAR_INVALIDPARAMERR);
  // A 33-character name is refused before the login check.
  EXPECT_EQ(Create("abcdefghijklmnopqrstuvwxyz0123456", &h), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_CreateContainer(app_, nullptr, &h), SAR_INVALIDPARAMERR);
  // None of the refused calls made a container.
  EXPECT_EQ(List().size(), 2u);

  Login();
  ASSERT_EQ(Create("Work", &h), SAR_OK);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(List(), (std::vector<std::string>{"RSA-2048", "SM2", "Work"}));
  ULONG type = 99;
  EXPECT_EQ(SKF_GetContainerType(h, &type), SAR_OK);
  EXPECT_EQ(type, 0u);
  ULONG size = 0;
  EXPECT_EQ(SKF_ExportCertificate(h, TRUE, nullptr, &size), SAR_CERTNOTFOUNTERR);
  EXPECT_EQ(SKF_ExportCACertificate(h, nullptr, &size), SAR_CERTNOTFOUNTERR);

  // The name is open: refused, as a login fault once the PIN state is cleared.
  HCONTAINER again = nullptr;
  // "WORK" differs from the open "Work" only in letter case, and it is refused while logged in.
  EXPECT_EQ(Create("WORK", &again), SAR_REQUEST_REFUSED);
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  // After ClearSecureState, the same duplicate request fails on the login check first.
  EXPECT_EQ(Create("Work", &again), SAR_USER_NOT_LOGGED_IN);

  // Open after close finds the same object; deleting ends it whatever its references.
  EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
  EXPECT_EQ(OpenCon("Work"), h);
  Login();
  EXPECT_EQ(Delete("Work"), SAR_OK);
  // Deleting ended the object even though a handle was still held; the handle is now invalid.
  EXPECT_EQ(SKF_CloseContainer(h), SAR_INVALIDHANDLEERR);  // its object went with it
  EXPECT_EQ(List().size(), 2u);
  HCONTAINER gone = nullptr;
  std::string work = "Work";
  EXPECT_EQ(SKF_OpenContainer(app_, &work[0], &gone), SAR_CONTAINER_NOT_EXISTS);

  // Size protocol of the list.
  size = 0;
  ASSERT_EQ(SKF_EnumContainer(app_, nullptr, &size), SAR_OK);
  // Each name with its terminator, plus one final terminator: 9 + 4 + 1 = 14.
  EXPECT_EQ(size, sizeof "RSA-2048" + sizeof "SM2" + 1);
  EXPECT_EQ(SKF_EnumContainer(app_, nullptr, nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(Container, ImportedCertificatesAreExportedAndFoundAfterReopening) {
  Login();
  HCONTAINER h = nullptr;
  ASSERT_EQ(Create("Certs", &h), SAR_OK);
  Bytes sign = Demo("sm2-sign.der"), ca = Demo("ca-sm2.der");
  ASSERT_FALSE(sign.empty());
  EXPECT_EQ(SKF_ImportCertificate(h, TRUE, sign.data(), static_cast<ULONG>(sign.size())), SAR_OK);
  EXPECT_EQ(SKF_ImportCACertificate(h, ca.data(), static_cast<ULONG>(ca.size())), SAR_OK);
  // Null data with a non-zero length is refused.
  EXPECT_EQ(SKF_ImportCertificate(h, FALSE, nullptr, 10), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Export(h, 1), sign);
  EXPECT_EQ(Export(h, -1), ca);
  ULONG size = 0;
  // No exchange certificate was imported.
  EXPECT_EQ(SKF_ExportCertificate(h, FALSE, nullptr, &size), SAR_CERTNOTFOUNTERR);

  // A new application object loads the container from the key.
  ASSERT_EQ(SKF_CloseApplication(app_), SAR_OK);
  app_ = Open();
  HCONTAINER again = OpenCon("Certs");
  EXPECT_EQ(Export(again, 1), sign);
  EXPECT_EQ(Export(again, -1), ca);
  EXPECT_EQ(SKF_ExportCertificate(again, FALSE, nullptr, &size), SAR_CERTNOTFOUNTERR);
}

TEST_F(Container, GeneratedKeyPairsExportTheirPublicKeys) {
  Login();
  HCONTAINER rsa = nullptr, ecc = nullptr;
  ASSERT_EQ(Create("GenRSA", &rsa), SAR_OK);
  RSAPUBLICKEYBLOB rpub{};
  ASSERT_EQ(CMgrContainer::RSAGenKeyPair(rsa, 1024, &rpub), SAR_OK);
  EXPECT_EQ(rpub.BitLen, 1024u);
  RSAPUBLICKEYBLOB rout{};
  ULONG size = sizeof rout;
  ASSERT_EQ(SKF_ExportPublicKey(rsa, TRUE, reinterpret_cast<BYTE*>(&rout), &size), SAR_OK);
  EXPECT_EQ(std::memcmp(&rout, &rpub, sizeof rout), 0);
  ULONG type = 0;
  EXPECT_EQ(SKF_GetContainerType(rsa, &type), SAR_OK);
  // After an RSA pair is generated, the container reports type 1.
  EXPECT_EQ(type, 1u);
  // The key generates signature pairs only: an exchange pair is imported.
  CAttributeList bits;
  bits.SetAttributeULONG(CKA_MODULUS_BITS, 1024);
  // Index 0, the exchange pair, cannot be generated.
  EXPECT_EQ(CMgrContainer::GenKeyPairRSA(rsa, 0, bits, bits, nullptr, nullptr), SAR_NOTSUPPORTYETERR);
  // Empty templates give code 208, which is compared here as a plain number.
  EXPECT_EQ(CMgrContainer::GenKeyPairRSA(rsa, 1, CAttributeList(), CAttributeList(), nullptr, nullptr), 208u);

  Login();
  ASSERT_EQ(Create("GenSM2", &ecc), SAR_OK);
  ECCPUBLICKEYBLOB epub{};
  // SGD_RSA is refused as an ECC algorithm; only SGD_SM2_1 generates.
  EXPECT_EQ(CMgrContainer::ECCGenKeyPair(ecc, SGD_RSA, &epub), SAR_NOTSUPPORTYETERR);
  ASSERT_EQ(CMgrContainer::ECCGenKeyPair(ecc, SGD_SM2_1, &epub), SAR_OK);
  EXPECT_EQ(epub.BitLen, 256u);
  ECCPUBLICKEYBLOB eout{};
  size = sizeof eout;
  ASSERT_EQ(SKF_ExportPublicKey(ecc, TRUE, reinterpret_cast<BYTE*>(&eout), &size), SAR_OK);
  EXPECT_EQ(std::memcmp(&eout, &epub, sizeof eout), 0);

  // Loaded again from the key by a new application object.
  ASSERT_EQ(SKF_CloseApplication(app_), SAR_OK);
  app_ = Open();
  HCONTAINER again = OpenCon("GenSM2");
  // Zeroed first, so the comparison cannot pass on values left over from before.
  std::memset(&eout, 0, sizeof eout);
  size = sizeof eout;
  ASSERT_EQ(SKF_ExportPublicKey(again, TRUE, reinterpret_cast<BYTE*>(&eout), &size), SAR_OK);
  EXPECT_EQ(std::memcmp(&eout, &epub, sizeof eout), 0);
  again = OpenCon("GenRSA");
  size = sizeof rout;
  ASSERT_EQ(SKF_ExportPublicKey(again, TRUE, reinterpret_cast<BYTE*>(&rout), &size), SAR_OK);
  EXPECT_EQ(std::memcmp(&rout, &rpub, sizeof rout), 0);
}

TEST_F(Container, BadHandlesAndTraceRecords) {
  ULONG type = 0, size = 0;
  EXPECT_EQ(SKF_GetContainerType(nullptr, &type), SAR_INVALIDHANDLEERR);
  // An arbitrary pointer value that is not a handle.
  EXPECT_EQ(SKF_CloseContainer(reinterpret_cast<HCONTAINER>(0x7FFFFFF0)), SAR_INVALIDHANDLEERR);
  // An application handle is no container.
  EXPECT_EQ(SKF_ExportCertificate(app_, TRUE, nullptr, &size), SAR_INVALIDPARAMERR);

  HCONTAINER h = OpenCon("SM2");
  // The sink collects records from here on, so only the three calls below are expected.
  qtest::TraceSink sink;
  ULONG len = 0;
  ASSERT_EQ(SKF_ExportCertificate(h, TRUE, nullptr, &len), SAR_OK);
  ASSERT_EQ(SKF_EnumContainer(app_, nullptr, &size), SAR_OK);
  ASSERT_EQ(SKF_GetContainerType(h, &type), SAR_OK);
  const std::vector<std::string> texts = sink.Texts(kUnit);
  const std::vector<std::string> expected = {
      "SKF_ExportCertificate, hContainer = " + P(h) + ", bSignFlag = \x01, pbCert = " + P(nullptr) +
          ", pulCertLen = " + P(&len),
      "SKF_ExportCertificate, exit, ulRet = 0",
      "SKF_EnumContainer, hApplication = " + P(app_) + ", szContainerName = " + P(nullptr) +
          ", pulSize = " + P(&size),
      "SKF_EnumContainer, exit, ulRet = 0, *pulSize = " + std::to_string(size),
      "SKF_GetContainerType, hContainer = " + P(h) + ", pulContainerType = " + P(&type),
      "SKF_GetContainerType, exit, ulRet = 0, *pulContainerType = 2",
  };
  EXPECT_EQ(texts, expected);
}

// ---- Operations with the container's keys

alg::Bytes XyOf(const ECCPUBLICKEYBLOB& b) {
  // Each coordinate is right-aligned in a 64-byte field. Bytes 32 to 63 hold the 256-bit value,
  // and X followed by Y gives the 64-byte form the alg helpers take.
  alg::Bytes xy(b.XCoordinate + 32, b.XCoordinate + 64);
  xy.insert(xy.end(), b.YCoordinate + 32, b.YCoordinate + 64);
  return xy;
}

void SetXy(ECCPUBLICKEYBLOB* b, const alg::Bytes& xy) {
  // Zeroed first, so the high 32 bytes of each coordinate stay 0.
  std::memset(b, 0, sizeof *b);
  b->BitLen = 256;
  std::memcpy(b->XCoordinate + 32, xy.data(), 32);
  std::memcpy(b->YCoordinate + 32, xy.data() + 32, 32);
}

// An ECCCIPHERBLOB with its cipher bytes, in a buffer with room for them after the fixed part
// (extra: room the caller wants behind the blob).
Bytes CipherBlob(const alg::Sm2Cipher& c, size_t extra = 0) {
  // Cipher is the trailing member. The buffer holds the fixed part up to Cipher plus the cipher
  // bytes, so a 20-byte message needs offsetof(ECCCIPHERBLOB, Cipher) + 20, plus any extra.
  Bytes buf(offsetof(ECCCIPHERBLOB, Cipher) + c.cipher.size() + extra);
  auto* b = reinterpret_cast<ECCCIPHERBLOB*>(buf.data());
  std::memcpy(b->XCoordinate + 32, c.x.data(), 32);
  std::memcpy(b->YCoordinate + 32, c.y.data(), 32);
  std::memcpy(b->HASH, c.hash.data(), 32);
  b->CipherLen = static_cast<ULONG>(c.cipher.size());
  std::memcpy(buf.data() + offsetof(ECCCIPHERBLOB, Cipher), c.cipher.data(), c.cipher.size());
  return buf;
}

TEST_F(Container, DemoPairsSignWithTheSignatureKeyAndDecryptWithTheExchangeKey) {
  HCONTAINER rsa = OpenCon("RSA-2048");
  const alg::RsaPublicKey sign = RsaOf(PublicKey<RSAPUBLICKEYBLOB>(rsa, TRUE));
  const alg::RsaPublicKey exch = RsaOf(PublicKey<RSAPUBLICKEYBLOB>(rsa, FALSE));
  // 51 bytes of 0x5A stand in for the block to be signed.
  Bytes info(51, 0x5A);  // a DigestInfo-sized block
  BYTE sig[256];
  unsigned int len = sizeof sig;
  // Signing is refused before login.
  EXPECT_EQ(CMgrContainer::RSASignData(rsa, 1, info.data(), 51, sig, &len), SAR_USER_NOT_LOGGED_IN);

  Login();
  // A null output buffer asks for the size: 256 bytes for the 2048-bit key.
  len = 0;
  ASSERT_EQ(CMgrContainer::RSASignData(rsa, 1, info.data(), 51, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 256u);
  len = 255;
  EXPECT_EQ(CMgrContainer::RSASignData(rsa, 1, info.data(), 51, sig, &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 256u);
  ASSERT_EQ(CMgrContainer::RSASignData(rsa, 1, info.data(), 51, sig, &len), SAR_OK);
  EXPECT_TRUE(alg::RsaVerifyPkcs1(sign, info.data(), info.size(), sig, len));
  // The signature verifies under the signature key and not under the exchange key, so it came from
  // the signature pair.
  EXPECT_FALSE(alg::RsaVerifyPkcs1(exch, info.data(), info.size(), sig, len));
  EXPECT_EQ(CMgrContainer::RSAVerify(rsa, 1, info.data(), 51, sig, len), SAR_OK);
  // Index 0 checks against the exchange pair, which did not sign.
  EXPECT_NE(CMgrContainer::RSAVerify(rsa, 0, info.data(), 51, sig, len), SAR_OK);
  // One flipped bit in the signature must make verification fail.
  sig[7] ^= 1;
  EXPECT_NE(CMgrContainer::RSAVerify(rsa, 1, info.data(), 51, sig, len), SAR_OK);

  alg::Bytes block;
  const char secret[] = "session key bytes";
  // Encrypted to the exchange public key, so only the exchange pair can undo it.
  ASSERT_TRUE(alg::RsaEncryptPkcs1(exch, reinterpret_cast<const uint8_t*>(secret), 17, block));
  BYTE plain[256];
  len = sizeof plain;
  // RSADecrypt returns the whole 256-byte block with its padding: 0x00 0x02, padding bytes, a 0x00
  // at 256 - 18 = 238, then the 17 secret bytes from 239.
  ASSERT_EQ(CMgrContainer::RSADecrypt(rsa, 0, block.data(), 256, plain, &len), SAR_OK);
  ASSERT_EQ(len, 256u);
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[1], 2);
  EXPECT_EQ(plain[256 - 18], 0);
  EXPECT_EQ(std::memcmp(plain + 256 - 17, secret, 17), 0);

  // Rows that must be refused. For index 1 with 246 bytes, 256 - 246 = 10 bytes remain, fewer than
  // PKCS#1 padding takes; the trace value is index * 1000 + length, e.g. 1246.
  struct Refused {
    unsigned int index, dataLen;
    bool decrypt;
    ULONG expected;
  } refused[] = {{0, 51, false, SAR_NOTSUPPORTYETERR},  // the key signs with the signature pair
                 {1, 256, true, SAR_NOTSUPPORTYETERR},  // and decrypts with the exchange pair
                 {2, 51, false, SAR_INVALIDPARAMERR},
                 {1, 246, false, SAR_INDATALENERR},     // no room for the padding
                 {0, 255, true, SAR_INDATALENERR},      // not one block
                 {1, 0, false, SAR_INVALIDPARAMERR}};
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.index * 1000 + c.dataLen);
    len = sizeof plain;
    const ULONG r = c.decrypt ? CMgrContainer::RSADecrypt(rsa, c.index, block.data(), c.dataLen, plain, &len)
                              : CMgrContainer::RSASignData(rsa, c.index, block.data(), c.dataLen, plain, &len);
    EXPECT_EQ(r, c.expected);
  }

  HCONTAINER sm2 = OpenCon("SM2");
  const alg::Bytes signXy = XyOf(PublicKey<ECCPUBLICKEYBLOB>(sm2, TRUE));
  const alg::Bytes exchXy = XyOf(PublicKey<ECCPUBLICKEYBLOB>(sm2, FALSE));
  BYTE e[32];
  // A fixed 32-byte digest: 1, 4, 7, and so on.
  for (int i = 0; i < 32; ++i) e[i] = static_cast<BYTE>(3 * i + 1);
  ECCSIGNATUREBLOB es{};
  ASSERT_EQ(CMgrContainer::ECCSignData(sm2, 1, e, 32, &es), SAR_OK);
  // r and s are right-aligned like the coordinates, so their low 32 bytes are joined into the
  // 64-byte form.
  alg::Bytes rs(es.r + 32, es.r + 64);
  rs.insert(rs.end(), es.s + 32, es.s + 64);
  EXPECT_TRUE(alg::Sm2VerifyDigest(signXy.data(), 64, e, 32, rs.data(), 64));
  EXPECT_EQ(CMgrContainer::ECCVerifyData(sm2, 1, e, 32, &es), SAR_OK);
  EXPECT_NE(CMgrContainer::ECCVerifyData(sm2, 0, e, 32, &es), SAR_OK);
  // The exchange pair cannot sign.
  EXPECT_EQ(CMgrContainer::ECCSignData(sm2, 0, e, 32, &es), SAR_NOTSUPPORTYETERR);
  // An RSA container has no ECC pair.
  EXPECT_EQ(CMgrContainer::ECCSignData(rsa, 1, e, 32, &es), SAR_KEYNOTFOUNTERR);

  alg::Sm2Cipher c;
  const char message[] = "to the exchange pair";
  ASSERT_TRUE(alg::Sm2Encrypt(exchXy.data(), 64, reinterpret_cast<const uint8_t*>(message), 20, c));
  Bytes blob = CipherBlob(c);
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
  len = 0;
  // A null output asks for the plaintext size, which equals the 20-byte message.
  ASSERT_EQ(CMgrContainer::ECCDecrypt(sm2, 0, cipher, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 20u);
  ASSERT_EQ(CMgrContainer::ECCDecrypt(sm2, 0, cipher, plain, &len), SAR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), len), message);
  // The signature pair cannot decrypt.
  EXPECT_EQ(CMgrContainer::ECCDecrypt(sm2, 1, cipher, plain, &len), SAR_NOTSUPPORTYETERR);
  // Flipping the first cipher byte must make the decryption fail.
  blob[offsetof(ECCCIPHERBLOB, Cipher)] ^= 1;
  len = sizeof plain;
  EXPECT_NE(CMgrContainer::ECCDecrypt(sm2, 0, cipher, plain, &len), SAR_OK);
}

// The exchange pair comes in encrypted under a session key that only the container's
// signature pair can unwrap; afterwards its public key is the container's exchange key.
TEST_F(Container, ImportedExchangePairsReplaceTheExchangeKey) {
  Login();
  HCONTAINER rsa = nullptr;
  ASSERT_EQ(Create("ImportRSA", &rsa), SAR_OK);
  RSAPUBLICKEYBLOB signBlob{};
  ASSERT_EQ(CMgrContainer::RSAGenKeyPair(rsa, 1024, &signBlob), SAR_OK);
  alg::RsaPrivateKey kp;
  ASSERT_TRUE(alg::RsaGenerate(1024, kp));
  RSAPRIVATEKEYBLOB prv{};
  prv.AlgID = SGD_RSA;
  prv.BitLen = 1024;
  // Copies v so that it ends at the field's end, leaving the bytes in front of it zero.
  auto put = [](BYTE* field, size_t width, const alg::Bytes& v) {
    std::memcpy(field + width - v.size(), v.data(), v.size());
  };
  put(prv.Modulus, sizeof prv.Modulus, kp.n);
  put(prv.PublicExponent, sizeof prv.PublicExponent, kp.e);
  put(prv.PrivateExponent, sizeof prv.PrivateExponent, kp.d);
  put(prv.Prime1, sizeof prv.Prime1, kp.p);
  put(prv.Prime2, sizeof prv.Prime2, kp.q);
  put(prv.Prime1Exponent, sizeof prv.Prime1Exponent, kp.dp);
  put(prv.Prime2Exponent, sizeof prv.Prime2Exponent, kp.dq);
  put(prv.Coefficient, sizeof prv.Coefficient, kp.qinv);
  Bytes plainBlob(reinterpret_cast<BYTE*>(&prv), reinterpret_cast<BYTE*>(&prv) + sizeof prv);
  // Zero-pads to a multiple of 16 for SM4 ECB: (n + 15) / 16 * 16 turns 17 into 32 and leaves 32
  // at 32.
  plainBlob.resize((plainBlob.size() + 15) / 16 * 16, 0);
  const BYTE session[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes encrypted(plainBlob.size());
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, session, plainBlob.data(), plainBlob.size(),
                            encrypted.data()));
  alg::Bytes wrapped;
  // The session key is wrapped with the container's newly generated signature public key.
  ASSERT_TRUE(alg::RsaEncryptPkcs1(RsaOf(signBlob), session, 16, wrapped));
  // A zero length for the wrapped key is refused.
  EXPECT_EQ(CMgrContainer::RSAImportKeyPair(rsa, SGD_SM4_ECB, wrapped.data(), 0, encrypted.data(),
                                            static_cast<unsigned int>(encrypted.size())),
            SAR_INVALIDPARAMERR);
  ASSERT_EQ(CMgrContainer::RSAImportKeyPair(rsa, SGD_SM4_ECB, wrapped.data(),
                                            static_cast<unsigned int>(wrapped.size()), encrypted.data(),
                                            static_cast<unsigned int>(encrypted.size())),
            SAR_OK);
  // After the import, the exchange public key is the imported pair's.
  EXPECT_EQ(RsaOf(PublicKey<RSAPUBLICKEYBLOB>(rsa, FALSE)).n, kp.n);
  alg::Bytes block;
  ASSERT_TRUE(alg::RsaEncryptPkcs1(kp.Public(), session, 16, block));
  BYTE out[128];
  unsigned int len = sizeof out;
  // The raw 128-byte block comes back with its padding, and the session bytes end it.
  ASSERT_EQ(CMgrContainer::RSADecrypt(rsa, 0, block.data(), 128, out, &len), SAR_OK);
  EXPECT_EQ(std::memcmp(out + 128 - 16, session, 16), 0);

  HCONTAINER ecc = nullptr;
  ASSERT_EQ(Create("ImportSM2", &ecc), SAR_OK);
  ECCPUBLICKEYBLOB signEcc{};
  ASSERT_EQ(CMgrContainer::ECCGenKeyPair(ecc, SGD_SM2_1, &signEcc), SAR_OK);
  Login();  // generating an ECC pair clears the PIN state
  alg::Bytes d, xy;
  ASSERT_TRUE(alg::Sm2Generate(d, xy));
  alg::Sm2Cipher wrap;
  ASSERT_TRUE(alg::Sm2Encrypt(XyOf(signEcc).data(), 64, session, 16, wrap));
  // The envelope ends in a cipher blob whose 16 bytes run past the structure's one-byte field.
  const Bytes cipherPart = CipherBlob(wrap);
  // Sized for the fixed part up to ECCCipherBlob plus the whole built cipher blob.
  Bytes env(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + cipherPart.size());
  auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(env.data());
  blob->Version = 1;
  blob->ulSymmAlgID = SGD_SM4_ECB;
  blob->ulBits = 256;
  // The 32-byte private key is encrypted into the field from offset 32, right-aligned like the
  // coordinates.
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, session, d.data(), 32, blob->cbEncryptedPriKey + 32));
  ECCPUBLICKEYBLOB other{};
  alg::Bytes d2, xy2;
  ASSERT_TRUE(alg::Sm2Generate(d2, xy2));
  SetXy(&other, xy2);
  blob->PubKey = other;  // not the pair's public key: refused
  std::memcpy(env.data() + offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob), cipherPart.data(), cipherPart.size());
  EXPECT_NE(CMgrContainer::ECCImportKeyPair(ecc, blob), SAR_OK);
  ULONG size = sizeof other;
  // The refused import left no exchange public key behind.
  EXPECT_NE(SKF_ExportPublicKey(ecc, FALSE, reinterpret_cast<BYTE*>(&other), &size), SAR_OK);
  SetXy(&blob->PubKey, xy);
  ASSERT_EQ(CMgrContainer::ECCImportKeyPair(ecc, blob), SAR_OK);
  EXPECT_EQ(XyOf(PublicKey<ECCPUBLICKEYBLOB>(ecc, FALSE)), xy);
  alg::Sm2Cipher c;
  ASSERT_TRUE(alg::Sm2Encrypt(xy.data(), 64, session, 16, c));
  Bytes cb = CipherBlob(c);
  len = sizeof out;
  // The imported exchange pair decrypts what was encrypted to its public key.
  ASSERT_EQ(CMgrContainer::ECCDecrypt(ecc, 0, reinterpret_cast<ECCCIPHERBLOB*>(cb.data()), out, &len), SAR_OK);
  EXPECT_EQ(Bytes(out, out + len), Bytes(session, session + 16));

  // A new application object loads both pairs of each container from the key.
  ASSERT_EQ(SKF_CloseApplication(app_), SAR_OK);
  app_ = Open();
  // Both imported exchange pairs survive a reload by a new application object.
  EXPECT_EQ(RsaOf(PublicKey<RSAPUBLICKEYBLOB>(OpenCon("ImportRSA"), FALSE)).n, kp.n);
  EXPECT_EQ(XyOf(PublicKey<ECCPUBLICKEYBLOB>(OpenCon("ImportSM2"), FALSE)), xy);
}

// A container that holds certificates but no key pairs offers their public keys.
TEST_F(Container, CertificatesWithoutKeyPairsGiveTheirPublicKeys) {
  // The demo containers' keys serve as the expected values for the certificate-only container.
  const RSAPUBLICKEYBLOB rsaSign = PublicKey<RSAPUBLICKEYBLOB>(OpenCon("RSA-2048"), TRUE);
  const ECCPUBLICKEYBLOB sm2Exch = PublicKey<ECCPUBLICKEYBLOB>(OpenCon("SM2"), FALSE);
  Login();
  HCONTAINER h = nullptr;
  // CertsOnly gets an RSA signature certificate and an SM2 exchange certificate, and no key pairs.
  ASSERT_EQ(Create("CertsOnly", &h), SAR_OK);
  const Bytes sign = Demo("rsa-sign.der"), exch = Demo("sm2-enc.der");
  ASSERT_EQ(SKF_ImportCertificate(h, TRUE, const_cast<BYTE*>(sign.data()), static_cast<ULONG>(sign.size())),
            SAR_OK);
  ASSERT_EQ(SKF_ImportCertificate(h, FALSE, const_cast<BYTE*>(exch.data()), static_cast<ULONG>(exch.size())),
            SAR_OK);
  ASSERT_EQ(SKF_CloseApplication(app_), SAR_OK);
  app_ = Open();
  HCONTAINER again = OpenCon("CertsOnly");
  const RSAPUBLICKEYBLOB r = PublicKey<RSAPUBLICKEYBLOB>(again, TRUE);
  EXPECT_EQ(std::memcmp(&r, &rsaSign, sizeof r), 0);
  const ECCPUBLICKEYBLOB e = PublicKey<ECCPUBLICKEYBLOB>(again, FALSE);
  EXPECT_EQ(std::memcmp(&e, &sm2Exch, sizeof e), 0);
  // No private key behind them.
  Login();
  BYTE digest[32] = {1};
  ECCSIGNATUREBLOB es{};
  // Signing finds no private key.
  EXPECT_EQ(CMgrContainer::ECCSignData(again, 1, digest, 32, &es), SAR_KEYNOTFOUNTERR);
  // hPrv is preset to a non-null value, so the null afterwards shows that GetKeyHandle cleared it.
  void* hPrv = &es;
  void* hPub = nullptr;
  ASSERT_EQ(CMgrContainer::GetKeyHandle(again, 1, &hPrv, &hPub), SAR_OK);
  EXPECT_EQ(hPrv, nullptr);
  EXPECT_NE(hPub, nullptr);
}

// Public-key operations are computed with the container's public keys and undone by the key;
// key pairs can also be asked for by template.
TEST_F(Container, EncryptionToTheExchangeKeysAndGenerationByTemplate) {
  Login();
  HCONTAINER rsa = OpenCon("RSA-2048");
  Bytes block(256, 0x11);
  // A leading 0 keeps the value below the modulus; an all-0xFF block is refused with SAR_INDATAERR
  // below.
  block[0] = 0;  // below the modulus
  BYTE cipher[256], plain[256];
  unsigned int len = 0;
  // A null output asks for the size, one 256-byte block.
  ASSERT_EQ(CMgrContainer::RSAEncrypt(rsa, 0, block.data(), 256, nullptr, &len), SAR_OK);
  ASSERT_EQ(len, 256u);
  ASSERT_EQ(CMgrContainer::RSAEncrypt(rsa, 0, block.data(), 256, cipher, &len), SAR_OK);
  EXPECT_NE(Bytes(cipher, cipher + 256), block);
  ASSERT_EQ(CMgrContainer::RSADecrypt(rsa, 0, cipher, 256, plain, &len), SAR_OK);
  // Decryption gives back the exact block, so RSAEncrypt applied no padding.
  EXPECT_EQ(Bytes(plain, plain + 256), block);
  // 255 bytes are not one whole block.
  EXPECT_EQ(CMgrContainer::RSAEncrypt(rsa, 0, block.data(), 255, cipher, &len), SAR_INDATALENERR);
  Bytes high(256, 0xFF);
  EXPECT_EQ(CMgrContainer::RSAEncrypt(rsa, 0, high.data(), 256, cipher, &len), SAR_INDATAERR);

  HCONTAINER sm2 = OpenCon("SM2");
  const char message[] = "to be read by the key";
  // The room is sized for the message, since the cipher is as long as the plaintext.
  Bytes room(offsetof(ECCCIPHERBLOB, Cipher) + sizeof message);
  auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(room.data());
  ASSERT_EQ(CMgrContainer::ECCEncrypt(sm2, 0, reinterpret_cast<const BYTE*>(message), sizeof message, blob),
            SAR_OK);
  // sizeof message includes the terminator, 22 bytes, so the decrypted text can be read as a C
  // string.
  EXPECT_EQ(blob->CipherLen, sizeof message);
  len = sizeof plain;
  ASSERT_EQ(CMgrContainer::ECCDecrypt(sm2, 0, blob, plain, &len), SAR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain)), message);
  // An RSA container has no ECC key to encrypt to.
  EXPECT_EQ(CMgrContainer::ECCEncrypt(rsa, 0, plain, 4, blob), SAR_KEYNOTFOUNTERR);

  HCONTAINER made = nullptr;
  ASSERT_EQ(Create("ByTemplate", &made), SAR_OK);
  CAttributeList prv, pub, none;
  // CKA_KEY_TYPE 0x100 in the private template yields a pair that makes the container type 2.
  prv.SetAttributeULONG(CKA_KEY_TYPE, 0x100);
  pub.SetAttributeULONG(CKA_MODULUS_BITS, 256);
  void* hPrv = nullptr;
  void* hPub = nullptr;
  // Without a private template, generation gives code 208.
  EXPECT_EQ(CMgrContainer::GenKeyPair(made, 1, none, pub, &hPrv, &hPub), 208u);
  ASSERT_EQ(CMgrContainer::GenKeyPair(made, 1, prv, pub, &hPrv, &hPub), SAR_OK);
  void* gotPrv = nullptr;
  void* gotPub = nullptr;
  ASSERT_EQ(CMgrContainer::GetKeyHandle(made, 1, &gotPrv, &gotPub), SAR_OK);
  // GetKeyHandle returns the same handles that GenKeyPair gave out.
  EXPECT_EQ(gotPrv, hPrv);
  EXPECT_EQ(gotPub, hPub);
  ULONG type = 0;
  EXPECT_EQ(SKF_GetContainerType(made, &type), SAR_OK);
  EXPECT_EQ(type, 2u);

  // The key takes lone keys only inside an envelope.
  ECCPUBLICKEYBLOB epub{};
  RSAPUBLICKEYBLOB rpub{};
  EXPECT_EQ(CMgrContainer::ImportEccPub(made, 0, &epub), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(CMgrContainer::RSAImportPub(made, 0, &rpub), SAR_NOTSUPPORTYETERR);
  // A null private key is refused as a bad parameter, not as unsupported.
  EXPECT_EQ(CMgrContainer::ImportEccPrv(made, 0, nullptr), SAR_INVALIDPARAMERR);
}

// The clear key blob functions: the public key comes out as from SKF_ExportPublicKey; the key
// keeps its private keys and stores pairs only enveloped.
TEST_F(Container, ClearKeyBlobFunctions) {
  HCONTAINER h = OpenCon("SM2");
  Login();
  const ECCPUBLICKEYBLOB exch = PublicKey<ECCPUBLICKEYBLOB>(h, FALSE);
  ECCPUBLICKEYBLOB out{};
  ULONG size = 0;
  // Size query: a null buffer reports sizeof ECCPUBLICKEYBLOB.
  ASSERT_EQ(SKF_ExportPublicKey1(h, FALSE, nullptr, &size), SAR_OK);
  ASSERT_EQ(size, sizeof out);
  ASSERT_EQ(SKF_ExportPublicKey1(h, FALSE, reinterpret_cast<BYTE*>(&out), &size), SAR_OK);
  EXPECT_EQ(std::memcmp(&out, &exch, sizeof out), 0);
  // A null length pointer is refused.
  EXPECT_EQ(SKF_ExportPublicKey1(h, FALSE, reinterpret_cast<BYTE*>(&out), nullptr), SAR_INVALIDPARAMERR);

  qtest::TraceSink sink;
  // Zeroed, sized as an ECC private key blob.
  BYTE blob[sizeof(ECCPRIVATEKEYBLOB)] = {};
  size = sizeof blob;
  EXPECT_EQ(SKF_ExportPrivateKey1(h, TRUE, blob, &size), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF_ImportPrivateKey1(h, TRUE, blob, sizeof blob), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF_ImportPublicKey1(h, TRUE, reinterpret_cast<BYTE*>(&out), sizeof out), SAR_NOTSUPPORTYETERR);
  // A null blob is refused as a bad parameter, unlike the unsupported calls above.
  EXPECT_EQ(SKF_ImportPrivateKey1(h, TRUE, nullptr, 0), SAR_INVALIDPARAMERR);
  const std::vector<std::string> texts = sink.Texts(kUnit);
  // Four calls, each with an entry and an exit record.
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[0], "SKF_ExportPrivateKey1, hContainer = " + P(h) + ", bSignFlag = \x01, pbBlob = " + P(blob) +
                          ", ulBlobLen = " + P(&size));
  // Records 2 and 3 are the second call's entry and exit; its length is traced as a number, not a
  // pointer.
  EXPECT_EQ(texts[2], "SKF_ImportPrivateKey, hContainer = " + P(h) + ", bSignFlag = \x01, pbBlob = " + P(blob) +
                          ", ulBlobLen = " + std::to_string(sizeof blob));
  EXPECT_EQ(texts[3], "SKF_ImportPrivateKey, exit, ulRet = " + std::to_string(SAR_NOTSUPPORTYETERR));
}

// Public keys in the key's wire form: whole keys are read, short or oversized ones refused.
TEST(ContainerWire, PublicKeyRepliesAreCheckedBeforeUse) {
  // Builds a 4-byte big-endian bit length followed by body bytes 1, 2, 3 and so on; wire(256, 2)
  // is 00 00 01 00 01 02.
  auto wire = [](uint32_t bits, size_t body) {
    Bytes w = {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
               static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    for (size_t i = 0; i < body; ++i) w.push_back(static_cast<unsigned char>(i + 1));
    return w;
  };
  RSAPUBLICKEYBLOB rsa{};
  ECCPUBLICKEYBLOB ecc{};
  // For 1024 bits, 128 modulus bytes and then 4 exponent bytes make 132 body bytes.
  EXPECT_TRUE(ParseRsaPubWire(wire(1024, 128 + 4), &rsa));
  EXPECT_EQ(rsa.BitLen, 1024u);
  // The modulus is right-aligned, so body byte 1 lands at MAX_RSA_MODULUS_LEN - 128. The exponent
  // starts with body byte 129.
  EXPECT_EQ(rsa.Modulus[MAX_RSA_MODULUS_LEN - 128], 1);
  EXPECT_EQ(rsa.PublicExponent[0], 129);
  // 64 body bytes: X gets 1 to 32 and Y gets 33 to 64, each in the low half of its field.
  EXPECT_TRUE(ParseEccPubWire(wire(256, 64), &ecc));
  EXPECT_EQ(ecc.XCoordinate[32], 1);
  EXPECT_EQ(ecc.YCoordinate[32], 33);
  struct Bad {
    uint32_t bits;
    size_t body;
    bool rsa;
  } bad[] = {{1024, 131, true}, {0, 8, true},     {4104, 600, true}, {1023, 200, true},
             {256, 63, false},  {1024, 300, false}, {0, 0, false}};
  // Each row is refused, among them bodies one byte short (131 for 1024 bits, 63 for 256), zero
  // bit lengths and 1023 bits.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.bits);
    if (b.rsa)
      EXPECT_FALSE(ParseRsaPubWire(wire(b.bits, b.body), &rsa));
    else
      EXPECT_FALSE(ParseEccPubWire(wire(b.bits, b.body), &ecc));
  }
  // Two bytes cannot even hold the 4-byte bit length.
  EXPECT_FALSE(ParseRsaPubWire(Bytes{0, 0}, &rsa));
}

}  // namespace
