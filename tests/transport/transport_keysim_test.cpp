// The transport against the key simulator: enumeration, family tests, the PCIe node, the
// families' command pairs, and the faults a key can show.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "libDeviceProtocol.h"
#include "sim_keys.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Splits a name list into its names; fails the test when it is not terminated.
std::vector<std::string> Names(const std::vector<char>& list, unsigned int size) {
  std::vector<std::string> out;
  EXPECT_GE(size, 1u);
  EXPECT_LE(size, list.size());
  size_t pos = 0;
  while (pos < size && list[pos] != '\0') {
    std::string name(list.data() + pos);
    pos += name.size() + 1;
    out.push_back(name);
  }
  // A list holding the names a and bc is "a\0bc\0\0", size 6. The loop stops at pos 5 on the
  // closing NUL, so pos + 1 equals size.
  EXPECT_EQ(pos + 1, size) << "list must end with one extra NUL at size - 1";
  return out;
}

class KeysimTest : public ::testing::Test {
 protected:
  KeysimTest() : sim_(Options()) {}

  static keysim::Options Options() {
    keysim::Options o;
    // The simulator runs without its control socket; these tests drive it only through the
    // object's own calls.
    o.control_socket = false;
    return o;
  }

  void Plug(const std::string& node, keysim::Kind kind, const std::string& revision = "") {
    // Every key here is plugged with blank contents, and a refused plug fails the test.
    ASSERT_TRUE(sim_.Plug(node, kind, "blank", revision));
  }

  // sg0 Mass2, sg1 Mass1, sg2 Mass0, sg3 a memory stick, sdb the PCIe card.
  void PlugStandardSet() {
    Plug("sg0", keysim::Kind::Mass2);
    Plug("sg1", keysim::Kind::Mass1);
    Plug("sg2", keysim::Kind::Mass0);
    Plug("sg3", keysim::Kind::Stick);
    Plug("sdb", keysim::Kind::Pcie);
  }

  std::string Path(const std::string& node) const { return sim_.Path(node); }

  std::vector<std::string> Enumerate() {
    // Asks for the size first with a null list, then fills a buffer of exactly that size.
    unsigned int size = 0;
    EXPECT_EQ(sg_enum(nullptr, &size), 0);
    std::vector<char> list(size);
    EXPECT_EQ(sg_enum(list.data(), &size), 0);
    return Names(list, size);
  }

  qtest::SimKeys sim_;
};

TEST_F(KeysimTest, EnumerationListsExactlyTheKeys) {
  PlugStandardSet();
  unsigned int size = 3;  // whatever the caller had: a null list only asks
  ASSERT_EQ(sg_enum(nullptr, &size), 0);
  // Only the three Mass nodes count as keys; the stick at sg3 and the PCIe disk node are left out.
  const std::set<std::string> keys = {Path("sg0"), Path("sg1"), Path("sg2")};
  // The size is each name with its NUL plus one closing NUL: three 20-character paths would give 1
  // + 3 × 21 = 64.
  unsigned int expected = 1;
  for (const auto& k : keys) expected += unsigned(k.size()) + 1;
  EXPECT_EQ(size, expected);

  // Eight guard bytes past the stated size must stay '#', which the check of list[given] below
  // relies on.
  std::vector<char> list(size + 8, '#');
  unsigned int given = size;
  ASSERT_EQ(sg_enum(list.data(), &given), 0);
  EXPECT_EQ(given, expected);
  std::vector<std::string> names = Names(list, given);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), keys);
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(list[given], '#');
}

TEST_F(KeysimTest, ShortListBufferKeepsTheNamesThatFitted) {
  PlugStandardSet();
  std::vector<std::string> all = Enumerate();
  ASSERT_EQ(all.size(), 3u);
  unsigned int needed = 0;
  ASSERT_EQ(sg_enum(nullptr, &needed), 0);

  // Room for the first name and the second without its NUL.
  const unsigned int room = unsigned(all[0].size() + 1 + all[1].size());
  std::vector<char> list(room + 16, '#');
  unsigned int size = room;
  // A buffer that is too small still gets the full size needed reported back. Only whole names are
  // copied: the first one fits, and the second lacks room for its NUL, so it is left out entirely.
  EXPECT_EQ(sg_enum(list.data(), &size), 0x0A000020);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(std::string(list.data()), all[0]);
  EXPECT_TRUE(std::all_of(list.begin() + all[0].size() + 1, list.end(),
                          [](char c) { return c == '#'; }))
      << "nothing written beyond the first name";

  // One byte short of the final NUL is still too small.
  std::vector<char> almost(needed, '#');
  size = needed - 1;
  EXPECT_EQ(sg_enum(almost.data(), &size), 0x0A000020);
  EXPECT_EQ(size, needed);
}

