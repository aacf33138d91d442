// The transport against scripted socket nodes: the exact command blocks and data phases
// each operation puts on the wire, and how malformed answers and frames are refused.
#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libDeviceProtocol.h"
#include "scripted_node.h"
#include "test_util.h"

namespace transport_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Seq(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i);
  return b;
}

// Answers a write with an empty answer and a read with `reply` cut to what was asked for.
ScriptedNode::Handler Replying(Bytes reply) {
  // Direction -3 is the read case; any other direction gets an empty answer. The copy of reply is
  // trimmed per request, so a five-byte reply to a 512-byte read sends all five bytes and to a
  // 3-byte read sends only the first three.
  return [reply](const WireRequest& req) -> ScriptedNode::Reply {
    if (req.direction != -3) return WireAnswer(0);
    Bytes d = reply;
    if (d.size() > req.data_len) d.resize(req.data_len);
    return WireAnswer(0, d);
  };
}

// Each test owns a fresh temporary directory, and Path names a file inside it, so nodes such as
// sg0 never collide across tests.
class NodeTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.file(name); }
  qtest::TempDir dir_;
};

// One command the node is expected to receive, compared field by field with the WireRequest it
// recorded.
struct ExpectedCommand {
  int cdb_len;
  int direction;
  std::string cdb;  // all 16 bytes, hex
  uint32_t data_len;
  Bytes data;
  // Which connection to the node the command came on, numbered from 1: tsend and trecv on one
  // descriptor both show 1, while the Transmit calls put their read on connection 2.
  int connection;
};

struct BlockCase {
  const char* name;
  std::function<int(const std::string& path)> run;
  std::vector<ExpectedCommand> expected;
};

