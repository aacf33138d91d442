// The simulator's parts on their own: APDU reading, the card operating system's dispatch
// and continuations, the card store, the recording format and its masking, the text parsers,
// the uevent encoding.
#include <gtest/gtest.h>

#include "card_os.h"
#include "card_store.h"
#include "device.h"
#include "recorder.h"
#include "test_util.h"
#include "uevent.h"
#include "wire_client.h"

namespace kstest {
namespace {

using keysim::Apdu;
using keysim::CardOs;
using keysim::CardStore;
using keysim::Fault;
using keysim::Response;

// Checks the simulator's parts one at a time: the Apdu reader, CardOs dispatch with its 6C and 61
// continuations, CardStore persistence, the Recorder line with secret bytes masked, the key-spec
// and fault parsers, and uevent building and encoding. The CardOs tests share a fixture whose
// handlers, call counter and held responses carry over from one Run to the next within a test, so
// the order of calls is part of each test. In the APDU table, fields after iso are checked only
// for rows that parse as ISO.
TEST(ApduTest, ReadsShortAndExtendedBodies) {
  struct Row {
    const char* hex;
    bool iso, extended, has_le;
    size_t le;
    const char* data;
  } rows[] = {
      {"00A40000", true, false, false, 0, ""},
      {"0084000008", true, false, true, 8, ""},
      {"0084000000", true, false, true, 256, ""},
      {"00A40000023F00", true, false, false, 0, "3F00"},
      {"00A40000023F0010", true, false, true, 16, "3F00"},
      {"80040000000000", true, true, true, 65536, ""},
      {"80500000000008", true, true, true, 8, ""},
      {"80020000000003414243", true, true, false, 0, "414243"},
      {"800200000000034142430000", true, true, true, 65536, "414243"},
      {"00A40000033F00", false, false, false, 0, ""},   // Lc says 3, 2 follow
      {"800200000000", false, true, false, 0, ""},      // extended Lc of 0
      {"80B0000000C8", false, false, false, 0, ""},     // a family's own layout: raw only
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.hex);
    // Worked from the rows: a short Le of 00 reads as 256. An extended Le of 0000, as in
    // "80040000000000", reads as 65536. An Lc that claims more bytes than follow makes the command
    // non-ISO.
    Apdu a(Unhex(r.hex));
    EXPECT_EQ(a.iso, r.iso);
    // A non-ISO row's other fields carry no expected values, so the checks stop here.
    if (!r.iso) continue;
    EXPECT_EQ(a.extended, r.extended);
    EXPECT_EQ(a.has_le, r.has_le);
    EXPECT_EQ(a.le, r.le);
    EXPECT_EQ(Hex(a.data), r.data);
  }
}

// CardOs over an empty store with two handlers. Instruction CA is registered for class 80 and
// counts its runs. Instruction B0 is registered for class 00: it throws SwError 6A82 when P1 is
// nonzero and otherwise returns 300 bytes.
class CardOsTest : public ::testing::Test {
 protected:
  CardOsTest() : card_(&store_) {
    // calls_ tells whether a continuation replayed a held response or ran the handler again.
    card_.Register(0xCA, {0x80}, [this](const Apdu&) {
      ++calls_;
      return Response{Unhex("DEADBEEF"), 0x9000};
    });
    card_.Register(0xB0, {0x00}, [](const Apdu& a) {
      if (a.p1) throw keysim::SwError(0x6A82);
      return Response{Bytes(300, 0x5A), 0x9000};
    });
  }
  std::string Run(const std::string& apdu) { return Hex(card_.Process(Unhex(apdu), fault_)); }

