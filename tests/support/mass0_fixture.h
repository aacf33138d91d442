// A simulated family-0 key (blank), named by its node and connected through SKF_ConnectDev,
// with its card state in a directory of its own so that the simulator can be restarted on it.
// The kind is the test's parameter: a USB key of hardware generation 2 or 1 (node "sg1", named
// by its path) or the PCIe card (disk node "sdb", named "SLOT1").
#pragma once

#include <gtest/gtest.h>
#include <skf.h>

#include <memory>
#include <string>

#include "qk_crypto.h"
#include "sim_keys.h"
#include "test_util.h"

namespace qtest {

class Mass0Fixture : public ::testing::TestWithParam<keysim::Kind> {
 protected:
  static constexpr char kApp[] = "APP1";
  static constexpr char kAdmin[] = "88888888";
  static constexpr char kUser[] = "12345678";

  void SetUp() override { Start(); }
  void TearDown() override { Disconnect(); }

  keysim::Kind Kind() const { return GetParam(); }
  std::string Node() const { return Kind() == keysim::Kind::Pcie ? "sdb" : "sg1"; }

  // A simulator (new, or again over the same state), the key plugged and connected.
  void Start() {
    Disconnect();
    sim_.reset();
    keysim::Options o;
    o.state_dir = state_.file("state");
    sim_ = std::make_unique<SimKeys>(o);
    ASSERT_TRUE(sim_->Plug(Node(), Kind(), "blank"));
    Connect();
  }
  void Connect() {
    name_ = Kind() == keysim::Kind::Pcie ? "SLOT1" : sim_->Path(Node());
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

// The two USB generations, named in test names.
inline std::string Mass0KindName(const ::testing::TestParamInfo<keysim::Kind>& info) {
  if (info.param == keysim::Kind::Pcie) return "Pcie";
  return info.param == keysim::Kind::Mass0Gen1 ? "Gen1" : "Gen2";
}

}  // namespace qtest
