// The family-0 command set over a scripted card: the exact command bytes, how binary transfer
// is cut into pieces, the PIN logic around a wrong PIN, the master file check, the RSA public
// key file, device set-up order, application records and the three-command block cipher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CApduMass0VOK.h"
#include "CApduMgrMass0SM2.h"
#include "CRSAMass0Base.h"
#include "fake_ukey.h"
#include "skf.h"
#include "test_util.h"

namespace apdu_test {
namespace {

// Status word the scripted card appends to every successful answer.
const Bytes kOk{0x90, 0x00};

// Joins the parts in the order given.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An FCI as the card answers SELECT of the MF or a DF: 6F L 84 n name.
Bytes Fci(const std::string& name) {
  // The inner body is the 84 tag, the name length and the name. The outer 6F length counts that
  // body, for example 13 for a 9-character name.
  Bytes body = Cat({{0x84, static_cast<unsigned char>(name.size())}, Str(name)});
  return Cat({{0x6F, static_cast<unsigned char>(body.size())}, body});
}

// Answers reads with n bytes counting up from the offset, everything else 90 00.
void ScriptReads(FakeUKey& key) {
  // Read commands here are six bytes: CLA, INS, a two-byte offset and a two-byte length, both
  // big-endian. Each data byte answered is the low byte of its absolute offset, so a test can tell
  // which piece supplied which bytes.
  key.Script().script = [](const Bytes& cmd) -> Bytes {
    if (cmd.size() == 6 && (cmd[1] == 0xB0 || cmd[1] == 0xB9 || cmd[1] == 0xC0)) {
      const unsigned offset = cmd[2] << 8 | cmd[3], n = cmd[4] << 8 | cmd[5];
      Bytes r;
      for (unsigned i = 0; i < n; ++i) r.push_back(static_cast<unsigned char>(offset + i));
      return Cat({r, kOk});
    }
    return kOk;
  };
}

TEST(Mass0Transfer, PiecesFollowTheModeSize) {
  // pieces lists the expected commands as (offset, length) pairs. cla and ins give the head each
  // of those commands must carry.
  struct Case {
    bool read;
    unsigned mode;
    unsigned offset;
    unsigned total;
    unsigned char cla, ins;
    std::vector<std::pair<unsigned, unsigned>> pieces;  // offset, length
  } cases[] = {
      {true, kMass0Normal, 0, 440, 0x00, 0xB0, {{0, 220}, {220, 220}}},
      {true, kMass0Normal, 0, 441, 0x00, 0xB0, {{0, 220}, {220, 220}, {440, 1}}},
      {true, kMass0NoPrivilege, 0, 221, 0x80, 0xB9, {{0, 220}, {220, 1}}},
      {true, kMass0Encrypt, 0, 416, 0x80, 0xC0, {{0, 208}, {208, 208}}},
      {false, kMass0Encrypt, 0, 416, 0x80, 0xF0, {{0, 208}, {208, 208}}},
      {false, kMass0Normal, 0, 401, 0x00, 0xD6, {{0, 200}, {200, 200}, {400, 1}}},
      {false, kMass0NoPrivilege, 0, 200, 0x80, 0xDB, {{0, 200}}},
      {true, kMass0Normal, 0, 0, 0, 0, {}},
      // From an offset: the pieces count from there.
      {true, kMass0Normal, 0x1F0, 221, 0x00, 0xB0, {{0x1F0, 220}, {0x1F0 + 220, 1}}},
      {false, kMass0Normal, 18, 201, 0x00, 0xD6, {{18, 200}, {218, 1}}},
  };
  // Piece sizes shown: plain and no-privilege reads take 220 bytes, encrypted reads and writes
  // 208, plain and no-privilege writes 200. For example, a normal read of 441 bytes goes out as
  // 220, 220 and 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.read) + "/" + std::to_string(c.mode) + "/" + std::to_string(c.total));
    FakeUKey key;
    ScriptReads(key);
    CApduMass0VOK apdu(&key);
    Bytes data(c.total);
    // Written data follows i*7, so a misplaced slice would not match the expected command.
    for (unsigned i = 0; i < c.total; ++i) data[i] = static_cast<unsigned char>(i * 7);
    if (c.read) {
      // out starts with one byte, which shows that reads append to it rather than replace it.
      Bytes out{0xEE};
      // Offset 0 uses the shorter overloads. Any other offset uses the ones taking an explicit
      // start.
      ASSERT_EQ(c.offset == 0 ? apdu.BinaryRead(c.total, out, c.mode) : apdu.BinaryRead(c.offset, c.total, out, c.mode),
                SAR_OK);
      ASSERT_EQ(out.size(), 1 + c.total);
      for (unsigned i = 0; i < c.total; ++i) ASSERT_EQ(out[1 + i], static_cast<unsigned char>(c.offset + i));
    } else {
      ASSERT_EQ(c.offset == 0 ? apdu.BinaryWrite(data, c.mode) : apdu.BinaryWrite(c.offset, data.data(), c.total, c.mode),
                SAR_OK);
    }
    const auto& sent = key.Script().sent;
    ASSERT_EQ(sent.size(), c.pieces.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto [offset, n] = c.pieces[i];
      Bytes head{c.cla, c.ins, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset),
                 static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
      Bytes expect = head;
      // from is the piece's position within the caller's data, which begins at c.offset on the
      // card.
      const unsigned from = offset - c.offset;
      if (!c.read) expect.insert(expect.end(), data.begin() + from, data.begin() + from + n);
      EXPECT_EQ(sent[i], expect) << "piece " << i;
    }
  }
}

TEST(Mass0Transfer, FirstFailingPieceEndsTheTransferAndUnknownModesSendNothing) {
  FakeUKey key;
  // The first 220-byte piece succeeds and the second answers 6A 82, so the third is never sent.
  key.Script().replies = {Cat({Bytes(220, 1), kOk}), {0x6A, 0x82}};
  CApduMass0VOK apdu(&key);
  Bytes out;
  EXPECT_NE(apdu.BinaryRead(660, out, kMass0Normal), SAR_OK);
  EXPECT_EQ(key.Script().sent.size(), 2u);
  // out stays empty: bytes from the successful first piece are not left in it when the transfer
  // fails.
  EXPECT_TRUE(out.empty());

  // A short answer is an error, not a read past the response.
  FakeUKey shortKey;
  shortKey.Script().replies = {Cat({Bytes(10, 1), kOk})};
  CApduMass0VOK shortApdu(&shortKey);
  // Only ten bytes answer a request for 220.
  EXPECT_EQ(shortApdu.BinaryRead(220, out, kMass0Normal), SAR_READFILEERR);

  FakeUKey quiet;
  CApduMass0VOK q(&quiet);
  // Modes 3 and 7 are refused without any command being sent.
  EXPECT_EQ(q.BinaryRead(10, out, 3), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(q.BinaryWrite(Bytes(10), 7), SAR_NOTSUPPORTYETERR);
  // A range that runs past what the 2-byte offset can reach is refused whole.
  const Bytes ten(10);
  // 0xFFF8 + 10 is 0x10002, past the largest 16-bit offset, so not even the reachable first bytes
  // are read or written.
  EXPECT_EQ(q.BinaryRead(0xFFF8, 10, out, kMass0Normal), SAR_INDATALENERR);
  EXPECT_EQ(q.BinaryWrite(0xFFF8, ten.data(), 10, kMass0Normal), SAR_INDATALENERR);
  EXPECT_TRUE(quiet.Script().sent.empty());
}

TEST(Mass0Select, MasterFileMustAnswerItsFci) {
  // good is 6F 0D 84 09 followed by the nine name bytes. Index 2 holds the 84 tag.
  const Bytes good = Fci("DEVAPI_MF");
  Bytes badTag = good;
  badTag[2] = 0x85;
  // Differs from the good name only at byte 11, the eighth name character.
  Bytes badName = Fci("DEVAPI_XF");
  const struct {
    const char* what;
    Bytes answer;
    unsigned int result;
  } cases[] = {
      {"fci", Cat({good, kOk}), SAR_OK},
      {"blank key", kOk, SAR_NOTINITIALIZEERR},
      {"not 6F", Cat({{0x62}, Bytes(good.begin() + 1, good.end()), kOk}), SAR_NOTINITIALIZEERR},
      {"not 84", Cat({badTag, kOk}), SAR_NOTINITIALIZEERR},
      {"byte 11 not M", Cat({badName, kOk}), SAR_NOTINITIALIZEERR},
      {"name longer than the answer", Cat({{0x6F, 0x0B, 0x84, 0x40}, Str("DEVAPI_M"), kOk}), SAR_NOTINITIALIZEERR},
  };
  // The last case states a 0x40-byte name with only 8 bytes after it. SelectMF refuses it instead
  // of reading past the answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUKey key;
    key.Script().replies = {c.answer};
    CApduMass0VOK apdu(&key);
    std::string name;
    EXPECT_EQ(apdu.SelectMF(&name), c.result);
    EXPECT_EQ(key.Script().sent.at(0), (Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}));
    // The name is filled in only on success.
    EXPECT_EQ(name, c.result == SAR_OK ? "DEVAPI_MF" : "");
  }
}

