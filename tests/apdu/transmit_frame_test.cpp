// The transmitters against scripted socket nodes: the exact command blocks and request
// frames each puts on the wire, and how reply frames are read (and refused when malformed).
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../transport/scripted_node.h"
#include "CUKeyMass0VOKSlot.h"
#include "TransmitMass0VOK.h"
#include "TransmitMass1.h"
#include "TransmitMass2.h"
#include "TransmitMass3.h"
#include "fake_ukey.h"
#include "qk_crypto.h"
#include "skf.h"
#include "test_util.h"

namespace apdu_test {
namespace {

using transport_test::ScriptedNode;
using transport_test::WireAnswer;
using transport_test::WireAnswerStating;
using transport_test::WireRequest;

// Answers every write with status 0 and every read with `frame` (cut to the read's size).
ScriptedNode::Handler Replying(Bytes frame) {
  // A direction of -3 marks the reply read, so every other request (the command write) gets a bare
  // status 0. A read shorter than the frame receives only its first data_len bytes, as a real
  // transfer would.
  return [frame](const WireRequest& req) -> ScriptedNode::Reply {
    if (req.direction != -3) return WireAnswer(0);
    Bytes d = frame;
    if (d.size() > req.data_len) d.resize(req.data_len);
    return WireAnswer(0, d);
  };
}

// Pads the given leading bytes with zeros to the 16-byte command block the node records, so each
// expectation names only the non-zero head.
Bytes Block(std::initializer_list<unsigned char> head) {
  Bytes b(head);
  b.resize(16, 0);
  return b;
}

// Outcome of one transmit: the status, the command length as the transmitter left it, and the
// reply data, which is filled only when the status is 0.
struct Exchange {
  unsigned int result;
  unsigned int cmdLen;  // after the call
  Bytes data;
};

// capacity is both the response buffer's size and the in/out size handed to transmit. On success
// transmit shrinks it to the data length, and that is how many bytes are kept.
Exchange SendOnce(IBehavorTransmit& t, const Bytes& apdu, unsigned int capacity = 65536) {
  Exchange e;
  Bytes resp(capacity);
  e.cmdLen = static_cast<unsigned int>(apdu.size());
  unsigned int size = capacity;
  e.result = t.transmit(apdu.data(), &e.cmdLen, resp.data(), &size);
  if (e.result == 0) e.data.assign(resp.begin(), resp.begin() + size);
  return e;
}

class Transmitters : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.file(name); }
  qtest::TempDir dir_;
};

TEST_F(Transmitters, Mass2FrameAndPair) {
  // The reply frame is 12, a big-endian length 00 04, then the four data bytes A1 A2 90 00. The
  // request in reqs[0] has the same layout: 12, 00 07, then the 7-byte APDU.
  ScriptedNode node(Path("sg0"), Replying({0x12, 0x00, 0x04, 0xA1, 0xA2, 0x90, 0x00}));
  FakeUKey ukey;
  ukey.SetDevName(node.path());
  TransmitMass2 t(&ukey);
  const Bytes apdu = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x02};
  Exchange e = SendOnce(t, apdu);
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.data, (Bytes{0xA1, 0xA2, 0x90, 0x00}));
  EXPECT_EQ(e.cmdLen, apdu.size());

  auto reqs = node.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].direction, -2);
  EXPECT_EQ(reqs[0].cdb, Block({0xFE, 0x01, 0x11, 0x8B, 0x51, 0x09, 0x18, 0x53, 0x88, 0x09, 0x09, 0x58}));
  EXPECT_EQ(qtest::Hex(reqs[0].data), "120007805000000000" "02");
  EXPECT_EQ(reqs[1].direction, -3);
  EXPECT_EQ(reqs[1].cdb, Block({0xFE, 0x02}));
  // The read asks for the full 65536 bytes whatever the APDU, so Replying cuts nothing here.
  EXPECT_EQ(reqs[1].data_len, 65536u);
}

TEST_F(Transmitters, Mass1FrameAndPair) {
  // Same layout as family 2 with a different lead byte: 'R' on replies and 43 on requests, then a
  // big-endian length (00 02 here, 00 05 for the 5-byte APDU).
  ScriptedNode node(Path("sg1"), Replying({'R', 0x00, 0x02, 0x90, 0x00}));
  FakeUKey ukey;
  ukey.SetDevName(node.path());
  TransmitMass1 t(&ukey);
  Exchange e = SendOnce(t, {0x00, 0x84, 0x00, 0x00, 0x08});
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.data, (Bytes{0x90, 0x00}));
  auto reqs = node.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].cdb, Block({0xF1, 0x3A}));
  EXPECT_EQ(qtest::Hex(reqs[0].data), "4300050084000008");
  EXPECT_EQ(reqs[1].cdb, Block({0xF2, 0x08}));
  // Family 1 reads a fixed 512 bytes instead of 65536.
  EXPECT_EQ(reqs[1].data_len, 512u);
}

