// The APDU senders over a scripted transmitter: continuation handling and its bounds, status
// mapping, delivery under the size rule, and the family-2 log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../skf/TraceSink.h"
#include "ApduExchange.h"
#include "CApduBase.h"
#include "CApduTransmitMass2.h"
#include "fake_ukey.h"
#include "skf.h"
#include "test_util.h"

namespace apdu_test {
namespace {

// Fill and Cat build replies such as 16 bytes of 0xAA followed by 90 00.
Bytes Fill(size_t n, unsigned char v) { return Bytes(n, v); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Replies are queued and consumed one per exchange; a case checks the result, the delivered data
// on success, and every command the sender issued, continuations included.
struct LoopCase {
  const char* name;
  Bytes command;
  std::vector<Bytes> replies;
  unsigned int result;
  Bytes data;                  // delivered when result is 0
  std::vector<Bytes> sent;     // every command that reached the transmitter
};

// kCase2 ends in a length byte, so a 6C reply can be met by resending it with that byte replaced;
// kGet is a seven-byte command.
const Bytes kCase2 = {0x00, 0x84, 0x00, 0x00, 0x00};
const Bytes kGet = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(ApduSender, ContinuationsAndStatusWords) {
  // For 61 10 the sender issues 00 C0 00 00 10 and returns the 16 bytes sent with 9000. For the
  // long case, 61 00 fetches 256 bytes whose trailing 61 20 fetches 32 more, joining 288 bytes. An
  // unmapped 63C3 is the result itself, and a reply shorter than two bytes has no status word and
  // fails.
  const LoopCase cases[] = {
      {"data and 9000", kGet, {{0x01, 0x02, 0x90, 0x00}}, SAR_OK, {0x01, 0x02}, {kGet}},
      {"9000 alone", kGet, {{0x90, 0x00}}, SAR_OK, {}, {kGet}},
      {"61 10 fetches once", kGet, {{0x61, 0x10}, Cat(Fill(16, 0xAA), {0x90, 0x00})}, SAR_OK,
       Fill(16, 0xAA), {kGet, {0x00, 0xC0, 0x00, 0x00, 0x10}}},
      {"6C 20 resends with P3", kCase2, {{0x6C, 0x20}, Cat(Fill(32, 0x5A), {0x90, 0x00})}, SAR_OK,
       Fill(32, 0x5A), {kCase2, {0x00, 0x84, 0x00, 0x00, 0x20}}},
      {"pieces of a long response are joined", kGet,
       {{0x61, 0x00}, Cat(Fill(256, 0x11), {0x61, 0x20}), Cat(Fill(32, 0x22), {0x90, 0x00})},
       SAR_OK, Cat(Fill(256, 0x11), Fill(32, 0x22)),
       {kGet, {0x00, 0xC0, 0x00, 0x00, 0x00}, {0x00, 0xC0, 0x00, 0x00, 0x20}}},
      {"63C3 is the result", kGet, {{0x63, 0xC3}}, 0x63C3, {}, {kGet}},
      {"mapped error after a continuation", kGet, {{0x61, 0x04}, {1, 2, 3, 4, 0x6A, 0x82}},
       SAR_FILE_NOT_EXIST, {}, {kGet, {0x00, 0xC0, 0x00, 0x00, 0x04}}},
      {"one byte is no status word", kGet, {{0x90}}, SAR_FAIL, {}, {kGet}},
      {"empty response", kGet, {{}}, SAR_FAIL, {}, {kGet}},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUKey ukey;
    for (const Bytes& r : c.replies) ukey.Script().replies.push_back(r);
    // The buffer is filled with 0xEE and is larger than any case's data, so size must come from
    // the reply rather than from the buffer length.
    Bytes out(1024, 0xEE);
    unsigned int size = static_cast<unsigned int>(out.size());
    const unsigned int r = ukey.GetApduTransmit()->APDU_Send(
        c.command.data(), static_cast<unsigned int>(c.command.size()), out.data(), &size);
    EXPECT_EQ(r, c.result);
    if (c.result == SAR_OK) {
      ASSERT_EQ(size, c.data.size());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + size), c.data);
    }
    EXPECT_EQ(ukey.Script().sent, c.sent);
  }
}

// A key that answers every command with 61 08 or 6C 08 would keep the sender asking forever; after
// apdu::kMaxIdleContinuations follow-ups it gives up with SAR_FAIL.
TEST(ApduSender, EndlessContinuationsEndAfterTheBound) {
  for (const Bytes& answer : {Bytes{0x61, 0x08}, Bytes{0x6C, 0x08}}) {
    FakeUKey ukey;
    ukey.Script().script = [answer](const Bytes&) { return answer; };
    unsigned int size = 0;
    EXPECT_EQ(ukey.GetApduTransmit()->APDU_Send(kCase2.data(), 5, nullptr, &size), SAR_FAIL);
    EXPECT_EQ(ukey.Script().sent.size(), 1u + apdu::kMaxIdleContinuations);
  }
}

// A non-zero transport code is passed back unchanged, not looked up as a status word, and the
// command is not retried.
TEST(ApduSender, TransportFailureIsReturnedUnchanged) {
  FakeUKey ukey;
  ukey.Script().fail = static_cast<unsigned int>(-5);
  unsigned int size = 16;
  unsigned char out[16];
  EXPECT_EQ(ukey.GetApduTransmit()->APDU_Send(kGet.data(), 7, out, &size),
            static_cast<unsigned int>(-5));
  EXPECT_EQ(ukey.Script().sent.size(), 1u);
}

TEST(ApduSender, DeliveryFollowsTheSizeRule) {
  FakeUKey ukey;
  ukey.Script().script = [](const Bytes&) { return Cat(Fill(10, 0x33), {0x90, 0x00}); };
  CApduTransmitBase* sender = ukey.GetApduTransmit();

  // With neither a buffer nor a size pointer the call is refused before the command is sent.
  EXPECT_EQ(sender->APDU_Send(kGet.data(), 7, nullptr, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_TRUE(ukey.Script().sent.empty());

  unsigned int size = 0;
  // A null buffer with a size is a size query; it still runs the exchange, and size gets 10, the
  // data length without 9000.
  EXPECT_EQ(sender->APDU_Send(kGet.data(), 7, nullptr, &size), SAR_OK);  // size query
  EXPECT_EQ(size, 10u);

  Bytes out(10, 0);
  size = 9;
  // One byte short: the needed size is reported and the buffer is left untouched.
  EXPECT_EQ(sender->APDU_Send(kGet.data(), 7, out.data(), &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(out, Fill(10, 0));

  size = 10;
  EXPECT_EQ(sender->APDU_Send(kGet.data(), 7, out.data(), &size), SAR_OK);
  EXPECT_EQ(out, Fill(10, 0x33));
  // Every call reached the key, the size query included.
  EXPECT_EQ(ukey.Script().sent.size(), 3u);
}

// Transmit returns the raw reply with its status word and SAR_OK even for 6A82, while
// Transmit_Apdu maps the status word and leaves resp as it was on failure.
TEST(ApduSender, TransmitKeepsTheStatusWordAndTransmitApduDropsIt) {
  FakeUKey ukey;
  ukey.Script().script = [](const Bytes&) { return Bytes{0x01, 0x02, 0x6A, 0x82}; };
  CApduTransmitBase* sender = ukey.GetApduTransmit();
  unsigned char out[8];
  unsigned int size = sizeof out;
  EXPECT_EQ(sender->Transmit(kGet.data(), 7, out, &size), SAR_OK);
  EXPECT_EQ(Bytes(out, out + size), (Bytes{0x01, 0x02, 0x6A, 0x82}));

  Bytes resp = {0xFF};
  EXPECT_EQ(sender->Transmit_Apdu(kGet, resp), SAR_FILE_NOT_EXIST);
  EXPECT_EQ(resp, Bytes{0xFF});

  ukey.Script().script = [](const Bytes&) { return Bytes{0x07, 0x08, 0x90, 0x00}; };
  EXPECT_EQ(sender->Transmit_Apdu(kGet, resp), SAR_OK);
  // On success Transmit_Apdu appends the data, so the earlier 0xFF stays in front.
  EXPECT_EQ(resp, (Bytes{0xFF, 0x07, 0x08}));
  EXPECT_EQ(sender->Transmit_Apdu(kGet), SAR_OK);

  // The command builders reach the same sender through their device.
  CApduBase builder(&ukey);
  Bytes viaBuilder;
  EXPECT_EQ(builder.Transmit_Apdu(kGet, viaBuilder), SAR_OK);
  EXPECT_EQ(viaBuilder, (Bytes{0x07, 0x08}));
  CApduBase orphan(nullptr);
  EXPECT_EQ(orphan.Transmit_Apdu(kGet), SAR_FAIL);
}

// The Mass2 sender maps status words with the second table, so 6A8B maps while 6A89, 6A93 and 6B00
// come back as they are; each command logs one trace line with the status word in lower-case hex.
TEST(ApduSender, Mass2MapsWithItsTableAndLogsTheStatusWord) {
  FakeUKey ukey(std::make_unique<CApduTransmitMass2>());
  CApduTransmitBase* sender = ukey.GetApduTransmit();
  const struct {
    Bytes reply;
    unsigned int result;
    const char* log;
  } cases[] = {
      {{0x6A, 0x8B}, SAR_APPLICATION_NOT_EXISTS, "APDU_Send, sw = 0x6a8b"},
      {{0x6A, 0x93}, 0x6A93, "APDU_Send, sw = 0x6a93"},
      {{0x6B, 0x00}, 0x6B00, "APDU_Send, sw = 0x6b00"},
      {{0x6A, 0x89}, 0x6A89, "APDU_Send, sw = 0x6a89"},
      {{0x01, 0x90, 0x00}, SAR_OK, "APDU_Send, sw = 0x9000"},
  };
  for (const auto& c : cases) {
    // A new sink each round captures only the line for that command.
    qtest::TraceSink sink;
    ukey.Script().replies.push_back(c.reply);
    unsigned int size = 0;
    EXPECT_EQ(sender->APDU_Send(kGet.data(), 7, nullptr, &size), c.result);
    EXPECT_EQ(sink.Texts("tokenh_lib/ApduTransmitMass2.cpp"), std::vector<std::string>{c.log});
  }
  // One line per command, after the continuations.
  qtest::TraceSink sink;
  // After the 61 02 continuation a single line is logged, carrying the final status word 63C1.
  ukey.Script().replies = {{0x61, 0x02}, {0x01, 0x02, 0x63, 0xC1}};
  unsigned int size = 0;
  EXPECT_EQ(sender->APDU_Send(kGet.data(), 7, nullptr, &size), 0x63C1u);
  EXPECT_EQ(sink.Texts("tokenh_lib/ApduTransmitMass2.cpp"),
            std::vector<std::string>{"APDU_Send, sw = 0x63c1"});
}

// 65537 bytes is refused by both entry points, and nothing is sent.
TEST(ApduSender, CommandsLargerThanTheWorkingBufferAreRefused) {
  FakeUKey ukey;
  Bytes big(65537, 0x00);
  unsigned int size = 0;
  EXPECT_EQ(ukey.GetApduTransmit()->Transmit_Apdu(big), SAR_INVALIDPARAMERR);
  EXPECT_EQ(ukey.GetApduTransmit()->APDU_Send(big.data(), 65537, nullptr, &size),
            SAR_INVALIDPARAMERR);
  EXPECT_TRUE(ukey.Script().sent.empty());
}

}  // namespace
}  // namespace apdu_test