TEST_F(KeysimTest, NoKeysGiveTheEmptyList) {
  Plug("sg0", keysim::Kind::Stick);
  Plug("sdb", keysim::Kind::Pcie);  // a disk node, not looked at by sg_enum
  unsigned int size = 100;
  ASSERT_EQ(sg_enum(nullptr, &size), 0);
  // Size 1 is the empty list, which is just the closing NUL. It is written at list[0], and list[1]
  // is left untouched.
  EXPECT_EQ(size, 1u);
  std::vector<char> list(4, '#');
  size = 4;
  ASSERT_EQ(sg_enum(list.data(), &size), 0);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(list[0], '\0');
  EXPECT_EQ(list[1], '#');
}

TEST_F(KeysimTest, FamilyTestsTellTheFamilies) {
  struct Row {
    const char* node;
    keysim::Kind kind;
    const char* revision;
    int mass0, mass1, mass2, any, pcie;
  };
  // Each row lists every family test's expected answer. Mass0Gen1 counts as Mass0, checkdev
  // accepts any of the Mass kinds, and only the PCIe card passes checkdevPCIE.
  const Row rows[] = {
      {"sg0", keysim::Kind::Mass2, "", 0, 0, 1, 1, 0},
      {"sg1", keysim::Kind::Mass1, "", 0, 1, 0, 1, 0},
      {"sg2", keysim::Kind::Mass1, "2.07", 0, 1, 0, 1, 0},  // revision is no part of it
      {"sg3", keysim::Kind::Mass0, "", 1, 0, 0, 1, 0},
      {"sg4", keysim::Kind::Mass0Gen1, "", 1, 0, 0, 1, 0},
      {"sg5", keysim::Kind::Stick, "", 0, 0, 0, 0, 0},
      {"sdb", keysim::Kind::Pcie, "", 0, 0, 0, 0, 1},
  };
  for (const Row& r : rows) Plug(r.node, r.kind, r.revision);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.node);
    const std::string p = Path(r.node);
    EXPECT_EQ(checkdevMass0(p.c_str()), r.mass0);
    EXPECT_EQ(checkdevMass1(p.c_str()), r.mass1);
    EXPECT_EQ(checkdevMass2(p.c_str()), r.mass2);
    EXPECT_EQ(checkdev(p.c_str()), r.any);
    EXPECT_EQ(checkdevPCIE(p.c_str(), sg_pcie_signature, 32), r.pcie);
  }
  char rev[16] = {};
  // checkdev01 copies out the revision the Mass1 key was plugged with, and gives 0 for a node that
  // does not exist.
  ASSERT_EQ(checkdev01(Path("sg2").c_str(), rev), 1);
  EXPECT_STREQ(rev, "2.07");
  EXPECT_EQ(checkdev01(Path("absent").c_str(), rev), 0);
}

TEST_F(KeysimTest, PcieNodeIsFoundAmongTheDiskNodes) {
  PlugStandardSet();
  // The stick at sda adds a second disk node, so the PCIe search must pick out sdb by its
  // signature rather than by its being the only disk node.
  Plug("sda", keysim::Kind::Stick);
  unsigned int size = 0;
  ASSERT_EQ(sg_enum_pcie(nullptr, sg_pcie_signature, 32, &size), 0);
  std::vector<char> list(size);
  ASSERT_EQ(sg_enum_pcie(list.data(), sg_pcie_signature, 32, &size), 0);
  EXPECT_EQ(Names(list, size), std::vector<std::string>{Path("sdb")});

  char buf[256];
  ASSERT_EQ(CPCIEGetPath::GetPathPCIE(buf), buf);
  EXPECT_EQ(std::string(buf), Path("sdb"));
  // With QUIRNO_PCIE_FILE naming a file that does not exist, GetPath still returns sdb. Filling
  // buf with 'x' first keeps the earlier result from passing this check.
  qtest::ScopedEnv no_file("QUIRNO_PCIE_FILE", Path("no-such-file"));
  memset(buf, 'x', sizeof buf);
  ASSERT_EQ(CPCIEGetPath::GetPath(buf, sizeof buf), buf);
  EXPECT_EQ(std::string(buf), Path("sdb"));
  // A buffer too small for the name gives no path rather than a cut one.
  char small[8];
  EXPECT_EQ(CPCIEGetPath::GetPath(small, sizeof small), nullptr);

  // Once sdb is unplugged, CheckPCIE_GetPath leaves an empty string in the caller's buffer rather
  // than the old path.
  ASSERT_TRUE(sim_.Unplug("sdb"));
  ASSERT_EQ(CPCIEGetPath::CheckPCIE_GetPath(buf), buf);
  EXPECT_STREQ(buf, "");
}

