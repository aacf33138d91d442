// The family-1 card operating system: the blank key's layout, the file system, device
// authentication, PINs and WRITE KEY, persistence. The host side's cryptograms and MACs are
// computed here with libcrypto's DES, triple DES and SM4 directly.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "card_os_mass1.h"
#include "qk_crypto.h"
#include "sim_fixture.h"
#include "test_util.h"

namespace kstest {
namespace {

using Bytes = std::vector<uint8_t>;
using qtest::Hex;
using qtest::Unhex;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Ecb(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& in, bool encrypt = true) {
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}
Bytes Des3(const Bytes& key, const Bytes& in) { return Ecb(EVP_des_ede_ecb(), key, in); }

// Retail MAC (ISO/IEC 9797-1 algorithm 3, padding 2), 4 bytes; single DES as triple DES with
// both halves equal.
Bytes Mac(const Bytes& key, Bytes chain, const Bytes& data) {
  Bytes p = Cat({data, {0x80}});
  while (p.size() % 8) p.push_back(0);
  Bytes k1 = Cat({Bytes(key.begin(), key.begin() + 8), Bytes(key.begin(), key.begin() + 8)});
  for (size_t i = 0; i < p.size(); i += 8) {
    for (size_t j = 0; j < 8; ++j) chain[j] ^= p[i + j];
    chain = i + 8 < p.size() ? Des3(k1, chain) : Des3(key, chain);
  }
  chain.resize(4);
  return chain;
}

Bytes PinKey(const std::string& pin) {
  Bytes k = Str(pin);
  k.resize(16, 0xFF);
  return k;
}

const Bytes kTransport = Unhex("5A3C0F19B7E2D48C61A0F3B95D27E84C");

struct Reply {
  Bytes data;
  uint16_t sw = 0;
};

// A family-1 card in process, on a store of its own or a given one.
class Card {
 public:
  explicit Card(keysim::CardStore* store = nullptr, bool fresh = true)
      : os_(std::make_unique<keysim::CardOsMass1>(store ? store : &own_)) {
    if (fresh) os_->ApplyPreset("blank");
  }
  Reply Send(const Bytes& apdu) {
    Bytes out = os_->Process(apdu, keysim::Fault());
    Reply r;
    r.sw = static_cast<uint16_t>(out[out.size() - 2] << 8 | out.back());
    r.data.assign(out.begin(), out.end() - 2);
    return r;
  }
  uint16_t Sw(const std::string& hex) { return Send(Unhex(hex)).sw; }
  uint16_t Sw(const Bytes& apdu) { return Send(apdu).sw; }
  Bytes Challenge(uint8_t n) {
    Reply r = Send({0x00, 0x84, 0x00, 0x00, n});
    EXPECT_EQ(r.sw, 0x9000);
    return r.data;
  }
  uint16_t Select(uint16_t fid) {
    return Sw(Bytes{0x00, 0xA4, 0, 0, 2, uint8_t(fid >> 8), uint8_t(fid)});
  }
  uint16_t DevAuth(const std::string& key) {
    Bytes block = Challenge(8);
    block.resize(16, 0);
    return Sw(Cat({Unhex("00 82 00 00 10"), Ecb(EVP_sm4_ecb(), Str(key), block)}));
  }
  uint16_t Verify(uint8_t id, const std::string& pin) {
    Bytes c = Des3(PinKey(pin), Challenge(8));
    return Sw(Cat({{0x04, 0x20, 0x00, id, 0x08}, c}));
  }
  // A command with a MAC under key over the command (Lc counting the MAC), IV 4 challenge bytes.
  uint16_t WithMac(const Bytes& key, const Bytes& command) {
    Bytes iv = Challenge(4);
    iv.resize(8, 0);
    return Sw(Cat({command, Mac(key, iv, command)}));
  }
  // Device authentication, then application DF fid with key file, admin PIN 0 and user PIN 1
  // (6 tries each), index files 0004 and 0005 (210 bytes). The DF stays selected.
  void MakeApp(uint16_t fid, const std::string& admin, const std::string& user) {
    ASSERT_EQ(Select(0x3F00), 0x9000);
    ASSERT_EQ(DevAuth("1234567812345678"), 0x9000);
    Bytes control = Cat({Unhex("38 10 00 F0 F0 00 00"), Str("APP-DF"), Bytes(10, 0xFF)});
    ASSERT_EQ(Sw(Cat({{0x80, 0xE0, uint8_t(fid >> 8), uint8_t(fid), 23}, control})), 0x9000);
    ASSERT_EQ(Sw("80 E0 00 00 07 3F 01 00 EF F0 00 00"), 0x9000);
    ASSERT_EQ(Sw(Cat({Unhex("80 D4 01 00 15 3A F0 F0 03 66"), PinKey(admin)})), 0x9000);
    ASSERT_EQ(Sw(Cat({Unhex("80 D4 01 01 15 3A F0 F0 02 66"), PinKey(user)})), 0x9000);
    ASSERT_EQ(Sw("80 E0 00 04 07 28 00 D2 F0 22 00 00"), 0x9000);
    ASSERT_EQ(Sw("80 E0 00 05 07 28 00 D2 F0 F0 00 00"), 0x9000);
  }

