// PIN and device-authentication commands with a fixed challenge: the expected cryptograms and
// MACs are computed here from SHA-1 and SM4 and the command layouts, not by the code under test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CApduMgrMass2.h"
#include "fake_card.h"
#include "qk_crypto.h"

namespace {

using m2test::Bytes;
using m2test::FakeDevice;
using m2test::H;

constexpr unsigned short kApp = 0x0102;
const Bytes kChallenge = qtest::Unhex("1122334455667788");
const std::string kGetChallenge = H("80 50 00 00 00 00 08");

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Sha1Key(const std::string& text) {
  Bytes h;
  EXPECT_TRUE(alg::Hash(alg::Digest::SHA1, reinterpret_cast<const uint8_t*>(text.data()), text.size(), h));
  h.resize(16);
  return h;
}

Bytes Sm4Ecb(const Bytes& key, const Bytes& in) {
  Bytes out(in.size());
  EXPECT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), in.data(), in.size(), out.data()));
  return out;
}

// The MAC as a CBC-MAC: IV = challenge and 8 zero bytes, the command padded with 80 and zeros.
Bytes CbcMac(const Bytes& key, const Bytes& command) {
  Bytes iv = kChallenge;
  iv.resize(16, 0);
  Bytes in = command;
  in.push_back(0x80);
  while (in.size() % 16) in.push_back(0);
  Bytes out(in.size());
  EXPECT_TRUE(alg::CbcCrypt(alg::Cipher::SM4, true, key.data(), iv.data(), in.data(), in.size(), out.data()));
  return Bytes(out.end() - 16, out.end() - 12);
}

// The 16-byte field of a new PIN behind 10 00, then 80 and zeros: two SM4 blocks.
Bytes NewPinCryptogram(const Bytes& key, const std::string& pin) {
  Bytes block = qtest::Unhex("1000");
  Bytes field(pin.begin(), pin.end());
  field.resize(16, 0);
  block.insert(block.end(), field.begin(), field.end());
  block.push_back(0x80);
  block.resize(32, 0);
  return Sm4Ecb(key, block);
}