TEST(Mass0Select, EfSizeAndDfNameChecks) {
  FakeUKey key;
  // Replies in order: a 62 template whose 80 tag gives size 0x0120; a bare two-byte answer 01 B0
  // taken as the size; a template whose size 0x10 misses the asserted 0x11; then two DF answers,
  // the second naming 4F02 instead of 4F03.
  key.Script().replies = {Cat({{0x62, 0x08, 0x82, 0x01, 0x00, 0x80, 0x02, 0x01, 0x20, 0x00}, kOk}),
                          Cat({{0x01, 0xB0}, kOk}),
                          Cat({{0x62, 0x04, 0x80, 0x02, 0x00, 0x10}, kOk}),
                          Cat({Fci("DEVAPI_DF4F03"), kOk}),
                          Cat({Fci("DEVAPI_DF4F02"), kOk})};
  CApduMass0VOK apdu(&key);
  unsigned int size = 0;
  ASSERT_EQ(apdu.SelectEF(0x5001, &size), SAR_OK);
  EXPECT_EQ(size, 0x120u);
  ASSERT_EQ(apdu.SelectEF(0x4D00, &size), SAR_OK);
  EXPECT_EQ(size, 0x1B0u);
  EXPECT_EQ(apdu.SelectEF_AssertLen(0x5002, 0x11), SAR_INDATALENERR);
  EXPECT_EQ(apdu.SelectDF_AssertName(0x4F03), SAR_OK);
  // The same DF id now answers with the FCI of DEVAPI_DF4F02, so the name check fails.
  EXPECT_EQ(apdu.SelectDF_AssertName(0x4F03), SAR_APPLICATION_NOT_EXISTS);
  EXPECT_EQ(key.Script().sent[0], (Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, 0x50, 0x01}));
  // sent[3] is the first DF select, after the three EF selects.
  EXPECT_EQ(key.Script().sent[3], (Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, 0x4F, 0x03}));
}