 private:
  keysim::CardStore own_;
  std::unique_ptr<keysim::CardOsMass1> os_;
};

TEST(Mass1Card, BlankKeyHasMfTokenInfoAndEmptyIndex) {
  Card card, other;
  Reply r = card.Send(Unhex("00 A4 00 00 02 3F 00"));
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(Hex(r.data), "6F0B83023F0082013886021111");
  r = card.Send(Unhex("00 A4 00 00 02 00 01"));
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(Hex(r.data), "620F83020001820128800200808602F0F0");
  r = card.Send(Unhex("00 B0 00 00 80"));
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 32), Bytes(32, ' '));  // no label
  std::string serial(r.data.begin() + 80, r.data.begin() + 96);
  EXPECT_EQ(serial.compare(0, 3, "QK1"), 0);
  other.Select(0x0001);
  Reply r2 = other.Send(Unhex("00 B0 00 50 10"));
  EXPECT_NE(std::string(r2.data.begin(), r2.data.end()), serial);  // a fresh serial each
  // The application index: 6 free records; its short file ID is 2.
  EXPECT_EQ(card.Select(0x3F00), 0x9000);
  r = card.Send(Unhex("00 B0 82 00 E0"));
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data, Bytes(224, 0));
  EXPECT_EQ(card.Sw("00 B0 00 E0 10"), 0x9000);  // the index stays the current EF
  EXPECT_EQ(card.Sw("00 D6 82 00 01 01"), 0x6982);  // written after device authentication only
  EXPECT_EQ(card.Select(0x1000), 0x6A82);
}

TEST(Mass1Card, ChallengeLengths) {
  Card card;
  struct Case {
    const char* apdu;
    uint16_t sw;
    size_t n;
  } cases[] = {{"00 84 00 00 04", 0x9000, 4}, {"00 84 00 00 08", 0x9000, 8},
               {"00 84 00 00 10", 0x9000, 16}, {"00 84 00 00 14", 0x6700, 0},
               {"00 84 00 00 01", 0x6700, 0},  {"00 84 00 00 00", 0x6700, 0},
               {"00 84 00 01 08", 0x6A86, 0},  {"80 84 00 00 08", 0x6E00, 0}};
  for (const Case& c : cases) {
    Reply r = card.Send(Unhex(c.apdu));
    EXPECT_EQ(r.sw, c.sw) << c.apdu;
    EXPECT_EQ(r.data.size(), c.n) << c.apdu;
  }
  EXPECT_NE(card.Challenge(16), card.Challenge(16));
}

TEST(Mass1Card, DeviceAuthenticationGuardsTheMf) {
  Card card;
  Bytes df = Cat({Unhex("80 E0 10 00 17 38 10 00 F0 11 00 00"), Bytes(16, 0xFF)});
  EXPECT_EQ(card.Sw(df), 0x6982);
  EXPECT_EQ(card.Sw("00 82 00 00 10 00000000000000000000000000000000"), 0x6985);  // no challenge
  EXPECT_EQ(card.DevAuth("0000000000000000"), 0x63C9);
  EXPECT_EQ(card.DevAuth("0000000000000000"), 0x63C8);
  EXPECT_EQ(card.DevAuth("1234567812345678"), 0x9000);
  EXPECT_EQ(card.Sw(df), 0x9000);
  EXPECT_EQ(card.Select(0x3F00), 0x9000);
  EXPECT_EQ(card.Sw(df), 0x6A89);
  EXPECT_EQ(card.DevAuth("0000000000000000"), 0x63C9);  // reset by the success; logged out
  EXPECT_EQ(card.Sw("80 EE 00 00 02 10 00"), 0x6982);
  EXPECT_EQ(card.Sw("00 00 00 00 00"), 0x9000);
  for (int i = 8; i >= 0; --i) EXPECT_EQ(card.DevAuth("0000000000000000"), 0x63C0 | i);
  EXPECT_EQ(card.DevAuth("1234567812345678"), 0x6983);  // locked
}