TEST(Mass2SecureMessaging, SecureKeyAndSecureMessageFollowTheBlockLayout) {
  Bytes key;
  ASSERT_EQ(CApduMgrMass2::SecureKey("abc", key), 0u);
  EXPECT_EQ(qtest::Hex(key), "A9993E364706816ABA3E25717850C26C");  // SHA-1("abc"), 16 bytes

  Bytes out{0xEE};
  ASSERT_EQ(CApduMgrMass2::SecureMessage(key, kChallenge.data(), 8, out), 0u);
  ASSERT_EQ(out.size(), 1u + 16u);  // appended: one block for 8 bytes
  Bytes block = Cat({qtest::Unhex("0800"), kChallenge, qtest::Unhex("80 0000000000")});
  EXPECT_EQ(qtest::Hex(Bytes(out.begin() + 1, out.end())), qtest::Hex(Sm4Ecb(key, block)));

  out.clear();
  Bytes field(16, 0x31);
  ASSERT_EQ(CApduMgrMass2::SecureMessage(key, field.data(), 16, out), 0u);
  EXPECT_EQ(out.size(), 32u);  // two blocks for 16 bytes

  out.clear();
  EXPECT_EQ(CApduMgrMass2::SecureMessage(Bytes(8, 1), field.data(), 16, out), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(out.empty());
}

TEST(Mass2SecureMessaging, VerifyPinSendsTheChallengeCryptogramThenAsksForTheTriesLeft) {
  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  d.Reply(kChallenge);
  d.Reply("");
  d.Reply("0A 07 00");
  unsigned int left = 99;
  ASSERT_EQ(mgr.VerifyPin(kApp, 1, "12345678", &left), 0u);
  EXPECT_EQ(left, 7u);

  Bytes key = Sha1Key("12345678");
  Bytes cryptogram = Sm4Ecb(key, Cat({qtest::Unhex("0800"), kChallenge, qtest::Unhex("80 0000000000")}));
  ASSERT_EQ(d.Sent(), 3u);
  EXPECT_EQ(d.SentHex(0), kGetChallenge);
  EXPECT_EQ(d.SentHex(1), H("84 18 00 01 00 00 12 0102" + qtest::Hex(cryptogram)));
  EXPECT_EQ(d.SentHex(2), H("80 14 00 01 00 00 02 0102 0003"));
}

TEST(Mass2SecureMessaging, WrongPinsReportTheTriesLeft) {
  struct Case {
    uint16_t sw;
    unsigned int result;
    unsigned int left;
  };
  for (const Case& c : {Case{0x63C2, SAR_PIN_INCORRECT, 2}, Case{0x63C0, SAR_PIN_LOCKED, 0}}) {
    SCOPED_TRACE(c.sw);
    FakeDevice d;
    CApduMgrMass2 mgr(d.dev());
    d.Reply(kChallenge);
    d.Reply("", c.sw);
    unsigned int left = 99;
    EXPECT_EQ(mgr.VerifyPin(kApp, 0, "12345678", &left), c.result);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(d.Sent(), 2u);  // no PIN information asked after a wrong PIN
  }

  // Other failures come back as they are; a failed challenge ends the command.
  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  d.Reply(kChallenge);
  d.Reply("", 0x6983);
  unsigned int left = 99;
  EXPECT_EQ(mgr.VerifyPin(kApp, 1, "12345678", &left), SAR_PIN_LOCKED);
  EXPECT_EQ(left, 99u);
  d.Reply("", 0x6F00);
  EXPECT_EQ(mgr.VerifyPin(kApp, 1, "12345678", &left), SAR_FAIL);
  EXPECT_EQ(d.Sent(), 3u);
}

TEST(Mass2SecureMessaging, ChangePinSendsTheNewPinUnderTheOldOneWithAMac) {
  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  d.Reply(kChallenge);
  d.Reply("");
  d.Reply("0A 0A 00");
  unsigned int left = 0;
  ASSERT_EQ(mgr.ChangePin(kApp, 1, "oldpin12", "newpin3456", &left), 0u);
  EXPECT_EQ(left, 10u);

  Bytes key = Sha1Key("oldpin12");
  Bytes body = Cat({qtest::Unhex("84 16 00 01 00 00 26 0102"), NewPinCryptogram(key, "newpin3456")});
  ASSERT_EQ(d.Sent(), 3u);
  EXPECT_EQ(d.SentHex(0), kGetChallenge);
  EXPECT_EQ(d.SentHex(1), qtest::Hex(Cat({body, CbcMac(key, body)})));
  EXPECT_EQ(d.SentHex(2), H("80 14 00 01 00 00 02 0102 0003"));

  // 63Cx as for VerifyPin.
  d.Reply(kChallenge);
  d.Reply("", 0x63C0);
  EXPECT_EQ(mgr.ChangePin(kApp, 1, "oldpin12", "newpin3456", &left), SAR_PIN_LOCKED);
  EXPECT_EQ(left, 0u);
}

TEST(Mass2SecureMessaging, UnblockPinUsesTheAdministratorPinAndReportsItsTries) {
  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  d.Reply(kChallenge);
  d.Reply("");
  d.Reply("0F 0F 01");
  unsigned int left = 0;
  ASSERT_EQ(mgr.UnblockPin(kApp, "admin123", "user5678", &left), 0u);
  EXPECT_EQ(left, 15u);

  Bytes key = Sha1Key("admin123");
  Bytes body = Cat({qtest::Unhex("84 1A 00 00 00 00 26 0102"), NewPinCryptogram(key, "user5678")});
  ASSERT_EQ(d.Sent(), 3u);
  EXPECT_EQ(d.SentHex(1), qtest::Hex(Cat({body, CbcMac(key, body)})));
  EXPECT_EQ(d.SentHex(2), H("80 14 00 00 00 00 02 0102 0003"));

  // A wrong administrator PIN is SAR_PIN_INCORRECT even with no try left; left may be null.
  d.Reply(kChallenge);
  d.Reply("", 0x63C0);
  EXPECT_EQ(mgr.UnblockPin(kApp, "admin123", "user5678", &left), SAR_PIN_INCORRECT);
  EXPECT_EQ(left, 0u);
  d.Reply(kChallenge);
  d.Reply("", 0x63C4);
  EXPECT_EQ(mgr.UnblockPin(kApp, "admin123", "user5678", nullptr), SAR_PIN_INCORRECT);
}

TEST(Mass2SecureMessaging, DeviceAuthenticationKeepsTheKeyForTheKeyChange) {
  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  const Bytes given = qtest::Unhex("0102030405060708090A");  // 10 bytes: FF fills the rest
  const Bytes authKey = qtest::Unhex("0102030405060708090A FFFFFFFFFFFF");

  // A refused authentication keeps nothing.
  d.Reply(kChallenge);
  d.Reply("", 0x6982);
  EXPECT_EQ(mgr.DevAuth1(0, given.data(), 10), SAR_USER_NOT_LOGGED_IN);
  EXPECT_TRUE(d.dev()->GetDevAuthKey().empty());

  d.Reply(kChallenge);
  d.Reply("");
  ASSERT_EQ(mgr.DevAuth1(0, given.data(), 10), 0u);
  Bytes block = kChallenge;
  block.resize(16, 0);
  EXPECT_EQ(d.SentHex(3), H("80 10 00 00 00 00 10" + qtest::Hex(Sm4Ecb(authKey, block))));
  EXPECT_EQ(qtest::Hex(d.dev()->GetDevAuthKey()), qtest::Hex(authKey));

  // The new key travels under the current one, with a MAC under the current one.
  const Bytes fresh = qtest::Unhex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF B0B1");  // only 16 bytes count
  d.Reply(kChallenge);
  d.Reply("");
  ASSERT_EQ(mgr.ChangeDevAuthKey1(0, fresh.data(), static_cast<unsigned int>(fresh.size())), 0u);
  Bytes newKey(fresh.begin(), fresh.begin() + 16);
  Bytes msg = Cat({qtest::Unhex("1000"), newKey, qtest::Unhex("80")});
  msg.resize(32, 0);
  Bytes body = Cat({qtest::Unhex("84 12 00 00 00 00 24"), Sm4Ecb(authKey, msg)});
  ASSERT_EQ(d.Sent(), 6u);
  EXPECT_EQ(d.SentHex(4), kGetChallenge);
  EXPECT_EQ(d.SentHex(5), qtest::Hex(Cat({body, CbcMac(authKey, body)})));
  EXPECT_EQ(qtest::Hex(d.dev()->GetDevAuthKey()), qtest::Hex(newKey));

  // A refused change keeps the current key.
  d.Reply(kChallenge);
  d.Reply("", 0x6982);
  EXPECT_EQ(mgr.ChangeDevAuthKey1(0, given.data(), 10), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(qtest::Hex(d.dev()->GetDevAuthKey()), qtest::Hex(newKey));
}

}  // namespace