TEST(Mass0Pin, CommandBytes) {
  FakeUKey key;
  key.Script().script = [](const Bytes&) { return kOk; };
  CApduMass0VOK apdu(&key);
  // PIN type 1 is sent with P2 01 and type 0 with P2 02. The PIN bytes follow, preceded by their
  // length.
  ASSERT_EQ(apdu.PINVerify("123456", 1), SAR_OK);
  ASSERT_EQ(apdu.PINVerify("88888888", 0), SAR_OK);
  ASSERT_EQ(apdu.PINChange(1, "1234", "98765"), SAR_OK);
  ASSERT_EQ(apdu.PINAdd(1, 0x66, "12345678"), SAR_OK);
  ASSERT_EQ(apdu.PINAdd(0, 0xFF, "88888888"), SAR_OK);
  ASSERT_EQ(apdu.PINWrite(1, "1111"), SAR_OK);
  ASSERT_EQ(apdu.PINWrite(0, "2222"), SAR_OK);
  const auto& s = key.Script().sent;
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(qtest::Hex(s[0]), "0020000106313233343536");
  EXPECT_EQ(qtest::Hex(s[1]), "00200002083838383838383838");
  // A change carries the old PIN, an FF byte, then the new PIN, so Lc is 4 + 1 + 5 = 10.
  EXPECT_EQ(qtest::Hex(s[2]), "805E01010A31323334FF3938373635");
  // An install's data starts with 01 for type 1 and 02 for type 0. The byte before the PIN is the
  // second PINAdd argument (66, then FF).
  EXPECT_EQ(qtest::Hex(s[3]), "80D400000F01010B110F22663132333435363738");
  EXPECT_EQ(qtest::Hex(s[4]), "80D400000F02010B120F22FF3838383838383838");
  // PINWrite uses P1 01 with a shorter header, giving Lc 0B for the 4-digit PINs.
  EXPECT_EQ(qtest::Hex(s[5]), "80D401000B01010B110F126631313131");
  EXPECT_EQ(qtest::Hex(s[6]), "80D401000B02010B120F226632323232");
}