TEST_F(NodeTest, EveryOperationPutsItsExactCommandBlocksOnTheWire) {
  // In the Transmit0 and Transmit1 blocks these appear as bytes 23 01, right after the byte that
  // is 02 in the write block and 01 in the read block.
  const Bytes req291 = Seq(291);  // length 0x0123: Ll 23, Lh 01
  const Bytes apdu = {0x00, 0x84, 0x00, 0x00, 0x08};
  // The frame transmit_apdu_dev writes: 'C', the APDU length high byte first (00 05), then the
  // five APDU bytes, 8 in all, matching the expected data_len of 8.
  Bytes frame = {'C', 0x00, 0x05};
  frame.insert(frame.end(), apdu.begin(), apdu.end());
  // Static so the 64 KiB buffer, which fits the largest read of 65536, is not placed on the test's
  // stack; every case writes into it.
  static unsigned char reply[65536];
  const std::vector<BlockCase> cases = {
      {"inquiry_dev",
       [](const std::string& p) {
         // A 6-byte INQUIRY block whose allocation length 0x24 equals this 36-byte buffer; the
         // expected hex shows it zero-padded to 16 bytes.
         unsigned char d[36];
         return inquiry_dev(p.c_str(), d, sizeof d);
       },
       {{6, -3, "12000000240000000000000000000000", 36, {}, 1}}},
      {"tsend+trecv on one descriptor",
       [&](const std::string& p) {
         int fd = sg_node_open(p.c_str());
         int r = tsend(fd, req291.data(), int(req291.size()));
         // The read is attempted only after the write succeeded, and both go over fd, which is why
         // both expected commands carry connection 1.
         if (r == 0) r = trecv(fd, reply, 512);
         sg_node_close(fd);
         return r;
       },
       {{16, -2, "F13A0000000000000000000000000000", 291, req291, 1},
        {16, -3, "F2080000000000000000000000000000", 512, {}, 1}}},
      {"Transmit0",
       [&](const std::string& p) {
         return CDrvIOCTRL::Transmit0(p.c_str(), req291.data(), 291, reply, 65536);
       },
       {{16, -2, "F1F100000000022301FF000000000000", 291, req291, 1},
        {16, -3, "F1F100000000012301FF000000000000", 65536, {}, 2}}},
      {"Transmit1",
       [&](const std::string& p) {
         return CDrvIOCTRL::Transmit1(p.c_str(), req291.data(), 291, reply, 65536);
       },
       {{16, -2, "F10000000000022301FF000000000000", 291, req291, 1},
        {16, -3, "F10000000000012301FF000000000000", 65536, {}, 2}}},
      {"Transmit2",
       [&](const std::string& p) {
         // Transmit2 puts the same blocks as tsend and trecv on the wire but sends its read over a
         // second connection.
         return CDrvIOCTRL::Transmit2(p.c_str(), req291.data(), 291, reply, 512);
       },
       {{16, -2, "F13A0000000000000000000000000000", 291, req291, 1},
        {16, -3, "F2080000000000000000000000000000", 512, {}, 2}}},
      {"TransmitVEVOve",
       [&](const std::string& p) {
         return CDrvIOCTRL::TransmitVEVOve(p.c_str(), req291.data(), 291, reply, 65536);
       },
       {{16, -2, "FE01118B510918538809095800000000", 291, req291, 1},
        {16, -3, "FE020000000000000000000000000000", 65536, {}, 2}}},
      {"IOCTL read with a short command",
       [](const std::string& p) {
         // The 3-byte command is sent zero-padded in a 16-byte block, and a direction argument of
         // 0 comes out as a read (-3).
         const unsigned char cmd[3] = {0xAB, 0xCD, 0xEF};
         return CDrvIOCTRL::IOCTL(p.c_str(), cmd, 3, 0, reply, 100);
       },
       {{16, -3, "ABCDEF00000000000000000000000000", 100, {}, 1}}},
      {"transmit_apdu_dev",
       [&](const std::string& p) {
         int len = 0;
         // Writes only the 8-byte frame but reads a fixed 512 bytes on the same connection, and
         // the node's R 00 02 90 00 frame is then parsed into reply and len.
         return transmit_apdu_dev(p.c_str(), apdu.data(), int(apdu.size()), reply, &len);
       },
       {{16, -2, "F13A0000000000000000000000000000", 8, frame, 1},
        {16, -3, "F2080000000000000000000000000000", 512, {}, 1}}},
  };
  // Every case is answered by the same five-byte reply frame; reads are cut to data_len, so even
  // the 36-byte INQUIRY gets all five bytes and each operation must still return 0.
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh node per case keeps Requests limited to this case's commands and restarts connection
    // numbering at 1.
    ScriptedNode node(Path("sg0"), Replying({'R', 0x00, 0x02, 0x90, 0x00}));
    EXPECT_EQ(c.run(node.path()), 0);
    std::vector<WireRequest> got = node.Requests();
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const ExpectedCommand& e = c.expected[i];
      // Magic 'Q' and version 1 are required on every request, whatever the operation.
      EXPECT_EQ(got[i].magic, 'Q');
      EXPECT_EQ(got[i].version, 1);
      EXPECT_EQ(got[i].cdb_len, e.cdb_len);
      EXPECT_EQ(got[i].direction, e.direction);
      // The whole 16-byte block is compared, so wrong padding after a short command fails as well.
      EXPECT_EQ(qtest::Hex(got[i].cdb), e.cdb);
      EXPECT_EQ(got[i].data_len, e.data_len);
      EXPECT_EQ(qtest::Hex(got[i].data), qtest::Hex(e.data));
      EXPECT_EQ(got[i].connection, e.connection);
    }
  }
}

// The node answers 40 bytes to a 512-byte read, and only the first 4 payload bytes are sent as the
// request.
TEST_F(NodeTest, ReadReportsTheBytesThatArrived) {
  const Bytes payload = Seq(40, 0x10);
  ScriptedNode node(Path("sg0"), Replying(payload));
  Bytes reply(512, 0xEE);
  // Preset so the check proves the call sets received instead of leaving it alone.
  unsigned int received = 12345;
  ASSERT_EQ(CDrvIOCTRL::Transmit2(node.path().c_str(), payload.data(), 4, reply.data(),
                                  unsigned(reply.size()), &received),
            0);
  EXPECT_EQ(received, 40u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 40), payload);
  // 0xEE at index 40 shows nothing past the arrived bytes was written.
  EXPECT_EQ(reply[40], 0xEE);
}

