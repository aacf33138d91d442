// The application, PIN and data-file functions end to end against a simulated family-2 key
// (demo preset: application "Default", user PIN 12345678, administrator PIN 88888888, six
// tries each, data file demo.txt), and a family-3 folder device.
#include <gtest/gtest.h>
#include <skf.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "SkfInternal.h"
#include "TraceSink.h"
#include "key_fixture.h"

namespace {

using qtest::kAdminPin;
using qtest::kUserPin;
using qtest::Names;
using Bytes = std::vector<unsigned char>;

// Trace records are filtered by this unit name.
constexpr char kUnit[] = "tokenh_lib/SKF_AppMgr.cpp";
// Each string is one character too long: 17 is refused as a PIN, 33 as a file name.
constexpr char k17[] = "12345678901234567";
constexpr char k33[] = "abcdefghijklmnopqrstuvwxyz0123456";

// Formats a pointer as an ostream does, to build the expected trace text.
std::string P(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

class AppSkf : public qtest::KeyFixture {};

// Every PIN case is refused before any command reaches the key, and a missing PIN wins over a
// short one when both apply.
TEST_F(AppSkf, CreateEnumerateOpenTwiceAndDelete) {
  struct PinCase {
    const char* admin;
    const char* user;
    ULONG expected;
  } cases[] = {
      {nullptr, kUserPin, QK_ERR_PIN_MISSING}, {kAdminPin, nullptr, QK_ERR_PIN_MISSING},
      {"12345", kUserPin, QK_ERR_PIN_LENGTH},  {kAdminPin, k17, QK_ERR_PIN_LENGTH},
      {"12345", nullptr, QK_ERR_PIN_MISSING},  // a missing PIN is reported before a short one
  };
  char work[] = "Work";
  HAPPLICATION h = nullptr;
  const uint64_t before = Commands();
  for (const PinCase& c : cases) {
    EXPECT_EQ(SKF_CreateApplication(dev_, work, const_cast<char*>(c.admin), 6,
                                    const_cast<char*>(c.user), 6, SECURE_ANYONE_ACCOUNT, &h),
              c.expected);
  }
  EXPECT_EQ(Commands(), before);  // refused before any traffic
  char admin[] = "88888888", user[] = "12345678";
  // Valid PINs are still refused by the key until device authentication has been done.
  EXPECT_EQ(SKF_CreateApplication(dev_, work, admin, 6, user, 6, SECURE_ANYONE_ACCOUNT, &h),
            SAR_USER_NOT_LOGGED_IN);  // the key wants device authentication

  DevAuth();
  ASSERT_EQ(SKF_CreateApplication(dev_, work, admin, 6, user, 6, SECURE_ANYONE_ACCOUNT, &h), SAR_OK);
  ASSERT_NE(h, nullptr);
  HAPPLICATION again = nullptr;
  EXPECT_EQ(SKF_CreateApplication(dev_, work, admin, 6, user, 6, SECURE_ANYONE_ACCOUNT, &again),
            SAR_APPLICATION_EXISTS);

  // Name list with the size protocol.
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumApplication(dev_, nullptr, &size), SAR_OK);
  // Each name with its terminating zero plus one final zero: 8 + 5 + 1 = 14 bytes.
  EXPECT_EQ(size, sizeof "Default" + sizeof "Work" + 1);
  std::vector<char> list(size);
  ULONG shortSize = size - 1;
  // A buffer one byte short is refused and the needed size written back.
  EXPECT_EQ(SKF_EnumApplication(dev_, list.data(), &shortSize), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(shortSize, size);
  ASSERT_EQ(SKF_EnumApplication(dev_, list.data(), &size), SAR_OK);
  EXPECT_EQ(Names(list.data(), size), (std::vector<std::string>{"Default", "Work"}));
  EXPECT_EQ(SKF_EnumApplication(dev_, list.data(), nullptr), SAR_INVALIDPARAMERR);

  // Opening the open application (in any case) adds a reference to the same object.
  EXPECT_EQ(Open("Work"), h);
  EXPECT_EQ(Open("wORK"), h);
  ULONG maxRetry = 0, left = 0;
  BOOL isDefault = FALSE;
  for (int open = 3; open > 0; --open) {
    EXPECT_EQ(SKF_GetPINInfo(h, USER_TYPE, &maxRetry, &left, &isDefault), SAR_OK) << open;
    EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
  }
  EXPECT_EQ(SKF_GetPINInfo(h, USER_TYPE, &maxRetry, &left, &isDefault), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_INVALIDHANDLEERR);

  EXPECT_EQ(SKF_DeleteApplication(dev_, work), SAR_OK);
  size = static_cast<ULONG>(list.size());
  ASSERT_EQ(SKF_EnumApplication(dev_, list.data(), &size), SAR_OK);
  EXPECT_EQ(Names(list.data(), size), (std::vector<std::string>{"Default"}));
  // After deletion the name is gone; a null name or an unknown device handle is refused.
  EXPECT_EQ(SKF_OpenApplication(dev_, work, &h), SAR_APPLICATION_NOT_EXISTS);
  EXPECT_EQ(SKF_OpenApplication(dev_, nullptr, &h), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_OpenApplication(reinterpret_cast<DEVHANDLE>(0x7fffffff), work, &h),
            SAR_INVALIDHANDLEERR);
}

// The creator's handle and a later open by name share one object: the creator's close must
// not end it under the second opener.
TEST_F(AppSkf, CreatedApplicationSharedWithASecondOpener) {
  DevAuth();
  char work[] = "Shared", admin[] = "88888888", user[] = "12345678";
  HAPPLICATION created = nullptr;
  ASSERT_EQ(SKF_CreateApplication(dev_, work, admin, 3, user, 3, SECURE_ANYONE_ACCOUNT, &created),
            SAR_OK);
  // Open by name returns the creator's handle; after one close, the object still answers with the
  // retry count of 3 given at creation.
  EXPECT_EQ(Open("Shared"), created);
  EXPECT_EQ(SKF_CloseApplication(created), SAR_OK);
  ULONG maxRetry = 0, left = 0;
  BOOL isDefault = FALSE;
  ASSERT_EQ(SKF_GetPINInfo(created, USER_TYPE, &maxRetry, &left, &isDefault), SAR_OK);
  EXPECT_EQ(maxRetry, 3u);
  EXPECT_EQ(SKF_CloseApplication(created), SAR_OK);
  EXPECT_EQ(SKF_CloseApplication(created), SAR_INVALIDHANDLEERR);
}

// An application opened twice outlives its device's release of it: it answers
// SAR_INVALIDHANDLEERR and can still be closed; a new connection opens a new object.
TEST_F(AppSkf, ApplicationOutlivingItsDevice) {
  // Two references keep the application alive after the device is disconnected, but it then
  // answers SAR_INVALIDHANDLEERR to PIN and state calls.
  HAPPLICATION h = Open();
  ASSERT_EQ(Open(), h);
  ASSERT_EQ(SKF_DisConnectDev(dev_), SAR_OK);
  dev_ = nullptr;
  char pin[] = "12345678";
  ULONG retry = 0;
  EXPECT_EQ(SKF_VerifyPIN(h, USER_TYPE, pin, &retry), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_GetSecureState(h), SAR_INVALIDHANDLEERR);

  // A new connection opens a new application object, while the old handle can still be closed
  // once.
  ASSERT_EQ(SKF_ConnectDev(&name_[0], &dev_), SAR_OK);
  HAPPLICATION fresh = Open();
  EXPECT_NE(fresh, h);
  EXPECT_EQ(SKF_VerifyPIN(fresh, USER_TYPE, pin, &retry), SAR_OK);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseApplication(fresh), SAR_OK);
}

// The cases run while the array is built, in order; none may send a command or touch retry, which
// stays 99. Verify reports missing or wrong-length PINs as QK_ERR codes, change and unblock as
// SAR_PIN_INVALID and SAR_PIN_LEN_RANGE.
TEST_F(AppSkf, PinArgumentChecksMakeNoTraffic) {
  HAPPLICATION h = Open();
  ULONG retry = 99, maxRetry = 0, left = 0;
  BOOL isDefault = FALSE;
  HAPPLICATION bad = reinterpret_cast<HAPPLICATION>(0x7ffffff0);
  char pin[] = "12345678", five[] = "12345", p17[] = "12345678901234567";
  const uint64_t before = Commands();
  struct Case {
    const char* what;
    ULONG got;
    ULONG expected;
  } cases[] = {
      {"verify type 2", SKF_VerifyPIN(h, 2, pin, &retry), SAR_INVALIDPARAMERR},
      {"verify null", SKF_VerifyPIN(h, USER_TYPE, nullptr, &retry), QK_ERR_PIN_MISSING},
      {"verify 5", SKF_VerifyPIN(h, USER_TYPE, five, &retry), QK_ERR_PIN_LENGTH},
      {"verify 17", SKF_VerifyPIN(h, USER_TYPE, p17, &retry), QK_ERR_PIN_LENGTH},
      {"verify null retry", SKF_VerifyPIN(h, USER_TYPE, pin, nullptr), SAR_INVALIDPARAMERR},
      {"verify bad handle", SKF_VerifyPIN(bad, USER_TYPE, pin, &retry), SAR_INVALIDHANDLEERR},
      {"change type 2", SKF_ChangePIN(h, 2, pin, pin, &retry), SAR_INVALIDPARAMERR},
      {"change null", SKF_ChangePIN(h, USER_TYPE, pin, nullptr, &retry), SAR_PIN_INVALID},
      {"change 5", SKF_ChangePIN(h, USER_TYPE, pin, five, &retry), SAR_PIN_LEN_RANGE},
      {"change old 17", SKF_ChangePIN(h, USER_TYPE, p17, pin, &retry), SAR_PIN_LEN_RANGE},
      {"unblock null", SKF_UnblockPIN(h, nullptr, pin, &retry), SAR_PIN_INVALID},
      {"unblock 5", SKF_UnblockPIN(h, pin, five, &retry), SAR_PIN_LEN_RANGE},
      {"unblock null retry", SKF_UnblockPIN(h, pin, pin, nullptr), SAR_INVALIDPARAMERR},
      {"info type 2", SKF_GetPINInfo(h, 2, &maxRetry, &left, &isDefault), SAR_INVALIDPARAMERR},
      {"info null", SKF_GetPINInfo(h, USER_TYPE, &maxRetry, nullptr, &isDefault), SAR_INVALIDPARAMERR},
      {"clear bad handle", SKF_ClearSecureState(bad), SAR_INVALIDHANDLEERR},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(Commands(), before);
  EXPECT_EQ(retry, 99u);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
}

TEST_F(AppSkf, WrongPinCountsDownToLockedThenUnblock) {
  HAPPLICATION h = Open();
  ULONG maxRetry = 0, left = 0, retry = 0;
  BOOL isDefault = FALSE;
  ASSERT_EQ(SKF_GetPINInfo(h, USER_TYPE, &maxRetry, &left, &isDefault), SAR_OK);
  EXPECT_EQ(maxRetry, 6u);
  EXPECT_EQ(left, 6u);
  EXPECT_EQ(isDefault, TRUE);

  char wrong[] = "00000000", right[] = "12345678";
  // Starting from 6 tries, five wrong PINs leave 5 down to 1; the sixth locks the PIN with 0 left,
  // and then even the right PIN is refused.
  for (ULONG expected = 5; expected >= 1; --expected) {
    EXPECT_EQ(SKF_VerifyPIN(h, USER_TYPE, wrong, &retry), SAR_PIN_INCORRECT);
    EXPECT_EQ(retry, expected);
  }
  EXPECT_EQ(SKF_VerifyPIN(h, USER_TYPE, wrong, &retry), SAR_PIN_LOCKED);
  EXPECT_EQ(retry, 0u);
  EXPECT_EQ(SKF_VerifyPIN(h, USER_TYPE, right, &retry), SAR_PIN_LOCKED);
  ASSERT_EQ(SKF_GetPINInfo(h, USER_TYPE, &maxRetry, &left, &isDefault), SAR_OK);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(SKF_GetSecureState(h), 0u);

  char admin[] = "88888888", wrongAdmin[] = "99999999", fresh[] = "11223344";
  // A wrong administrator PIN costs one of its own six tries, leaving 5.
  EXPECT_EQ(SKF_UnblockPIN(h, wrongAdmin, fresh, &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 5u);  // the administrator's tries
  ASSERT_EQ(SKF_UnblockPIN(h, admin, fresh, &retry), SAR_OK);
  // Unblocking restores the user's full count of 6, and a user verification sets secure state 2.
  ASSERT_EQ(SKF_VerifyPIN(h, USER_TYPE, fresh, &retry), SAR_OK);
  EXPECT_EQ(retry, 6u);
  EXPECT_EQ(SKF_GetSecureState(h), 2u);
  ASSERT_EQ(SKF_ClearSecureState(h), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(h), 0u);
  // An administrator verification leaves the (user) security state as it is.
  ASSERT_EQ(SKF_VerifyPIN(h, ADMIN_TYPE, admin, &retry), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(h), 0u);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
}

TEST_F(AppSkf, ChangePin) {
  HAPPLICATION h = Open();
  ULONG retry = 0, maxRetry = 0, left = 0;
  BOOL isDefault = TRUE;
  char old[] = "12345678", wrong[] = "00000000", fresh[] = "abcdefgh";
  // A wrong old PIN costs a try (5 left); a successful change restores 6 and clears the
  // default-PIN flag.
  EXPECT_EQ(SKF_ChangePIN(h, USER_TYPE, wrong, fresh, &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 5u);
  ASSERT_EQ(SKF_ChangePIN(h, USER_TYPE, old, fresh, &retry), SAR_OK);
  EXPECT_EQ(retry, 6u);
  ASSERT_EQ(SKF_GetPINInfo(h, USER_TYPE, &maxRetry, &left, &isDefault), SAR_OK);
  EXPECT_EQ(isDefault, FALSE);
  EXPECT_EQ(SKF_VerifyPIN(h, USER_TYPE, old, &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(SKF_VerifyPIN(h, USER_TYPE, fresh, &retry), SAR_OK);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
}

TEST_F(AppSkf, DataFiles) {
  HAPPLICATION h = Open();
  char notes[] = "notes";
  Bytes buf(8);
  ULONG len = static_cast<ULONG>(buf.size());
  FILEATTRIBUTE info;
  char empty[] = "", n33[sizeof k33];
  std::memcpy(n33, k33, sizeof k33);
  const uint64_t before = Commands();
  struct Case {
    const char* what;
    ULONG got;
    ULONG expected;
  } cases[] = {
      {"create null", SKF_CreateFile(h, nullptr, 10, 0xFF, 0xFF), SAR_INVALIDPARAMERR},
      {"create empty", SKF_CreateFile(h, empty, 10, 0xFF, 0xFF), SAR_NAMELENERR},
      {"create 33", SKF_CreateFile(h, n33, 10, 0xFF, 0xFF), SAR_NAMELENERR},
      {"delete empty", SKF_DeleteFile(h, empty), SAR_NAMELENERR},
      {"info null out", SKF_GetFileInfo(h, notes, nullptr), SAR_INVALIDPARAMERR},
      {"read 33", SKF_ReadFile(h, n33, 0, 4, buf.data(), &len), SAR_NAMELENERR},
      {"read null len", SKF_ReadFile(h, notes, 0, 4, buf.data(), nullptr), SAR_INVALIDPARAMERR},
      {"write null data", SKF_WriteFile(h, notes, 0, nullptr, 4), SAR_INVALIDPARAMERR},
      {"enum null size", SKF_EnumFiles(h, nullptr, nullptr), SAR_INVALIDPARAMERR},
  };
  // All argument and name-length checks answer before any command reaches the key.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(Commands(), before);

  ASSERT_EQ(SKF_CreateFile(h, notes, 5000, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
  EXPECT_EQ(SKF_CreateFile(h, notes, 10, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT),
            SAR_FILE_ALREADY_EXIST);
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumFiles(h, nullptr, &size), SAR_OK);
  std::vector<char> list(size);
  ASSERT_EQ(SKF_EnumFiles(h, list.data(), &size), SAR_OK);
  EXPECT_EQ(Names(list.data(), size), (std::vector<std::string>{"demo.txt", "notes"}));

  // 5000 bytes go in pieces of the key's 2048-byte buffer: three writes.
  Bytes data(5000);
  // Fills the data with a position-dependent byte pattern so a misplaced piece would not compare
  // equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 256);
  const uint64_t exchanges = Exchanges();
  ASSERT_EQ(SKF_WriteFile(h, notes, 0, data.data(), static_cast<ULONG>(data.size())), SAR_OK);
  // 5000 bytes in 2048-byte pieces: 2048 + 2048 + 904, three exchanges.
  EXPECT_EQ(Exchanges() - exchanges, 3u);

  len = 0;
  // A null buffer only asks for the length.
  ASSERT_EQ(SKF_ReadFile(h, notes, 0, 5000, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 5000u);
  Bytes back(5000);
  len = 4999;
  // One byte too little is refused and the needed 5000 written back.
  EXPECT_EQ(SKF_ReadFile(h, notes, 0, 5000, back.data(), &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 5000u);
  len = static_cast<ULONG>(back.size());
  ASSERT_EQ(SKF_ReadFile(h, notes, 0, 5000, back.data(), &len), SAR_OK);
  EXPECT_EQ(back, data);
  len = static_cast<ULONG>(back.size());
  // Asking 2000 bytes at offset 4000 of a 5000-byte file returns the remaining 1000.
  ASSERT_EQ(SKF_ReadFile(h, notes, 4000, 2000, back.data(), &len), SAR_OK);
  ASSERT_EQ(len, 1000u);  // what is left after the offset
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 1000, data.begin() + 4000));
  // A write past the end changes nothing.
  const Bytes two = {0xAA, 0xBB};
  // Two bytes at offset 4999 run past the 5000-byte file and are refused.
  EXPECT_NE(SKF_WriteFile(h, notes, 4999, const_cast<BYTE*>(two.data()), 2), SAR_OK);

  ASSERT_EQ(SKF_GetFileInfo(h, notes, &info), SAR_OK);
  EXPECT_STREQ(info.FileName, "notes");
  EXPECT_EQ(info.FileSize, 5000u);
  EXPECT_EQ(info.ReadRights, static_cast<ULONG>(SECURE_ANYONE_ACCOUNT));
  EXPECT_EQ(info.WriteRights, static_cast<ULONG>(SECURE_ANYONE_ACCOUNT));

  ASSERT_EQ(SKF_DeleteFile(h, notes), SAR_OK);
  // Once deleted, both info and a second delete report the file missing.
  EXPECT_EQ(SKF_GetFileInfo(h, notes, &info), SAR_FILE_NOT_EXIST);
  EXPECT_EQ(SKF_DeleteFile(h, notes), SAR_FILE_NOT_EXIST);

  // The demo file: anyone reads it, only the user writes it.
  char demo[] = "demo.txt";
  const std::string text = "Karvel 演示数据文件 / Karvel demo data file\n";
  Bytes content(256);
  len = static_cast<ULONG>(content.size());
  ASSERT_EQ(SKF_ReadFile(h, demo, 0, 256, content.data(), &len), SAR_OK);
  EXPECT_EQ(std::string(content.begin(), content.begin() + len), text);
  // Writing the demo file needs the user PIN; after verification the same write succeeds.
  EXPECT_EQ(SKF_WriteFile(h, demo, 0, const_cast<BYTE*>(two.data()), 2), SAR_USER_NOT_LOGGED_IN);
  char pin[] = "12345678";
  ULONG retry = 0;
  ASSERT_EQ(SKF_VerifyPIN(h, USER_TYPE, pin, &retry), SAR_OK);
  EXPECT_EQ(SKF_WriteFile(h, demo, 0, const_cast<BYTE*>(two.data()), 2), SAR_OK);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
}

// A key that answers with no status word at all (garbled, or pulled out half-way) makes the
// read fail: its empty answer never passes for an empty file. A real status word keeps its
// meaning, 9000 with no data included.
TEST_F(AppSkf, ReadAnsweredWithoutAStatusWordFails) {
  HAPPLICATION h = Open();
  char demo[] = "demo.txt";
  const struct {
    int sw;
    ULONG expected;
  } cases[] = {{0x0000, SAR_FAIL},           {0x0007, SAR_FAIL}, {0x000C, SAR_FAIL},
               {0x6A93, SAR_FILE_NOT_EXIST}, {0x9000, SAR_OK}};
  for (const auto& c : cases) {
    // Each case forces the simulator to answer the read with the given status value; 9000 must
    // give success with zero bytes.
    keysim::Fault fault;
    fault.forced_sw = c.sw;
    ASSERT_TRUE(sim_.SetFault("sg0", fault));
    Bytes buf(64);
    ULONG len = static_cast<ULONG>(buf.size());
    EXPECT_EQ(SKF_ReadFile(h, demo, 0, 64, buf.data(), &len), c.expected) << std::hex << c.sw;
    if (c.expected == SAR_OK) {
      EXPECT_EQ(len, 0u);
    }
  }
  // A default Fault clears the forced answer so the close runs normally.
  ASSERT_TRUE(sim_.SetFault("sg0", keysim::Fault()));
  EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
}

TEST_F(AppSkf, TraceRecordsCarryNoPin) {
  qtest::TraceSink sink;
  char admin[] = "A1b2C3d4e5", user[] = "Zq9Wx8Yv7", fresh[] = "Fr3shPin!", work[] = "Traced";
  HAPPLICATION h = nullptr;
  // Refused by the key (no device authentication): no exit record.
  ASSERT_EQ(SKF_CreateApplication(dev_, work, admin, 5, user, 5, SECURE_ANYONE_ACCOUNT, &h),
            SAR_USER_NOT_LOGGED_IN);
  // The refused create leaves one entry record and no exit record; after the successful one the
  // records are this entry plus the new entry and exit, three in all.
  std::vector<std::string> texts = sink.Texts(kUnit);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "SKF_CreateApplication, hDev = " + P(dev_) + ", szName = Traced");

  DevAuth();
  ASSERT_EQ(SKF_CreateApplication(dev_, work, admin, 5, user, 5, SECURE_ANYONE_ACCOUNT, &h), SAR_OK);
  texts = sink.Texts(kUnit);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2], "SKF_CreateApplication exit, ulRet = 0");
  sink.Clear();
  ULONG retry = 0;
  char wrong[] = "wrongpin";
  ASSERT_EQ(SKF_VerifyPIN(h, USER_TYPE, wrong, &retry), SAR_PIN_INCORRECT);
  ASSERT_EQ(SKF_VerifyPIN(h, USER_TYPE, user, &retry), SAR_OK);
  texts = sink.Texts(kUnit);
  // PIN arguments appear as pointer addresses, never as their text.
  const std::string entry = "SKF_VerifyPIN, hApplication = " + P(h) + ", ulPINType = 1, szPIN = ";
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], entry + P(wrong) + ", pulRetryCount = " + P(&retry));
  EXPECT_EQ(texts[1], "SKF_VerifyPIN exit, ulRet = " + std::to_string(SAR_PIN_INCORRECT));
  EXPECT_EQ(texts[2], entry + P(user) + ", pulRetryCount = " + P(&retry));
  EXPECT_EQ(texts[3], "SKF_VerifyPIN exit, ulRet = 0");

  sink.Clear();
  ASSERT_EQ(SKF_ChangePIN(h, USER_TYPE, user, fresh, &retry), SAR_OK);
  ASSERT_EQ(SKF_UnblockPIN(h, admin, user, &retry), SAR_OK);
  ULONG maxRetry = 0, left = 0;
  BOOL isDefault = FALSE;
  ASSERT_EQ(SKF_GetPINInfo(h, ADMIN_TYPE, &maxRetry, &left, &isDefault), SAR_OK);
  texts = sink.Texts(kUnit);
  // Three calls, each with an entry and an exit record; GetPINInfo with ADMIN_TYPE is traced as
  // ulPINType = 0.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], "SKF_ChangePIN, hApplication = " + P(h) + ", ulPINType = 1, szOldPIN = " +
                          P(user) + ", szNewPIN = " + P(fresh) + ", pulRetryCount = " + P(&retry));
  EXPECT_EQ(texts[1], "SKF_ChangePIN exit, ulRet = 0");
  EXPECT_EQ(texts[2], "SKF_UnblockPIN, hApplication = " + P(h) + ", szAdminPIN = " + P(admin) +
                          ", szNewUserPIN = " + P(user) + ", pulRetryCount = " + P(&retry));
  EXPECT_EQ(texts[3], "SKF_UnblockPIN exit, ulRet = 0");
  EXPECT_EQ(texts[4], "SKF_GetPINInfo, hApplication = " + P(h) + ", ulPINType = 0, pulMaxRetryCount = " +
                          P(&maxRetry) + ", pulRemainRetryCount = " + P(&left) +
                          ", pbDefaultPin = " + P(&isDefault));
  EXPECT_EQ(texts[5], "SKF_GetPINInfo exit, ulRet = 0");

  sink.Clear();
  ASSERT_EQ(SKF_CloseApplication(h), SAR_OK);
  HAPPLICATION opened = nullptr;
  ASSERT_EQ(SKF_OpenApplication(dev_, work, &opened), SAR_OK);
  ASSERT_EQ(SKF_CloseApplication(opened), SAR_OK);
  texts = sink.Texts(kUnit);
  // Close and open each leave an entry and an exit; the last two records belong to the second
  // close.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], "SKF_CloseApplication, hApplication = " + P(h));
  EXPECT_EQ(texts[1], "SKF_CloseApplication exit, ulRet = 0");
  EXPECT_EQ(texts[2], "SKF_OpenApplication, hDev = " + P(dev_) + ", szName = Traced");
  EXPECT_EQ(texts[3], "SKF_OpenApplication exit, ulRet = 0, *phApplication = " + P(opened));

  // No record of any unit, at any point, carries a PIN.
  for (const qtest::TraceRecord& r : sink.Records()) {
    for (const char* secret : {admin, user, fresh, wrong}) {
      EXPECT_EQ(r.text.find(secret), std::string::npos) << r.file << ": " << r.text;
    }
  }
}

TEST_F(AppSkf, SecureStateOfFamilyTwo) {
  HAPPLICATION h = Open();
  EXPECT_EQ(SKF_GetSecureState(h), 0u);
  char pin[] = "12345678";
  ULONG retry = 0;
  ASSERT_EQ(SKF_VerifyPIN(h, USER_TYPE, pin, &retry), SAR_OK);
  // A verified user PIN gives secure state 2; clearing returns it to 0, and a closed handle
  // answers SAR_INVALIDHANDLEERR.
  EXPECT_EQ(SKF_GetSecureState(h), 2u);
  ASSERT_EQ(SKF_ClearSecureState(h), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(h), 0u);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(h), SAR_INVALIDHANDLEERR);
}