TEST(Mass0Pin, RetryCountSplitsTheNibbles) {
  FakeUKey key;
  // One status byte answers each query. 0x6F gives 15 left (low nibble) and a limit of 6 (high
  // nibble); 0xF3 gives 3 left and a limit of 15.
  key.Script().replies = {{0x6F, 0x90, 0x00}, {0xF3, 0x90, 0x00}};
  CApduMass0VOK apdu(&key);
  unsigned int left = 99, limit = 99;
  ASSERT_EQ(apdu.PINRetryCount(1, &left, &limit), SAR_OK);
  EXPECT_EQ(left, 15u);
  EXPECT_EQ(limit, 6u);
  ASSERT_EQ(apdu.PINRetryCount(0, &left, &limit), SAR_OK);
  EXPECT_EQ(left, 3u);
  EXPECT_EQ(limit, 15u);
  // The retry query's P2 follows the same type mapping as PINVerify: 01 for type 1, 02 for type 0.
  EXPECT_EQ(key.Script().sent[0], (Bytes{0x00, 0xAC, 0x00, 0x01, 0x01}));
  EXPECT_EQ(key.Script().sent[1], (Bytes{0x00, 0xAC, 0x00, 0x02, 0x01}));
}

TEST(Mass0Pin, ChangePinChecksTheDfAndTheOldPinFirst) {
  // Select answer for the DF whose id, 0x4F02, is passed to ChangePIN.
  const Bytes df = Cat({Fci("DEVAPI_DF4F02"), kOk});
  struct Case {
    const char* what;
    std::deque<Bytes> replies;
    unsigned int result;
    unsigned int left;
    size_t sent;  // commands sent; the change is the fourth
  } cases[] = {
      {"changed", {df, kOk, kOk}, SAR_OK, 77, 3},
      {"wrong old PIN", {df, {0x63, 0xC4}}, SAR_PIN_INCORRECT, 4, 2},
      {"other application's DF", {Cat({Fci("DEVAPI_DF4F01"), kOk})}, SAR_APPLICATION_NOT_EXISTS, 77, 1},
      {"locked", {df, {0x69, 0x83}}, 0, 77, 2},
  };
  // Order shown: DF select, old PIN verify, change. A foreign DF stops after the select; a wrong
  // old PIN stops after the verify and writes the remaining tries (4, from 63 C4) to left. In
  // every other case left stays 77.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUKey key;
    key.Script().replies = c.replies;
    CApduMass0VOK apdu(&key);
    unsigned int left = 77;
    const unsigned int rc = apdu.ChangePIN(0x4F02, 1, "12345678", "87654321", &left);
    // The locked case has no exact status to expect, only that it fails.
    if (c.result != 0 || std::string(c.what) == "changed") {
      EXPECT_EQ(rc, c.result);
    } else {
      EXPECT_NE(rc, SAR_OK);
    }
    EXPECT_EQ(left, c.left);
    const auto& s = key.Script().sent;
    ASSERT_EQ(s.size(), c.sent);
    if (c.sent >= 2) {
      EXPECT_EQ(qtest::Hex(s[1]), "00200001083132333435363738");
    }
    if (c.sent == 3) {
      // Old PIN, FF, new PIN: Lc 0x11 is 8 + 1 + 8.
      EXPECT_EQ(qtest::Hex(s[2]), "805E010111" "3132333435363738FF3837363534333231");
    }
  }
}

// Modulus bytes 1..k are placed right-aligned in the fixed Modulus array. The exponent is stored
// big-endian in four bytes.
Struct_RSAPUBLICKEYBLOB PublicBlob(unsigned bits, unsigned exponent) {
  Struct_RSAPUBLICKEYBLOB b;
  std::memset(&b, 0, sizeof b);
  b.AlgID = SGD_RSA;
  b.BitLen = bits;
  for (unsigned i = 0; i < bits / 8; ++i) b.Modulus[sizeof b.Modulus - bits / 8 + i] = static_cast<unsigned char>(i + 1);
  if (bits < 2048) b.Modulus[0] = 0xEE;  // outside the key's bytes: never stored
  for (int k = 0; k < 4; ++k) b.PublicExponent[3 - k] = static_cast<unsigned char>(exponent >> (8 * k));
  return b;
}

