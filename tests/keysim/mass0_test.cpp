// The family-0 card operating system: the blank key, device set-up as the host sends it, access
// bytes, PINs and device authentication, binary transfer, RSA and SM2 in files and with
// outside keys, persistence; on the wire: the property queries, both generations' frames and
// the three-step block cipher. The host side is computed with qk_crypto.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "card_os_mass0.h"
#include "framing.h"
#include "qk_crypto.h"
#include "sim_fixture.h"
#include "test_util.h"
#include "wire_client.h"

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
Bytes Fid(uint16_t fid) { return {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)}; }
// An APDU with a short Lc.
Bytes Cmd(const std::string& head, const Bytes& data) {
  return Cat({Unhex(head), {static_cast<uint8_t>(data.size())}, data});
}

struct Reply {
  Bytes data;
  uint16_t sw = 0;
};

const Bytes kDeviceKey = Str("1234567812345678");

// A family-0 card in process.
class Card {
 public:
  explicit Card(keysim::CardStore* store = nullptr, bool fresh = true,
                keysim::Kind kind = keysim::Kind::Mass0)
      : os_(std::make_unique<keysim::CardOsMass0>(store ? store : &own_, kind)) {
    if (fresh) os_->ApplyPreset("blank");
  }
  Reply Send(const Bytes& apdu) {
    Bytes r = os_->Process(apdu, keysim::Fault());
    Reply out;
    out.sw = static_cast<uint16_t>(r[r.size() - 2] << 8 | r[r.size() - 1]);
    out.data.assign(r.begin(), r.end() - 2);
    return out;
  }
  uint16_t Sw(const Bytes& apdu) { return Send(apdu).sw; }
  uint16_t Sw(const std::string& hex) { return Send(Unhex(hex)).sw; }

  Reply Select(uint16_t fid) { return Send(Cmd("00A40000", Fid(fid))); }
  uint16_t Verify(uint8_t sel, const std::string& pin) {
    return Sw(Cmd("002000" + Hex({sel}), Str(pin)));
  }
  uint16_t DevAuth(const Bytes& key) {
    Reply ch = Send(Unhex("0084000008"));
    EXPECT_EQ(ch.sw, 0x9000);
    Bytes block = ch.data;
    block.resize(16, 0);
    Bytes out(16);
    EXPECT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), block.data(), 16, out.data()));
    return Sw(Cmd("00820000", out));
  }
  // Binary transfer in a mode's commands: 2-byte length after the offset.
  Reply Read(const std::string& cla_ins, size_t offset, size_t n) {
    return Send(Cat({Unhex(cla_ins), Fid(static_cast<uint16_t>(offset)),
                     Fid(static_cast<uint16_t>(n))}));
  }
  uint16_t Write(const std::string& cla_ins, size_t offset, const Bytes& data) {
    return Sw(Cat({Unhex(cla_ins), Fid(static_cast<uint16_t>(offset)),
                   Fid(static_cast<uint16_t>(data.size())), data}));
  }
  Bytes ReadAll(uint16_t fid, size_t n) {
    EXPECT_EQ(Select(fid).sw, 0x9000);
    Reply r = Read("00B0", 0, n);
    EXPECT_EQ(r.sw, 0x9000);
    return r.data;
  }
  keysim::CardOsMass0& os() { return *os_; }

 private:
  keysim::CardStore own_;
  std::unique_ptr<keysim::CardOsMass0> os_;
};

// CreateEF: FID, kind, read right, write right, size.
Bytes CreateEf(uint16_t fid, uint8_t kind, uint8_t b, uint8_t c, uint16_t size) {
  return Cmd("80E00200", Cat({Fid(fid), {kind, b, c}, Fid(size)}));
}

TEST(Mass0Card, BlankKeyLayout) {
  Card card;
  Reply mf = card.Select(0x3F00);
  ASSERT_EQ(mf.sw, 0x9000);
  ASSERT_GE(mf.data.size(), 13u);
  EXPECT_EQ(mf.data[0], 0x6F);
  EXPECT_EQ(mf.data[2], 0x84);
  EXPECT_EQ(std::string(mf.data.begin() + 4, mf.data.begin() + 4 + mf.data[3]), "DEVAPI_MF");
  EXPECT_EQ(mf.data[11], 'M');

  struct Row {
    uint16_t fid;
    size_t size;
    const char* starts;
  } rows[] = {{0x4D01, 32, "USBKEY"}, {0x2D02, 64, "USBKEY"}, {0x4D00, 176, ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fid);
    Reply ef = card.Select(r.fid);
    ASSERT_EQ(ef.sw, 0x9000);
    // 62 L 80 02 size ...
    ASSERT_GE(ef.data.size(), 6u);
    EXPECT_EQ(Hex(Bytes(ef.data.begin(), ef.data.begin() + 1)), "62");
    EXPECT_EQ(Hex(Bytes(ef.data.begin() + 2, ef.data.begin() + 6)), "8002" + Hex(Fid(static_cast<uint16_t>(r.size))));
    Bytes content = card.ReadAll(r.fid, r.size);
    std::string head(r.starts);
    EXPECT_EQ(std::string(content.begin(), content.begin() + static_cast<long>(head.size())), head);
    if (head.empty()) {
      EXPECT_EQ(content, Bytes(r.size, 0));
    }
  }
  EXPECT_EQ(card.Select(0x4E02).sw, 0x6A82);  // no application record, no index
  Reply df = card.Select(0x4F01);
  ASSERT_EQ(df.sw, 0x9000);
  EXPECT_EQ(std::string(df.data.begin() + 4, df.data.begin() + 4 + df.data[3]), "DEVAPI_DF4F01");

  // Space: total and free, 2 bytes each; a new file takes its size from the free space.
  Reply space = card.Send(Unhex("80CA000004"));
  ASSERT_EQ(space.sw, 0x9000);
  ASSERT_EQ(space.data.size(), 4u);
  size_t total = space.data[0] << 8 | space.data[1], free = space.data[2] << 8 | space.data[3];
  EXPECT_LT(free, total);
  ASSERT_EQ(card.Sw(CreateEf(0x5000, 0, 0x0F, 0x0F, 1000)), 0x9000);
  space = card.Send(Unhex("80CA000004"));
  EXPECT_EQ(static_cast<size_t>(space.data[2] << 8 | space.data[3]), free - 1000);
}

