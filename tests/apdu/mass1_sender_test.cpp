// The family-1 hexadecimal-text sender over a scripted transmitter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CApduMgrMass1.h"
#include "fake_ukey.h"
#include "skf.h"

namespace apdu_test {
namespace {

// Hex2HexAsc writes two upper-case digits per byte and then a terminator, so 4 bytes need 9 chars
// and a size of 8 is refused; HexAsc2Hex accepts digits in either case.
TEST(Mass1Text, HexConversionsAndBlanks) {
  char text[16];
  const unsigned char bytes[] = {0x00, 0xA4, 0x0f, 0xF0};
  ASSERT_TRUE(CApduMgrMass1::Hex2HexAsc(bytes, 4, text, 9));
  EXPECT_STREQ(text, "00A40FF0");
  EXPECT_FALSE(CApduMgrMass1::Hex2HexAsc(bytes, 4, text, 8));  // no room for the terminator

  unsigned char out[8];
  unsigned int n = 0;
  ASSERT_TRUE(CApduMgrMass1::HexAsc2Hex("00a40Ff0", out, sizeof out, &n));
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x00, 0xA4, 0x0F, 0xF0}));
  // A single digit, an odd digit count, a non-hex character and an embedded blank are each
  // refused, so blanks must be removed with TrimSpace before the text is converted.
  for (const char* bad : {"0", "00A", "0G", "0 "}) {
    EXPECT_FALSE(CApduMgrMass1::HexAsc2Hex(bad, out, sizeof out, &n)) << bad;
  }
  // 18 digits decode to 9 bytes, one more than the 8-byte out buffer, and the call fails instead
  // of truncating.
  EXPECT_FALSE(CApduMgrMass1::HexAsc2Hex("000000000000000000", out, sizeof out, &n));

  // Spaces, tabs, CR and LF are removed in place, leading and trailing ones included, and the
  // remaining digits close up.
  char blanks[] = " 00 A4\t00 00\r\n02 3F 00 ";
  CApduMgrMass1::TrimSpace(blanks);
  EXPECT_STREQ(blanks, "00A40000023F00");
}

// The script answers the command ending in Le 00 with 6C 08, which asks for a resend with P3 = 08.
// It answers that resend with 8 bytes and 9000, and answers anything else with 6A 82.
TEST(Mass1Text, StatusProcessingUnlessTheHeaderIsAllZero) {
  FakeUKey ukey;
  ukey.Script().script = [](const Bytes& cmd) -> Bytes {
    if (cmd == Bytes{0x00, 0x84, 0x00, 0x00, 0x00}) return {0x6C, 0x08};
    if (cmd == Bytes{0x00, 0x84, 0x00, 0x00, 0x08}) return {1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00};
    return {0x6A, 0x82};
  };
  unsigned char out[512];
  unsigned int size = sizeof out;
  // The spaced text is accepted; the 6C reply makes the sender resend with the length the key
  // named, so two commands are recorded and only the 8 data bytes come back, without the status
  // word.
  EXPECT_EQ(CApduMgrMass1::TK_DevApdu(&ukey, "00 84 00 00 00", out, &size), SAR_OK);
  EXPECT_EQ(Bytes(out, out + size), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ukey.Script().sent.size(), 2u);

  size = sizeof out;
  // The fallback reply 6A82 goes through status processing and becomes SAR_FILE_NOT_EXIST.
  EXPECT_EQ(CApduMgrMass1::APDU_Send(&ukey, "00B0000010", out, &size), SAR_FILE_NOT_EXIST);

  // 00 00 00 00: the whole response is the reply and its status word is no failure.
  size = sizeof out;
  // With a header of four zero bytes the status word is not processed, so 6A 82 is returned as
  // data and the result is SAR_OK.
  EXPECT_EQ(CApduMgrMass1::APDU_Send(&ukey, "0000000000", out, &size), SAR_OK);
  EXPECT_EQ(Bytes(out, out + size), (Bytes{0x6A, 0x82}));
}

