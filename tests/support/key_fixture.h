// The suites' demo key: a simulated family-2 key with the demo preset, connected through
// SKF_ConnectDev, and helpers for the SKF calls the suites repeat.
#pragma once

#include <gtest/gtest.h>
#include <skf.h>

#include <string>
#include <vector>

#include "qk_crypto.h"
#include "sim_keys.h"

namespace qtest {

constexpr char kUserPin[] = "12345678";
constexpr char kAdminPin[] = "88888888";

// The crypto library's form of an RSA public key blob.
inline alg::RsaPublicKey RsaOf(const RSAPUBLICKEYBLOB& b) {
  const size_t k = b.BitLen / 8;
  return alg::RsaPublicKey{alg::Bytes(b.Modulus + MAX_RSA_MODULUS_LEN - k, b.Modulus + MAX_RSA_MODULUS_LEN),
                           alg::Bytes(b.PublicExponent, b.PublicExponent + MAX_RSA_EXPONENT_LEN)};
}

// The container's public key of the pair (bSign TRUE: signature) as its blob type.
template <class Blob>
Blob PublicKey(HCONTAINER h, BOOL sign) {
  Blob blob{};
  ULONG size = sizeof blob;
  EXPECT_EQ(SKF_ExportPublicKey(h, sign, reinterpret_cast<BYTE*>(&blob), &size), SAR_OK);
  return blob;
}

// Key "sg0" with the demo preset, connected as dev_ for each test.
class KeyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Plug("sg0", keysim::Kind::Mass2, "demo"));
    name_ = sim_.Path("sg0");
    ASSERT_EQ(SKF_ConnectDev(&name_[0], &dev_), SAR_OK);
  }
  void TearDown() override {
    if (dev_ != nullptr) {
      EXPECT_EQ(SKF_DisConnectDev(dev_), SAR_OK);
    }
  }

  // Device authentication with the default key: SM4-ECB of (challenge || 00*8).
  void DevAuth() {
    static const unsigned char key[] = "1234567812345678";
    BYTE block[16] = {};
    ASSERT_EQ(SKF_GenRandom(dev_, block, 8), SAR_OK);
    BYTE crypt[16];
    ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, key, block, 16, crypt));
    ASSERT_EQ(SKF_DevAuth(dev_, crypt, sizeof crypt), SAR_OK);
  }
  HAPPLICATION Open(const char* app = "Default") {
    std::string name(app);
    HAPPLICATION h = nullptr;
    EXPECT_EQ(SKF_OpenApplication(dev_, &name[0], &h), SAR_OK) << app;
    return h;
  }
  uint64_t Commands() { return sim_.GetStats("sg0").commands; }
  uint64_t Exchanges() { return sim_.GetStats("sg0").exchanges; }

  SimKeys sim_;
  std::string name_;
  DEVHANDLE dev_ = nullptr;
};

}  // namespace qtest
