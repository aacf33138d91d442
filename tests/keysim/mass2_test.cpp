// The family-2 card operating system, command by command: device record, device
// authentication, applications, PINs, files, containers, certificates, hostile APDUs.
#include <gtest/gtest.h>

#include "mass2_card.h"

namespace kstest {
namespace {

uint32_t Be32At(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

TEST(Mass2Device, RecordLabelAndFreeSpace) {
  Mass2Card card;
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x02, 0, 0, Str("My Key"))), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x02, 0, 0, Bytes(33, 'x'))), 0x6700);
  Reply r = card.Send(Unhex("80 04 00 00 00 00 00"));
  ASSERT_EQ(r.sw, 0x9000);
  ASSERT_EQ(r.data.size(), 288u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[132])), "My Key");
  std::string serial(reinterpret_cast<char*>(&r.data[164]), 32);
  EXPECT_EQ(serial.compare(0, 3, "QK2"), 0);
  EXPECT_EQ(Be32At(r.data, 200), 0x713u);       // symmetric algorithms
  EXPECT_EQ(Be32At(r.data, 204), 0x30700u);     // RSA, SM2
  EXPECT_EQ(Be32At(r.data, 212), 0x401u);       // device authentication with SM4
  EXPECT_EQ(Be32At(r.data, 216), 131072u);      // total space
  EXPECT_EQ(r.data[224] << 8 | r.data[225], 2048);
  uint32_t free_before = Be32At(r.data, 220);

  uint16_t app = card.CreateApp("A1");
  Bytes attr(44, 0);
  attr[0] = 'f';
  attr[34] = 0x10;  // 4096 bytes
  attr[39] = attr[43] = 0xFF;
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x30, app >> 8, app & 0xFF, attr)), 0x9000);
  r = card.Send(Unhex("80 04 00 00 00 00 00"));
  EXPECT_LT(Be32At(r.data, 220), free_before - 4096);
  // The serial number stays.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.data[164]), 32), serial);
}

TEST(Mass2Device, AuthenticationCountsDownAndGuardsApplications) {
  Mass2Card card;
  Bytes record = Mass2Card::AppRecord("App", "88888888", 6, "12345678", 6, 0xFF);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x20, 0, 0, record)), 0x6982);  // not authenticated
  // No challenge outstanding; a challenge serves one command only.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x10, 0, 0, Bytes(16, 0))), 0x6985);
  Bytes wrong = Str("0000000000000000");
  EXPECT_EQ(card.DevAuth(wrong), 0x63C9);
  EXPECT_EQ(card.DevAuth(wrong), 0x63C8);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x10, 0, 1, Bytes(16, 0))), 0x6A86);
  EXPECT_EQ(card.DevAuth(kDefaultAuthKey), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x20, 0, 0, record)), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x20, 0, 0, record)), 0x6A89);  // exists
  EXPECT_EQ(card.DevAuth(wrong), 0x63C9);  // the count was reset by the success
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x24, 0, 0, Str("App"))), 0x6982);

  // Change the key: MAC and cryptogram under the current key.
  EXPECT_EQ(card.DevAuth(kDefaultAuthKey), 0x9000);
  Bytes fresh = Unhex("00112233445566778899AABBCCDDEEFF");
  auto change = [&](const Bytes& current) {
    Bytes body = SecureMessage(current, fresh);
    Bytes cmd = Cat({{0x84, 0x12, 0, 0, 0}, U16(static_cast<unsigned>(body.size() + 4)), body});
    return card.Sw(WithMac(current, card.Challenge(), cmd));
  };
  EXPECT_EQ(change(wrong), 0x63C9);
  EXPECT_EQ(change(kDefaultAuthKey), 0x9000);
  EXPECT_EQ(card.DevAuth(kDefaultAuthKey), 0x63C9);
  EXPECT_EQ(card.DevAuth(fresh), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x24, 0, 0, Str("App"))), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x24, 0, 0, Str("App"))), 0x6A8B);

  // The plain form carries the new key in clear and needs the authentication of this plug.
  Bytes third = Unhex("F0E1D2C3B4A5968778695A4B3C2D1E0F");
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x12, 0, 0, Bytes(15, 1))), 0x6700);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x12, 0, 0, third)), 0x9000);
  EXPECT_EQ(card.DevAuth(fresh), 0x63C9);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x12, 0, 0, fresh)), 0x6982);  // the wrong answer logged it out
  EXPECT_EQ(card.DevAuth(third), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x12, 0, 0, fresh)), 0x9000);

  // Locked after ten wrong answers: even the right key is refused.
  for (int left = 9; left >= 0; --left) EXPECT_EQ(card.DevAuth(wrong), 0x63C0 | left);
  EXPECT_EQ(card.DevAuth(fresh), 0x6983);
}

