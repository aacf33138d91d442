// The family-1 command set over a scripted card: the exact command bytes, the PIN cryptograms
// and retail MACs (recomputed here with libcrypto's DES and triple DES directly), argument
// refusals and the transfer splitting.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CApduMass1.h"
#include "CApduMgrMass1.h"
#include "CApduMgrMass1App.h"
#include "CApduMgrMass1PIN.h"
#include "fake_ukey.h"
#include "test_util.h"
#include "skf.h"

namespace apdu_test {
namespace {

// Joins the parts in the order given, so expected commands can be built from header bytes and
// computed fields; an empty list gives an empty vector.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Encrypts with padding off, so the input must already be whole cipher blocks; the buffer has 16
// spare bytes for EVP and is cut back to the count written. A failing EXPECT is recorded but the
// function still returns what it has.
Bytes Ecb(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& in) {
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Retail MAC: DES-CBC under the first key half over all blocks but the last, which gets the
// two-key triple DES; padding 80 00...
Bytes RetailMac(const Bytes& key, const Bytes& iv, const Bytes& data) {
  // The 80 marker is always appended, even to data already a multiple of 8. For the 29-byte reload
  // command below this gives 30 bytes, padded with zeros to 32, that is four blocks.
  Bytes p = Cat({data, {0x80}});
  while (p.size() % 8) p.push_back(0);
  // Only the first 8 key bytes drive the CBC part; the full 16-byte key is used in two-key triple
  // DES for the last block only.
  const Bytes k1(key.begin(), key.begin() + 8);
  Bytes chain = iv;
  // With a single block there is nothing to chain, so the IV itself is XORed with that block.
  if (p.size() > 8) {
    Bytes head(p.begin(), p.end() - 8);
    Bytes out(head.size() + 8);
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_cbc(), nullptr, k1.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, head.data(), static_cast<int>(head.size()));
    EVP_CIPHER_CTX_free(ctx);
    // The last ciphertext block is the CBC chaining value carried into the final step.
    chain.assign(out.begin() + n - 8, out.begin() + n);
  }
  for (size_t j = 0; j < 8; ++j) chain[j] ^= p[p.size() - 8 + j];
  // Only the first 4 bytes of the final triple DES block are kept as the MAC.
  Bytes mac = Ecb(EVP_des_ede_ecb(), key, chain);
  mac.resize(4);
  return mac;
}

// The PIN bytes are padded with FF to a 16-byte triple DES key; "12345678" gives eight ASCII bytes
// followed by eight FF.
Bytes PinKey(const std::string& pin) {
  Bytes k = Str(pin);
  k.resize(16, 0xFF);
  return k;
}

const Bytes kOk{0x90, 0x00};
const Bytes kChallenge8{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kChallenge4{0xA1, 0xB2, 0xC3, 0xD4};

// A card that answers GET CHALLENGE with fixed bytes and everything else 90 00.
void ScriptChallenges(FakeUKey& key) {
  // GET CHALLENGE is recognised as a 5-byte command with INS 84. An Le of 4 gets the 4-byte
  // challenge, and any other Le gets the 8-byte one.
  key.Script().script = [](const Bytes& cmd) -> Bytes {
    if (cmd.size() == 5 && cmd[0] == 0x00 && cmd[1] == 0x84) {
      return cmd[4] == 4 ? Cat({kChallenge4, kOk}) : Cat({kChallenge8, kOk});
    }
    return kOk;
  };
}

// The card must receive two commands: a GET CHALLENGE for 8 bytes, then INS 20 with P2 set to the
// PIN ID 1 and the challenge under the PIN key as an 8-byte body.
TEST(Mass1Pin, VerifyPinSendsTheChallengeEncryptedUnderThePinKey) {
  FakeUKey key;
  ScriptChallenges(key);
  const std::string pin = "12345678";
  ASSERT_EQ(CApduMgrMass1PIN::VerifyPIN(&key, 1, reinterpret_cast<const unsigned char*>(pin.data()),
                                        static_cast<unsigned int>(pin.size())),
            SAR_OK);
  const auto& sent = key.Script().sent;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x00, 0x84, 0x00, 0x00, 0x08}));
  EXPECT_EQ(sent[1], Cat({{0x04, 0x20, 0x00, 0x01, 0x08}, Ecb(EVP_des_ede_ecb(), PinKey(pin), kChallenge8)}));
}

