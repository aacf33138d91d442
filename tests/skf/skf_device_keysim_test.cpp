// The SKF device functions end to end against a simulated family-2 key (and a family-3
// folder device): connection sharing, the process-wide lock flag, the checks made before any
// traffic, the status mappings, the ECB functions and the exact trace records.
#include <gtest/gtest.h>
#include <skf.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CBaseObject.h"
#include "SkfInternal.h"
#include "TraceSink.h"
#include "qk_crypto.h"
#include "sim_keys.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;
// The unit the device functions attribute their trace records to; TraceRecords filters the sink by
// it.
constexpr char kUnit[] = "tokenh_lib/SKF_DevMgr.cpp";

// Pointer text as an ostream writes it, for the handle and address values in the expected trace
// texts.
std::string P(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

// Each test starts with the process-wide lock flag cleared and a simulated family-2 key plugged as
// sg0 with the demo data. TearDown clears the flag again so a flag left set does not carry into
// the next test.
class SkfDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nDevLockFlag = 0;
    ASSERT_TRUE(sim_.Plug("sg0", keysim::Kind::Mass2, "demo"));
    name_ = sim_.Path("sg0");
  }
  void TearDown() override { g_nDevLockFlag = 0; }

  // Uses EXPECT because ASSERT cannot be used in a function returning a value; h stays null if the
  // connect does not write it.
  DEVHANDLE Connect() {
    DEVHANDLE h = nullptr;
    EXPECT_EQ(SKF_ConnectDev(&name_[0], &h), SAR_OK);
    return h;
  }
  // Sets the simulator's fault mode for sg0; tests put it back with "none" before disconnecting.
  void Fault(const std::string& words) { ASSERT_EQ(sim_.Control("fault sg0 " + words), "ok"); }
  // Commands the simulator received for sg0, used to show whether a call reached the key at all.
  uint64_t Commands() { return sim_.GetStats("sg0").commands; }

  qtest::SimKeys sim_;
  std::string name_;
};