TEST(Mass2Applications, CreateEnumerateOpenDelete) {
  Mass2Card card;
  EXPECT_EQ(card.Send(Unhex("80 22 00 00 00 00 00")).data, Bytes());
  uint16_t a1 = card.CreateApp("Default");
  uint16_t a2 = card.CreateApp("应用二");
  EXPECT_NE(a1, a2);
  Reply r = card.Send(Unhex("80 22 00 00 00 00 00"));
  EXPECT_EQ(r.data, Cat({Str("Default"), {0}, Str("应用二"), {0, 0}}));
  r = card.Send(Apdu(0x80, 0x26, 0, 0, Str("Default")));
  EXPECT_EQ(Hex(r.data), "000000FF01030005" + Hex(U16(a1)));
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x26, 0, 0, Str("Nope"))), 0x6A8B);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x28, 0, 0, U16(a2))), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x28, 0, 0, U16(0x99))), 0x6A8B);

  struct Bad {
    const char* what;
    Bytes record;
    uint16_t sw;
  } bad[] = {
      {"empty name", Mass2Card::AppRecord("", "88888888", 6, "12345678", 6, 0xFF), 0x6A80},
      {"no user PIN", Mass2Card::AppRecord("X", "88888888", 6, "", 6, 0xFF), 0x6A80},
      {"16 tries", Mass2Card::AppRecord("X", "88888888", 16, "12345678", 6, 0xFF), 0x6A80},
      {"0 tries", Mass2Card::AppRecord("X", "88888888", 6, "12345678", 0, 0xFF), 0x6A80},
      {"79 bytes", Bytes(79, 'x'), 0x6700},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(card.Sw(Apdu(0x80, 0x20, 0, 0, b.record)), b.sw);
  }
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x24, 0, 0, Str("Default"))), 0x9000);
  r = card.Send(Unhex("80 22 00 00 00 00 00"));
  EXPECT_EQ(r.data, Cat({Str("应用二"), {0, 0}}));
  // Up to eight applications.
  for (int i = 0; i < 7; ++i) card.CreateApp("more" + std::to_string(i));
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x20, 0, 0,
                         Mass2Card::AppRecord("ninth", "88888888", 6, "12345678", 6, 0xFF))),
            0x6A84);
}

TEST(Mass2Pins, VerifyCountsDownToLockedAndChallengesAreSingleUse) {
  Mass2Card card;
  uint16_t app = card.CreateApp("Default", "88888888", "12345678", 3);
  EXPECT_EQ(Hex(card.Send(Apdu(0x80, 0x14, 0, 1, U16(app), 3)).data), "030301");
  EXPECT_EQ(card.VerifyPin(app, 1, "12345678"), 0x9000);
  // The same cryptogram again: no challenge is outstanding.
  Bytes c = SecureMessage(SecureKey("12345678"), card.Challenge());
  Bytes verify = Apdu(0x84, 0x18, 0, 1, Cat({U16(app), c}));
  EXPECT_EQ(card.Sw(verify), 0x9000);
  EXPECT_EQ(card.Sw(verify), 0x6985);
  // Replayed under a new challenge, it is a wrong PIN; a command between the challenge and
  // its use takes the challenge away.
  card.Challenge();
  EXPECT_EQ(card.Sw(verify), 0x63C2);
  card.Challenge();
  card.Send(Unhex("80 04 00 00 00 00 00"));
  EXPECT_EQ(card.Sw(verify), 0x6985);
  EXPECT_EQ(card.VerifyPin(app, 1, "00000000"), 0x63C1);
  EXPECT_EQ(Hex(card.Send(Apdu(0x80, 0x14, 0, 1, U16(app), 3)).data), "030101");
  EXPECT_EQ(card.VerifyPin(app, 1, "00000000"), 0x63C0);
  EXPECT_EQ(card.VerifyPin(app, 1, "12345678"), 0x6983);
  // A wrong verification took the user's security state away: containers need it.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x40, 0, 0, Cat({U16(app), Str("c")}), 2)), 0x6982);
  // The administrator PIN is counted apart.
  EXPECT_EQ(card.VerifyPin(app, 0, "88888888"), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x84, 0x18, 0, 2, Cat({U16(app), c}))), 0x6A86);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x18, 0, 1, Cat({U16(app), c}))), 0x6E00);
  EXPECT_EQ(card.Sw(Apdu(0x84, 0x18, 0, 1, Cat({U16(app), Bytes(15, 0)}))), 0x6700);
  EXPECT_EQ(card.Sw(Apdu(0x84, 0x18, 0, 1, Cat({U16(0x77), c}))), 0x6A8B);
}