// Answers a well-behaved key never gives: each must fail negative without writing past
// the caller's buffer (the buffer is exactly the size asked for, so ASan sees any overrun).
TEST_F(NodeTest, BrokenWireAnswersFailWithoutOverrun) {
  struct Case {
    const char* name;
    ScriptedNode::Handler handler;
    int expected;  // 0: any negative
  };
  // Each handler breaks one rule of an answer: more data than requested, data on a write or on a
  // refusal, a closed connection, or a truncated header or data phase.
  const std::vector<Case> cases = {
      {"read answer states more than allowed",
       [](const WireRequest& r) -> ScriptedNode::Reply {
         // When the read asks for 16 bytes this answers 17, one more than requested.
         return r.direction == -3 ? WireAnswer(0, Seq(r.data_len + 1)) : WireAnswer(0);
       },
       -EPROTO},
      {"write answer carries data",
       [](const WireRequest&) -> ScriptedNode::Reply { return WireAnswer(0, Seq(4)); }, -EPROTO},
      {"refusal with data",
       [](const WireRequest&) -> ScriptedNode::Reply { return WireAnswer(-EACCES, Seq(4)); },
       -EPROTO},
      {"refusal passes through",
       [](const WireRequest&) -> ScriptedNode::Reply { return WireAnswer(-EACCES); },
       -EACCES},
      {"no answer, connection closed",
       [](const WireRequest&) { return ScriptedNode::Reply(std::string()); }, -EIO},
      {"answer header cut short",
       [](const WireRequest&) { return ScriptedNode::Reply(WireAnswer(0).substr(0, 5), true); },
       -EIO},
      {"read data cut short",
       [](const WireRequest& r) {
         // The read answer states 10 bytes but carries only 3, so its data phase ends early;
         // writes are answered normally so the failure comes from the read.
         return ScriptedNode::Reply(
             r.direction == -3 ? WireAnswerStating(0, 10, Seq(3)) : WireAnswer(0),
             r.direction == -3);
       },
       -EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNode node(Path("sg0"), c.handler);
    const Bytes req = Seq(8);
    Bytes reply(16);
    // Preset to 99 so the final check shows every failure resets received to 0.
    unsigned int received = 99;
    int r = CDrvIOCTRL::Transmit2(node.path().c_str(), req.data(), unsigned(req.size()),
                                  reply.data(), unsigned(reply.size()), &received);
    if (c.expected)
      EXPECT_EQ(r, c.expected);
    else
      EXPECT_LT(r, 0);
    EXPECT_EQ(received, 0u);
  }
}

TEST_F(NodeTest, FramedExchangeChecksTheReplyFrame) {
  Bytes full = {'R', 0x01, 0xFD};  // 509 data bytes: the most the frame can carry
  // 3 header bytes plus 509 data bytes fill exactly the 512-byte read, so the node's trimming
  // leaves this frame whole.
  Bytes data509 = Seq(509);
  full.insert(full.end(), data509.begin(), data509.end());
  Bytes over = full;
  over[2] = 0xFE;  // states 510 with 509 arrived
  struct Case {
    const char* name;
    Bytes frame;
    // 1: the exchange must return 0 and yield data; 0: it must fail and leave len untouched.
    int ok;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"status word only", {'R', 0x00, 0x02, 0x90, 0x00}, 1, {0x90, 0x00}},
      {"empty data", {'R', 0x00, 0x00}, 1, {}},
      {"bytes beyond the stated length ignored", {'R', 0x00, 0x02, 0x6A, 0x82, 0xAA}, 1,
       {0x6A, 0x82}},
      {"full frame", full, 1, data509},
      {"first byte not R", {'C', 0x00, 0x02, 0x90, 0x00}, 0, {}},
      {"states more than arrived", {'R', 0x00, 0x05, 0x90, 0x00}, 0, {}},
      {"states 510 in a full buffer", over, 0, {}},
      {"shorter than its header", {'R', 0x00}, 0, {}},
      {"nothing at all", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedNode node(Path("sg0"), Replying(c.frame));
    const unsigned char apdu[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    // Filled with 0xEE so only the first len bytes are compared and stale fill is never taken for
    // data.
    Bytes reply(SG_APDU_MAX, 0xEE);
    // Sentinel: failing cases must leave len at -7, succeeding ones replace it with the data
    // length.
    int len = -7;
    int r = transmit_apdu_dev(node.path().c_str(), apdu, sizeof apdu, reply.data(), &len);
    if (c.ok) {
      ASSERT_EQ(r, 0);
      ASSERT_EQ(len, int(c.data.size()));
      EXPECT_EQ(Bytes(reply.begin(), reply.begin() + len), c.data);
    } else {
      EXPECT_LT(r, 0);
      EXPECT_EQ(len, -7);
    }
  }
}

// Both the path-based and the descriptor-based call refuse a 510-byte APDU without sending, since
// 3 + 510 = 513 would exceed the 512-byte frame; 509 makes exactly 512.
TEST_F(NodeTest, ApduOf509IsSentAnd510IsRefusedBeforeTheNode) {
  ScriptedNode node(Path("sg0"), Replying({'R', 0x00, 0x02, 0x90, 0x00}));
  unsigned char reply[SG_APDU_MAX];
  int len = 0;
  Bytes apdu = Seq(510);
  EXPECT_LT(transmit_apdu_dev(node.path().c_str(), apdu.data(), 510, reply, &len), 0);
  int fd = sg_node_open(node.path().c_str());
  ASSERT_GE(fd, 0);
  EXPECT_LT(transmit_apdu(fd, apdu.data(), 510, reply, &len), 0);
  sg_node_close(fd);
  EXPECT_TRUE(node.Requests().empty());

  ASSERT_EQ(transmit_apdu_dev(node.path().c_str(), apdu.data(), 509, reply, &len), 0);
  std::vector<WireRequest> got = node.Requests();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].data.size(), 512u);
  // 0x43 is 'C' and 0x01FD is 509, the APDU length high byte first.
  EXPECT_EQ(qtest::Hex(got[0].data.data(), 3), "4301FD");
  EXPECT_EQ(Bytes(got[0].data.begin() + 3, got[0].data.end()), Bytes(apdu.begin(), apdu.begin() + 509));
}

