// Containers and their certificates and keys against a simulated family-2 key with the demo
// preset: application "Default" (user PIN 12345678) with the containers "RSA-2048" and "SM2",
// each with signature, exchange and CA certificates.
#include <gtest/gtest.h>
#include <skf.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CMgrContainer.h"
#include "CObjectContainerMass2.h"
#include "TraceSink.h"
#include "app_fixture.h"

namespace {

using apptest::kUserPin;
using apptest::Names;
using Bytes = std::vector<unsigned char>;

constexpr char kUnit[] = "tokenh_lib/SKF_ConMgr.cpp";

Bytes Demo(const char* file) {
  const std::string data = qtest::ReadFile(std::string(DEMO_DIR) + "/" + file);
  return Bytes(data.begin(), data.end());
}

std::string P(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

class Container : public apptest::KeyFixture {
 protected:
  void SetUp() override {
    KeyFixture::SetUp();
    app_ = Open();
  }
  void TearDown() override {
    if (app_ != nullptr) {
      EXPECT_EQ(SKF_CloseApplication(app_), SAR_OK);
    }
    KeyFixture::TearDown();
  }
  HCONTAINER OpenCon(const char* name) {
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
    ULONG type = 99;
    EXPECT_EQ(SKF_GetContainerType(h, &type), SAR_OK);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(Export(h, 1), Demo(c.sign));
    EXPECT_EQ(Export(h, 0), Demo(c.exch));
    EXPECT_EQ(Export(h, -1), Demo(c.ca));
    // Any flag other than 0 and 1 in the low byte reaches the CA slot.
    ULONG size = 0;
    EXPECT_EQ(SKF_ExportCertificate(h, 5, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, Demo(c.ca).size());
    EXPECT_EQ(SKF_ExportCertificate(h, TRUE, nullptr, nullptr), SAR_INVALIDPARAMERR);
    // Opening the open container again, in any case, gives the same object.
    std::string lower(c.name);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(OpenCon(lower.c_str()), h);
    EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
    EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
  }
}

TEST_F(Container, PublicKeysOfTheDemoPairs) {
  HCONTAINER rsa = OpenCon("RSA-2048");
  ULONG size = 0;
  ASSERT_EQ(SKF_ExportPublicKey(rsa, TRUE, nullptr, &size), SAR_OK);
  ASSERT_EQ(size, sizeof(RSAPUBLICKEYBLOB));
  RSAPUBLICKEYBLOB rpub{};
  ASSERT_EQ(SKF_ExportPublicKey(rsa, TRUE, reinterpret_cast<BYTE*>(&rpub), &size), SAR_OK);
  EXPECT_EQ(rpub.AlgID, static_cast<ULONG>(SGD_RSA));
  EXPECT_EQ(rpub.BitLen, 2048u);
  EXPECT_NE(rpub.Modulus[MAX_RSA_MODULUS_LEN - 256], 0);

  HCONTAINER sm2 = OpenCon("SM2");
  ECCPUBLICKEYBLOB sign{}, exch{};
  size = sizeof sign - 1;
  EXPECT_EQ(SKF_ExportPublicKey(sm2, TRUE, reinterpret_cast<BYTE*>(&sign), &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof sign);
  ASSERT_EQ(SKF_ExportPublicKey(sm2, TRUE, reinterpret_cast<BYTE*>(&sign), &size), SAR_OK);
  ASSERT_EQ(SKF_ExportPublicKey(sm2, FALSE, reinterpret_cast<BYTE*>(&exch), &size), SAR_OK);
  EXPECT_EQ(sign.BitLen, 256u);
  EXPECT_NE(std::memcmp(&sign, &exch, sizeof sign), 0);
}

TEST_F(Container, CreateOpenEnumerateDeleteWithTheirSecurityRules) {
  HCONTAINER h = nullptr;
  // Without the user PIN the key refuses; nothing is made.
  EXPECT_EQ(Create("Work", &h), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Delete("RSA-2048"), SAR_USER_NOT_LOGGED_IN);
  // Bad names are refused before anything else.
  EXPECT_EQ(Create("", &h), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Create("abcdefghijklmnopqrstuvwxyz0123456", &h), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_CreateContainer(app_, nullptr, &h), SAR_INVALIDPARAMERR);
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
  EXPECT_EQ(Create("WORK", &again), SAR_REQUEST_REFUSED);
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  EXPECT_EQ(Create("Work", &again), SAR_USER_NOT_LOGGED_IN);

  // Open after close finds the same object; deleting ends it whatever its references.
  EXPECT_EQ(SKF_CloseContainer(h), SAR_OK);
  EXPECT_EQ(OpenCon("Work"), h);
  Login();
  EXPECT_EQ(Delete("Work"), SAR_OK);
  EXPECT_EQ(SKF_CloseContainer(h), SAR_INVALIDHANDLEERR);  // its object went with it
  EXPECT_EQ(List().size(), 2u);
  HCONTAINER gone = nullptr;
  std::string work = "Work";
  EXPECT_EQ(SKF_OpenContainer(app_, &work[0], &gone), SAR_CONTAINER_NOT_EXISTS);

  // Size protocol of the list.
  size = 0;
  ASSERT_EQ(SKF_EnumContainer(app_, nullptr, &size), SAR_OK);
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
  EXPECT_EQ(SKF_ImportCertificate(h, FALSE, nullptr, 10), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Export(h, 1), sign);
  EXPECT_EQ(Export(h, -1), ca);
  ULONG size = 0;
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
  EXPECT_EQ(type, 1u);

  Login();
  ASSERT_EQ(Create("GenSM2", &ecc), SAR_OK);
  ECCPUBLICKEYBLOB epub{};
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
  EXPECT_EQ(SKF_CloseContainer(reinterpret_cast<HCONTAINER>(0x7FFFFFF0)), SAR_INVALIDHANDLEERR);
  // An application handle is no container.
  EXPECT_EQ(SKF_ExportCertificate(app_, TRUE, nullptr, &size), SAR_INVALIDPARAMERR);

  HCONTAINER h = OpenCon("SM2");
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

// Public keys in the key's wire form: whole keys are read, short or oversized ones refused.
TEST(ContainerWire, PublicKeyRepliesAreCheckedBeforeUse) {
  auto wire = [](uint32_t bits, size_t body) {
    Bytes w = {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
               static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    for (size_t i = 0; i < body; ++i) w.push_back(static_cast<unsigned char>(i + 1));
    return w;
  };
  RSAPUBLICKEYBLOB rsa{};
  ECCPUBLICKEYBLOB ecc{};
  EXPECT_TRUE(ParseRsaPubWire(wire(1024, 128 + 4), &rsa));
  EXPECT_EQ(rsa.BitLen, 1024u);
  EXPECT_EQ(rsa.Modulus[MAX_RSA_MODULUS_LEN - 128], 1);
  EXPECT_EQ(rsa.PublicExponent[0], 129);
  EXPECT_TRUE(ParseEccPubWire(wire(256, 64), &ecc));
  EXPECT_EQ(ecc.XCoordinate[32], 1);
  EXPECT_EQ(ecc.YCoordinate[32], 33);
  struct Bad {
    uint32_t bits;
    size_t body;
    bool rsa;
  } bad[] = {{1024, 131, true}, {0, 8, true},     {4104, 600, true}, {1023, 200, true},
             {256, 63, false},  {1024, 300, false}, {0, 0, false}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.bits);
    if (b.rsa)
      EXPECT_FALSE(ParseRsaPubWire(wire(b.bits, b.body), &rsa));
    else
      EXPECT_FALSE(ParseEccPubWire(wire(b.bits, b.body), &ecc));
  }
  EXPECT_FALSE(ParseRsaPubWire(Bytes{0, 0}, &rsa));
}

}  // namespace