// The same name, and the same name with the node part in upper case, both give the first handle.
// The handle counts its connects: three connects need three disconnects before it turns invalid,
// and the object count returns to where it began.
TEST_F(SkfDevice, TwoConnectsShareOneDevice) {
  const size_t before = CBaseObject::GetInstanceCount();
  DEVHANDLE h1 = Connect();
  ASSERT_NE(h1, nullptr);
  const uint64_t afterFirst = Commands();
  DEVHANDLE h2 = Connect();
  EXPECT_EQ(h2, h1);
  EXPECT_EQ(Commands(), afterFirst);  // the key is not contacted again
  std::string otherCase = name_;
  // Swaps the trailing "sg0" for "SG0".
  otherCase.replace(otherCase.size() - 3, 3, "SG0");
  DEVHANDLE h3 = nullptr;
  ASSERT_EQ(SKF_ConnectDev(&otherCase[0], &h3), SAR_OK);
  EXPECT_EQ(h3, h1);

  BYTE random[8];
  EXPECT_EQ(SKF_DisConnectDev(h1), SAR_OK);
  EXPECT_EQ(SKF_DisConnectDev(h1), SAR_OK);
  EXPECT_EQ(SKF_GenRandom(h1, random, sizeof random), SAR_OK);  // still open
  EXPECT_EQ(SKF_DisConnectDev(h1), SAR_OK);
  EXPECT_EQ(SKF_GenRandom(h1, random, sizeof random), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_DisConnectDev(h1), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(CBaseObject::GetInstanceCount(), before);
}

// SKF_LockDev sets the flag to 1. While it is set, disconnect is refused with SAR_FAIL, but other
// calls on the same handle still go through.
TEST_F(SkfDevice, TheLockFlagHoldsDisconnectsBack) {
  DEVHANDLE h = Connect();
  ASSERT_EQ(SKF_LockDev(h, 0), SAR_OK);
  EXPECT_EQ(g_nDevLockFlag.load(), 1);
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_FAIL);
  BYTE random[8];
  EXPECT_EQ(SKF_GenRandom(h, random, sizeof random), SAR_OK);  // the holder may go on

  // An unknown handle changes nothing, whichever state the flag is in.
  DEVHANDLE unknown = CBaseObject::HandleFromSafeHandle(0x7FFFFFF1);
  EXPECT_EQ(SKF_LockDev(unknown, 0), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_UnlockDev(unknown), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(g_nDevLockFlag.load(), 1);

  // Another thread's unlock is answered 0 and leaves the lock with its holder.
  ULONG other = 1;
  // Run on another thread; the flag then reads 0, so the test sets it back to 1 before the
  // holder's own unlock.
  std::thread([&] { other = SKF_UnlockDev(h); }).join();
  EXPECT_EQ(other, SAR_OK);
  EXPECT_EQ(g_nDevLockFlag.load(), 0);
  g_nDevLockFlag = 1;

  ASSERT_EQ(SKF_UnlockDev(h), SAR_OK);
  EXPECT_EQ(g_nDevLockFlag.load(), 0);
  EXPECT_EQ(SKF_LockDev(unknown, 0), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(g_nDevLockFlag.load(), 0);

  // A successful connect clears the flag too.
  g_nDevLockFlag = 1;
  DEVHANDLE again = Connect();
  EXPECT_EQ(g_nDevLockFlag.load(), 0);
  EXPECT_EQ(SKF_DisConnectDev(again), SAR_OK);
  // The second Connect returned the same shared handle, so two disconnects are needed to release
  // it.
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
}

// Every call carries one invalid argument: a 33-character label, a zero length, a null buffer or
// size, a null handle or name, or an algorithm id SymmECB refuses. Each must be refused before any
// command reaches the key, and the unchanged command count shows that.
TEST_F(SkfDevice, ChecksComeBeforeAnyTraffic) {
  DEVHANDLE h = Connect();
  const uint64_t before = Commands();
  std::string label33(33, 'L');
  BYTE buf[16];
  ULONG len = sizeof buf;
  EXPECT_EQ(SKF_SetLabel(h, &label33[0]), SAR_INDATALENERR);
  EXPECT_EQ(SKF_GenRandom(h, buf, 0), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GenRandom(h, nullptr, 8), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetDevInfo(h, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Transmit(h, buf, 4, buf, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_DevAuth(h, nullptr, 16), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_SymmECB(h, 0x800, TRUE, buf, buf, buf), SAR_KEYINFOTYPEERR);
  EXPECT_EQ(SKF_GenRandom(nullptr, buf, 8), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_Transmit(nullptr, buf, 4, buf, &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_ConnectDev(nullptr, &h), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_ConnectDev(&name_[0], nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetDevSerailNumber(h, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(Commands(), before);
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
}

TEST_F(SkfDevice, RandomAndRawTransmit) {
  DEVHANDLE h = Connect();
  BYTE random[64] = {};
  ASSERT_EQ(SKF_GenRandom(h, random, sizeof random), SAR_OK);
  EXPECT_NE(Bytes(random, random + 64), Bytes(64, 0));

  // The reply is the 8 random bytes plus the two status bytes, so 10 bytes are needed: 9 is
  // refused and len comes back as 10.
  BYTE cmd[] = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08};  // 8 random bytes
  BYTE reply[16];
  ULONG len = 9;
  EXPECT_EQ(SKF_Transmit(h, cmd, sizeof cmd, reply, &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 10u);
  len = 10;
  ASSERT_EQ(SKF_Transmit(h, cmd, sizeof cmd, reply, &len), SAR_OK);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(reply[8], 0x90);
  EXPECT_EQ(reply[9], 0x00);

  // Raw exchanges keep the status word; a wrong command is no failure of SKF_Transmit.
  BYTE bad[] = {0x80, 0xEE, 0x00, 0x00};
  len = sizeof reply;
  ASSERT_EQ(SKF_Transmit(h, bad, sizeof bad, reply, &len), SAR_OK);
  EXPECT_EQ(Bytes(reply, reply + len), (Bytes{0x6D, 0x00}));
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
}

// With the "continuation-61" fault, GetDevInfo and a 300-byte random request must still complete.
// The simulator's interleaved count staying 0 is checked after the fault is cleared.
TEST_F(SkfDevice, Continuations61And6CAreFollowed) {
  DEVHANDLE h = Connect();
  Fault("continuation-61");
  DEVINFO info;
  ASSERT_EQ(SKF_GetDevInfo(h, &info), SAR_OK);  // 288 bytes in GET RESPONSE pieces
  EXPECT_STREQ(info.Manufacturer, "Quirno Simulated Keys");
  BYTE random[300];
  ASSERT_EQ(SKF_GenRandom(h, random, sizeof random), SAR_OK);
  Fault("none");
  EXPECT_EQ(sim_.GetStats("sg0").interleaved, 0u);

  // A key that answers 61xx to everything, GET RESPONSE included, is given up on.
  Fault("sw=6110");
  // The difference in exchanges for one GenRandom is pinned at 17, so any change to how often
  // continuations are followed breaks this check.
  const uint64_t before = sim_.GetStats("sg0").exchanges;
  EXPECT_EQ(SKF_GenRandom(h, random, 8), SAR_FAIL);
  EXPECT_EQ(sim_.GetStats("sg0").exchanges - before, 17u);
  Fault("none");
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
}

// Each status word is forced for both calls. 63C2 and 63CF map to a wrong key and 63C0 to locked.
// 6982 maps differently for the two functions, 6A80 gives SAR_FAIL, and 6985 comes back as the raw
// status value.
TEST_F(SkfDevice, DeviceAuthenticationStatusWords) {
  DEVHANDLE h = Connect();
  BYTE data[16] = {};
  const struct {
    const char* sw;
    ULONG devAuth;
    ULONG changeKey;
  } cases[] = {
      {"sw=63C2", SAR_PIN_INCORRECT, SAR_PIN_INCORRECT},
      {"sw=63CF", SAR_PIN_INCORRECT, SAR_PIN_INCORRECT},
      {"sw=63C0", SAR_PIN_LOCKED, SAR_PIN_LOCKED},
      {"sw=6982", SAR_USER_NOT_LOGGED_IN, SAR_FAIL},
      {"sw=6A80", SAR_FAIL, SAR_FAIL},
      {"sw=6985", 0x6985, 0x6985},
  };
  for (const auto& c : cases) {
    Fault(c.sw);
    EXPECT_EQ(SKF_DevAuth(h, data, sizeof data), c.devAuth) << c.sw;
    EXPECT_EQ(SKF_ChangeDevAuthKey(h, data, sizeof data), c.changeKey) << c.sw;
  }
  Fault("none");
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
}

TEST_F(SkfDevice, DeviceInformationLabelAndAuthentication) {
  DEVHANDLE h = Connect();
  DEVINFO info;
  // Filled with 0xEE so the string checks pass only if GetDevInfo writes the terminators itself.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(SKF_GetDevInfo(h, &info), SAR_OK);
  EXPECT_STREQ(info.Manufacturer, "Quirno Simulated Keys");
  EXPECT_STREQ(info.Label, "Karvel Demo");
  EXPECT_EQ(info.HWVersion.major, 1);
  EXPECT_EQ(info.FirmwareVersion.major, 2);
  EXPECT_EQ(info.FirmwareVersion.minor, 1);
  char serial[64];
  ASSERT_EQ(SKF_GetDevSerailNumber(h, serial), SAR_OK);
  // The serial field is read with strnlen over 32 bytes, so a field filled to the end without a
  // zero still compares correctly.
  EXPECT_EQ(std::string(serial), std::string(info.SerialNumber, strnlen(info.SerialNumber, 32)));

  char label[] = "Karvel Test";
  ASSERT_EQ(SKF_SetLabel(h, label), SAR_OK);
  ASSERT_EQ(SKF_GetDevInfo(h, &info), SAR_OK);
  EXPECT_STREQ(info.Label, "Karvel Test");

  // Device authentication: SM4 of an 8-byte challenge (padded with zeros) under the key.
  const Bytes key(reinterpret_cast<const unsigned char*>("1234567812345678"),
                  reinterpret_cast<const unsigned char*>("1234567812345678") + 16);
  // Zero-initialised so bytes 8 to 15 are the zero padding after the 8-byte challenge.
  BYTE challenge[16] = {};
  ASSERT_EQ(SKF_GenRandom(h, challenge, 8), SAR_OK);
  BYTE crypt[16];
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), challenge, 16, crypt));
  EXPECT_EQ(SKF_DevAuth(h, crypt, sizeof crypt), SAR_OK);
  // A fresh challenge is drawn while crypt still answers the old one, with one bit flipped
  // besides, so authentication must fail as a wrong key.
  ASSERT_EQ(SKF_GenRandom(h, challenge, 8), SAR_OK);
  crypt[0] ^= 1;
  EXPECT_EQ(SKF_DevAuth(h, crypt, sizeof crypt), SAR_PIN_INCORRECT);
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
}

TEST_F(SkfDevice, EcbFunctions) {
  DEVHANDLE h = Connect();
  // Known answer: SM4 of this block with itself as the key. SymmECB accepts id 0x400 and refuses
  // SGD_SM4_ECB.
  Bytes key = qtest::Unhex("0123456789ABCDEFFEDCBA9876543210");
  Bytes in = key, out(16), back(16);
  ASSERT_EQ(SKF_SymmECB(h, 0x400, TRUE, key.data(), in.data(), out.data()), SAR_OK);
  EXPECT_EQ(qtest::Hex(out), "681EDF34D206965E86B3E94F536E4246");
  ASSERT_EQ(SKF_SM4_Decrypt_ECB(h, key.data(), out.data(), back.data()), SAR_OK);
  EXPECT_EQ(back, in);
  ASSERT_EQ(SKF_SM4_Encrypt_ECB(h, key.data(), in.data(), back.data()), SAR_OK);
  EXPECT_EQ(back, out);
  EXPECT_EQ(SKF_SymmECB(h, SGD_SM4_ECB, TRUE, key.data(), in.data(), out.data()), SAR_KEYINFOTYPEERR);

  // Family 2 does not compute SM1 or SSF33 blocks: the "no implement" becomes a result code
  // and the device lock is let go.
  EXPECT_EQ(SKF_SM1_Encrypt_ECB(h, key.data(), in.data(), out.data()), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF_SymmECB(h, 0x200, FALSE, key.data(), in.data(), out.data()), SAR_NOTSUPPORTYETERR);
  // A GenRandom from another thread succeeds after the unsupported calls, showing their exception
  // path released the device lock.
  ULONG r = 1;
  std::thread([&] {
    BYTE random[8];
    r = SKF_GenRandom(h, random, sizeof random);
  }).join();
  EXPECT_EQ(r, SAR_OK);
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
}

// A connect failing on a status word returns SAR_FAIL, leaves the caller's handle as it was and
// leaves no objects behind.
TEST_F(SkfDevice, FailedConnectsLeaveNothingBehind) {
  const size_t before = CBaseObject::GetInstanceCount();
  Fault("sw=6D00");
  // A sentinel value, to show the failed connect does not write the handle.
  DEVHANDLE h = reinterpret_cast<DEVHANDLE>(0x5);
  EXPECT_EQ(SKF_ConnectDev(&name_[0], &h), SAR_FAIL);
  EXPECT_EQ(h, reinterpret_cast<DEVHANDLE>(0x5));
  Fault("none");
  // Names of no node, family 0 (no command set yet) and unknown names fail.
  for (const char* name : {"vok_sk_ukey", "USB_VUDADAZO", "/dev/sg250", "nothing"}) {
    std::string n = name;
    EXPECT_NE(SKF_ConnectDev(&n[0], &h), SAR_OK) << name;
  }
  // A family-1 node makes a family-1 device: one whose token information cannot be read
  // fails to connect and leaves nothing behind; once it answers, it connects.
  std::string mass1 = sim_.Path("sg1");
  ASSERT_TRUE(sim_.Plug("sg1", keysim::Kind::Mass1));
  ASSERT_EQ(sim_.Control("fault sg1 sw=6A82"), "ok");
  EXPECT_EQ(SKF_ConnectDev(&mass1[0], &h), SAR_FILE_NOT_EXIST);
  EXPECT_EQ(CBaseObject::GetInstanceCount(), before);
  ASSERT_EQ(sim_.Control("fault sg1 none"), "ok");
  ASSERT_EQ(SKF_ConnectDev(&mass1[0], &h), SAR_OK);
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
  EXPECT_EQ(CBaseObject::GetInstanceCount(), before);

  // The failed connect let its lock go: a connect now succeeds at once.
  h = Connect();
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
}

// A .PFX file under the simulator connects as a family-3 device. Its label is the file name,
// random generation is unsupported and the serial number call returns a fixed text.
TEST_F(SkfDevice, Family3FolderDevice) {
  std::string name = sim_.Path("certs/alice.PFX");
  DEVHANDLE h = nullptr;
  ASSERT_EQ(SKF_ConnectDev(&name[0], &h), SAR_OK);
  DEVINFO info;
  ASSERT_EQ(SKF_GetDevInfo(h, &info), SAR_OK);
  EXPECT_EQ(std::string(info.Label, strnlen(info.Label, sizeof info.Label)), "alice.PFX");
  BYTE random[8];
  EXPECT_EQ(SKF_GenRandom(h, random, 8), SAR_NOTSUPPORTYETERR);
  char serial[64];
  ASSERT_EQ(SKF_GetDevSerailNumber(h, serial), SAR_OK);
  EXPECT_STREQ(serial, "PFX device, no serail number");
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
}

// Each call must leave an entry record with its arguments and an exit record with ulRet in
// lowercase hex, such as a000021 from SymmECB. A disconnect on a dead handle and a connect with a
// null name leave only the entry record, and the latter is cut off at the null name.
TEST_F(SkfDevice, TraceRecords) {
  qtest::TraceSink sink;
  DEVHANDLE h = nullptr;
  ASSERT_EQ(SKF_ConnectDev(&name_[0], &h), SAR_OK);
  BYTE random[4];
  ASSERT_EQ(SKF_GenRandom(h, random, sizeof random), SAR_OK);
  char label[] = "Traced";
  ASSERT_EQ(SKF_SetLabel(h, label), SAR_OK);
  ASSERT_EQ(SKF_LockDev(h, 7), SAR_OK);
  ASSERT_EQ(SKF_UnlockDev(h), SAR_OK);
  BYTE block[16] = {};
  ASSERT_EQ(SKF_SM4_Encrypt_ECB(h, block, block, block), SAR_OK);
  EXPECT_EQ(SKF_SymmECB(h, 0x900, TRUE, block, block, block), SAR_KEYINFOTYPEERR);
  ASSERT_EQ(SKF_DisConnectDev(h), SAR_OK);
  EXPECT_EQ(SKF_DisConnectDev(h), SAR_INVALIDHANDLEERR);  // entry record only
  EXPECT_EQ(SKF_ConnectDev(nullptr, &h), SAR_INVALIDPARAMERR);

  // h still holds the value of the handle disconnected above, which every record of this sequence
  // carries.
  const std::string hs = P(h);
  const std::vector<std::string> expected = {
      "SKF_ConnectDev szName = " + name_ + ", phDev = " + P(&h) + ", *phDev = 0",
      "SKF_ConnectDev exit ulRet = 0, *phDev = " + hs,
      "SKF_GenRandom hDev = " + hs,
      "SKF_GenRandom exit ulRet = 0",
      "SKF_SetLabel hDev = " + hs + ", szLabel Traced",
      "SKF_SetLabel exit ulRet = 0",
      "SKF_LockDev hDev = " + hs + ", ulTimeOut = 7",
      "SKF_LockDev exit ulRet = 0",
      "SKF_UnlockDev hDev = " + hs,
      "SKF_UnlockDev exit ulRet = 0",
      "SKF_SM4_Encrypt_ECB hDev = " + hs,
      "SKF_SM4_Encrypt_ECB exit ulRet = 0",
      "SKF_SymmECB hDev = " + hs,
      "SKF_SymmECB exit ulRet = a000021",
      "SKF_DisconnectDev hDev = " + hs,
      "SKF_DisconnectDev exit ulRet = 0",
      "SKF_DisconnectDev hDev = " + hs,
      "SKF_ConnectDev szName = ",
  };
  EXPECT_EQ(sink.Texts(kUnit), expected);
}

}  // namespace