TEST_F(KeysimTest, NodeTheUserMayNotOpenIsSkipped) {
  PlugStandardSet();
  keysim::Fault refuse;
  refuse.refuse_open = true;
  // With sg1 refusing to be opened, enumeration leaves it out, its family test answers 0 and a
  // transmit to it fails negative.
  ASSERT_TRUE(sim_.SetFault("sg1", refuse));
  std::vector<std::string> names = Enumerate();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{Path("sg0"), Path("sg2")}));
  EXPECT_EQ(checkdevMass1(Path("sg1").c_str()), 0);
  unsigned char reply[SG_APDU_MAX];
  int len = 0;
  const unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  EXPECT_LT(transmit_apdu_dev(Path("sg1").c_str(), apdu, 5, reply, &len), 0);
}

TEST_F(KeysimTest, FramedExchangeWithAMass1Key) {
  Plug("sg1", keysim::Kind::Mass1);
  const unsigned char challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  unsigned char reply[SG_APDU_MAX];
  int len = 0;
  ASSERT_EQ(transmit_apdu_dev(Path("sg1").c_str(), challenge, 5, reply, &len), 0);
  // The reply to a GET CHALLENGE for 8 bytes is those 8 bytes followed by the status word: 10
  // bytes, with 9000 at offsets 8 and 9.
  ASSERT_EQ(len, 10);
  EXPECT_EQ(qtest::Hex(reply + 8, 2), "9000");

  // 509 bytes go out (the key judges the command itself), 510 are refused unsent.
  Bytes big(510, 0x00);
  big[1] = 0xD6;
  // The simulator's exchange count shows that the 510-byte command never reached the key, while
  // the 509-byte one did.
  uint64_t before = sim_.GetStats("sg1").exchanges;
  EXPECT_LT(transmit_apdu_dev(Path("sg1").c_str(), big.data(), 510, reply, &len), 0);
  EXPECT_EQ(sim_.GetStats("sg1").exchanges, before);
  len = -1;
  EXPECT_EQ(transmit_apdu_dev(Path("sg1").c_str(), big.data(), 509, reply, &len), 0);
  EXPECT_EQ(sim_.GetStats("sg1").exchanges, before + 1);
  EXPECT_GE(len, 2);
  EXPECT_EQ(sim_.GetStats("sg1").interleaved, 0u);
}

TEST_F(KeysimTest, BrokenReplyFramesFail) {
  Plug("sg1", keysim::Kind::Mass1);
  const unsigned char challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  struct Case {
    const char* name;
    keysim::Fault fault;
    bool ok;
  };
  keysim::Fault malformed, overstated, trailing;
  malformed.malformed_reply = true;
  overstated.overstated_reply = true;
  trailing.trailing_reply = true;
  const Case cases[] = {
      {"malformed", malformed, false},
      {"overstated", overstated, false},
      {"trailing bytes are not data", trailing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_.SetFault("sg1", c.fault));
    unsigned char reply[SG_APDU_MAX];
    // len starts at -7, so a failed exchange can be seen to leave it untouched. Trailing bytes
    // still succeed, with only the 10 bytes the frame states.
    int len = -7;
    int r = transmit_apdu_dev(Path("sg1").c_str(), challenge, 5, reply, &len);
    if (c.ok) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(len, 10);
    } else {
      EXPECT_LT(r, 0);
      EXPECT_EQ(len, -7);
    }
  }
}