// A family-3 device (PKCS#12 files): no device right, a fixed retry count, no data files;
// verification is up to its containers, and with none here no password is right.
TEST(AppFamily3, SecureStateAndRefusals) {
  qtest::TempDir dir;
  qtest::TempDir locks;
  qtest::ScopedEnv lockdir("QUIRNO_LOCK_DIR", locks.path());
  // The ".PFX" name gives a family-3 device in an empty temporary folder.
  std::string name = dir.file("keys.PFX");
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF_ConnectDev(&name[0], &dev), SAR_OK);
  char app[] = "Default";
  HAPPLICATION h = nullptr;
  ASSERT_EQ(SKF_OpenApplication(dev, app, &h), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(h), 0u);
  char pin[] = "12345678";
  ULONG retry = 0, maxRetry = 0, left = 0, size = 0;
  BOOL isDefault = FALSE;
  // With no containers to accept it, the PIN is refused and the secure state stays 0.
  ASSERT_EQ(SKF_VerifyPIN(h, USER_TYPE, pin, &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(SKF_GetSecureState(h), 0u);
  ASSERT_EQ(SKF_ClearSecureState(h), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(h), 0u);
  ASSERT_EQ(SKF_GetPINInfo(h, USER_TYPE, &maxRetry, &left, &isDefault), SAR_OK);
  // This family reports a fixed 10 tries, both as maximum and remaining.
  EXPECT_EQ(maxRetry, 10u);
  EXPECT_EQ(left, 10u);
  // PIN change and data-file calls are not supported for this family.
  EXPECT_EQ(SKF_ChangePIN(h, USER_TYPE, pin, pin, &retry), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF_EnumFiles(h, nullptr, &size), SAR_NOTSUPPORTYETERR);
  char file[] = "f";
  EXPECT_EQ(SKF_CreateFile(h, file, 4, 0xFF, 0xFF), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
  EXPECT_EQ(SKF_DisConnectDev(dev), SAR_OK);
}

}  // namespace