// The reload block is a length byte 08 and the new PIN, padded with FF to 24 bytes (three DES
// blocks), under the administrator PIN key. Lc 1C = 28 counts those 24 bytes plus the 4-byte MAC.
// The MAC IV is the 4-byte challenge followed by four zeros.
TEST(Mass1Pin, ReloadAndProtectedKeyWriteCarryTheRetailMac) {
  FakeUKey key;
  ScriptChallenges(key);
  const std::string admin = "admin123", fresh = "newuser1";
  ASSERT_EQ(CApduMgrMass1PIN::PinReload(&key, 1, reinterpret_cast<const unsigned char*>(admin.data()), 8,
                                        reinterpret_cast<const unsigned char*>(fresh.data()), 8),
            SAR_OK);
  auto sent = key.Script().sent;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x00, 0x84, 0x00, 0x00, 0x04}));
  Bytes block = Cat({{0x08}, Str(fresh)});
  block.resize(24, 0xFF);
  const Bytes head = Cat({{0x84, 0x5E, 0x00, 0x01, 0x1C}, Ecb(EVP_des_ede_ecb(), PinKey(admin), block)});
  const Bytes iv = Cat({kChallenge4, Bytes(4, 0)});
  EXPECT_EQ(sent[1], Cat({head, RetailMac(PinKey(admin), iv, head)}));

  // WRITE KEY 0x84 of a PIN: the block (length, value, PIN padded with FF) under the transport
  // key, padded 80 00.. to whole blocks, Lc counting the MAC.
  key.Script().sent.clear();
  const Bytes transport = qtest::Unhex(CApduMgrMass1::TransportKey());
  const unsigned char value[5] = {0x3A, 0xF0, 0x22, 0x02, 0x66};
  // The PIN is passed as hex and appears in the block as "123456". The length byte 21 is the
  // 5-byte value plus the PIN padded to 16. With that byte the block is 22 bytes, and 80 00 makes
  // 24; 24 plus the MAC gives Lc 1C.
  ASSERT_EQ(CApduMgrMass1::KeyWrite(&key, 0x84, 0x3A, 1, value, 5, "313233343536"), SAR_OK);
  sent = key.Script().sent;
  ASSERT_EQ(sent.size(), 2u);
  Bytes kb = Cat({{21}, Bytes(value, value + 5), Str("123456")});
  kb.resize(22, 0xFF);
  kb.push_back(0x80);
  kb.push_back(0x00);
  const Bytes kwHead = Cat({{0x84, 0xD4, 0x3A, 0x01, 0x1C}, Ecb(EVP_des_ede_ecb(), transport, kb)});
  EXPECT_EQ(sent[1], Cat({kwHead, RetailMac(transport, iv, kwHead)}));
}

// Each script answer counts up from its own Le, so the bytes kept show which request they came
// from. Twenty bytes are fetched as 16, then a request of 20 (20 mod 224), of which only the first
// 4 bytes are kept. When that request is refused with 67 00, a second request for 16 supplies the
// 4 bytes.
TEST(Mass1Challenge, RemainderAsksNmod224ThenFallsBackTo16) {
  for (bool refuse : {false, true}) {
    FakeUKey key;
    key.Script().script = [refuse](const Bytes& cmd) -> Bytes {
      if (cmd[4] == 0x14 && refuse) return {0x67, 0x00};
      Bytes r;
      for (unsigned i = 0; i < cmd[4]; ++i) r.push_back(static_cast<unsigned char>(cmd[4] + i));
      return Cat({r, kOk});
    };
    Bytes out;
    ASSERT_EQ(CApduMgrMass1::GetChallenge(&key, 20, out), SAR_OK) << refuse;
    std::vector<Bytes> want{{0x00, 0x84, 0x00, 0x00, 0x10}, {0x00, 0x84, 0x00, 0x00, 0x14}};
    if (refuse) want.push_back({0x00, 0x84, 0x00, 0x00, 0x10});
    EXPECT_EQ(key.Script().sent, want) << refuse;
    ASSERT_EQ(out.size(), 20u);
    const unsigned char tail0 = refuse ? 0x10 : 0x14;  // first bytes of the answer kept
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), (Bytes{tail0, static_cast<unsigned char>(tail0 + 1),
                                                        static_cast<unsigned char>(tail0 + 2),
                                                        static_cast<unsigned char>(tail0 + 3)}));
  }
}

