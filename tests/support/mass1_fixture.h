// A simulated family-1 key (blank), named by its node and connected through SKF_ConnectDev,
// with its card state in a directory of its own so that the simulator can be restarted on it.
#pragma once

#include <gtest/gtest.h>
#include <skf.h>

#include <memory>
#include <string>

#include "qk_crypto.h"
#include "sim_keys.h"
#include "test_util.h"

namespace qtest {

class Mass1Fixture : public ::testing::Test {
 protected:
  static constexpr char kNode[] = "sg1";
  static constexpr char kApp[] = "APP1";
  static constexpr char kAdmin[] = "88888888";
  static constexpr char kUser[] = "12345678";

  void SetUp() override { Start(); }
  void TearDown() override { Disconnect(); }

  // A simulator (new, or again over the same state), the key plugged and connected.
  void Start() {
    Disconnect();
    sim_.reset();
    keysim::Options o;
    o.state_dir = state_.file("state");
    sim_ = std::make_unique<SimKeys>(o);
    ASSERT_TRUE(sim_->Plug(kNode, keysim::Kind::Mass1, "blank", revision_));
    Connect();
  }
  void Connect() {
    name_ = sim_->Path(kNode);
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
  void CreateApp() {
    DevAuth();
    std::string app(kApp), admin(kAdmin), user(kUser);
    ASSERT_EQ(SKF_CreateApplication(dev_, &app[0], &admin[0], 10, &user[0], 10, SECURE_USER_ACCOUNT, &app_),
              SAR_OK);
  }
  void OpenApp() {
    std::string app(kApp);
    ASSERT_EQ(SKF_OpenApplication(dev_, &app[0], &app_), SAR_OK);
  }
  void Login() {
    std::string user(kUser);
    ULONG retry = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &user[0], &retry), SAR_OK);
  }
  uint64_t Exchanges() { return sim_->GetStats(kNode).exchanges; }

  std::string revision_;  // INQUIRY revision; empty: the simulator's default firmware
  TempDir state_;
  std::unique_ptr<SimKeys> sim_;
  std::string name_;
  DEVHANDLE dev_ = nullptr;
  HAPPLICATION app_ = nullptr;
};

}  // namespace qtest