TEST(Mass0Rsa, PublicKeyFileHoldsModulusAndRealExponent) {
  for (unsigned bits : {1024u, 2048u}) {
    for (unsigned e : {65537u, 3u}) {
      SCOPED_TRACE(std::to_string(bits) + "/" + std::to_string(e));
      FakeUKey key;
      key.Script().script = [](const Bytes&) { return kOk; };
      CApduMass0VOK apdu(&key);
      const Struct_RSAPUBLICKEYBLOB pub = PublicBlob(bits, e);
      // Expected sequence: a command naming 5003, the create command carrying the file size, a
      // select, then binary writes.
      ASSERT_EQ(CRSAMass0Base::RSA_Import(&apdu, 0x5003, 0x0F, 0x11, &pub), SAR_OK);

      const unsigned k = bits / 8;
      // Expected file layout: a fixed head, a size field that differs between 1024 and 2048 bits,
      // the k modulus bytes, then a tag holding the exponent as given, so 3 stays 3.
      Bytes file = {0xC1, 0x06, 0xC0, 0x08, 0x13, 0x00, 0x00, 0x02};
      const Bytes size = bits == 1024 ? Bytes{0xC1, 0x81, 0x00} : Bytes{0xC1, 0x01, 0x01};
      file.insert(file.end(), size.begin(), size.end());
      for (unsigned i = 0; i < k; ++i) file.push_back(static_cast<unsigned char>(i + 1));
      file.insert(file.end(), {0xC1, 0x05, 0x00, static_cast<unsigned char>(e >> 24),
                               static_cast<unsigned char>(e >> 16), static_cast<unsigned char>(e >> 8),
                               static_cast<unsigned char>(e)});
      const auto& s = key.Script().sent;
      ASSERT_GE(s.size(), 4u);
      EXPECT_EQ(qtest::Hex(s[0]), "80E40200025003");
      // The create command ends with the file's total length in big-endian, so it must equal the
      // number of bytes written afterwards.
      EXPECT_EQ(s[1], (Bytes{0x80, 0xE0, 0x02, 0x00, 0x07, 0x50, 0x03, 10, 0x0F, 0x11,
                             static_cast<unsigned char>(file.size() >> 8), static_cast<unsigned char>(file.size())}));
      EXPECT_EQ(qtest::Hex(s[2]), "00A40000025003");
      Bytes written;
      // Each write after the select must be 00 D6 at the offset where the previous write ended.
      // The data after each 6-byte head is joined into written.
      for (size_t i = 3; i < s.size(); ++i) {
        ASSERT_EQ(s[i][1], 0xD6);
        ASSERT_EQ(static_cast<size_t>(s[i][2] << 8 | s[i][3]), written.size());
        written.insert(written.end(), s[i].begin() + 6, s[i].end());
      }
      EXPECT_EQ(written, file);

      // And back.
      Struct_RSAPUBLICKEYBLOB back;
      // Decoding that same file must give back the bit length, the right-aligned modulus and the
      // four exponent bytes.
      ASSERT_EQ(CRSAMass0Base::DecodePublicFile(file, &back), SAR_OK);
      EXPECT_EQ(back.BitLen, bits);
      EXPECT_EQ(std::memcmp(back.Modulus + sizeof back.Modulus - k, pub.Modulus + sizeof pub.Modulus - k, k), 0);
      EXPECT_EQ(std::memcmp(back.PublicExponent, pub.PublicExponent, 4), 0);
    }
  }
}

TEST(Mass0Rsa, KeysTheCardCannotHoldAreRefusedBeforeSending) {
  const struct {
    unsigned bits, e;
  } cases[] = {{512, 65537}, {1536, 65537}, {1024, 65536}, {2048, 1}, {1024, 0}};
  // Sizes 512 and 1536 are refused, as are exponents 65536, 1 and 0. Nothing is sent in any of
  // these cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + "/" + std::to_string(c.e));
    FakeUKey key;
    CApduMass0VOK apdu(&key);
    const Struct_RSAPUBLICKEYBLOB pub = PublicBlob(c.bits, c.e);
    EXPECT_EQ(CRSAMass0Base::RSA_Import(&apdu, 0x5003, 0x0F, 0x0F, &pub), SAR_INVALIDPARAMERR);
    EXPECT_TRUE(key.Script().sent.empty());
  }
  Struct_RSAPUBLICKEYBLOB out;
  // Files refused: empty, a two-byte head only, and a head with the size tag but no modulus.
  for (const Bytes& bad : {Bytes{}, Bytes{0xC1, 0x06}, qtest::Unhex("C106C00813000002C18100")}) {
    EXPECT_EQ(CRSAMass0Base::DecodePublicFile(bad, &out), SAR_INDATAERR);
  }
}