// Offsets travel in P1-P2 and each piece is at most 224 (E0). For 283 bytes, 224 leaves 59 (3B).
// That tail goes as 3A, then one byte at offset 11A, and 123 (7B) is likewise sent as 7A plus 1.
// 448 is exactly two full pieces.
TEST(Mass1Binary, ReadsInPiecesOf224AndSplitsA3BTail) {
  struct Case {
    unsigned int n;
    std::vector<Bytes> reads;  // after the SELECT
  } cases[] = {
      {283, {{0x00, 0xB0, 0x00, 0x00, 0xE0}, {0x00, 0xB0, 0x00, 0xE0, 0x3A}, {0x00, 0xB0, 0x01, 0x1A, 0x01}}},
      {448, {{0x00, 0xB0, 0x00, 0x00, 0xE0}, {0x00, 0xB0, 0x00, 0xE0, 0xE0}}},
      {123, {{0x00, 0xB0, 0x00, 0x00, 0x7A}, {0x00, 0xB0, 0x00, 0x7A, 0x01}}},
  };
  for (const Case& c : cases) {
    FakeUKey key;
    key.Script().script = [](const Bytes& cmd) -> Bytes {
      if (cmd[1] != 0xB0) return kOk;
      // An Le of 0 is answered with 256 bytes.
      return Cat({Bytes(cmd[4] ? cmd[4] : 256, 0x5A), kOk});
    };
    Bytes out;
    ASSERT_EQ(CApduMgrMass1::ReadBinary(&key, 0x0101, 0x00, 0, c.n, out), SAR_OK) << c.n;
    EXPECT_EQ(out.size(), c.n);
    const auto& sent = key.Script().sent;
    ASSERT_EQ(sent.size(), 1 + c.reads.size()) << c.n;
    EXPECT_EQ(sent[0], (Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, 0x01, 0x01}));
    EXPECT_EQ(std::vector<Bytes>(sent.begin() + 1, sent.end()), c.reads) << c.n;
  }
}

TEST(Mass1Binary, ShortFileIdAddressingSendsNoSelectAndStopsAtTheFirstFailure) {
  FakeUKey key;
  key.Script().script = [](const Bytes& cmd) -> Bytes {
    return cmd[1] == 0xB0 ? Cat({Bytes(cmd[4], 1), kOk}) : kOk;
  };
  Bytes out;
  ASSERT_EQ(CApduMgrMass1App::ReadObjectIndex(&key, 5, out), SAR_OK);
  // P1 85 is 80 ORed with the short file ID 5, and Le D2 is the 210-byte index read, with no
  // SELECT first.
  EXPECT_EQ(key.Script().sent, (std::vector<Bytes>{{0x00, 0xB0, 0x85, 0x00, 0xD2}}));
  key.Script().sent.clear();
  ASSERT_EQ(CApduMgrMass1App::WriteObjectIndex(&key, 4, 10, Bytes{7, 7}), SAR_OK);
  // With short file ID addressing, the offset 10 goes in P2 alone, so the offset plus length must
  // fit in one byte. The refused read below asks for 200 + 100.
  EXPECT_EQ(key.Script().sent, (std::vector<Bytes>{{0x00, 0xD6, 0x84, 0x0A, 0x02, 7, 7}}));
  // Beyond what P2 can address.
  EXPECT_EQ(CApduMgrMass1::ReadBinary(&key, 4, 0x80, 200, 100, out), SAR_INVALIDPARAMERR);

  // A failing piece ends the transfer with its result.
  key.Script().sent.clear();
  // Any command whose P2 is E0 fails, which is the second 224-byte piece of the 600-byte update.
  // The pieces after it are never sent.
  key.Script().script = [](const Bytes& cmd) -> Bytes { return cmd[3] == 0xE0 ? Bytes{0x6B, 0x00} : kOk; };
  EXPECT_EQ(CApduMgrMass1::UpdateBinary(&key, 0x0102, 0x00, 0, Bytes(600, 3)), SAR_FAIL);
  EXPECT_EQ(key.Script().sent.size(), 3u);  // SELECT, piece 1, piece 2
}