// Device set-up as the host sends it: erase with the device key, MF, key file and its key
// records, records, activation. The new key then answers as the blank one does.
TEST(Mass0Card, DeviceSetUpFromScratch) {
  Card card;
  // A wrong key: 63Cx, nothing erased; the second command alone erases nothing.
  EXPECT_EQ(card.Sw(Cmd("84010000", Str("12345670"))), 0x63C4);
  EXPECT_EQ(card.Sw(Cmd("84010001", Str("34567812"))), 0x6985);
  EXPECT_EQ(card.Select(0x3F00).sw, 0x9000);
  EXPECT_EQ(card.Sw(Cmd("84010000", Str("12345678"))), 0x9000);
  EXPECT_EQ(card.Sw(Cmd("84010001", Str("34567812"))), 0x9000);
  EXPECT_EQ(card.Select(0x3F00).sw, 0x6A82);
  EXPECT_EQ(card.Select(0x4D01).sw, 0x6A82);

  const std::vector<std::pair<std::string, Bytes>> steps = {
      {"delete MF 1", Cmd("84010000", Str("12345678"))},
      {"delete MF 2", Cmd("84010001", Str("34567812"))},
      {"create MF", Cmd("80E00000", Cat({{0x0F, 0x0F, 0x0F}, Str("DEVAPI_MF")}))},
      {"key file", CreateEf(0x001C, 5, 0x12, 0x12, 4096)},
      {"device key", Cmd("80D40000", Cat({{0x04, 0x01, 0x8B, 0x12, 0x0F, 0x22, 0x05}, kDeviceKey}))},
      {"user PIN", Cmd("80D40000", Cat({{0x01, 0x01, 0x0B, 0x11, 0x0F, 0x22, 0x66}, Str("11112222")}))},
      {"admin PIN", Cmd("80D40000", Cat({{0x02, 0x01, 0x0B, 0x12, 0x0F, 0x22, 0xFF}, Str("33334444")}))},
      {"activate key file", Cmd("80E00201", Fid(0x001C))},
      {"device record", CreateEf(0x4D01, 0, 0x0F, 0x0F, 32)},
      {"activate MF", Cmd("80E00001", Fid(0x3F00))},
      {"select MF", Cmd("00A40000", Fid(0x3F00))},
      {"select 4D01", Cmd("00A40000", Fid(0x4D01))},
      {"write 4D01", Cat({Unhex("00D60000 0006"), Str("USBKEY")})},
      {"label record", CreateEf(0x2D02, 0, 0x0F, 0x0F, 64)},
      {"directory", CreateEf(0x4D00, 0, 0x0F, 0x22, 176)},
  };
  for (const auto& s : steps) EXPECT_EQ(card.Sw(s.second), 0x9000) << s.first;
  // The erase left the card device-authenticated; after logging out the directory is written
  // by the administrator or after device authentication only.
  EXPECT_EQ(card.Write("00D6", 0, Bytes(176, 0)), 0x9000);
  EXPECT_EQ(card.Sw("0020FF01"), 0x9000);
  EXPECT_EQ(card.Write("00D6", 0, Bytes(176, 0)), 0x6982);
  EXPECT_EQ(card.DevAuth(kDeviceKey), 0x9000);
  EXPECT_EQ(card.Write("00D6", 0, Bytes(176, 0)), 0x9000);
  EXPECT_EQ(card.Verify(1, "11112222"), 0x9000);
  EXPECT_EQ(card.Sw("00AC000101"), 0x9000);
  EXPECT_EQ(Hex(card.Send(Unhex("00AC000201")).data), "FF");
  EXPECT_EQ(Hex(card.Send(Unhex("00AC000101")).data), "66");
  // An application DF, its index file and a private object file.
  EXPECT_EQ(card.Sw(Cmd("80E00100", Cat({Fid(0x4F02), {0x0F, 0x0F, 0x0F}, Str("DEVAPI_DF4F02")}))),
            0x9000);
  EXPECT_EQ(card.Sw(CreateEf(0x4E02, 0, 0x0F, 0x0F, 18 * 8)), 0x9000);
  EXPECT_EQ(card.Sw(CreateEf(0x4E02, 0, 0x0F, 0x0F, 18)), 0x6A89);
  EXPECT_EQ(card.Select(0x3F00).sw, 0x9000);
  Reply df = card.Select(0x4F02);
  ASSERT_EQ(df.sw, 0x9000);
  EXPECT_EQ(std::string(df.data.begin() + 4, df.data.begin() + 4 + df.data[3]), "DEVAPI_DF4F02");
  EXPECT_EQ(card.Select(0x4E02).sw, 0x9000);
  EXPECT_EQ(card.Sw(Cmd("80E40100", Fid(0x4F02))), 0x9000);
  EXPECT_EQ(card.Select(0x4F02).sw, 0x6A82);
  EXPECT_EQ(card.Select(0x4E02).sw, 0x6A82);
}