TEST_F(Transmitters, Mass0FrameByHardwareGeneration) {
  const Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08, 0x77};
  // The clear frame is 00, the APDU length 6 as little-endian 06 00, then the APDU: 9 bytes in
  // all.
  const Bytes clear = {0x00, 0x06, 0x00, 0x00, 0x84, 0x00, 0x00, 0x08, 0x77};
  Bytes early = clear;
  static const unsigned char kKey[8] = {'m', 'a', 'r', 'b', 'l', 'i', 'n', 'g'};
  // Only the first 8 bytes are given to the cipher, so early holds one encrypted DES block
  // followed by the last clear byte 77.
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::DES, true, kKey, clear.data(), 8, early.data()));
  ASSERT_NE(early, clear);

  const struct {
    unsigned char generation;
    unsigned char pair;  // second byte of both command blocks
    Bytes frame;
  } cases[] = {{0, 0xF1, early}, {1, 0xF1, early}, {2, 0x00, clear}, {3, 0x00, clear}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.generation));
    const std::string name = "sg2-" + std::to_string(c.generation);
    ScriptedNode node(Path(name.c_str()), Replying({0x00, 0x03, 0x00, 0x01, 0x90, 0x00}));
    FakeUKey ukey;
    ukey.SetDevName(node.path());
    ukey.SetVersion(1, 0, c.generation, 0);
    TransmitMass0VOK t(&ukey);
    Exchange e = SendOnce(t, apdu);
    ASSERT_EQ(e.result, 0u);
    EXPECT_EQ(e.data, (Bytes{0x01, 0x90, 0x00}));
    auto reqs = node.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Byte 6 of the block is 02 on the command write and 01 on the reply read. Every other byte is
    // the same in both blocks.
    EXPECT_EQ(reqs[0].cdb, Block({0xF1, c.pair, 0, 0, 0, 0, 0x02, 0x09, 0x00, 0xFF}));
    EXPECT_EQ(reqs[0].data, c.frame);
    EXPECT_EQ(reqs[1].cdb, Block({0xF1, c.pair, 0, 0, 0, 0, 0x01, 0x09, 0x00, 0xFF}));
    EXPECT_EQ(reqs[1].data_len, 65536u);
  }
}

TEST_F(Transmitters, EarlyMass0KeysNeedAFullEncryptedBlock) {
  ScriptedNode node(Path("sg3"), Replying({0x00, 0x02, 0x00, 0x90, 0x00}));
  FakeUKey ukey;
  ukey.SetDevName(node.path());
  ukey.SetVersion(1, 0, 1, 0);
  TransmitMass0VOK t(&ukey);
  // A 4-byte APDU makes a 7-byte frame, shorter than the one 8-byte block early generations
  // encrypt. The call therefore fails before anything reaches the node.
  EXPECT_EQ(SendOnce(t, {0x00, 0x84, 0x00, 0x00}).result, SAR_INDATALENERR);
  EXPECT_TRUE(node.Requests().empty());
}

TEST_F(Transmitters, SlotFrameCarriesTheSlotNumber) {
  // Reply: 00, L = 2 + 3 little-endian, two bytes not examined, then the data.
  ScriptedNode node(Path("sdb"), Replying({0x00, 0x05, 0x00, 0x03, 0x00, 0xC1, 0x90, 0x00}));
  // The PCIe file lists the node path on its own line. The environment variable points the slot
  // device at that file for this test only.
  qtest::WriteFile(dir_.file("pcie"), node.path() + "\n");
  qtest::ScopedEnv pcie("QUIRNO_PCIE_FILE", dir_.file("pcie"));
  CUKeyMass0VOKSlot ukey("SLOT");
  ukey.SetDevName("pci_Slot258");
  // The slot number is parsed from the device name, giving 258 here.
  EXPECT_EQ(ukey.GetSlotID(), 258);
  TransmitMass0VOKSlot t(&ukey);
  const Bytes apdu = {0x80, 0xB2, 0x00, 0x00, 0x02, 0x02, 0x00};
  Exchange e = SendOnce(t, apdu);
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.data, (Bytes{0xC1, 0x90, 0x00}));
  auto reqs = node.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].cdb, Block({0xF1, 0x00, 0, 0, 0, 0, 0x02, 0x0C, 0x00, 0xFF}));
  // The request is 00, then length 9 little-endian (2 slot bytes plus 7 APDU bytes), then slot 258
  // = 0x0102 as little-endian 02 01, then the APDU.
  EXPECT_EQ(qtest::Hex(reqs[0].data), "0009000201" "80B20000020200");
  EXPECT_EQ(reqs[1].cdb, Block({0xF1, 0x00, 0, 0, 0, 0, 0x01, 0x0C, 0x00, 0xFF}));

  // The data is cut to the caller's capacity.
  e = SendOnce(t, apdu, 2);
  // With capacity 2 the slot transmitter still succeeds and returns the first two data bytes.
  // Family 2 instead answers SAR_BUFFER_TOO_SMALL in the malformed-reply cases below.
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.data, (Bytes{0xC1, 0x90}));
}