// Every case must return SAR_INVALIDPARAMERR before any command reaches the card. They cover
// cryptograms of 1 and 17 bytes, PIN IDs beyond 0 and 1, write mode 81, a 4-byte value in clear
// mode 80, PINs of 1 or 17 bytes, and a 6-byte EF description.
TEST(Mass1Arguments, RefusedBeforeAnythingIsSent) {
  FakeUKey key;
  ScriptChallenges(key);
  Bytes one(1, 0), seventeen(17, 0), ok(8, 0);
  const unsigned char value[5] = {0x39, 0xF0, 0x11, 0x01, 0xAA};
  const unsigned char pin8[] = "12345678";
  struct Case {
    const char* what;
    std::function<unsigned int()> call;
  } cases[] = {
      {"1-byte cryptogram", [&] { return CApduMgrMass1PIN::VerifyPin(&key, 1, 0, one); }},
      {"17-byte cryptogram", [&] { return CApduMgrMass1PIN::VerifyPin(&key, 1, 0, seventeen); }},
      {"PIN ID 2", [&] { return CApduMgrMass1PIN::VerifyPin(&key, 2, 0, ok); }},
      {"PIN ID 2 state", [&] { return CApduMgrMass1PIN::GetPinState(&key, 2, ok); }},
      {"KeyWrite mode 0x81", [&] { return CApduMgrMass1::KeyWrite(&key, 0x81, 0x39, 0, value, 5, "00"); }},
      {"clear KeyWrite 4-byte value", [&] { return CApduMgrMass1::KeyWrite(&key, 0x80, 0x39, 0, value, 4, "00"); }},
      {"PinChange 1-byte new", [&] { return CApduMgrMass1PIN::PinChange(&key, 1, pin8, 8, pin8, 1); }},
      {"PinChange 17-byte old", [&] { return CApduMgrMass1PIN::PinChange(&key, 1, pin8, 17, pin8, 8); }},
      // An unblocked PIN must fit the 8-byte block with its length byte.
      {"PinUnlock 8-byte new", [&] { return CApduMgrMass1PIN::PinUnlock(&key, 1, pin8, 8, pin8, 8); }},
      {"FileCreate EF with 6 bytes", [&] { return CApduMgrMass1::FileCreate(&key, 0x28, 0x0101, ok.data(), 6); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), SAR_INVALIDPARAMERR) << c.what;
  EXPECT_TRUE(key.Script().sent.empty());

  // Seven bytes fit the unblock block: sent.
  EXPECT_EQ(CApduMgrMass1PIN::PinUnlock(&key, 1, pin8, 8, pin8, 7), SAR_OK);
  ASSERT_EQ(key.Script().sent.size(), 2u);
  // Lc 0C = the 8-byte unblock block plus the 4-byte MAC.
  EXPECT_EQ(Bytes(key.Script().sent[1].begin(), key.Script().sent[1].begin() + 5),
            (Bytes{0x84, 0x24, 0x00, 0x01, 0x0C}));
}

TEST(Mass1Pin, FailedAdministratorKeyWriteAfterAChangeIsReturned) {
  FakeUKey key;
  // Challenges come back as Le bytes of 42. The write key command (INS D4) is refused with 69 88,
  // and everything else succeeds.
  key.Script().script = [](const Bytes& cmd) -> Bytes {
    if (cmd[1] == 0x84 && cmd.size() == 5) return Cat({Bytes(cmd[4], 0x42), kOk});
    if (cmd[1] == 0xD4) return {0x69, 0x88};
    return kOk;
  };
  const unsigned char oldPin[] = "oldadmin", newPin[] = "newadmin";
  // The PIN change itself succeeds. The call still returns SAR_FAIL because of the administrator
  // key write that follows it.
  EXPECT_EQ(CApduMgrMass1PIN::PinChange(&key, 0, oldPin, 8, newPin, 8), SAR_FAIL);
  const auto& sent = key.Script().sent;
  ASSERT_EQ(sent.size(), 4u);  // challenge, change, challenge, write key
  // P1 01 with P2 00 marks the administrator PIN in this change command, which contrasts with the
  // user PIN's single exchange below.
  EXPECT_EQ(Bytes(sent[1].begin(), sent[1].begin() + 5), (Bytes{0x84, 0x5E, 0x01, 0x00, 0x18}));
  EXPECT_EQ(Bytes(sent[3].begin(), sent[3].begin() + 4), (Bytes{0x84, 0xD4, 0x38, 0x01}));
  // The user PIN has no administrator key to follow.
  key.Script().sent.clear();
  EXPECT_EQ(CApduMgrMass1PIN::PinChange(&key, 1, oldPin, 8, newPin, 8), SAR_OK);
  EXPECT_EQ(key.Script().sent.size(), 2u);
}

TEST(Mass1Device, GoBootReturnsTheRealResult) {
  FakeUKey key;
  key.Script().script = [](const Bytes& cmd) -> Bytes {
    return cmd[1] == 0xEE ? Bytes{0x69, 0x82} : kOk;
  };
  // The status word 69 82 on the EE command becomes SAR_USER_NOT_LOGGED_IN instead of being
  // reported as success.
  EXPECT_EQ(CApduMgrMass1App::GoBoot(&key), SAR_USER_NOT_LOGGED_IN);
  key.Script().sent.clear();
  key.Script().script = [](const Bytes&) -> Bytes { return kOk; };
  EXPECT_EQ(CApduMgrMass1App::GoBoot(&key), SAR_OK);
  const auto& sent = key.Script().sent;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], (Bytes{0x80, 0xEE, 0x00, 0x00, 0x02, 0x3F, 0x00}));
  // The third command sends this 8-byte ASCII string as its body under the header 00 00 00 01 08.
  EXPECT_EQ(sent[2], Cat({{0x00, 0x00, 0x00, 0x01, 0x08}, Str("GtfvwdCG")}));
}