TEST(Mass1Card, BinaryFilesReadWriteAndAddressing) {
  Card card;
  card.MakeApp(0x1000, "88888888", "12345678");
  EXPECT_EQ(card.Sw("80 E0 11 01 07 28 01 1B F0 F0 00 00"), 0x9000);  // 283 bytes
  Bytes content(283);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(card.Sw(Cat({Unhex("00 D6 00 00 E0"), Bytes(content.begin(), content.begin() + 224)})),
            0x9000);
  EXPECT_EQ(card.Sw(Cat({Unhex("00 D6 00 E0 3B"), Bytes(content.begin() + 224, content.end())})),
            0x9000);
  EXPECT_EQ(card.Sw("00 D6 01 1B 01 00"), 0x6B00);  // past the end
  EXPECT_EQ(card.Sw(Cat({Unhex("00 D6 00 00 E1"), Bytes(225, 0)})), 0x6700);
  // Reading as the host does: 224, then 59 as 58 and 1 (59 itself is refused).
  Reply a = card.Send(Unhex("00 B0 00 00 E0"));
  EXPECT_EQ(card.Sw("00 B0 00 E0 3B"), 0x6700);
  EXPECT_EQ(card.Sw("00 B0 00 00 7B"), 0x6700);
  Reply b = card.Send(Unhex("00 B0 00 E0 3A"));
  Reply c = card.Send(Unhex("00 B0 01 1A 01"));
  ASSERT_EQ(a.sw, 0x9000);
  ASSERT_EQ(b.sw, 0x9000);
  ASSERT_EQ(c.sw, 0x9000);
  EXPECT_EQ(Cat({a.data, b.data, c.data}), content);
  EXPECT_EQ(card.Sw("00 B0 01 1A 02"), 0x6C01);  // one byte left
  EXPECT_EQ(card.Sw("00 B0 01 1B 01"), 0x6B00);
  EXPECT_EQ(card.Sw("00 B0 00 00 E1"), 0x6700);

  // Short file ID: P1 = 80 | SFI, offset in P2; the user-private index needs the user PIN.
  EXPECT_EQ(card.Sw("00 D6 85 03 01 07"), 0x9000);
  Reply r = card.Send(Unhex("00 B0 85 00 04"));
  EXPECT_EQ(Hex(r.data), "00000007");
  EXPECT_EQ(card.Sw("00 D6 84 00 01 01"), 0x6982);
  EXPECT_EQ(card.Verify(1, "12345678"), 0x9000);
  EXPECT_EQ(card.Sw("00 D6 84 00 01 01"), 0x9000);
  EXPECT_EQ(card.Verify(0, "88888888"), 0x9000);  // level 3: not the user's 22
  EXPECT_EQ(card.Sw("00 D6 84 00 01 01"), 0x6982);
  EXPECT_EQ(card.Sw("00 B0 86 00 01"), 0x6A82);
  EXPECT_EQ(card.Sw("00 B0 A4 00 01"), 0x6A86);
  // The key file is no binary file.
  EXPECT_EQ(card.Select(0x0000), 0x9000);
  EXPECT_EQ(card.Sw("00 B0 00 00 01"), 0x6981);
}

TEST(Mass1Card, CreateAndDeleteFiles) {
  Card card;
  card.MakeApp(0x1000, "88888888", "12345678");
  struct Case {
    const char* apdu;
    uint16_t sw;
  } cases[] = {
      {"80 E0 12 01 06 28 00 10 F0 F0 00", 0x6700},           // EF control data of 6
      {"80 E0 12 01 07 27 00 10 F0 F0 00 00", 0x6A80},        // unknown type
      {"80 E0 12 01 07 28 00 00 F0 F0 00 00", 0x6A80},        // size 0
      {"80 E0 3F 00 0D 38 00 00 F0 F0 00 00 00 00 00 00 00 00", 0x6A89},  // the MF exists
      {"80 E0 12 01 07 28 00 10 F0 F0 00 00", 0x9000},
      {"80 E0 12 01 07 28 00 10 F0 F0 00 00", 0x6A89},
      {"80 E0 12 02 07 28 FF FF F0 F0 00 00", 0x6A84},        // no room
      {"80 EE 00 01 02 12 09", 0x6A82},
      {"80 EE 00 02 02 12 01", 0x6A86},
      {"80 EE 00 01 02 12 01", 0x9000},
      {"00 A4 00 00 02 12 01", 0x6A82},
  };
  for (const Case& c : cases) EXPECT_EQ(card.Sw(c.apdu), c.sw) << c.apdu;
  // A second application beside the first; SELECT finds a sibling DF, not a sibling's EF.
  card.MakeApp(0x2000, "11111111", "22222222");
  EXPECT_EQ(card.Select(0x1000), 0x9000);
  EXPECT_EQ(card.Verify(1, "22222222"), 0x63C5);  // the PINs are the application's own
  EXPECT_EQ(card.Select(0x2000), 0x9000);
  EXPECT_EQ(card.Verify(1, "22222222"), 0x9000);
  // Deleting an application needs the MF's delete right (device authentication).
  EXPECT_EQ(card.Select(0x3F00), 0x9000);
  EXPECT_EQ(card.Sw("00 00 00 03 00"), 0x9000);
  EXPECT_EQ(card.Sw("80 EE 00 00 02 10 00"), 0x6982);
  EXPECT_EQ(card.DevAuth("1234567812345678"), 0x9000);
  EXPECT_EQ(card.Sw("80 EE 00 00 02 10 00"), 0x9000);
  EXPECT_EQ(card.Select(0x1000), 0x6A82);
  EXPECT_EQ(card.Select(0x2000), 0x9000);
  // Erasing the MF takes everything; then a new MF can be created by anyone.
  EXPECT_EQ(card.Sw("80 0E 00 00 00"), 0x9000);
  EXPECT_EQ(card.Select(0x3F00), 0x6A82);
  EXPECT_EQ(card.Sw("80 E0 3F 00 0D 38 00 00 F0 F0 00 00 00 00 00 00 00 00"), 0x9000);
  EXPECT_EQ(card.Select(0x0001), 0x6A82);
  EXPECT_EQ(card.Sw("80 E0 00 01 07 28 00 20 F0 F0 00 00"), 0x9000);
}