// Access byte XY: X <= level <= Y; level 1 user, 2 administrator or device authentication.
TEST(Mass0Card, AccessBytes) {
  struct Row {
    uint8_t access;
    bool none, user, admin, device;
  } rows[] = {
      {0x0F, true, true, true, true},   {0x11, false, true, false, false},
      {0x12, false, true, true, true},  {0x22, false, false, true, true},
      {0xFF, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Hex({r.access}));
    for (int who = 0; who < 4; ++who) {
      Card card;
      ASSERT_EQ(card.Select(0x4F01).sw, 0x9000);
      ASSERT_EQ(card.Sw(CreateEf(0x5000, 0, r.access, 0x0F, 16)), 0x9000);  // read right
      ASSERT_EQ(card.Sw(CreateEf(0x5001, 0, 0x0F, r.access, 16)), 0x9000);  // write right
      if (who == 1) {
        ASSERT_EQ(card.Verify(1, "12345678"), 0x9000);
      }
      if (who == 2) {
        ASSERT_EQ(card.Verify(2, "88888888"), 0x9000);
      }
      if (who == 3) {
        ASSERT_EQ(card.DevAuth(kDeviceKey), 0x9000);
      }
      bool want = who == 0 ? r.none : who == 1 ? r.user : who == 2 ? r.admin : r.device;
      uint16_t sw = want ? 0x9000 : 0x6982;
      ASSERT_EQ(card.Select(0x5000).sw, 0x9000);
      EXPECT_EQ(card.Read("00B0", 0, 16).sw, sw) << who;
      EXPECT_EQ(card.Write("00D6", 0, Bytes(16, 1)), 0x9000) << who;
      ASSERT_EQ(card.Select(0x5001).sw, 0x9000);
      EXPECT_EQ(card.Write("00D6", 0, Bytes(16, 1)), sw) << who;
      EXPECT_EQ(card.Sw(Cmd("80E40200", Fid(0x5001))), sw) << who;  // delete: the write right
    }
  }
  // The key file is never read, whoever asks.
  Card card;
  ASSERT_EQ(card.DevAuth(kDeviceKey), 0x9000);
  ASSERT_EQ(card.Select(0x001C).sw, 0x9000);
  EXPECT_EQ(card.Read("00B0", 0, 16).sw, 0x6982);
}

TEST(Mass0Card, PinsTriesAndLock) {
  Card card;
  ASSERT_EQ(card.Select(0x4F01).sw, 0x9000);  // PINs of the MF serve every DF
  EXPECT_EQ(card.Verify(1, "00000000"), 0x63C5);
  EXPECT_EQ(Hex(card.Send(Unhex("00AC000101")).data), "65");
  EXPECT_EQ(card.Sw("00200001"), 0x63C5);  // no PIN: the tries left, none used
  EXPECT_EQ(card.Verify(1, "12345678"), 0x9000);
  EXPECT_EQ(Hex(card.Send(Unhex("00AC000101")).data), "66");
  // Change: old, FF, new; a wrong old PIN counts a try and changes nothing.
  EXPECT_EQ(card.Sw(Cmd("805E0101", Cat({Str("1234"), {0xFF}, Str("87654321")}))), 0x63C5);
  EXPECT_EQ(card.Sw(Cmd("805E0101", Cat({Str("12345678"), {0xFF}, Str("87654321")}))), 0x9000);
  EXPECT_EQ(card.Verify(1, "12345678"), 0x63C5);
  EXPECT_EQ(card.Verify(1, "87654321"), 0x9000);
  // Six wrong tries lock the user PIN; the right one then answers 6983 too.
  for (int left = 5; left > 0; --left) EXPECT_EQ(card.Verify(1, "0"), 0x63C0 | left);
  EXPECT_EQ(card.Verify(1, "0"), 0x6983);
  EXPECT_EQ(card.Verify(1, "87654321"), 0x6983);
  EXPECT_EQ(Hex(card.Send(Unhex("00AC000101")).data), "60");
  // Rewriting the user PIN needs the administrator (the record's change right 22).
  Bytes rewrite =
      Cmd("80D40100", Cat({{0x01, 0x01, 0x0B, 0x11, 0x0F, 0x12, 0x66}, Str("24682468")}));
  EXPECT_EQ(card.Sw(rewrite), 0x6982);
  EXPECT_EQ(card.Verify(2, "88888888"), 0x9000);
  EXPECT_EQ(card.Sw(rewrite), 0x9000);
  EXPECT_EQ(Hex(card.Send(Unhex("00AC000101")).data), "66");
  EXPECT_EQ(card.Verify(1, "24682468"), 0x9000);
  EXPECT_EQ(card.Verify(3, "24682468"), 0x6A88);  // no such record
  // Log out: the user's private file is refused again.
  ASSERT_EQ(card.Sw(CreateEf(0x5000, 0, 0x11, 0x11, 4)), 0x9000);
  EXPECT_EQ(card.Read("00B0", 0, 4).sw, 0x9000);
  EXPECT_EQ(card.Sw("0020FF01"), 0x9000);
  EXPECT_EQ(card.Read("00B0", 0, 4).sw, 0x6982);
  // Adding a record twice.
  Bytes add = Cmd("80D40000", Cat({{0x01, 0x01, 0x0B, 0x11, 0x0F, 0x22, 0x66}, Str("1")}));
  EXPECT_EQ(card.Select(0x3F00).sw, 0x9000);
  EXPECT_EQ(card.DevAuth(kDeviceKey), 0x9000);
  EXPECT_EQ(card.Sw(add), 0x6A89);
}