TEST_F(NodeTest, ArgumentsThatCannotBeSentAreRefusedUnsent) {
  ScriptedNode node(Path("sg0"), Replying({}));
  const char* p = node.path().c_str();
  unsigned char buf[16] = {};
  const unsigned char cmd17[17] = {0xF1};
  // 17 bytes cannot fit the 16-byte command block.
  EXPECT_LT(CDrvIOCTRL::IOCTL(p, cmd17, 17, 1, buf, 4), 0);
  // A null command of length 0 is refused as well.
  EXPECT_LT(CDrvIOCTRL::IOCTL(p, nullptr, 0, 1, buf, 4), 0);
  // The pair's length field is 16 bits.
  std::vector<unsigned char> big(0x10000);
  // 0x10000 is the first length the field cannot hold, 0xFFFF being the largest.
  EXPECT_LT(CDrvIOCTRL::Transmit1(p, big.data(), 0x10000, buf, sizeof buf), 0);
  EXPECT_LT(CDrvIOCTRL::Transmit0(p, big.data(), 0x10000, buf, sizeof buf), 0);
  // A negative buffer length is refused.
  EXPECT_LT(inquiry_dev(p, buf, -1), 0);
  // None of these refusals may reach the node.
  EXPECT_TRUE(node.Requests().empty());
}

// The signature bytes must all arrive: a 31-byte answer padded with zeros would otherwise
// read as the Mass0 row, whose last bytes are zero.
TEST_F(NodeTest, FamilyTestsNeedTheWholeSignature) {
  // Built as 8 zero bytes, 22 bytes of text and 6 tail bytes ending in "2.00", 36 in all, the
  // standard INQUIRY length.
  Bytes mass0 = qtest::Unhex("0000000000000000") ;
  const std::string vendor_product = "QUIRNO  VOK vudadazo  ";
  mass0.insert(mass0.end(), vendor_product.begin(), vendor_product.end());
  mass0.insert(mass0.end(), {0, 0, '2', '.', '0', '0'});
  ASSERT_EQ(mass0.size(), 36u);
  {
    ScriptedNode node(Path("sg0"), Replying(mass0));
    EXPECT_EQ(checkdevMass0(node.path().c_str()), 1);
    EXPECT_EQ(checkdev(node.path().c_str()), 1);
    char rev[16] = {};
    // checkdev01 copies the revision text from the last four bytes into rev.
    EXPECT_EQ(checkdev01(node.path().c_str(), rev), 1);
    EXPECT_STREQ(rev, "2.00");
    // A prefix longer than the INQUIRY data can never match.
    Bytes longer(40);
    EXPECT_EQ(checkdevPCIE(node.path().c_str(), longer.data(), 40), 0);
  }
  {
    // Only 30 bytes arrive: the tests needing the whole signature fail, while the prefix check
    // succeeds for the 30 bytes present and fails at 31, the first byte that never arrived.
    ScriptedNode node(Path("sg1"), Replying(Bytes(mass0.begin(), mass0.begin() + 30)));
    EXPECT_EQ(checkdevMass0(node.path().c_str()), 0);
    EXPECT_EQ(checkdev(node.path().c_str()), 0);
    EXPECT_EQ(checkdevPCIE(node.path().c_str(), mass0.data(), 30), 1);
    EXPECT_EQ(checkdevPCIE(node.path().c_str(), mass0.data(), 31), 0);
  }
}

