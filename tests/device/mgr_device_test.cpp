// CMgrDevice: handle and argument checks before anything runs, the device lock around each
// operation (let go also when the operation throws), and the dispatch to the behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CCriticalSectionObject.h"
#include "CMgrDevice.h"
#include "fake_ukey.h"
#include "recording_behavor.h"
#include "test_util.h"

namespace {

using apdu_test::FakeUKey;
using device_test::RecordingBehavor;

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    auto behavor = std::make_unique<RecordingBehavor>();
    // The raw pointer is kept before ownership moves into the device; it stays valid while ukey_
    // lives, which is until TearDown.
    rec_ = behavor.get();
    ukey_ = new FakeUKey(std::make_unique<CApduTransmitBase>(), std::move(behavor));
    ukey_->SetDevName("mgr-test-device");
    // The fixture holds the only reference, and TearDown's Release disposes of the device.
    ukey_->AddRef();
    ASSERT_EQ(ukey_->Connect(), 0u);
    // The plain handle that every CMgrDevice call in these tests uses.
    h_ = ukey_->GetHandle();
  }
  void TearDown() override { ukey_->Release(); }

  // Whether another thread can take the device lock right now.
  bool FreeForOthers() {
    uint32_t r = 1;
    std::thread([&] {
      r = ukey_->lock(0);
      if (r == 0) ukey_->unlock();
    }).join();
    return r == 0;
  }

  qtest::TempDir dir_;
  qtest::ScopedEnv lockdir_{"QUIRNO_LOCK_DIR", dir_.path()};
  FakeUKey* ukey_ = nullptr;
  RecordingBehavor* rec_ = nullptr;
  void* h_ = nullptr;
};