TEST(Mass0Card, DeviceAuthenticationAndKeyChange) {
  Card card;
  EXPECT_EQ(card.Sw(Cmd("00820000", Bytes(16, 0))), 0x6985);  // no challenge yet
  EXPECT_EQ(card.DevAuth(Str("1234567812345670")), 0x63C4);
  Bytes change = Cmd("80D40100", Cat({{0x04, 0x01, 0x8B, 0x12, 0x0F, 0x22, 0x05}, Str("ABCDEFGHABCDEFGH")}));
  EXPECT_EQ(card.Sw(change), 0x6982);
  EXPECT_EQ(card.DevAuth(kDeviceKey), 0x9000);
  EXPECT_EQ(card.Sw(change), 0x9000);
  EXPECT_EQ(card.DevAuth(kDeviceKey), 0x63C4);
  EXPECT_EQ(card.DevAuth(Str("ABCDEFGHABCDEFGH")), 0x9000);
  // The erase takes the new key.
  EXPECT_EQ(card.Sw(Cmd("84010000", Str("ABCDEFGH"))), 0x9000);
  EXPECT_EQ(card.Sw(Cmd("84010001", Str("CDEFGHAB"))), 0x9000);
  EXPECT_EQ(card.Select(0x3F00).sw, 0x6A82);
}

// Pieces of the host's sizes in the three modes land where they should; lengths and offsets
// outside the file are refused.
TEST(Mass0Card, BinaryTransferModes) {
  Card card;
  ASSERT_EQ(card.Select(0x4F01).sw, 0x9000);
  ASSERT_EQ(card.Sw(CreateEf(0x5000, 0, 0x0F, 0x0F, 441)), 0x9000);
  Bytes data(441);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  struct Mode {
    const char* read;
    const char* write;
    size_t rpiece, wpiece;
  } modes[] = {{"00B0", "00D6", 220, 200}, {"80B9", "80DB", 220, 200}, {"80C0", "80F0", 208, 208}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.read);
    ASSERT_EQ(card.Write(m.write, 0, Bytes(441, 0)), 0x9000);
    for (size_t off = 0; off < data.size(); off += m.wpiece) {
      size_t n = std::min(m.wpiece, data.size() - off);
      ASSERT_EQ(card.Write(m.write, off, Bytes(data.begin() + off, data.begin() + off + n)),
                0x9000);
    }
    Bytes back;
    for (size_t off = 0; off < data.size(); off += m.rpiece) {
      Reply r = card.Read(m.read, off, std::min(m.rpiece, data.size() - off));
      ASSERT_EQ(r.sw, 0x9000);
      back.insert(back.end(), r.data.begin(), r.data.end());
    }
    EXPECT_EQ(back, data);
  }
  EXPECT_EQ(card.Read("00B0", 440, 2).sw, 0x6B00);
  EXPECT_EQ(card.Write("00D6", 441, {1}), 0x6B00);
  EXPECT_EQ(card.Sw("00B000000001FF"), 0x6700);  // a read with data
  EXPECT_EQ(card.Sw("00D60000000301"), 0x6700);  // fewer bytes than stated
  EXPECT_EQ(card.Read("00B0", 0, 0).sw, 0x6700);
  // Without a current EF.
  ASSERT_EQ(card.Select(0x4F01).sw, 0x9000);
  EXPECT_EQ(card.Read("00B0", 0, 1).sw, 0x6986);
}