// Each malformed call fails with SAR_INVALIDPARAMERR before any exchange, which the empty sent
// list checks after all of them.
TEST(Mass1Text, BadTextAndOversizeCommandsSendNothing) {
  FakeUKey ukey;
  ukey.Script().script = [](const Bytes&) { return Bytes{0x90, 0x00}; };
  unsigned char out[512];
  unsigned int size = sizeof out;
  EXPECT_EQ(CApduMgrMass1::APDU_Send(&ukey, "00A4000", out, &size), SAR_INVALIDPARAMERR);
  EXPECT_EQ(CApduMgrMass1::APDU_Send(&ukey, "00A4000Z", out, &size), SAR_INVALIDPARAMERR);
  EXPECT_EQ(CApduMgrMass1::APDU_Send(&ukey, "00A40000", out, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(CApduMgrMass1::APDU_Send(nullptr, "00A40000", out, &size), SAR_INVALIDPARAMERR);
  EXPECT_EQ(CApduMgrMass1::TK_DevApdu(&ukey, nullptr, out, &size), SAR_INVALIDPARAMERR);
  EXPECT_EQ(CApduMgrMass1::Transmit(nullptr, out, 4, out, &size), SAR_INVALIDPARAMERR);
  // 512 digits would be a 256-byte command, the same size that Transmit_Apdu refuses just below.
  const std::string tooLong(512, '0');
  EXPECT_EQ(CApduMgrMass1::TK_DevApdu(&ukey, tooLong.c_str(), out, &size), SAR_INVALIDPARAMERR);
  const Bytes cmd256(256, 0x80);
  EXPECT_EQ(CApduMgrMass1::Transmit_Apdu(&ukey, cmd256), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(ukey.Script().sent.empty());

  // 255 bytes is accepted and reaches the transmitter unchanged, as the single recorded command
  // shows.
  const Bytes cmd255(255, 0x80);
  Bytes resp;
  EXPECT_EQ(CApduMgrMass1::Transmit_Apdu(&ukey, cmd255, resp), SAR_OK);
  ASSERT_EQ(ukey.Script().sent.size(), 1u);
  EXPECT_EQ(ukey.Script().sent[0], cmd255);
}

// The reply, 600 data bytes plus 90 00, does not fit, so the call reports SAR_BUFFER_TOO_SMALL and
// leaves resp empty.
TEST(Mass1Text, RepliesBeyondTheBufferAndSizeQueries) {
  FakeUKey ukey;
  ukey.Script().script = [](const Bytes&) {
    Bytes r(600, 0x44);
    r.push_back(0x90);
    r.push_back(0x00);
    return r;
  };
  Bytes resp;
  EXPECT_EQ(CApduMgrMass1::Transmit_Apdu(&ukey, {0x80, 0xCA, 0x00, 0x00, 0x00}, resp),
            SAR_BUFFER_TOO_SMALL);
  EXPECT_TRUE(resp.empty());

  ukey.Script().script = [](const Bytes&) { return Bytes{9, 8, 7, 0x90, 0x00}; };
  unsigned int size = 0;
  // A null output buffer makes a size query: size receives 3, the data length without 9000.
  EXPECT_EQ(CApduMgrMass1::TK_DevApdu(&ukey, "80CA000000", nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 3u);
  unsigned char two[2];
  size = sizeof two;
  // A 2-byte buffer cannot take 3 bytes; the call fails but still reports the needed size.
  EXPECT_EQ(CApduMgrMass1::TK_DevApdu(&ukey, "80CA000000", two, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(CApduMgrMass1::Transmit_Apdu(&ukey, {0x80, 0xCA, 0x00, 0x00, 0x00}, resp), SAR_OK);
  EXPECT_EQ(resp, (Bytes{9, 8, 7}));
}

}  // namespace
}  // namespace apdu_test