TEST(Mass0Device, InitDevOrderAndRecords) {
  FakeUKey key;
  // Only a select whose data starts with 3F gets the MF's FCI. Every other command simply
  // succeeds.
  key.Script().script = [](const Bytes& cmd) -> Bytes {
    if (cmd[1] == 0xA4 && cmd[5] == 0x3F) return Cat({Fci("DEVAPI_MF"), kOk});
    return kOk;
  };
  CApduMass0VOK apdu(&key);
  // InitDev must issue exactly these 17 commands in this order. heads compares only the first four
  // bytes of each.
  ASSERT_EQ(apdu.InitDev("Lab"), SAR_OK);
  std::vector<std::string> heads;
  for (const Bytes& c : key.Script().sent) heads.push_back(qtest::Hex(Bytes(c.begin(), c.begin() + 4)));
  const std::vector<std::string> expect = {
      "84010000", "84010001", "80E00000", "80E00200", "80D40000", "80D40000", "80D40000",
      "80E00201", "80E00200", "80E00001", "00A40000", "00A40000", "00D60000", "80E00200",
      "00D60000", "80E00200", "00D60000"};
  EXPECT_EQ(heads, expect);
  const auto& s = key.Script().sent;
  EXPECT_EQ(qtest::Hex(s[0]), "84010000083132333435363738");
  EXPECT_EQ(qtest::Hex(s[1]), "84010001083334353637383132");
  EXPECT_EQ(qtest::Hex(s[2]), "80E000000C0F0F0F" + qtest::Hex(Str("DEVAPI_MF")));
  EXPECT_EQ(qtest::Hex(s[3]), "80E0020007001C05121210" "00");
  EXPECT_EQ(qtest::Hex(s[4]), "80D4000017" "04018B120F2205" + qtest::Hex(Str("1234567812345678")));
  // The byte after the six-byte prefix differs between the second and third installs: 66, then FF.
  EXPECT_EQ(s[5][4 + 7], 0x66);
  EXPECT_EQ(s[6][4 + 7], 0xFF);
  EXPECT_EQ(qtest::Hex(s[13]), "80E00200072D02000F0F0040");
  // The label record starts with USBKEY followed by the given label.
  EXPECT_EQ(Bytes(s[14].begin() + 6, s[14].begin() + 15), Str("USBKEYLab"));
  EXPECT_EQ(qtest::Hex(s[15]), "80E00200074D00000F2200B0");
  // The last write fills the 4D00 file created in s[15], whose size 0x00B0 is 176 bytes.
  EXPECT_EQ(s[16].size(), 6u + 176);
}

TEST(Mass0Device, ApplicationsLiveInTheRecordsOfTheDirectory) {
  // Record 0 holds "First"; the new application goes into record 1, DF 0x4F03.
  Bytes dir(176, 0);
  // The 176-byte directory holds four 44-byte records, each starting with an application name.
  std::memcpy(dir.data(), "First", 5);
  FakeUKey key;
  // dir is captured by reference, so later changes the test makes to it are seen by reads. Writes
  // from the code under test do not change it.
  key.Script().script = [&dir](const Bytes& cmd) -> Bytes {
    if (cmd[1] == 0xA4 && cmd[5] == 0x3F) return Cat({Fci("DEVAPI_MF"), kOk});
    if (cmd[1] == 0xA4 && cmd[5] == 0x4D) return Cat({{0x62, 0x04, 0x80, 0x02, 0x00, 0xB0}, kOk});
    if (cmd[1] == 0xA4 && cmd[5] == 0x4F && cmd[6] == 0x01) return {0x6A, 0x82};
    // Reads return the requested slice of dir, with offset and length taken as in ScriptReads.
    if (cmd[1] == 0xB0) {
      const unsigned off = cmd[2] << 8 | cmd[3], n = cmd[4] << 8 | cmd[5];
      return Cat({Bytes(dir.begin() + off, dir.begin() + off + n), kOk});
    }
    return kOk;
  };
  CApduMass0VOK apdu(&key);
  // Record 1 is the first free one, so the application gets DF 0x4F03 and its record is written at
  // offset 44.
  ASSERT_EQ(apdu.CreateApp("Second", "admin123", 10, "user1234", 20, 0x10), SAR_OK);
  const auto& s = key.Script().sent;
  bool df = false, record = false;
  for (const Bytes& c : s) {
    if (qtest::Hex(Bytes(c.begin(), c.begin() + 4)) == "80E00100")
      df = c == Cat({{0x80, 0xE0, 0x01, 0x00, 0x12, 0x4F, 0x03, 0x0F, 0x0F, 0x0F}, Str("DEVAPI_DF4F03")});
    if (c[1] == 0xD4 && c[5] == 0x01) {
      EXPECT_EQ(c[11], 0xFF);  // 20 tries are 15
    }
    if (c[1] == 0xD4 && c[5] == 0x02) {
      // The other install, with 10 tries, carries AA.
      EXPECT_EQ(c[11], 0xAA);
    }
    if (c[0] == 0x00 && c[1] == 0xD6 && c[2] == 0x00 && c[3] == 44) {
      record = true;
      EXPECT_EQ(c.size(), 6u + 44);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c[6])), "Second");
      // The last CreateApp argument, 0x10, lands at byte 40 of the record.
      EXPECT_EQ(c[6 + 40], 0x10);
    }
  }
  EXPECT_TRUE(df);
  EXPECT_TRUE(record);

  // That name already sits in record 0.
  EXPECT_EQ(apdu.CreateApp("First", "admin123", 10, "user1234", 10, 0), SAR_APPLICATION_EXISTS);

  std::memcpy(dir.data() + 2 * 44, "Third", 5);
  dir[44] = 0xFF;  // a free record
  unsigned int len = 0;
  // With a null buffer EnumApp only reports the length. The second call fills names.
  ASSERT_EQ(apdu.EnumApp(nullptr, &len), SAR_OK);
  std::vector<char> names(len);
  ASSERT_EQ(apdu.EnumApp(names.data(), &len), SAR_OK);
  // Names are NUL-separated and end with an extra NUL. The record marked FF is skipped.
  EXPECT_EQ(std::string(names.data(), len), std::string("First\0Third\0\0", 13));
  unsigned int fid = 0;
  ASSERT_EQ(apdu.FindApp("Third", &fid), SAR_OK);
  // Record 2 maps to 0x4F04, one above record 1's 0x4F03.
  EXPECT_EQ(fid, 0x4F04u);
  EXPECT_EQ(apdu.FindApp("Fourth", &fid), SAR_APPLICATION_NOT_EXISTS);
}