// The RSA public key file's modulus and exponent, and the key of the temporary parts.
alg::RsaPublicKey ParsePublicFile(const Bytes& f, size_t k) {
  EXPECT_EQ(Hex(Bytes(f.begin(), f.begin() + 11)),
            std::string("C106C00813000002") + (k == 128 ? "C18100" : "C10101"));
  EXPECT_EQ(Hex(Bytes(f.begin() + 11 + k, f.begin() + 18 + k)), "C1050000010001");
  return alg::RsaPublicKey{Bytes(f.begin() + 11, f.begin() + 11 + k), {0x01, 0x00, 0x01}};
}

TEST(Mass0Card, RsaInFilesAndTemporaryPairs) {
  for (size_t bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    const size_t k = bits / 8;
    Card card;
    ASSERT_EQ(card.Select(0x4F01).sw, 0x9000);
    std::string p2 = bits == 2048 ? "01" : "00";
    ASSERT_EQ(card.Sw(Cmd("80B600" + p2, Cat({Fid(0x5000), Fid(0x5001)}))), 0x9000);
    Reply pub = card.Select(0x5000);
    ASSERT_EQ(pub.sw, 0x9000);
    size_t size = pub.data[4] << 8 | pub.data[5];
    EXPECT_EQ(size, 8 + 3 + k + 7);
    alg::RsaPublicKey key = ParsePublicFile(card.ReadAll(0x5000, size), k);
    ASSERT_EQ(card.Select(0x5001).sw, 0x9000);
    EXPECT_EQ(card.Read("00B0", 0, 8).sw, 0x6982);  // the private file is not read out

    // Host encrypts raw, the card decrypts with the private file (the user PIN first).
    Bytes plain(k, 0x5A);
    plain[0] = 0x01;
    Bytes ct;
    ASSERT_TRUE(alg::RsaPublicRaw(key, plain.data(), k, ct));
    Bytes dec = Cat({Unhex("80B85001"), {static_cast<uint8_t>(k == 128 ? 0x80 : 0x00)}, ct});
    EXPECT_EQ(card.Sw(dec), 0x6982);
    ASSERT_EQ(card.Verify(1, "12345678"), 0x9000);
    Reply d = card.Send(dec);
    ASSERT_EQ(d.sw, 0x9000);
    EXPECT_EQ(d.data, plain);
    // The card's public operation with the file matches the host's.
    Reply e = card.Send(Cat({Unhex("80BA5000"), {static_cast<uint8_t>(k == 128 ? 0x80 : 0x00)}, plain}));
    ASSERT_EQ(e.sw, 0x9000);
    EXPECT_EQ(e.data, ct);

    // The temporary pair in five parts makes a consistent key.
    alg::RsaPrivateKey t;
    Bytes parts[6];
    for (int p1 = 1; p1 <= 5; ++p1) {
      Reply r = card.Send(Unhex("80B60" + std::to_string(p1) + p2));
      ASSERT_EQ(r.sw, 0x9000) << p1;
      parts[p1] = r.data;
    }
    size_t h = k / 2;
    ASSERT_EQ(parts[1].size(), k);
    ASSERT_EQ(parts[3].size(), k);
    ASSERT_EQ(parts[4].size(), k);
    ASSERT_EQ(parts[5].size(), h);
    t.n = parts[1];
    t.e = {0x01, 0x00, 0x01};
    t.d = parts[2];
    t.p.assign(parts[3].begin(), parts[3].begin() + h);
    t.q.assign(parts[3].begin() + h, parts[3].end());
    t.dp.assign(parts[4].begin(), parts[4].begin() + h);
    t.dq.assign(parts[4].begin() + h, parts[4].end());
    t.qinv = parts[5];
    EXPECT_TRUE(alg::RsaCheck(t));
  }
  Card fresh;
  EXPECT_EQ(fresh.Sw("80B60200"), 0x6985);  // parts before a pair
}

// A public key file as the host imports it (created with kind 10, written in mode 0) serves
// the card's public operation.
TEST(Mass0Card, RsaImportedPublicFile) {
  alg::RsaPrivateKey k;
  ASSERT_TRUE(alg::RsaGenerate(1024, k));
  Bytes file = Cat({Unhex("C106C00813000002C18100"), k.n, Unhex("C1050000010001")});
  Card card;
  ASSERT_EQ(card.Select(0x4F01).sw, 0x9000);
  ASSERT_EQ(card.Sw(CreateEf(0x5004, 10, 0x0F, 0x0F, static_cast<uint16_t>(file.size()))), 0x9000);
  ASSERT_EQ(card.Write("00D6", 0, file), 0x9000);
  Bytes plain(128, 0x33);
  Reply e = card.Send(Cmd("80BA5004", plain));
  ASSERT_EQ(e.sw, 0x9000);
  Bytes back;
  ASSERT_TRUE(alg::RsaPrivateRaw(k, e.data.data(), e.data.size(), back));
  EXPECT_EQ(back, plain);
  EXPECT_EQ(card.Sw(Cmd("80BA5004", Bytes(127, 1))), 0x6700);
  EXPECT_EQ(card.Sw(Cmd("80BA5009", plain)), 0x6A82);
}

