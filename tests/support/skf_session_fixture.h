// The fixtures over one simulated key, blank, connected through SKF_ConnectDev, with its card
// state in a directory of its own so that the simulator can be restarted on it: the
// connection, device authentication, the application and the user PIN. Which key is plugged
// at which node, and the name it is connected by, are the family fixture's.
#pragma once

#include <gtest/gtest.h>
#include <skf.h>

#include <memory>
#include <string>
#include <vector>

#include "qk_crypto.h"
#include "sim_keys.h"
#include "test_util.h"

namespace qtest {

template <class TestBase>
class SkfSessionFixture : public TestBase {
 protected:
  static constexpr char kApp[] = "APP1";
  static constexpr char kAdmin[] = "88888888";
  static constexpr char kUser[] = "12345678";

  void SetUp() override { Start(); }
  void TearDown() override { Disconnect(); }

  // The simulator's node of the key.
  virtual std::string Node() const = 0;
  // Plugs the key (blank) at Node(); false with the test failed.
  virtual bool PlugKey() = 0;
  // The name the key is connected by.
  virtual std::string DevName() const = 0;

  // A simulator (new, or again over the same state), the key plugged and connected.
  void Start() {
    Disconnect();
    sim_.reset();
    keysim::Options o;
    o.state_dir = state_.file("state");
    sim_ = std::make_unique<SimKeys>(o);
    ASSERT_TRUE(PlugKey());
    Connect();
  }
  void Connect() {
    name_ = DevName();
    ASSERT_EQ(SKF_ConnectDev(&name_[0], &dev_), SAR_OK);
  }
  void Disconnect() {
    if (app_ != nullptr) SKF_CloseApplication(app_);
    app_ = nullptr;
    if (dev_ != nullptr) SKF_DisConnectDev(dev_);
    dev_ = nullptr;
  }
  // Device authentication with the default key: SM4-ECB of (8 random bytes || 00*8).
  void DevAuth() {
    static const unsigned char key[] = "1234567812345678";
    BYTE block[16] = {};
    ASSERT_EQ(SKF_GenRandom(dev_, block, 8), SAR_OK);
    BYTE crypt[16];
    ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, key, block, 16, crypt));
    ASSERT_EQ(SKF_DevAuth(dev_, crypt, sizeof crypt), SAR_OK);
  }
  void CreateApp(const char* name = kApp) {
    DevAuth();
    std::string app(name), admin(kAdmin), user(kUser);
    ASSERT_EQ(SKF_CreateApplication(dev_, &app[0], &admin[0], 10, &user[0], 10, SECURE_USER_ACCOUNT, &app_),
              SAR_OK);
  }
  void OpenApp(const char* name = kApp) {
    std::string app(name);
    ASSERT_EQ(SKF_OpenApplication(dev_, &app[0], &app_), SAR_OK);
  }
  void Login() {
    std::string user(kUser);
    ULONG retry = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &user[0], &retry), SAR_OK);
  }
  uint64_t Exchanges() { return sim_->GetStats(Node()).exchanges; }

  TempDir state_;
  std::unique_ptr<SimKeys> sim_;
  std::string name_;
  DEVHANDLE dev_ = nullptr;
  HAPPLICATION app_ = nullptr;
};

// The calls the end-to-end suites repeat over a fixture's application.
template <class Fixture>
class SkfLife : public Fixture {
 protected:
  using Bytes = std::vector<unsigned char>;

  HCONTAINER Container(const char* name, bool create) {
    std::string n(name);
    HCONTAINER h = nullptr;
    EXPECT_EQ(create ? SKF_CreateContainer(this->app_, &n[0], &h) : SKF_OpenContainer(this->app_, &n[0], &h),
              SAR_OK)
        << name;
    return h;
  }
  Bytes ExportCert(HCONTAINER h, BOOL sign) {
    Bytes cert(4096);
    ULONG len = static_cast<ULONG>(cert.size());
    EXPECT_EQ(SKF_ExportCertificate(h, sign, cert.data(), &len), SAR_OK);
    cert.resize(len);
    return cert;
  }
  Bytes ReadFile(const char* name, ULONG size) {
    std::string n(name);
    Bytes out(size);
    ULONG len = size;
    EXPECT_EQ(SKF_ReadFile(this->app_, &n[0], 0, size, out.data(), &len), SAR_OK);
    out.resize(len);
    return out;
  }
};

}  // namespace qtest