TEST_F(NodeTest, MissingNodeAndNonSgFilesFailNegative) {
  const std::string missing = Path("sg9");
  unsigned char buf[64];
  int len = 0;
  // A missing node fails at open, and every path-based call below reports a negative result.
  EXPECT_LT(sg_node_open(missing.c_str()), 0);
  EXPECT_LT(transmit_apdu_dev(missing.c_str(), buf, 5, buf, &len), 0);
  EXPECT_LT(CDrvIOCTRL::Transmit2(missing.c_str(), buf, 5, buf, sizeof buf), 0);
  EXPECT_LT(inquiry_dev(missing.c_str(), buf, 36), 0);
  // checkdev reports 0 here rather than a negative code.
  EXPECT_EQ(checkdev(missing.c_str()), 0);

  // A regular file opens, but SG_IO on it fails: the ioctl path, not the socket one.
  const std::string plain = Path("sg8");
  qtest::WriteFile(plain, std::string(64, 'x'));
  int fd = sg_node_open(plain.c_str());
  ASSERT_GE(fd, 0);
  // Preset so the test shows the failed command resets received to 0.
  unsigned int received = 5;
  const unsigned char cdb[6] = {0x12, 0, 0, 0, 0x24, 0};
  EXPECT_LT(sg_node_command(fd, cdb, 6, -3, buf, 36, &received), 0);
  EXPECT_EQ(received, 0u);
  EXPECT_LT(transmit_apdu(fd, buf, 5, buf, &len), 0);
  sg_node_close(fd);
  EXPECT_LT(CDrvIOCTRL::Transmit2(plain.c_str(), buf, 5, buf, sizeof buf), 0);
  EXPECT_EQ(checkdev(plain.c_str()), 0);
  // The file still holds its 64 'x' bytes, so no failed call wrote into it.
  EXPECT_EQ(qtest::ReadFile(plain), std::string(64, 'x'));
}

TEST_F(NodeTest, EnumerationArgumentsAndMissingDirectory) {
  qtest::ScopedEnv env("QUIRNO_DEV_DIR", Path("absent"));
  unsigned int size = 77;
  // A missing directory gives ENOENT as a positive value, not a negative code.
  EXPECT_EQ(sg_enum(nullptr, &size), ENOENT);
  EXPECT_EQ(sg_enum_pcie(nullptr, sg_pcie_signature, 32, &size), ENOENT);
  // With size null the call returns its own code rather than ENOENT, though the directory is still
  // absent.
  EXPECT_EQ(sg_enum(nullptr, nullptr), 0x0A000006);
}

TEST_F(NodeTest, DeviceDirectoryDefaultsToDev) {
  {
    // An empty value counts as unset and falls back to /dev.
    qtest::ScopedEnv env("QUIRNO_DEV_DIR", "");
    EXPECT_STREQ(sg_dev_dir(), "/dev");
  }
  // A non-empty value is returned unchanged.
  qtest::ScopedEnv env("QUIRNO_DEV_DIR", dir_.path());
  EXPECT_EQ(std::string(sg_dev_dir()), dir_.path());
}

TEST_F(NodeTest, GetPathReadsTheConfiguredFileWithoutEnumerating) {
  // With no device directory at all, enumeration could only fail.
  qtest::ScopedEnv dev("QUIRNO_DEV_DIR", Path("absent"));
  const std::string file = Path("pcie");
  qtest::ScopedEnv pcie("QUIRNO_PCIE_FILE", file);
  char buf[256];
  // The configured file does not exist yet, so GetPath returns nullptr.
  EXPECT_EQ(CPCIEGetPath::GetPath(buf, sizeof buf), nullptr);

  qtest::WriteFile(file, "/dev/sdb\n");
  // The trailing newline is dropped.
  ASSERT_EQ(CPCIEGetPath::GetPath(buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "/dev/sdb");

  // A small buffer takes what fits and stays terminated.
  char small[6];
  // Six bytes hold five characters and the terminator, so /dev/sdb becomes /dev/.
  ASSERT_EQ(CPCIEGetPath::GetPath(small, sizeof small), small);
  EXPECT_STREQ(small, "/dev/");
}

}  // namespace
}  // namespace transport_test