TEST(Mass0Card, Sm2InFilesAndWithOutsideKeys) {
  Card card;
  ASSERT_EQ(card.Select(0x4F01).sw, 0x9000);
  ASSERT_EQ(card.Sw(Cmd("80F20000", Cat({Fid(0x5002), Fid(0x5003)}))), 0x9000);
  Bytes blob = card.ReadAll(0x5002, 132);
  ASSERT_EQ(blob.size(), 132u);
  EXPECT_EQ(Hex(Bytes(blob.begin(), blob.begin() + 4)), "00010000");
  Bytes xy = Cat({Bytes(blob.begin() + 36, blob.begin() + 68), Bytes(blob.begin() + 100, blob.end())});
  ASSERT_TRUE(alg::Sm2ValidPublic(xy.data(), xy.size()));
  ASSERT_EQ(card.Select(0x4F01).sw, 0x9000);

  Bytes digest(32, 0xAB);
  EXPECT_EQ(card.Sw(Cmd("80F65003", digest)), 0x6982);  // the user PIN first
  ASSERT_EQ(card.Verify(1, "12345678"), 0x9000);
  Reply sig = card.Send(Cmd("80F65003", digest));
  ASSERT_EQ(sig.sw, 0x9000);
  ASSERT_EQ(sig.data.size(), 64u);
  EXPECT_TRUE(alg::Sm2VerifyDigest(xy.data(), 64, digest.data(), 32, sig.data.data(), 64));
  EXPECT_EQ(card.Sw(Cmd("80F75002", Cat({digest, sig.data}))), 0x9000);
  Bytes bad = sig.data;
  bad[10] ^= 1;
  EXPECT_EQ(card.Sw(Cmd("80F75002", Cat({digest, bad}))), 0x6A80);
  EXPECT_EQ(card.Sw(Cmd("80F70000", Cat({xy, sig.data, digest}))), 0x9000);

  // Host encrypts to the file's key, the card decrypts; the card encrypts, the host can't
  // be asked, so the card decrypts its own.
  alg::Sm2Cipher c;
  ASSERT_TRUE(alg::Sm2Encrypt(xy.data(), 64, Str("secret").data(), 6, c));
  Reply plain = card.Send(Cmd("80F55003", Cat({c.x, c.y, c.hash, c.cipher})));
  ASSERT_EQ(plain.sw, 0x9000);
  EXPECT_EQ(plain.data, Str("secret"));
  Reply enc = card.Send(Cmd("80F45002", Str("hello")));
  ASSERT_EQ(enc.sw, 0x9000);
  EXPECT_EQ(enc.data.size(), 96u + 5u);
  EXPECT_EQ(card.Send(Cmd("80F55003", enc.data)).data, Str("hello"));

  // Outside keys: sign/decrypt with D, verify/encrypt with X Y; no PIN involved.
  Card other;
  Bytes d, oxy;
  ASSERT_TRUE(alg::Sm2Generate(d, oxy));
  Reply osig = other.Send(Cmd("80F60000", Cat({d, digest})));
  ASSERT_EQ(osig.sw, 0x9000);
  EXPECT_TRUE(alg::Sm2VerifyDigest(oxy.data(), 64, digest.data(), 32, osig.data.data(), 64));
  Reply oenc = other.Send(Cmd("80F40000", Cat({oxy, Str("outside")})));
  ASSERT_EQ(oenc.sw, 0x9000);
  alg::Sm2Cipher oc{Bytes(oenc.data.begin(), oenc.data.begin() + 32),
                    Bytes(oenc.data.begin() + 32, oenc.data.begin() + 64),
                    Bytes(oenc.data.begin() + 64, oenc.data.begin() + 96),
                    Bytes(oenc.data.begin() + 96, oenc.data.end())};
  Bytes back;
  ASSERT_TRUE(alg::Sm2Decrypt(d.data(), 32, oc, back));
  EXPECT_EQ(back, Str("outside"));
  EXPECT_EQ(other.Send(Cmd("80F50000", Cat({d, oenc.data}))).data, Str("outside"));
  EXPECT_EQ(other.Sw(Cmd("80F40000", Cat({Bytes(64, 1), Str("x")}))), 0x6A80);  // not a point
}