TEST(Mass1Device, SymmetricCommandsPadTheSm1Key) {
  FakeUKey key;
  key.Script().script = [](const Bytes&) -> Bytes { return Cat({Bytes(16, 0xEE), kOk}); };
  CApduMass1 face(&key);
  const Bytes k(16, 0x01), in(16, 0x02);
  unsigned char out[16];
  ASSERT_EQ(face.Enc_SM1(k.data(), in.data(), out), SAR_OK);
  ASSERT_EQ(face.Dec_SSF33(k.data(), in.data(), out), SAR_OK);
  EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0xEE));
  const auto& sent = key.Script().sent;
  ASSERT_EQ(sent.size(), 2u);
  // Encrypt uses P1 08 and Lc 30 = 48: the 16-byte key, 16 zero bytes, then the 16-byte input.
  // Decrypt below uses P1 07 with only the key and the input (Lc 20).
  EXPECT_EQ(sent[0], Cat({{0x00, 0x88, 0x08, 0x00, 0x30}, k, Bytes(16, 0), in}));
  EXPECT_EQ(sent[1], Cat({{0x00, 0x88, 0x07, 0x00, 0x20}, k, in}));
  // An 8-byte key is refused with SAR_INDATALENERR.
  EXPECT_EQ(face.SymmetricBlock(0x08, k.data(), 8, in.data(), 16, out), SAR_INDATALENERR);
}

TEST(Mass1Device, DeviceRightOfTheSecurityState) {
  // State 22 maps to right 2 and 33 to right 1. Every other state tried maps to 0.
  EXPECT_EQ(CApduMgrMass1::GetDeviceRight(0x22), 2u);
  EXPECT_EQ(CApduMgrMass1::GetDeviceRight(0x33), 1u);
  for (unsigned s : {0x00u, 0x11u, 0x44u}) EXPECT_EQ(CApduMgrMass1::GetDeviceRight(s), 0u) << s;
}

}  // namespace
}  // namespace apdu_test