TEST(Mass2Pins, ChangeAndUnblockCheckTheMac) {
  Mass2Card card;
  uint16_t app = card.CreateApp("Default");
  EXPECT_EQ(card.ChangePin(app, 1, "wrongold", "87654321"), 0x63C5);
  EXPECT_EQ(card.ChangePin(app, 1, "12345678", "87654321"), 0x9000);
  EXPECT_EQ(Hex(card.Send(Apdu(0x80, 0x14, 0, 1, U16(app), 3)).data), "060600");
  EXPECT_EQ(card.VerifyPin(app, 1, "12345678"), 0x63C5);
  EXPECT_EQ(card.VerifyPin(app, 1, "87654321"), 0x9000);

  // A MAC over other bytes (the cryptogram altered after the MAC was made) counts as wrong.
  Bytes k = SecureKey("87654321");
  Bytes field = Str("11112222");
  field.resize(16, 0);
  Bytes body = Cat({U16(app), SecureMessage(k, field)});
  Bytes cmd = WithMac(k, card.Challenge(), Cat({{0x84, 0x16, 0, 1, 0}, U16(38), body}));
  cmd[10] ^= 1;
  EXPECT_EQ(card.Sw(cmd), 0x63C5);

  // Lock the user PIN, then unblock it with the administrator PIN.
  for (int i = 4; i >= 0; --i) EXPECT_EQ(card.VerifyPin(app, 1, "nothing!"), 0x63C0 | i);
  EXPECT_EQ(card.UnblockPin(app, "99999999", "13572468"), 0x63C5);
  EXPECT_EQ(card.UnblockPin(app, "88888888", "13572468"), 0x9000);
  EXPECT_EQ(card.VerifyPin(app, 1, "13572468"), 0x9000);
  EXPECT_EQ(Hex(card.Send(Apdu(0x80, 0x14, 0, 0, U16(app), 3)).data), "060601");
  // A new PIN field that isn't a PIN (empty) is refused after a good MAC.
  EXPECT_EQ(card.ChangePin(app, 1, "13572468", ""), 0x6A80);
}