// Key agreement: the card, given one side's values, computes what the other side computes.
TEST(Mass0Card, Sm2KeyExchange) {
  Bytes da, xa, ra, rxa, db, xb, rb, rxb;
  ASSERT_TRUE(alg::Sm2Generate(da, xa));
  ASSERT_TRUE(alg::Sm2Generate(ra, rxa));
  ASSERT_TRUE(alg::Sm2Generate(db, xb));
  ASSERT_TRUE(alg::Sm2Generate(rb, rxb));
  Bytes za(32, 0x0A), zb(32, 0x0B);
  alg::Sm2Agreement host{db, rb, xa, rxa, za, zb};
  Bytes want;
  ASSERT_TRUE(alg::Sm2AgreeKey(host, 16, want));
  Card card;
  EXPECT_EQ(card.Sw(Cmd("A01E0200", Cat({da, ra, {16}}))), 0x6985);  // the public keys first
  ASSERT_EQ(card.Sw(Cmd("A01E0100", Cat({xb, rxb, za, zb}))), 0x9000);
  Reply key = card.Send(Cmd("A01E0200", Cat({da, ra, {16}})));
  ASSERT_EQ(key.sw, 0x9000);
  EXPECT_EQ(key.data, want);
  EXPECT_EQ(card.Sw(Cmd("A01E0100", Cat({Bytes(64, 1), rxb, za, zb}))), 0x6A80);

  // The own private key in a file of the card: its FID leads the public keys, the second
  // command carries r only, and the file's use right applies (the first half is used up).
  ASSERT_EQ(card.Select(0x4F01).sw, 0x9000);
  ASSERT_EQ(card.Sw(Cmd("80F20000", Cat({Fid(0x5002), Fid(0x5003)}))), 0x9000);
  Bytes blob = card.ReadAll(0x5002, 132);
  ASSERT_EQ(blob.size(), 132u);
  Bytes xf = Cat({Bytes(blob.begin() + 36, blob.begin() + 68), Bytes(blob.begin() + 100, blob.end())});
  alg::Sm2Agreement peer{db, rb, xf, rxa, za, zb};
  ASSERT_TRUE(alg::Sm2AgreeKey(peer, 16, want));
  ASSERT_EQ(card.Select(0x4F01).sw, 0x9000);
  ASSERT_EQ(card.Sw(Cmd("A01E0100", Cat({Fid(0x5003), xb, rxb, za, zb}))), 0x9000);
  EXPECT_EQ(card.Sw(Cmd("A01E0200", Cat({ra, {16}}))), 0x6982);
  ASSERT_EQ(card.Verify(1, "12345678"), 0x9000);
  EXPECT_EQ(card.Sw(Cmd("A01E0200", Cat({ra, {16}}))), 0x6985);
  ASSERT_EQ(card.Sw(Cmd("A01E0100", Cat({Fid(0x5003), xb, rxb, za, zb}))), 0x9000);
  EXPECT_EQ(card.Sw(Cmd("A01E0200", Cat({da, ra, {16}}))), 0x6700);  // D given with a file
  ASSERT_EQ(card.Sw(Cmd("A01E0100", Cat({Fid(0x5003), xb, rxb, za, zb}))), 0x9000);
  key = card.Send(Cmd("A01E0200", Cat({ra, {16}})));
  ASSERT_EQ(key.sw, 0x9000);
  EXPECT_EQ(key.data, want);
}

// The card keeps its PINs, files and keys in its state directory across restarts.
TEST(Mass0Card, StatePersists) {
  qtest::TempDir tmp;
  std::string error;
  {
    keysim::CardStore store;
    ASSERT_TRUE(store.Open(tmp.file("state"), &error)) << error;
    Card card(&store);
    ASSERT_EQ(card.Sw(Cmd("805E0101", Cat({Str("12345678"), {0xFF}, Str("55556666")}))), 0x9000);
    ASSERT_EQ(card.Verify(2, "0"), 0x63CE);
  }
  keysim::CardStore store;
  ASSERT_TRUE(store.Open(tmp.file("state"), &error)) << error;
  Card card(&store, false);
  EXPECT_EQ(card.Verify(1, "55556666"), 0x9000);
  EXPECT_EQ(Hex(card.Send(Unhex("00AC000201")).data), "FE");
  EXPECT_EQ(card.ReadAll(0x4D01, 6), Str("USBKEY"));
}

// ---- on the wire ----------------------------------------------------------------------------

const Bytes kQuery = Unhex("b5f0aa1d69105161");

// The 8-byte query on the F1 F1 pair, as the host's first command sends it.
Bytes Property(const std::string& path) {
  WireClient c(path);
  Bytes write = Unhex("F1F10000000002 0800 FF 000000000000");
  Bytes read = Unhex("F1F10000000001 0800 FF 000000000000");
  EXPECT_EQ(c.Command(write, kToDevice, kQuery, 0).status, 0);
  return c.Command(read, kFromDevice, {}, 512).data;
}

// The encrypted frame: the first 8 bytes DES-ECB under "marbling".
Bytes Crypt(Bytes frame) {
  EXPECT_TRUE(alg::EcbCrypt(alg::Cipher::DES, true, keysim::kMass0FrameKey, frame.data(), 8,
                            frame.data()));
  return frame;
}