// Each family's command pair, as the transmitters use it, reaches the simulated key and
// brings back a reply frame whose stated length lies within what arrived.
TEST_F(KeysimTest, EveryFamilyPairIsUnderstood) {
  Plug("sg0", keysim::Kind::Mass2);
  Plug("sg1", keysim::Kind::Mass1);
  Plug("sg2", keysim::Kind::Mass0);
  Plug("sdb", keysim::Kind::Pcie);
  const Bytes challenge = {0x00, 0x84, 0x00, 0x00, 0x08};
  const Bytes random8 = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08};
  struct Row {
    const char* node;
    Bytes frame;
    int (*pair)(const char*, const unsigned char*, unsigned int, unsigned char*, unsigned int,
                unsigned int*);
    bool little_endian;
    size_t header;  // bytes before the data in the reply frame
    size_t stated_extra;  // bytes the length counts besides the data
  };
  auto frame = [](Bytes head, const Bytes& apdu) {
    head.insert(head.end(), apdu.begin(), apdu.end());
    return head;
  };
  const Row rows[] = {
      {"sg0", frame({0x12, 0x00, 0x07}, random8), &CDrvIOCTRL::TransmitVEVOve, false, 3, 0},
      {"sg1", frame({'C', 0x00, 0x05}, challenge), &CDrvIOCTRL::Transmit2, false, 3, 0},
      {"sg2", frame({0x00, 0x05, 0x00}, challenge), &CDrvIOCTRL::Transmit1, true, 3, 0},
      {"sdb", frame({0x00, 0x07, 0x00, 0x01, 0x00}, challenge), &CDrvIOCTRL::Transmit1, true, 5,
       2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.node);
    Bytes reply(65536);
    unsigned int received = 0;
    ASSERT_EQ(r.pair(Path(r.node).c_str(), r.frame.data(), unsigned(r.frame.size()),
                     reply.data(), unsigned(reply.size()), &received),
              0);
    ASSERT_GE(received, r.header + 2);
    // The reply states its length in bytes 1 and 2, in the row's byte order. For sdb that length
    // counts 2 bytes besides the data, so a stated 12 means 10 data bytes, ending in 9000 at
    // header + 8.
    size_t stated = r.little_endian ? size_t(reply[1] | reply[2] << 8)
                                    : size_t(reply[1] << 8 | reply[2]);
    ASSERT_GE(stated, r.stated_extra + 2);
    size_t data = stated - r.stated_extra;
    // The stated data must lie within the bytes received, and this is checked before the status
    // word is read from it.
    ASSERT_LE(r.header + data, received);
    EXPECT_EQ(qtest::Hex(&reply[r.header + data - 2], 2), "9000");
    keysim::Stats stats = sim_.GetStats(r.node);
    // Each node was used by this one exchange only, so its counts are exactly one exchange, no
    // protocol errors and nothing interleaved.
    EXPECT_EQ(stats.exchanges, 1u);
    EXPECT_EQ(stats.protocol_errors, 0u);
    EXPECT_EQ(stats.interleaved, 0u);
  }
}

TEST_F(KeysimTest, MissingNodeFailsNegative) {
  const std::string p = Path("sg7");
  unsigned char reply[SG_APDU_MAX];
  int len = 0;
  const unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  EXPECT_LT(transmit_apdu_dev(p.c_str(), apdu, 5, reply, &len), 0);
  // Transmit2 also fails negative on a node that was never plugged.
  EXPECT_LT(CDrvIOCTRL::Transmit2(p.c_str(), apdu, 5, reply, sizeof reply), 0);
  EXPECT_EQ(checkdev(p.c_str()), 0);
  Plug("sg7", keysim::Kind::Mass1);
  // After an unplug, the same path fails again rather than reaching the key that was there.
  ASSERT_TRUE(sim_.Unplug("sg7"));
  EXPECT_LT(transmit_apdu_dev(p.c_str(), apdu, 5, reply, &len), 0);
}

// A key that never answers holds a command for the receive timeout (10 s); then the
// command fails instead of waiting for ever.
TEST_F(KeysimTest, SilentKeyRunsIntoTheTimeout) {
  Plug("sg1", keysim::Kind::Mass1);
  keysim::Fault silent;
  silent.never_answer = true;
  ASSERT_TRUE(sim_.SetFault("sg1", silent));
  unsigned char data[36];
  // The failure must be -ETIMEDOUT specifically, not just any negative value.
  EXPECT_EQ(inquiry_dev(Path("sg1").c_str(), data, sizeof data), -ETIMEDOUT);
}

}  // namespace