TEST(Mass1Card, PinsCountDownChangeReloadUnblock) {
  Card card;
  card.MakeApp(0x1000, "88888888", "12345678");
  EXPECT_EQ(card.Sw("00 B0 84 00 01"), 0x9000);  // read F0
  EXPECT_EQ(Hex(card.Send(Unhex("00 20 01 01 02")).data), "0066");
  EXPECT_EQ(card.Verify(1, "1234"), 0x63C5);
  EXPECT_EQ(card.Verify(1, "12345678"), 0x9000);
  EXPECT_EQ(Hex(card.Send(Unhex("00 20 01 01 02")).data), "0066");
  EXPECT_EQ(card.Sw("04 20 00 01 08 0000000000000000"), 0x6985);  // no challenge
  EXPECT_EQ(card.Sw("04 20 00 01 07 00000000000000"), 0x6700);
  EXPECT_EQ(card.Verify(2, "12345678"), 0x6A88);
  EXPECT_EQ(card.Sw("00 20 00 01 08 3132333435363738"), 0x6985);  // clear form not taken
  // ClearStatus logs out.
  EXPECT_EQ(card.Sw("00 D6 84 00 01 01"), 0x9000);
  EXPECT_EQ(card.Sw("00 00 00 03 00"), 0x9000);
  EXPECT_EQ(card.Sw("00 D6 84 00 01 01"), 0x6982);

  // Change: the challenge and the new PIN, both under the old PIN.
  auto change = [&](uint8_t id, const std::string& old_pin, const std::string& new_pin) {
    Bytes chal = card.Challenge(8);
    return card.Sw(Cat({{0x84, 0x5E, 0x01, id, 0x18}, Des3(PinKey(old_pin), chal),
                        Des3(PinKey(old_pin), PinKey(new_pin))}));
  };
  EXPECT_EQ(change(1, "00000000", "4321"), 0x63C5);
  EXPECT_EQ(change(1, "12345678", "4321"), 0x9000);
  EXPECT_EQ(Hex(card.Send(Unhex("00 20 01 01 02")).data), "0166");  // no longer the default
  EXPECT_EQ(card.Verify(1, "12345678"), 0x63C5);
  EXPECT_EQ(card.Verify(1, "4321"), 0x9000);

  // Lock the user PIN, then unblock it with the administrator PIN.
  for (int i = 5; i >= 0; --i) EXPECT_EQ(card.Verify(1, "0000"), 0x63C0 | i);
  EXPECT_EQ(card.Verify(1, "4321"), 0x6983);
  Bytes block = Des3(PinKey("88888888"), Cat({{4}, Str("1111"), {0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(card.WithMac(PinKey("00000000"), Cat({Unhex("84 24 00 01 0C"), block})), 0x63C5);
  EXPECT_EQ(card.WithMac(PinKey("88888888"), Cat({Unhex("84 24 00 01 0C"), block})), 0x9000);
  EXPECT_EQ(card.Verify(1, "1111"), 0x9000);
  EXPECT_EQ(Hex(card.Send(Unhex("00 20 01 01 02")).data), "0066");  // set by the administrator
  EXPECT_EQ(Hex(card.Send(Unhex("00 20 01 00 02")).data), "0066");  // admin tries reset too

  // Reload: length, PIN, FF padding to 24 under the administrator PIN, MAC.
  Bytes reload = Cat({{6}, Str("654321")});
  reload.resize(24, 0xFF);
  Bytes cmd = Cat({Unhex("84 5E 00 01 1C"), Des3(PinKey("88888888"), reload)});
  EXPECT_EQ(card.Sw(Cat({cmd, Bytes(4, 0)})), 0x6985);  // no challenge
  EXPECT_EQ(card.WithMac(PinKey("88888888"), cmd), 0x9000);
  EXPECT_EQ(card.Verify(1, "654321"), 0x9000);
}

TEST(Mass1Card, WriteKeyProtectedByTheTransportKey) {
  Card card;
  card.MakeApp(0x1000, "88888888", "12345678");
  // A new user PIN "2468": length, value, PIN, 80 00 padding, 3DES under the transport key.
  Bytes block = Cat({{9}, Unhex("3A F0 F0 02 33"), Str("2468")});
  block.push_back(0x80);
  block.resize(16, 0);
  Bytes cmd = Cat({Unhex("84 D4 01 01 14"), Des3(kTransport, block)});
  EXPECT_EQ(card.WithMac(PinKey("88888888"), cmd), 0x6988);
  EXPECT_EQ(card.WithMac(kTransport, cmd), 0x9000);
  EXPECT_EQ(Hex(card.Send(Unhex("00 20 01 01 02")).data), "0033");
  EXPECT_EQ(card.Verify(1, "12345678"), 0x63C2);
  EXPECT_EQ(card.Verify(1, "2468"), 0x9000);
  // The clear form needs the key file's write right.
  EXPECT_EQ(card.Select(0x3F00), 0x9000);
  EXPECT_EQ(card.Sw("00 00 00 03 00"), 0x9000);
  EXPECT_EQ(card.Sw(Cat({Unhex("80 D4 01 00 15 39 F0 11 01 AA"), Str("ABCDEFGHABCDEFGH")})),
            0x6982);
}

// base^exp mod n, by libcrypto's BIGNUM directly.
Bytes ModExp(const Bytes& base, const Bytes& exp, const Bytes& n) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* b = BN_bin2bn(base.data(), static_cast<int>(base.size()), nullptr);
  BIGNUM* e = BN_bin2bn(exp.data(), static_cast<int>(exp.size()), nullptr);
  BIGNUM* m = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* r = BN_new();
  EXPECT_EQ(BN_mod_exp(r, b, e, m, ctx), 1);
  Bytes out(n.size());
  EXPECT_EQ(BN_bn2binpad(r, out.data(), static_cast<int>(out.size())), static_cast<int>(n.size()));
  BN_free(b);
  BN_free(e);
  BN_free(m);
  BN_free(r);
  BN_CTX_free(ctx);
  return out;
}

Bytes Pkcs1Type1(const Bytes& digest, size_t k) {
  Bytes block{0x00, 0x01};
  block.resize(k - digest.size() - 1, 0xFF);
  block.push_back(0x00);
  return Cat({block, digest});
}

TEST(Mass1Card, RsaKeyFilesGenerateSignAndGuardThePrivateKey) {
  Card card;
  card.MakeApp(0x1000, "88888888", "12345678");
  // Key pair files: read (use) 22, write F0; 1024 bits, and 2048 bits for a file of 0300 bytes.
  ASSERT_EQ(card.Sw("80 E0 30 01 07 2A 01 00 22 F0 00 00"), 0x9000);
  ASSERT_EQ(card.Sw("80 E0 30 02 07 2A 03 00 22 F0 00 00"), 0x9000);
  EXPECT_EQ(card.Sw("A0 02 30 09 00"), 0x6A82);
  EXPECT_EQ(card.Sw("A0 02 00 04 00"), 0x6981);  // not a key pair file
  Reply gen = card.Send(Unhex("A0 02 30 01 00"));
  ASSERT_EQ(gen.sw, 0x9000);
  ASSERT_EQ(gen.data.size(), 128u);
  Reply n = card.Send(Unhex("A0 06 30 01 82"));
  EXPECT_EQ(Hex(n.data), "6E80" + Hex(gen.data));
  EXPECT_EQ(card.Sw("00 B0 00 00 10"), 0x6981);  // the key file is not readable
  Bytes block = Pkcs1Type1(Bytes(32, 0x5C), 128);
  EXPECT_EQ(card.Sw(Cat({Unhex("A0 88 30 01 80"), block})), 0x6982);
  EXPECT_EQ(card.Verify(1, "12345678"), 0x9000);
  Reply sig = card.Send(Cat({Unhex("A0 88 30 01 80"), block}));
  ASSERT_EQ(sig.sw, 0x9000);
  EXPECT_EQ(ModExp(sig.data, {1, 0, 1}, gen.data), block);
  Reply back = card.Send(Cat({Unhex("A0 08 30 01 80"), sig.data}));
  EXPECT_EQ(back.data, block);
  EXPECT_EQ(card.Sw(Cat({Unhex("A0 08 30 01 7F"), Bytes(127, 1)})), 0x9000);  // waits for more
  EXPECT_EQ(card.Sw(Cat({Unhex("A0 08 30 01 02"), Bytes(2, 1)})), 0x6700);    // 129 bytes

  // 2048 bits: the modulus in two halves, an operand in two parts of 128.
  Reply gen2 = card.Send(Unhex("A0 02 30 02 00"));
  ASSERT_EQ(gen2.data.size(), 256u);
  Reply h1 = card.Send(Unhex("A0 06 30 02 82"));
  Reply h2 = card.Send(Unhex("A0 06 30 02 82"));
  EXPECT_EQ(Hex(h1.data) + Hex(h2.data), "6F80" + Hex(gen2.data).substr(0, 256) + "6F80" +
                                             Hex(gen2.data).substr(256));
  Bytes block2 = Pkcs1Type1(Bytes(32, 0xA7), 256);
  Reply p1 = card.Send(Cat({Unhex("A0 88 30 02 80"), Bytes(block2.begin(), block2.begin() + 128)}));
  EXPECT_EQ(p1.sw, 0x9000);
  EXPECT_TRUE(p1.data.empty());
  Reply sig2 = card.Send(Cat({Unhex("A0 88 30 02 80"), Bytes(block2.begin() + 128, block2.end())}));
  ASSERT_EQ(sig2.sw, 0x9000);
  EXPECT_EQ(ModExp(sig2.data, {1, 0, 1}, gen2.data), block2);
}

TEST(Mass1Card, RsaImportAndTemporaryPair) {
  EVP_PKEY* pkey = EVP_RSA_gen(1024);
  ASSERT_NE(pkey, nullptr);
  auto param = [&](const char* name, size_t len) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &bn), 1);
    Bytes out(len);
    BN_bn2binpad(bn, out.data(), static_cast<int>(len));
    BN_clear_free(bn);
    return out;
  };
  Bytes n = param(OSSL_PKEY_PARAM_RSA_N, 128), d = param(OSSL_PKEY_PARAM_RSA_D, 128);
  struct Tlv {
    uint8_t tag;
    const char* name;
  } tlvs[] = {{0x6E, OSSL_PKEY_PARAM_RSA_N}, {0x70, OSSL_PKEY_PARAM_RSA_FACTOR1},
              {0x71, OSSL_PKEY_PARAM_RSA_FACTOR2}, {0x50, OSSL_PKEY_PARAM_RSA_EXPONENT1},
              {0x51, OSSL_PKEY_PARAM_RSA_EXPONENT2}, {0x49, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
  Card card;
  card.MakeApp(0x1000, "88888888", "12345678");
  ASSERT_EQ(card.Sw("80 E0 30 01 07 2A 01 00 F0 F0 00 00"), 0x9000);
  for (const Tlv& t : tlvs) {
    size_t len = t.tag == 0x6E ? 128 : 64;
    Bytes v = param(t.name, len);
    ASSERT_EQ(card.Sw(Cat({{0xA0, 0x84, 0x30, 0x01, static_cast<uint8_t>(len + 2), t.tag,
                            static_cast<uint8_t>(len)},
                           v})),
              0x9000);
  }
  EVP_PKEY_free(pkey);
  Bytes m(128, 0x33);
  m[0] = 0;
  Reply r = card.Send(Cat({Unhex("A0 88 30 01 80"), m}));
  ASSERT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data, ModExp(m, d, n));
  EXPECT_EQ(Hex(card.Send(Unhex("A0 06 30 01 82")).data), "6E80" + Hex(n));
  EXPECT_EQ(card.Sw("A0 84 30 01 04 70 02 01 02"), 0x9000);  // a field kept for later
  EXPECT_EQ(card.Sw("A0 84 30 01 03 99 01 00"), 0x6A80);      // unknown tag

  // The temporary pair: generated, its CRT parts exported, consistent with its modulus.
  Reply tmp = card.Send(Unhex("A0 04 00 00 00"));
  ASSERT_EQ(tmp.data.size(), 128u);
  Bytes p = card.Send(Unhex("A0 04 00 02 40")).data, q = card.Send(Unhex("A0 04 00 03 40")).data;
  ASSERT_EQ(p.size(), 64u);
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *bp = BN_bin2bn(p.data(), 64, nullptr), *bq = BN_bin2bn(q.data(), 64, nullptr),
         *pq = BN_new();
  BN_mul(pq, bp, bq, ctx);
  Bytes prod(128);
  BN_bn2binpad(pq, prod.data(), 128);
  EXPECT_EQ(prod, tmp.data);
  BN_free(bp);
  BN_free(bq);
  BN_free(pq);
  BN_CTX_free(ctx);
  EXPECT_EQ(card.Sw("A0 04 00 84 80"), 0x6985);  // no 2048-bit pair
  EXPECT_EQ(card.Sw("A0 04 00 07 40"), 0x6A86);
}

TEST(Mass1Card, Sm2KeyFiles) {
  Card card;
  card.MakeApp(0x1000, "88888888", "12345678");
  ASSERT_EQ(card.Sw("80 E0 30 03 07 2A 00 80 22 F0 00 00"), 0x9000);
  Reply gen = card.Send(Unhex("A0 12 30 03 00"));
  ASSERT_EQ(gen.data.size(), 64u);
  Reply pub = card.Send(Unhex("A0 16 30 03 44"));
  EXPECT_EQ(Hex(pub.data),
            "5820" + Hex(gen.data).substr(0, 64) + "5920" + Hex(gen.data).substr(64));
  Bytes e(32, 0x42);
  EXPECT_EQ(card.Sw(Cat({Unhex("A0 98 30 03 20"), e})), 0x6982);
  EXPECT_EQ(card.Verify(1, "12345678"), 0x9000);
  Reply sig = card.Send(Cat({Unhex("A0 98 30 03 20"), e}));
  ASSERT_EQ(sig.data.size(), 64u);
  EXPECT_TRUE(alg::Sm2VerifyDigest(gen.data.data(), 64, e.data(), 32, sig.data.data(), 64));
  EXPECT_EQ(card.Sw(Cat({Unhex("A0 18 30 03 60"), e, sig.data})), 0x9000);
  sig.data[5] ^= 1;
  EXPECT_EQ(card.Sw(Cat({Unhex("A0 18 30 03 60"), e, sig.data})), 0x6A80);
  // Encrypt on the host, decrypt on the card (X, Y, C2, C3), and the card's own encryption.
  alg::Sm2Cipher c;
  ASSERT_TRUE(alg::Sm2Encrypt(gen.data.data(), 64, Str("secret").data(), 6, c));
  Bytes wire = Cat({c.x, c.y, c.cipher, c.hash});
  Bytes decrypt = Cat({{0xA0, 0x9C, 0x30, 0x03, static_cast<uint8_t>(wire.size())}, wire});
  EXPECT_EQ(card.Send(decrypt).data, Str("secret"));
  Reply enc = card.Send(Cat({Unhex("A0 1C 30 03 03"), Str("abc")}));
  ASSERT_EQ(enc.data.size(), 99u);
  EXPECT_EQ(card.Send(Cat({Unhex("A0 9C 30 03 63"), enc.data})).data, Str("abc"));

  // Import a pair made on the host into the selected key file; the card signs with it.
  Bytes d, xy;
  ASSERT_TRUE(alg::Sm2Generate(d, xy));
  ASSERT_EQ(card.Sw("80 E0 30 04 07 2A 00 80 F0 F0 00 00"), 0x9000);
  Bytes x(xy.begin(), xy.begin() + 32), y(xy.begin() + 32, xy.end());
  EXPECT_EQ(card.Sw(Cat({Unhex("A0 94 01 00 22 58 20"), x})), 0x9000);
  EXPECT_EQ(card.Sw(Cat({Unhex("A0 94 02 00 22 59 20"), y})), 0x9000);
  EXPECT_EQ(card.Sw(Cat({Unhex("A0 94 03 00 22 58 20"), d})), 0x6A80);  // wrong tag
  EXPECT_EQ(card.Sw(Cat({Unhex("A0 94 03 00 22 45 20"), d})), 0x9000);
  sig = card.Send(Cat({Unhex("A0 98 30 04 20"), e}));
  EXPECT_TRUE(alg::Sm2VerifyDigest(xy.data(), 64, e.data(), 32, sig.data.data(), 64));
  // The temporary pair.
  EXPECT_EQ(card.Sw("A0 14 01 00 20"), 0x6985);
  EXPECT_EQ(card.Sw("A0 14 00 00 00"), 0x9000);
  Bytes td = card.Send(Unhex("A0 14 03 00 20")).data;
  Bytes tx = card.Send(Unhex("A0 14 01 00 20")).data, ty = card.Send(Unhex("A0 14 02 00 20")).data;
  Bytes txy;
  ASSERT_TRUE(alg::Sm2PublicOf(td.data(), td.size(), txy));
  EXPECT_EQ(txy, Cat({tx, ty}));
}

// SM2 key exchange with a key pair file: the peer's keys and both Z first, then the own
// temporary private key and the length; the shared key is the reference's.
TEST(Mass1Card, Sm2KeyExchangeWithAKeyFile) {
  Card card;
  card.MakeApp(0x1000, "88888888", "12345678");
  ASSERT_EQ(card.Sw("80 E0 30 05 07 2A 00 80 22 F0 00 00"), 0x9000);
  alg::Sm2Agreement ag;
  Bytes xy;
  ASSERT_TRUE(alg::Sm2Generate(ag.d, xy));
  Bytes x(xy.begin(), xy.begin() + 32), y(xy.begin() + 32, xy.end());
  ASSERT_EQ(card.Sw(Cat({Unhex("A0 94 01 00 22 58 20"), x})), 0x9000);
  ASSERT_EQ(card.Sw(Cat({Unhex("A0 94 02 00 22 59 20"), y})), 0x9000);
  ASSERT_EQ(card.Sw(Cat({Unhex("A0 94 03 00 22 45 20"), ag.d})), 0x9000);
  Bytes peerD, peerRD, rxy;
  ASSERT_TRUE(alg::Sm2Generate(peerD, ag.peer_xy));
  ASSERT_TRUE(alg::Sm2Generate(peerRD, ag.peer_r_xy));
  ASSERT_TRUE(alg::Sm2Generate(ag.r, rxy));
  ag.z_initiator = Bytes(32, 0x11);
  ag.z_responder = Bytes(32, 0x22);
  Bytes expected;
  ASSERT_TRUE(alg::Sm2AgreeKey(ag, 16, expected));

  const Bytes first = Cat({Unhex("A0 1E 01 00 C2 30 05"), ag.peer_xy, ag.peer_r_xy, ag.z_initiator, ag.z_responder});
  const Bytes second = Cat({Unhex("A0 1E 02 00 21"), ag.r, {0x10}});
  EXPECT_EQ(card.Sw(second), 0x6985);  // no first half
  Bytes offCurve = first;
  offCurve[7 + 70] ^= 1;
  EXPECT_EQ(card.Sw(offCurve), 0x6A80);
  EXPECT_EQ(card.Sw(Bytes(first.begin(), first.end() - 1)), 0x6700);
  ASSERT_EQ(card.Sw(first), 0x9000);
  EXPECT_EQ(card.Sw(second), 0x6982);  // the private key needs the user
  EXPECT_EQ(card.Verify(1, "12345678"), 0x9000);
  EXPECT_EQ(card.Sw(second), 0x6985);  // the refused attempt used up the first half
  ASSERT_EQ(card.Sw(first), 0x9000);
  Reply key = card.Send(second);
  ASSERT_EQ(key.sw, 0x9000);
  EXPECT_EQ(key.data, expected);
  EXPECT_EQ(card.Sw(second), 0x6985);
}

TEST(Mass1Card, StatePersistsSecurityStateDoesNot) {
  qtest::TempDir tmp;
  std::string serial;
  {
    keysim::CardStore store;
    std::string error;
    ASSERT_TRUE(store.Open(tmp.file("sg1"), &error)) << error;
    Card card(&store);
    card.MakeApp(0x1000, "88888888", "12345678");
    EXPECT_EQ(card.Verify(1, "12345678"), 0x9000);
    EXPECT_EQ(card.Verify(0, "0000"), 0x63C5);
    EXPECT_EQ(card.Verify(1, "12345678"), 0x9000);
    EXPECT_EQ(card.Sw("00 D6 84 00 02 01 07"), 0x9000);
    EXPECT_EQ(card.Select(0x3F00), 0x9000);
    EXPECT_EQ(card.Select(0x0001), 0x9000);
    Reply r = card.Send(Unhex("00 B0 00 50 10"));
    serial.assign(r.data.begin(), r.data.end());
  }
  keysim::CardStore store;
  std::string error;
  ASSERT_TRUE(store.Open(tmp.file("sg1"), &error)) << error;
  Card card(&store, false);
  EXPECT_EQ(card.Select(0x0001), 0x9000);
  EXPECT_EQ(Str(serial), card.Send(Unhex("00 B0 00 50 10")).data);
  EXPECT_EQ(card.Select(0x1000), 0x9000);
  EXPECT_EQ(Hex(card.Send(Unhex("00 20 01 00 02")).data), "0065");
  EXPECT_EQ(card.Sw("00 B0 84 00 02"), 0x9000);  // read F0
  EXPECT_EQ(card.Sw("00 D6 84 00 01 01"), 0x6982);  // logged out after the restart
  EXPECT_EQ(card.Verify(1, "12345678"), 0x9000);
  EXPECT_EQ(Hex(card.Send(Unhex("00 B0 84 00 02")).data), "0107");
}

// Over the wire with a state directory: a blank key plugged in gets its MF and serial once;
// a restarted simulator finds the application and the PIN counts, logged out.
TEST_F(SimTest, Mass1StatePersistsAcrossRestarts) {
  keysim::Options o;
  o.state_dir = tmp_.file("state");
  Start(o);
  std::string path = Plug("sg1=mass1");
  auto sw = [&](const Bytes& apdu) {
    Bytes r = Transmit(path, Fam::Mass1, apdu);
    return r.size() < 2 ? std::string("-") : Hex(Bytes(r.end() - 2, r.end()));
  };
  auto verify = [&](const std::string& pin) {
    Bytes ch = Transmit(path, Fam::Mass1, Unhex("00 84 00 00 08"));
    EXPECT_EQ(ch.size(), 10u);
    ch.resize(8);
    return sw(Cat({Unhex("04 20 00 01 08"), Des3(PinKey(pin), ch)}));
  };
  Bytes info = Transmit(path, Fam::Mass1, Unhex("00 B0 81 00 80"));
  ASSERT_EQ(info.size(), 130u);
  Bytes auth = Transmit(path, Fam::Mass1, Unhex("00 84 00 00 08"));
  auth.resize(8);
  auth.resize(16, 0);
  EXPECT_EQ(sw(Cat({Unhex("00 82 00 00 10"), Ecb(EVP_sm4_ecb(), Str("1234567812345678"), auth)})),
            "9000");
  EXPECT_EQ(sw(Cat({Unhex("80 E0 10 00 17 38 04 00 F0 F0 00 00"), Bytes(16, 0xFF)})), "9000");
  EXPECT_EQ(sw(Unhex("80 E0 00 00 07 3F 00 40 EF F0 00 00")), "9000");
  EXPECT_EQ(sw(Cat({Unhex("80 D4 01 01 15 3A F0 F0 02 66"), PinKey("12345678")})), "9000");
  EXPECT_EQ(sw(Unhex("80 E0 00 05 07 28 00 D2 F0 22 00 00")), "9000");
  EXPECT_EQ(verify("00000000"), "63C5");
  EXPECT_EQ(verify("12345678"), "9000");
  EXPECT_EQ(sw(Unhex("00 D6 85 00 01 07")), "9000");

  Start(o);  // a new simulator over the same state
  path = Plug("sg1=mass1");
  EXPECT_EQ(Transmit(path, Fam::Mass1, Unhex("00 B0 81 00 80")), info);  // the same serial
  EXPECT_EQ(sw(Unhex("00 A4 00 00 02 10 00")), "9000");
  EXPECT_EQ(Hex(Transmit(path, Fam::Mass1, Unhex("00 20 01 01 02"))), "00669000");
  EXPECT_EQ(sw(Unhex("00 D6 85 00 01 01")), "6982");  // logged out by the restart
  EXPECT_EQ(verify("12345678"), "9000");
  EXPECT_EQ(Hex(Transmit(path, Fam::Mass1, Unhex("00 B0 85 00 01"))), "079000");
}

}  // namespace
}  // namespace kstest