TEST_F(Manager, HandlesAndArgumentsAreCheckedFirst) {
  CCriticalSectionObject notADevice;
  void* other = notADevice.GetHandle();
  // A safe handle that no object in this test has, so it resolves to an unknown handle.
  void* unknown = CBaseObject::HandleFromSafeHandle(0x7FFFFFF0);
  // PINs of 8, 5 and 17 characters; with the 6 and 16 accepted below, lengths from 6 to 16 pass.
  char name[] = "app", pin[] = "12345678", shortPin[] = "12345", longPin[] = "12345678901234567";
  unsigned char buf[16] = {};
  unsigned int len = 16;
  Struct_DEVINFO info;
  const struct {
    const char* what;
    unsigned int result;
    unsigned int expected;
  } cases[] = {
      {"unknown handle", CMgrDevice::GetDeviceInfo(unknown, &info), SAR_INVALIDHANDLEERR},
      {"null handle", CMgrDevice::GenRandom(nullptr, buf, 4), SAR_INVALIDHANDLEERR},
      {"not a device", CMgrDevice::GetDeviceInfo(other, &info), SAR_INVALIDPARAMERR},
      {"null info", CMgrDevice::GetDeviceInfo(h_, nullptr), SAR_INVALIDPARAMERR},
      {"random of 0", CMgrDevice::GenRandom(h_, buf, 0), SAR_INVALIDPARAMERR},
      {"random into null", CMgrDevice::GenRandom(h_, nullptr, 4), SAR_INVALIDPARAMERR},
      {"transmit without reply", CMgrDevice::Transmit(h_, buf, 4, nullptr, &len), SAR_INVALIDPARAMERR},
      {"transmit without size", CMgrDevice::Transmit(h_, buf, 4, buf, nullptr), SAR_INVALIDPARAMERR},
      {"transmit without command", CMgrDevice::Transmit(h_, nullptr, 4, buf, &len), SAR_INVALIDPARAMERR},
      {"label of 33", CMgrDevice::WriteLabel(h_, std::string(33, 'x').c_str()), SAR_INDATALENERR},
      {"null label", CMgrDevice::WriteLabel(h_, nullptr), SAR_INVALIDPARAMERR},
      {"app without name", CMgrDevice::CreateApp(h_, nullptr, pin, 3, pin, 3, 0xFF), SAR_INVALIDPARAMERR},
      {"no admin PIN", CMgrDevice::CreateApp(h_, name, nullptr, 3, pin, 3, 0xFF), QK_ERR_PIN_MISSING},
      {"no user PIN", CMgrDevice::CreateApp(h_, name, pin, 3, nullptr, 3, 0xFF), QK_ERR_PIN_MISSING},
      {"short PIN", CMgrDevice::CreateApp(h_, name, shortPin, 3, pin, 3, 0xFF), QK_ERR_PIN_LENGTH},
      {"long PIN", CMgrDevice::CreateApp(h_, name, pin, 3, longPin, 3, 0xFF), QK_ERR_PIN_LENGTH},
      {"enum without size", CMgrDevice::EnumApp(h_, nullptr, nullptr), SAR_INVALIDPARAMERR},
      {"delete without name", CMgrDevice::DeleteApp(h_, nullptr), SAR_INVALIDPARAMERR},
      {"auth without data", CMgrDevice::DevAuth(h_, nullptr, 16), SAR_INVALIDPARAMERR},
      {"new key without data", CMgrDevice::ChangeDevAuthKey(h_, nullptr, 16), SAR_INVALIDPARAMERR},
      {"SM1 without key", CMgrDevice::SM1_ECB_Encrypt(h_, nullptr, buf, buf), SAR_INVALIDPARAMERR},
      {"SM4 without output", CMgrDevice::SM4_ECB_Decrypt(h_, buf, buf, nullptr), SAR_INVALIDPARAMERR},
      {"unknown algorithm", CMgrDevice::SymmECB(h_, 0x800, true, buf, buf, buf), SAR_KEYINFOTYPEERR},
      {"SM1 ECB mode bits", CMgrDevice::SymmECB(h_, 0x101, true, buf, buf, buf), SAR_KEYINFOTYPEERR},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  // Every check happened before dispatch, so the recording behaviour saw no call.
  EXPECT_TRUE(rec_->calls.empty());  // none of them reached the device

  char label32[] = "0123456789abcdef0123456789abcdef";
  // Exactly 32 characters is accepted where 33 was refused.
  EXPECT_EQ(CMgrDevice::WriteLabel(h_, label32), 0u);
  char ok6[] = "123456", ok16[] = "1234567890123456";
  EXPECT_EQ(CMgrDevice::CreateApp(h_, name, ok6, 3, ok16, 3, 0xFF), 0u);
  EXPECT_EQ(rec_->calls, (std::vector<std::string>{"WriteLabel", "CreateApp"}));
}

TEST_F(Manager, OperationsReachTheirBehaviourUnderTheLock) {
  unsigned char key[16] = {}, in[16] = {}, out[16] = {};
  unsigned int len = 0;
  Struct_ECCPUBLICKEYBLOB pub;
  Struct_ECCPRIVATEKEYBLOB prv;
  Struct_ECCCIPHERBLOB cipher;
  Struct_ECCSIGNATUREBLOB sig;
  Struct_RSAPUBLICKEYBLOB rpub;
  Struct_RSAPRIVATEKEYBLOB rprv;
  Struct_DEVINFO info;
  // Every recorded operation returns this code, so each case shows that the manager passes the
  // behaviour's result through unchanged.
  rec_->result = 0x6A80;
  // Manager calls map to behaviour names, for example ExtECCEncrypt to SM2_Encrypt and SymmECB
  // 0x100 with encrypt set to Enc_SM1.
  const std::pair<unsigned int, const char*> cases[] = {
      {CMgrDevice::InitDev(h_, "x"), "InitDev"},
      {CMgrDevice::EnumApp(h_, nullptr, &len), "EnumApp"},
      {CMgrDevice::DeleteApp(h_, "a"), "DeleteApp"},
      {CMgrDevice::GetDeviceInfo(h_, &info), "GetDeviceInfo"},
      {CMgrDevice::DevAuth(h_, key, 16), "DevAuth"},
      {CMgrDevice::ChangeDevAuthKey(h_, key, 16), "ChangeDevAuthKey"},
      {CMgrDevice::ExtECCEncrypt(h_, &pub, in, 16, &cipher), "SM2_Encrypt"},
      {CMgrDevice::ExtECCDecrypt(h_, &prv, &cipher, out), "SM2_Decrypt"},
      {CMgrDevice::ExtECCSign(h_, &prv, in, 16, &sig), "SM2_Sign"},
      {CMgrDevice::ExtECCVerify(h_, &pub, in, 16, &sig), "SM2_Verify"},
      {CMgrDevice::ECCGenerate(h_, 0x20100, &pub, &prv), "ECCGenerate"},
      {CMgrDevice::RSAGenerate(h_, 1024, &rpub, &rprv), "RSA_GenKeyPair"},
      {CMgrDevice::SymmECB(h_, 0x100, true, key, in, out), "Enc_SM1"},
      {CMgrDevice::SymmECB(h_, 0x100, false, key, in, out), "Dec_SM1"},
      {CMgrDevice::SymmECB(h_, 0x200, true, key, in, out), "Enc_SSF33"},
      {CMgrDevice::SymmECB(h_, 0x200, false, key, in, out), "Dec_SSF33"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].first, 0x6A80u) << cases[i].second;
    // Stops the test instead of reading past the recorded calls if a case did not reach the
    // behaviour.
    ASSERT_LT(i, rec_->calls.size());
    EXPECT_EQ(rec_->calls[i], cases[i].second);
  }
  // Having run all sixteen operations, the device lock is free again.
  EXPECT_TRUE(FreeForOthers());
}