TEST(Mass2Files, RightsOffsetsAndNames) {
  Mass2Card card;
  uint16_t app = card.CreateApp("Default", "88888888", "12345678", 6, 0x10);  // user creates
  auto attr = [](const std::string& name, unsigned size, unsigned rd, unsigned wr) {
    Bytes a(32, 0);
    std::copy(name.begin(), name.end(), a.begin());
    return Cat({a, U32(size), U32(rd), U32(wr)});
  };
  uint8_t hi = app >> 8, lo = app & 0xFF;
  Bytes create = Apdu(0x80, 0x30, hi, lo, attr("secret", 16, 0x10, 0x10));
  EXPECT_EQ(card.Sw(create), 0x6982);
  EXPECT_EQ(card.VerifyPin(app, 1, "12345678"), 0x9000);
  EXPECT_EQ(card.Sw(create), 0x9000);
  EXPECT_EQ(card.Sw(create), 0x6A89);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x30, hi, lo, attr("open", 8, 0xFF, 0x01))), 0x9000);

  auto write = [&](const std::string& name, unsigned off, const Bytes& data) {
    return card.Sw(Apdu(0x80, 0x3A, 0, 0,
                        Cat({U16(app), U16(off), U16(static_cast<unsigned>(name.size())),
                             Str(name), U16(static_cast<unsigned>(data.size())), data})));
  };
  auto read = [&](const std::string& name, unsigned off, unsigned n) {
    return card.Send(Apdu(0x80, 0x38, 0, 0,
                          Cat({U16(app), U16(off), U16(n),
                               U16(static_cast<unsigned>(name.size())), Str(name)}),
                          n));
  };
  EXPECT_EQ(write("secret", 4, Str("abcd")), 0x9000);
  EXPECT_EQ(write("secret", 14, Str("xyz")), 0x6B00);
  EXPECT_EQ(write("missing", 0, Str("x")), 0x6A93);
  EXPECT_EQ(write("open", 0, Str("x")), 0x6982);  // the administrator writes it
  Reply r = read("secret", 2, 8);
  EXPECT_EQ(r.sw, 0x9000);
  EXPECT_EQ(Hex(r.data), "0000616263640000");
  EXPECT_EQ(read("secret", 12, 100).data.size(), 4u);  // to the end of the file
  EXPECT_EQ(read("secret", 17, 1).sw, 0x6B00);
  EXPECT_EQ(Hex(card.Send(Apdu(0x80, 0x36, hi, lo, Str("open"), 12)).data),
            "00000008000000FF00000001");
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x36, hi, lo, Str("gone"), 12)), 0x6A93);
  EXPECT_EQ(card.Send(Apdu(0x80, 0x34, hi, lo, {}, 0)).data,
            Cat({Str("secret"), {0}, Str("open"), {0, 0}}));

  // Without the user's state the secret file can't be read; the open one can.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x1C, 0, 0, U16(app))), 0x9000);
  EXPECT_EQ(read("secret", 0, 4).sw, 0x6982);
  EXPECT_EQ(read("open", 0, 8).sw, 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x32, hi, lo, Str("open"))), 0x6982);
  EXPECT_EQ(card.VerifyPin(app, 0, "88888888"), 0x9000);
  EXPECT_EQ(write("open", 0, Str("admin")), 0x9000);
  EXPECT_EQ(card.VerifyPin(app, 1, "12345678"), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x32, hi, lo, Str("open"))), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x32, hi, lo, Str("open"))), 0x6A93);
  // A file larger than the key's free space.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x30, hi, lo, attr("big", 0xFFFF, 0xFF, 0xFF))), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x30, hi, lo, attr("big2", 0xFFFF, 0xFF, 0xFF))), 0x6A84);
}