// Records the SCSI commands of the block cipher instead of sending them.
class CipherProbe : public CApduMass0VOK {
 public:
  // Built without a device, so every cipher step goes through the overridden ioctl.
  CipherProbe() : CApduMass0VOK(nullptr) {}
  std::string CipherNode() const override { return "/dev/sg9"; }
  int CipherIOCTL(const std::string& node, const unsigned char cdb[16], bool toDevice,
                  unsigned char* data, unsigned int len) override {
    EXPECT_EQ(node, "/dev/sg9");
    calls.push_back({Bytes(cdb, cdb + 16), toDevice, Bytes(data, data + len)});
    // failAt counts from 1, so the default 0 never fails a call.
    if (calls.size() == failAt) return -5;
    // Reads return sixteen 0x5A bytes, which must then show up in out.
    if (!toDevice) std::memset(data, 0x5A, len);
    return 0;
  }
  struct Call {
    Bytes cdb;
    bool toDevice;
    Bytes data;
  };
  std::vector<Call> calls;
  size_t failAt = 0;
};

// Every block starts F1 F2. set overrides chosen positions; for example {{4,1},{5,5}} sets bytes 4
// and 5.
Bytes Cdb(std::initializer_list<std::pair<int, unsigned char>> set) {
  Bytes b(16, 0);
  b[0] = 0xF1;
  b[1] = 0xF2;
  for (auto [i, v] : set) b[i] = v;
  return b;
}

TEST(Mass0Cipher, ThreeScsiCommandsPerBlock) {
  using Op = unsigned int (CApduMass0VOK::*)(const unsigned char*, const unsigned char*, unsigned char*);
  const struct {
    const char* name;
    Op op;
    Bytes load, send, read;
  } cases[] = {
      {"Enc_SSF33", &CApduMass0VOK::Enc_SSF33, Cdb({{5, 3}}), Cdb({{4, 1}, {5, 5}}), Cdb({{4, 1}})},
      {"Dec_SSF33", &CApduMass0VOK::Dec_SSF33, Cdb({{5, 3}}), Cdb({{4, 3}, {5, 5}}), Cdb({{4, 3}})},
      {"Enc_SM1", &CApduMass0VOK::Enc_SM1, Cdb({{5, 1}}), Cdb({{4, 1}, {5, 4}}), Cdb({{4, 1}})},
      {"Dec_SM1", &CApduMass0VOK::Dec_SM1, Cdb({{5, 2}}), Cdb({{4, 1}, {5, 4}}), Cdb({{4, 1}})},
  };
  unsigned char key[16], in[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(0x10 + i), in[i] = static_cast<unsigned char>(0x80 + i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CipherProbe probe;
    unsigned char out[16] = {0};
    // Each op loads the key padded with 16 zero bytes, sends the 16-byte input, then reads 16
    // bytes back into out.
    ASSERT_EQ((probe.*c.op)(key, in, out), SAR_OK);
    ASSERT_EQ(probe.calls.size(), 3u);
    EXPECT_EQ(probe.calls[0].cdb, c.load);
    EXPECT_TRUE(probe.calls[0].toDevice);
    EXPECT_EQ(probe.calls[0].data, Cat({Bytes(key, key + 16), Bytes(16, 0)}));
    EXPECT_EQ(probe.calls[1].cdb, c.send);
    EXPECT_TRUE(probe.calls[1].toDevice);
    EXPECT_EQ(probe.calls[1].data, Bytes(in, in + 16));
    EXPECT_EQ(probe.calls[2].cdb, c.read);
    EXPECT_FALSE(probe.calls[2].toDevice);
    EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0x5A));
  }
  // A failing step ends the sequence; the output is left alone.
  for (size_t failAt : {1u, 2u, 3u}) {
    CipherProbe probe;
    probe.failAt = failAt;
    unsigned char out[16] = {0};
    EXPECT_NE(probe.Enc_SM1(key, in, out), SAR_OK);
    // Calls stop at the failing one, and out is written only by a successful final read.
    EXPECT_EQ(probe.calls.size(), failAt);
    EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0));
  }
}