TEST_F(Manager, TheLockIsLetGoWhenTheOperationThrows) {
  // The recording behaviour throws this text, and the exception reaches the caller as a const
  // char* while the lock is still let go.
  rec_->throwText = "no implement";
  unsigned char key[16] = {}, block[16] = {};
  EXPECT_THROW(CMgrDevice::SM1_ECB_Encrypt(h_, key, block, block), const char*);
  EXPECT_TRUE(FreeForOthers());
}

TEST_F(Manager, RandomBytesAndTheirCount) {
  unsigned char out[8] = {};
  ASSERT_EQ(CMgrDevice::GenRandom(h_, out, 8), 0u);
  // The recording behaviour answers with counting bytes, which arrive unchanged in the caller's
  // buffer.
  EXPECT_EQ(std::vector<unsigned char>(out, out + 8), (std::vector<unsigned char>{0, 1, 2, 3, 4, 5, 6, 7}));
  rec_->shortBy = 1;
  // One byte short makes the whole call fail.
  EXPECT_EQ(CMgrDevice::GenRandom(h_, out, 8), SAR_FAIL);
}

TEST_F(Manager, Sm4IsComputedHere) {
  // GB/T 32907 example: key and plaintext 0123456789ABCDEFFEDCBA9876543210.
  std::vector<unsigned char> key = qtest::Unhex("0123456789ABCDEFFEDCBA9876543210");
  std::vector<unsigned char> in = key, out(16), back(16);
  // 0x400 selects SM4, which the manager computes itself; the empty call log at the end shows that
  // neither encryption nor decryption reached the behaviour.
  ASSERT_EQ(CMgrDevice::SymmECB(h_, 0x400, true, key.data(), in.data(), out.data()), 0u);
  EXPECT_EQ(qtest::Hex(out), "681EDF34D206965E86B3E94F536E4246");
  ASSERT_EQ(CMgrDevice::SM4_ECB_Decrypt(h_, key.data(), out.data(), back.data()), 0u);
  EXPECT_EQ(back, in);
  EXPECT_TRUE(rec_->calls.empty());
}

}  // namespace