  CardStore store_;
  CardOs card_;
  Fault fault_;
  int calls_ = 0;
};

TEST_F(CardOsTest, DispatchesAndRaisesStatusWords) {
  EXPECT_EQ(Run("80CA000004"), "DEADBEEF9000");
  EXPECT_EQ(Run("80CA000000"), "DEADBEEF9000");  // without the fault the key sends what it has
  EXPECT_EQ(Run("00B0010000"), "6A82");
  // CB has no handler, giving 6D00. Class 00 with CA reaches a handler registered only for class
  // 80, giving 6E00. "80CA00" is too short for a header, giving 6700.
  EXPECT_EQ(Run("80CB0000"), "6D00");
  EXPECT_EQ(Run("00CA000004"), "6E00");
  EXPECT_EQ(Run("80CA00"), "6700");
  // forced_sw replaces even the answer of a registered command.
  fault_.forced_sw = 0x6581;
  EXPECT_EQ(Run("80CA000004"), "6581");
}

TEST_F(CardOsTest, SixCeeAsksForTheRightLeAndRunsTheCommandOnce) {
  fault_.continuation_6c = true;
  // With Le 00 and four bytes to send, the card answers 6C04 and holds the response. The resend
  // with Le 04 replays it, so calls_ stays at 1.
  EXPECT_EQ(Run("80CA000000"), "6C04");
  EXPECT_EQ(Run("80CA000004"), "DEADBEEF9000");
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(Run("80CA000004"), "DEADBEEF9000");  // right from the start: no 6C
  // A different command in between drops the held response.
  EXPECT_EQ(Run("80CA000002"), "6C04");
  EXPECT_EQ(Run("80CB000000"), "6D00");
  EXPECT_EQ(Run("80CA000004"), "DEADBEEF9000");
  // The four runs are the first 6C call, the direct Le 04 call, the Le 02 call, and the rerun
  // after the CB command dropped the held response.
  EXPECT_EQ(calls_, 4);
}

TEST_F(CardOsTest, SixOneParksTheResponseForGetResponse) {
  fault_.continuation_61 = true;
  // The B0 handler returns 300 bytes, which is more than the 256 a short Le of 00 allows, so the
  // card reports 6100.
  EXPECT_EQ(Run("00B0000000"), "6100");  // 300 bytes: more than one short Le
  std::string first = Run("00C0000000");
  // 256 data bytes and two status bytes, two hex digits each. The 44 bytes left (300 − 256) appear
  // as 612C.
  EXPECT_EQ(first.size(), 2 * 258u);
  EXPECT_EQ(first.substr(2 * 256), "612C");
  EXPECT_EQ(Run("00C000002C"), Hex(Bytes(44, 0x5A)) + "9000");
  EXPECT_EQ(Run("80CA000004"), "6104");
  // Any other command drops the parked response, then parks its own, which is why 6104 comes
  // again.
  EXPECT_EQ(Run("80CA000004"), "6104");  // not GET RESPONSE: parked response dropped
  EXPECT_EQ(Run("00C0000004"), "DEADBEEF9000");
  // C0 has no handler of its own, so with nothing parked it falls to 6D00.
  EXPECT_EQ(Run("00C0000004"), "6D00");  // nothing parked
}

TEST(CardStoreTest, PersistsEntriesAsFiles) {
  qtest::TempDir tmp;
  std::string error;
  {
    // The inner scope destroys s before the file is read back and a second store opens the same
    // directory.
    CardStore s;
    ASSERT_TRUE(s.Open(tmp.file("key"), &error)) << error;
    EXPECT_TRUE(s.Put("label", std::string("abc")));
    EXPECT_TRUE(s.Put("app1/pin/user", Unhex("0102")));
    EXPECT_TRUE(s.Put("gone", Unhex("00")));
    EXPECT_TRUE(s.Remove("gone"));
    // Rejected names: empty, leading slash, empty component, "..", components starting with a dot,
    // and spaces.
    for (const char* bad : {"", "/x", "a//b", "../x", ".hidden", "a/.b", "sp ace"})
      EXPECT_FALSE(s.Put(bad, Unhex("00"))) << bad;
  }
  EXPECT_EQ(qtest::ReadFile(tmp.file("key/app1/pin/user")), std::string("\x01\x02", 2));
  CardStore again;
  ASSERT_TRUE(again.Open(tmp.file("key"), &error));
  Bytes v;
  ASSERT_TRUE(again.Get("app1/pin/user", &v));
  EXPECT_EQ(Hex(v), "0102");
  EXPECT_FALSE(again.Has("gone"));
  // List returns the full keys under a prefix.
  EXPECT_EQ(again.List("app1/"), std::vector<std::string>{"app1/pin/user"});
}

// A command whose body carries a PIN is recorded with that body masked.
TEST(RecorderTest, LineFormatAndMaskedSecrets) {
  CardStore store;
  keysim::KeySpec key_spec;
  key_spec.node = "sg4";
  key_spec.kind = keysim::Kind::Mass0;
  keysim::Device dev(key_spec, &store);
  // kSecretIn marks instruction 20's incoming body as secret for recording.
  dev.card()->Register(0x20, {0x00}, [](const Apdu&) { return Response{}; }, CardOs::kSecretIn);

  keysim::WireRequest req;
  Bytes cdb = WriteBlock(Fam::Mass0Clear, 13);
  std::copy(cdb.begin(), cdb.end(), req.cdb);
  req.cdb_len = 16;
  req.direction = kToDevice;
  // A Mass0 clear frame, 00 then 0A 00 as a little-endian length of 10, wraps a 10-byte APDU: 13
  // bytes in all.
  req.data_out = Unhex("000A00 0020000105 3132333435");
  req.data_len = static_cast<uint32_t>(req.data_out.size());
  keysim::WireAnswer a = dev.Execute(req, Fault());
  // The first seven bytes stay in clear. The last six, from the Lc byte 05 on, become twelve
  // asterisks, two per byte. The cdb shows length 13 as 0D 00.
  EXPECT_EQ(keysim::Recorder::Line("sg4", req, a),
            "sg4 to F10000000000020D00FF000000000000 13 000A0000200001************ - 0");
  // Found without carrying the command out, for a key that doesn't answer.
  EXPECT_EQ(dev.SecretRanges(req), a.secret_out);

  keysim::WireRequest inq;
  inq.cdb[0] = 0x12;
  inq.cdb[4] = 0x24;
  inq.cdb_len = 6;
  inq.direction = kFromDevice;
  inq.data_len = 36;
  keysim::WireAnswer silent;
  silent.answered = false;
  // With answered false, the line carries none in its last field, where an answered command's line
  // carries a number.
  EXPECT_EQ(keysim::Recorder::Line("sg4", inq, silent), "sg4 from 120000002400 36 - - none");
}

TEST(ParseTest, KeySpecs) {
  struct Row {
    const char* text;
    bool ok;
    const char* node;
    keysim::Kind kind;
    const char* preset;
    const char* rev;
  } rows[] = {
      {"sg0=mass2", true, "sg0", keysim::Kind::Mass2, "blank", ""},
      {"sg1=mass0-gen1,demo", true, "sg1", keysim::Kind::Mass0Gen1, "demo", ""},
      {"sdb=pcie,rev=1.23,blank", true, "sdb", keysim::Kind::Pcie, "blank", "1.23"},
      {"sg2=stick", true, "sg2", keysim::Kind::Stick, "blank", ""},
      {"sg0", false, "", keysim::Kind::Mass2, "", ""},
      {"=mass2", false, "", keysim::Kind::Mass2, "", ""},
      {"../x=mass2", false, "", keysim::Kind::Mass2, "", ""},
      {".keysim-control=mass2", false, "", keysim::Kind::Mass2, "", ""},
      {"sg0=mass3", false, "", keysim::Kind::Mass2, "", ""},
      {"sg0=mass2,gold", false, "", keysim::Kind::Mass2, "", ""},
      {"sg0=mass2,demo,blank", false, "", keysim::Kind::Mass2, "", ""},
      {"sg0=mass2,rev=1.0", false, "", keysim::Kind::Mass2, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    keysim::KeySpec s;
    std::string error;
    ASSERT_EQ(keysim::ParseKeySpec(r.text, &s, &error), r.ok);
    if (!r.ok) {
      // A rejected spec must say why in error.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(s.node, r.node);
    EXPECT_EQ(s.kind, r.kind);
    EXPECT_EQ(s.preset, r.preset);
    EXPECT_EQ(s.revision, r.rev);
  }
}

TEST(ParseTest, Faults) {
  Fault f;
  std::string error;
  ASSERT_TRUE(keysim::ParseFault({"refuse-open", "sw=6a82", "continuation-6c", "pull-out-after=3"},
                                 &f, &error));
  EXPECT_TRUE(f.refuse_open);
  EXPECT_EQ(f.forced_sw, 0x6A82);
  EXPECT_TRUE(f.continuation_6c);
  EXPECT_EQ(f.pull_out_after, 3);
  EXPECT_FALSE(f.never_answer);
  // "none" resets every field, so forced_sw returns to its default of -1.
  ASSERT_TRUE(keysim::ParseFault({"none"}, &f, &error));
  EXPECT_EQ(f.forced_sw, -1);
  // Rejected: an empty word, five hex digits, non-hex digits, a negative count, an unknown word.
  for (const char* bad : {"sw=", "sw=12345", "sw=zz", "pull-out-after=-1", "loud"})
    EXPECT_FALSE(keysim::ParseFault({bad}, &f, &error)) << bad;
}

TEST(UeventTest, KernelShapedMessages) {
  keysim::DeviceLocation usb;
  usb.port = 2;
  usb.host = 7;
  usb.generic = "sg3";
  usb.disk = "sdc";
  auto add = keysim::UeventsFor(usb, true);
  ASSERT_EQ(add.size(), 2u);
  const std::string base =
      "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0";
  std::string msg = keysim::EncodeUevent(add[0], 42);
  // The message is "action@devpath" and then KEY=VALUE pairs, each ending in NUL. SEQNUM comes
  // from the second argument, and MINOR follows the node number, 3 for sg3.
  EXPECT_EQ(msg, std::string("add@") + base + "/scsi_generic/sg3" + '\0' + "ACTION=add" + '\0' +
                     "DEVPATH=" + base + "/scsi_generic/sg3" + '\0' + "SUBSYSTEM=scsi_generic" +
                     '\0' + "MAJOR=21" + '\0' + "MINOR=3" + '\0' + "DEVNAME=sg3" + '\0' +
                     "SEQNUM=42" + '\0');
  EXPECT_EQ(add[1].devpath, base + "/block/sdc");
  auto remove = keysim::UeventsFor(usb, false);
  ASSERT_EQ(remove.size(), 2u);
  // Removal runs in reverse of adding: block first, then scsi_generic.
  EXPECT_EQ(remove[0].action + "@" + remove[0].devpath, "remove@" + base + "/block/sdc");
  EXPECT_EQ(remove[1].action + "@" + remove[1].devpath, "remove@" + base + "/scsi_generic/sg3");

  keysim::DeviceLocation pcie;
  pcie.usb = false;
  pcie.disk = "sdb";
  // A PCIe location yields only the block event, on a path with no USB part.
  auto p = keysim::UeventsFor(pcie, true);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].devpath.find("/usb"), std::string::npos);
  EXPECT_NE(p[0].devpath.find("/block/sdb"), std::string::npos);
}

}  // namespace
}  // namespace kstest