TEST(Mass2Containers, LifecycleAndCertificatesByKind) {
  Mass2Card card;
  uint16_t app = card.CreateApp("Default");
  Bytes create = Apdu(0x80, 0x40, 0, 0, Cat({U16(app), Str("容器一")}), 2);
  EXPECT_EQ(card.Sw(create), 0x6982);
  ASSERT_EQ(card.VerifyPin(app, 1, "12345678"), 0x9000);
  uint16_t con = card.CreateContainer(app, "容器一");
  EXPECT_EQ(card.Sw(create), 0x6A89);
  uint16_t con2 = card.CreateContainer(app, "two");
  EXPECT_NE(con, con2);
  Reply r = card.Send(Apdu(0x80, 0x42, 0, 0, Cat({U16(app), Str("two")}), 2));
  EXPECT_EQ(r.data, U16(con2));
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x42, 0, 0, Cat({U16(app), Str("three")}), 2)), 0x6A93);
  EXPECT_EQ(card.Send(Apdu(0x80, 0x46, 0, 0, U16(app))).data,
            Cat({Str("容器一"), {0}, Str("two"), {0, 0}}));
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x44, 0, 0, Cat({U16(app), U16(con)}))), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x44, 0, 0, Cat({U16(app), U16(0x55)}))), 0x6A93);

  Bytes certs[3] = {Str("exchange cert"), Str("signature cert"), Str("CA cert")};
  for (uint8_t kind = 0; kind < 3; ++kind) {
    Bytes body = Cat({U16(app), U16(con), {kind}, U32(certs[kind].size()), certs[kind]});
    EXPECT_EQ(card.Sw(Apdu(0x80, 0x4C, 0, 0, body)), 0x9000);
  }
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x4C, 0, 0, Cat({U16(app), U16(con), {3}, U32(1), {1}}))),
            0x6A80);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x4C, 0, 0, Cat({U16(app), U16(con), {1}, U32(9), {1}}))),
            0x6700);
  for (uint8_t kind = 0; kind < 3; ++kind) {
    r = card.Send(Apdu(0x80, 0x4E, kind, 0, Cat({U16(app), U16(con)}), 0));
    EXPECT_EQ(r.data, Cat({U32(certs[kind].size()), certs[kind]}));
  }
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x4E, 3, 0, Cat({U16(app), U16(con)}), 0)), 0x6A86);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x4E, 1, 0, Cat({U16(app), U16(con2)}), 0)), 0x6A93);
  r = card.Send(Apdu(0x80, 0x4A, 0, 0, Cat({U16(app), Str("容器一")}), 11));
  EXPECT_EQ(Hex(r.data), "0000000101010000000000");

  EXPECT_EQ(card.Sw(Apdu(0x80, 0x48, 0, 0, Cat({U16(app), Str("容器一")}))), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x4E, 1, 0, Cat({U16(app), U16(con)}), 0)), 0x6A93);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x48, 0, 0, Cat({U16(app), Str("容器一")}))), 0x6A93);
}

// Malformed commands get a status word, never a crash or a read past the APDU.
TEST(Mass2Hostile, BadCommandsGetStatusWords) {
  Mass2Card card;
  uint16_t app = card.CreateApp("Default");
  struct Row {
    const char* hex;
    uint16_t sw;
  } rows[] = {
      {"00 50 00 00 00 00 08", 0x6E00},        // wrong CLA
      {"80 99 00 00", 0x6D00},                 // unknown INS
      {"80 50 01 00 00 00 08", 0x6A86},        // bad P1
      {"80 50 00 00 00 00 00", 0x6700},        // GenRandom of 0 bytes
      {"80 50 00", 0x6700},                    // shorter than a header
      {"80 04 00 00 00 00 10 01", 0x6700},     // Lc beyond the data
      {"80 26 00 00 00 00 00 41", 0x6700},     // extended Lc of 0 with data
      {"80 26 00 00 00 00 00", 0x6A80},        // no name
      {"80 14 00 01 00 00 01 00", 0x6700},     // one byte where an ID has two
      {"80 14 00 05 00 00 02 00 01", 0x6A86},  // PIN type 5
      {"80 38 00 00 00 00 08 00 01 00 00 00 04 00 09", 0x6700},  // name length past the end
      {"80 4C 00 00 00 00 09 00 01 00 01 01 FF FF FF FF", 0x6700},  // certificate length
      {"80 58 03 00 00 00 04 00 01 00 01", 0x6A86},
      {"80 A6 00 00 00 00 06 FF FF FF FF 00 01", 0x6A93},  // no such session key
      {"80 B6 00 00 00 00 01 61", 0x6985},                 // digest not started
      {"80 B4 00 03", 0x6A86},                             // unknown digest
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hex);
    EXPECT_EQ(card.Sw(Unhex(r.hex)), r.sw);
  }
  // Every INS with every truncation of a plausible body.
  Bytes body = Cat({U16(app), U16(1), Bytes(40, 0x41)});
  for (int ins = 0; ins < 256; ++ins) {
    for (size_t n = 0; n <= body.size(); n += 7) {
      Bytes part(body.begin(), body.begin() + static_cast<long>(n));
      Reply r = card.Send(Apdu(0x80, static_cast<uint8_t>(ins), 0, 0, part, 0));
      EXPECT_NE(r.sw, 0x6F00) << "INS " << ins << " length " << n;
    }
  }
}

}  // namespace
}  // namespace kstest