TEST_F(Transmitters, SlotVariantsWithoutAPathAndFamily3SendNothing) {
  ScriptedNode node(Path("sdc"), Replying({0x00, 0x02, 0x00, 0x90, 0x00}));
  // Here the path is written without the trailing newline the slot test adds.
  qtest::WriteFile(dir_.file("pcie"), node.path());
  qtest::ScopedEnv pcie("QUIRNO_PCIE_FILE", dir_.file("pcie"));
  CUKeyMass0VOKSlot slot("SLOT");
  slot.SetDevName("SLOT1");
  TransmitMass0VOKJMCI jmci(&slot);
  TransmitMass0VOKSPCIE spcie(&slot);
  const Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08};
  // Both slot variants return this same status without writing anything to the node.
  EXPECT_EQ(SendOnce(jmci, apdu).result, 0x8A000040u);
  EXPECT_EQ(SendOnce(spcie, apdu).result, 0x8A000040u);
  FakeUKey pfx;
  // pfx has no device name, and the family-3 transmitter refuses before any transport.
  TransmitMass3 mass3(&pfx);
  EXPECT_EQ(SendOnce(mass3, apdu).result, SAR_NOTSUPPORTYETERR);
  EXPECT_TRUE(node.Requests().empty());
}

TEST_F(Transmitters, MalformedRepliesAreRefused) {
  const Bytes apdu = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x02};
  const struct {
    const char* name;
    Bytes frame;
    unsigned int capacity;
    unsigned int result;
    Bytes data;
  } cases[] = {
      {"states more than arrived", {0x12, 0x00, 0x05, 0xA1, 0x90, 0x00}, 65536, SAR_FAIL, {}},
      {"shorter than its header", {0x12, 0x00}, 65536, SAR_FAIL, {}},
      {"nothing", {}, 65536, SAR_FAIL, {}},
      {"trailing bytes ignored", {0x12, 0x00, 0x02, 0x90, 0x00, 0xA5, 0xA5}, 65536, SAR_OK, {0x90, 0x00}},
      {"empty data", {0x12, 0x00, 0x00}, 65536, SAR_OK, {}},
      {"caller's buffer too small", {0x12, 0x00, 0x03, 0x01, 0x90, 0x00}, 2, SAR_BUFFER_TOO_SMALL, {}},
  };
  // n gives each case a node file of its own, since a new ScriptedNode is built on a fresh path in
  // every pass.
  int n = 0;
  // Worked case: 12 00 05 states five data bytes but only three follow, so the reply is refused.
  // For 12 00 03 01 90 00 with capacity 2, the three data bytes do not fit the caller's buffer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "sg-bad" + std::to_string(n++);
    ScriptedNode node(Path(name.c_str()), Replying(c.frame));
    FakeUKey ukey;
    ukey.SetDevName(node.path());
    TransmitMass2 t(&ukey);
    Exchange e = SendOnce(t, apdu, c.capacity);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.data, c.data);
  }
}

TEST_F(Transmitters, TransportFailurePassesThrough) {
  ScriptedNode node(Path("sg9"), [](const WireRequest&) -> ScriptedNode::Reply {
    // Every request, write or read, is answered with -13, so the first write already fails.
    return WireAnswer(-13);
  });
  FakeUKey ukey;
  ukey.SetDevName(node.path());
  TransmitMass2 t(&ukey);
  // The negative transport status comes back unchanged as the unsigned result.
  EXPECT_EQ(SendOnce(t, {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}).result, static_cast<unsigned int>(-13));
  FakeUKey gone;
  // No node was created at this path, so opening it fails with a system error.
  gone.SetDevName(Path("absent"));
  TransmitMass2 t2(&gone);
  EXPECT_GT(SendOnce(t2, {0x80, 0x04, 0x00, 0x00}).result, 0x80000000u);  // a negative system result
}

}  // namespace
}  // namespace apdu_test