TEST_F(SimTest, Mass0PropertyAndFramesOnTheWire) {
  std::string gen2 = Plug("sg0=mass0");
  std::string gen1 = Plug("sg1=mass0-gen1");
  std::string pcie = Plug("sdb=pcie");
  struct Row {
    std::string path;
    uint8_t generation;
  } rows[] = {{gen2, 0x20}, {gen1, 0x10}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    Bytes rec = Property(r.path);
    ASSERT_EQ(rec.size(), 64u);
    EXPECT_EQ(rec[13] & 0xF0, r.generation);
    std::string serial(reinterpret_cast<const char*>(&rec[15]));
    EXPECT_GE(serial.size(), 8u);
    EXPECT_EQ(Property(r.path), rec);  // the same serial each time
  }
  EXPECT_NE(Property(gen1), Property(gen2));
  EXPECT_EQ(sim_->GetStats("sg0").protocol_errors, 0u);

  // SELECT MF: generation 2 in the clear frame, generation 1 in the encrypted one.
  const Bytes select_mf = Cmd("00A40000", Fid(0x3F00));
  Bytes clear = Transmit(gen2, Fam::Mass0Clear, select_mf);
  ASSERT_GE(clear.size(), 13u);
  EXPECT_EQ(clear[11], 'M');
  EXPECT_EQ(Hex(Bytes(clear.end() - 2, clear.end())), "9000");
  Bytes reply, resp;
  ASSERT_TRUE(Exchange(gen1, Fam::Mass0Crypt, Crypt(RequestFrame(Fam::Mass0Clear, select_mf)), &reply));
  ASSERT_TRUE(ParseReply(Fam::Mass0Crypt, reply, &resp));
  EXPECT_EQ(resp, clear);

  // The PCIe card answers its property APDU with the serial number at byte 8.
  Bytes prop = Transmit(pcie, Fam::Pcie, Unhex("80B20000020200"));
  ASSERT_GE(prop.size(), 10u);
  EXPECT_EQ(Hex(Bytes(prop.end() - 2, prop.end())), "9000");
  EXPECT_TRUE(isprint(prop[8]));
  EXPECT_EQ(Hex(Transmit(gen2, Fam::Mass0Clear, Unhex("80B20000020200"))), "6D00");
}

// The block cipher's three commands; the key stays loaded for a further block.
TEST_F(SimTest, Mass0BlockCipherSteps) {
  std::string path = Plug("sg0=mass0");
  Bytes key = Unhex("00112233445566778899AABBCCDDEEFF");
  Bytes block = Unhex("0123456789ABCDEFFEDCBA9876543210");
  auto cdb = [](uint8_t b4, uint8_t b5) {
    Bytes c(16, 0);
    c[0] = 0xF1;
    c[1] = 0xF2;
    c[4] = b4;
    c[5] = b5;
    return c;
  };
  auto substitute = [&](const std::string& label, bool encrypt, const Bytes& in) {
    Bytes seed = Cat({Str(label), key}), h, out(16);
    EXPECT_TRUE(alg::Hash(alg::Digest::SM3, seed.data(), seed.size(), h));
    EXPECT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, encrypt, h.data(), in.data(), 16, out.data()));
    return out;
  };
  struct Row {
    const char* what;
    uint8_t load, send4, send5, read4;
    const char* label;
    bool encrypt;
  } rows[] = {
      {"SSF33 encrypt", 3, 1, 5, 1, "SSF33", true},
      {"SSF33 decrypt", 3, 3, 5, 3, "SSF33", false},
      {"SM1 encrypt", 1, 1, 4, 1, "SM1", true},
      {"SM1 decrypt", 2, 1, 4, 1, "SM1", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WireClient c(path);
    ASSERT_EQ(c.Command(cdb(0, r.load), kToDevice, Cat({key, Bytes(16, 0)}), 0).status, 0);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(c.Command(cdb(r.send4, r.send5), kToDevice, block, 0).status, 0);
      Answer out = c.Command(cdb(r.read4, 0), kFromDevice, {}, 16);
      EXPECT_EQ(out.data, substitute(r.label, r.encrypt, block));
    }
    // A result is read once.
    EXPECT_TRUE(c.Command(cdb(r.read4, 0), kFromDevice, {}, 16).data.empty());
  }
  // A block sent under the other cipher's key is refused.
  WireClient c(path);
  ASSERT_EQ(c.Command(cdb(0, 3), kToDevice, Cat({key, Bytes(16, 0)}), 0).status, 0);
  ASSERT_EQ(c.Command(cdb(1, 4), kToDevice, block, 0).status, 0);
  EXPECT_TRUE(c.Command(cdb(1, 0), kFromDevice, {}, 16).data.empty());
}

// Recordings mask PINs and keys: a PIN in a frame, the block cipher's key.
TEST_F(SimTest, Mass0RecordingMasksPinsAndKeys) {
  keysim::Options o;
  o.record_file = tmp_.file("trace.txt");
  Start(o);
  std::string path = Plug("sg0=mass0");
  EXPECT_EQ(Hex(Transmit(path, Fam::Mass0Clear, Cmd("00200001", Str("12345678")))), "9000");
  Bytes load(16, 0);
  load[0] = 0xF1;
  load[1] = 0xF2;
  load[5] = 0x03;
  WireClient c(path);
  ASSERT_EQ(c.Command(load, kToDevice, Cat({Bytes(16, 0x77), Bytes(16, 0)}), 0).status, 0);
  std::string trace = qtest::ReadFile(tmp_.file("trace.txt"));
  EXPECT_EQ(trace.find(Hex(Str("12345678"))), std::string::npos) << trace;
  EXPECT_EQ(trace.find(std::string(32, '7')), std::string::npos) << trace;
  EXPECT_NE(trace.find("000D0000200001**"), std::string::npos) << trace;
}

}  // namespace
}  // namespace kstest