TEST(Mass0Sm2, CommandsWithFileAndExternalKeys) {
  FakeUKey key;
  key.Script().script = [](const Bytes& cmd) -> Bytes {
    // Sign (F6) answers 64 bytes, r then s. Encrypt (F4) answers three 32-byte parts plus an echo
    // of the command's last five bytes, which serves as the ciphertext.
    if (cmd[1] == 0xF6) return Cat({Bytes(32, 0x0A), Bytes(32, 0x0B), kOk});
    if (cmd[1] == 0xF4) return Cat({Bytes(32, 1), Bytes(32, 2), Bytes(32, 3), Bytes(cmd.end() - 5, cmd.end()), kOk});
    return kOk;
  };
  CApduMass0VOK apdu(&key);
  ASSERT_EQ(CApduMgrMass0SM2::SM2_GenKeyPair(&apdu, 0x5004, 0x5005), SAR_OK);
  EXPECT_EQ(qtest::Hex(key.Script().sent.back()), "80F200000450045005");

  const Bytes digest(32, 0x33);
  Struct_ECCSIGNATUREBLOB sig;
  ASSERT_EQ(CApduMgrMass0SM2::SM2_Sign(&apdu, 0x5005, digest.data(), 32, &sig), SAR_OK);
  EXPECT_EQ(key.Script().sent.back(), Cat({{0x80, 0xF6, 0x50, 0x05, 0x20}, digest}));
  // r and s sit right-aligned in 64-byte fields, with the first 32 bytes left zero.
  EXPECT_EQ(Bytes(sig.r, sig.r + 64), Cat({Bytes(32, 0), Bytes(32, 0x0A)}));
  EXPECT_EQ(Bytes(sig.s + 32, sig.s + 64), Bytes(32, 0x0B));

  Struct_ECCPUBLICKEYBLOB pub;
  std::memset(&pub, 0, sizeof pub);
  pub.BitLen = 256;
  std::memset(pub.XCoordinate + 32, 0x44, 32);
  std::memset(pub.YCoordinate + 32, 0x55, 32);
  ASSERT_EQ(CApduMgrMass0SM2::SM2_Verify(&apdu, &pub, digest.data(), 32, &sig), SAR_OK);
  // Verify sends 0xA0 = 160 bytes: X, Y, r, s and the digest, 32 bytes each.
  EXPECT_EQ(key.Script().sent.back(), Cat({{0x80, 0xF7, 0x00, 0x00, 0xA0}, Bytes(32, 0x44), Bytes(32, 0x55),
                                           Bytes(32, 0x0A), Bytes(32, 0x0B), digest}));

  // The extra 8 bytes give room for the ciphertext that follows the blob's fixed part.
  std::vector<unsigned char> storage(sizeof(Struct_ECCCIPHERBLOB) + 8);
  auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(storage.data());
  const Bytes plain = Str("hello");
  ASSERT_EQ(CApduMgrMass0SM2::SM2_Encrypt(&apdu, &pub, plain.data(), 5, cipher), SAR_OK);
  EXPECT_EQ(cipher->CipherLen, 5u);
  EXPECT_EQ(Bytes(cipher->Cipher, cipher->Cipher + 5), plain);
  EXPECT_EQ(Bytes(cipher->HASH, cipher->HASH + 32), Bytes(32, 3));
  // The first 32-byte part, all 1s, lands right-aligned in XCoordinate.
  EXPECT_EQ(cipher->XCoordinate[63], 1);

  // Digests other than 32 bytes never reach the card.
  const size_t before = key.Script().sent.size();
  EXPECT_EQ(CApduMgrMass0SM2::SM2_Sign(&apdu, 0x5005, digest.data(), 20, &sig), SAR_INDATALENERR);
  EXPECT_EQ(key.Script().sent.size(), before);
}

}  // namespace
}  // namespace apdu_test
