// The simulator as a client of a node sees it: INQUIRY, the families' vendor pairs and
// frames, wrong lengths and unknown commands, faults, interleaving, hostile clients.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "sg_wire.h"
#include "sim_fixture.h"

namespace kstest {
namespace {

using keysim::Fault;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

Bytes Sig(const std::string& header, const std::string& vendor, const std::string& product,
          const std::string& rev) {
  Bytes b = Unhex(header);
  b.insert(b.end(), vendor.begin(), vendor.end());
  b.insert(b.end(), product.begin(), product.end());
  b.insert(b.end(), rev.begin(), rev.end());
  return b;
}

TEST_F(SimTest, InquiryAnswersEachKindsSignatureAndRevision) {
  const std::string kMass0Product("VOK vudadazo  \0\0", 16);
  const std::string kPcieProduct("PCI vudadazo  \0\0", 16);
  struct Row {
    const char* key_spec;
    Bytes want;
  } rows[] = {
      {"sg0=mass2", Sig("0000 0202 1F00 0000", "QUIRNO  ", "VEVOVE          ", "1.00")},
      {"sg1=mass1,rev=2.31", Sig("0000 0202 1F00 0000", "QUIRNO  ", "VOK_SK_Ukey     ", "2.31")},
      {"sg2=mass0", Sig("0000 0000 0000 0000", "QUIRNO  ", kMass0Product, "1.00")},
      {"sg3=mass0-gen1,rev=0.9a", Sig("0000 0000 0000 0000", "QUIRNO  ", kMass0Product, "0.9a")},
      {"sdb=pcie", Sig("0000 0000 0000 0000", "QUIRNO  ", kPcieProduct, "1.00")},
      {"sg5=stick", Sig("0080 0602 1F00 0000", "Generic ", "Flash Disk      ", "8.07")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key_spec);
    ASSERT_EQ(r.want.size(), 36u);
    Answer a = Inquiry(Plug(r.key_spec));
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(Hex(a.data), Hex(r.want));
  }
  // A shorter allocation length or buffer gets that many bytes.
  Answer a = OneCommand(Path("sg0"), Unhex("12 00 00 00 08 00"), kFromDevice, {}, 96);
  EXPECT_EQ(Hex(a.data), "000002021F000000");
}

// An APDU the card operating system doesn't know comes back 6D00 in each family's reply frame.
TEST_F(SimTest, EachFamilyFramesRequestAndReply) {
  const Bytes unknown = Unhex("80 CC 00 00 00");
  struct Row {
    const char* key_spec;
    Fam fam;
    const char* reply;
  } rows[] = {
      {"sg0=mass2", Fam::Mass2, "1200026D00"},
      {"sg1=mass1", Fam::Mass1, "5200026D00"},
      {"sg2=mass0", Fam::Mass0Clear, "0002006D00"},
      {"sdb=pcie", Fam::Pcie, "00040003006D00"},  // slot 3 echoed
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key_spec);
    std::string path = Plug(r.key_spec);
    Bytes reply;
    ASSERT_TRUE(Exchange(path, r.fam, RequestFrame(r.fam, unknown), &reply));
    EXPECT_EQ(Hex(reply), r.reply);
    // A command the key knows: 8 random bytes and 9000.
    Bytes apdu = r.fam == Fam::Mass2 ? Unhex("80 50 00 00 00 00 08") : Unhex("00 84 00 00 08");
    Bytes resp = Transmit(path, r.fam, apdu);
    ASSERT_EQ(resp.size(), 10u);
    EXPECT_EQ(Hex(Bytes(resp.end() - 2, resp.end())), "9000");
  }
  EXPECT_EQ(sim_->GetStats("sg0").exchanges, 2u);
  EXPECT_EQ(sim_->GetStats("sg0").protocol_errors, 0u);
}

// Generation 1 takes only the F1 F1 pair, whose frame starts with 8 DES-encrypted bytes;
// generation 2 takes both pairs. The ciphertexts are DES-ECB under "marbling", computed
// outside the project.
TEST_F(SimTest, Mass0EncryptedFrameByGeneration) {
  struct Row {
    const char* clear;
    const char* cipher;
    bool random;  // GET CHALLENGE 8 rather than 6D00
  } rows[] = {
      {"00050080CC000000", "1E1756FF00FB8D2F", false},
      {"0005000084000008", "D8D83178C36D4B98", true},
      {"00070080CC000002AABB", "6CD3C331562FB2F7AABB", false},
  };
  for (const char* key_spec : {"sg0=mass0-gen1", "sg1=mass0"}) {
    SCOPED_TRACE(key_spec);
    std::string path = Plug(key_spec);
    for (const Row& r : rows) {
      Bytes reply, resp;
      ASSERT_TRUE(Exchange(path, Fam::Mass0Crypt, Unhex(r.cipher), &reply));
      ASSERT_TRUE(ParseReply(Fam::Mass0Crypt, reply, &resp));
      if (r.random) {
        EXPECT_EQ(resp.size(), 10u);
      } else {
        EXPECT_EQ(Hex(resp), "6D00");
      }
    }
  }
  // The clear pair: generation 2 answers, generation 1 treats it as an unknown command.
  Bytes reply;
  ASSERT_TRUE(Exchange(Path("sg1"), Fam::Mass0Clear, Unhex(rows[0].clear), &reply));
  EXPECT_EQ(Hex(reply), "0002006D00");
  ASSERT_TRUE(Exchange(Path("sg0"), Fam::Mass0Clear, Unhex(rows[0].clear), &reply));
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(sim_->GetStats("sg0").protocol_errors, 2u);  // the write and the read
  EXPECT_EQ(sim_->GetStats("sg0").exchanges, 3u);
}

// Whatever the key can't take transfers no data and leaves no reply behind.
TEST_F(SimTest, BadRequestsGetNoData) {
  std::string m0 = Plug("sg0=mass0");
  std::string m1 = Plug("sg1=mass1");
  std::string stick = Plug("sg2=stick");
  const Bytes frame = RequestFrame(Fam::Mass0Clear, Unhex("80 CC 00 00 00"));
  struct Row {
    const char* what;
    std::string path;
    Fam fam;
    Bytes frame;
    size_t declared;
  } rows[] = {
      {"length in the block disagrees", m0, Fam::Mass0Clear, frame, frame.size() + 1},
      {"frame states more than sent", m0, Fam::Mass0Clear, Unhex("00 06 00 80 CC 00 00 00"), 8},
      {"frame states less than sent", m1, Fam::Mass1, Unhex("43 00 04 80 CA 00 00 00"), 8},
      {"wrong tag", m1, Fam::Mass1, Unhex("52 00 05 80 CA 00 00 00"), 8},
      {"no frame at all", m1, Fam::Mass1, Unhex("43"), 1},
      {"a stick has no vendor commands", stick, Fam::Mass1, Unhex("43 00 05 00 84 00 00 08"), 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes reply{1};
    ASSERT_TRUE(Exchange(r.path, r.fam, r.frame, &reply, r.declared));
    EXPECT_TRUE(reply.empty());
  }
  // A read whose length differs from its write's: nothing, and the reply stays for the
  // right read.
  WireClient c(m0);
  ASSERT_EQ(c.Command(WriteBlock(Fam::Mass0Clear, frame.size()), kToDevice, frame, 0).status, 0);
  EXPECT_TRUE(c.Command(ReadBlock(Fam::Mass0Clear, 3), kFromDevice, {}, 65536).data.empty());
  EXPECT_EQ(Hex(c.Command(ReadBlock(Fam::Mass0Clear, frame.size()), kFromDevice, {}, 65536).data),
            "0002006D00");
  // A read with nothing pending, TEST UNIT READY, a write block sent as a read.
  Answer none = c.Command(ReadBlock(Fam::Mass0Clear, frame.size()), kFromDevice, {}, 65536);
  EXPECT_TRUE(none.data.empty());
  Answer tur = c.Command(Unhex("00 00 00 00 00 00"), kNone, {}, 0);
  EXPECT_EQ(tur.rc, 0);
  EXPECT_EQ(tur.status, 0);
  EXPECT_TRUE(c.Command(WriteBlock(Fam::Mass0Clear, 8), kFromDevice, {}, 64).data.empty());
  EXPECT_EQ(sim_->GetStats("sg0").protocol_errors, 4u + 4u);
}

TEST_F(SimTest, ReplyFrameFaults) {
  Plug("sg1=mass1");
  Plug("sg0=mass0");
  std::string m2 = Plug("sg2=mass2");
  const Bytes apdu = Unhex("80 CC 00 00 00");
  Fault malformed, overstated, trailing, forced;
  malformed.malformed_reply = true;
  overstated.overstated_reply = true;
  trailing.trailing_reply = true;
  forced.forced_sw = 0x6A82;
  struct Row {
    const char* what;
    std::string node;
    Fam fam;
    Fault fault;
    const char* reply;
  } rows[] = {
      {"malformed", "sg1", Fam::Mass1, malformed, "AD00026D00"},
      {"overstated", "sg1", Fam::Mass1, overstated, "52000A6D00"},
      {"overstated LE", "sg0", Fam::Mass0Clear, overstated, "000A006D00"},
      {"trailing", "sg1", Fam::Mass1, trailing, "5200026D00A5A5A5A5A5A5A5A5"},
      {"forced status word", "sg2", Fam::Mass2, forced, "1200026A82"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SetFault(r.node, r.fault);
    Bytes reply;
    ASSERT_TRUE(Exchange(Path(r.node), r.fam, RequestFrame(r.fam, apdu), &reply));
    EXPECT_EQ(Hex(reply), r.reply);
    SetFault(r.node, Fault());
  }
  // A forced status word replaces even a command the key knows.
  Fault f;
  f.forced_sw = 0x6982;
  SetFault("sg2", f);
  EXPECT_EQ(Hex(Transmit(m2, Fam::Mass2, Unhex("80 50 00 00 00 00 08"))), "6982");
}

TEST_F(SimTest, ContinuationFaults) {
  std::string m1 = Plug("sg1=mass1");
  // Without the fault a wrong Le is 6700; with it, 6C10 and the resend gets the data.
  EXPECT_EQ(Hex(Transmit(m1, Fam::Mass1, Unhex("00 84 00 00 14"))), "6700");
  Fault f;
  f.continuation_6c = true;
  SetFault("sg1", f);
  EXPECT_EQ(Hex(Transmit(m1, Fam::Mass1, Unhex("00 84 00 00 14"))), "6C10");
  EXPECT_EQ(Transmit(m1, Fam::Mass1, Unhex("00 84 00 00 10")).size(), 18u);

  // 61xx: the data waits for GET RESPONSE with that length.
  f = Fault();
  f.continuation_61 = true;
  SetFault("sg1", f);
  EXPECT_EQ(Hex(Transmit(m1, Fam::Mass1, Unhex("00 84 00 00 08"))), "6108");
  Bytes got = Transmit(m1, Fam::Mass1, Unhex("00 C0 00 00 08"));
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(Hex(Bytes(got.end() - 2, got.end())), "9000");
  // Status-only answers are not deferred, and a GET RESPONSE with nothing parked is unknown.
  EXPECT_EQ(Hex(Transmit(m1, Fam::Mass1, Unhex("80 CA 00 00 00"))), "6D00");
  EXPECT_EQ(Hex(Transmit(m1, Fam::Mass1, Unhex("00 C0 00 00 08"))), "6D00");
}

TEST_F(SimTest, RefusedAndSilentNodes) {
  std::string path = Plug("sg0=mass2");
  Fault f;
  f.refuse_open = true;
  SetFault("sg0", f);
  Answer a = Inquiry(path);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, -EACCES);
  EXPECT_TRUE(a.data.empty());
  const Bytes frame = RequestFrame(Fam::Mass2, Unhex("80CA000000"));
  a = OneCommand(path, WriteBlock(Fam::Mass2, 8), kToDevice, frame, 0);
  EXPECT_EQ(a.status, -EACCES);

  f = Fault();
  f.never_answer = true;
  SetFault("sg0", f);
  WireClient c(path, 200);
  EXPECT_EQ(c.Command(Unhex("12 00 00 00 24 00"), kFromDevice, {}, 36).rc, -ETIMEDOUT);
  SetFault("sg0", Fault());
  EXPECT_EQ(Inquiry(path).data.size(), 36u);
}

// A key pulled out in the middle of a command: the client sees the connection end, the node
// disappears, and a key plugged in again under the name still has its state.
TEST_F(SimTest, PulledOutInTheMiddleOfACommand) {
  std::string path = Plug("sg0=mass2,demo");
  Fault f;
  f.pull_out_after = 1;
  SetFault("sg0", f);
  WireClient c(path);
  EXPECT_EQ(c.Command(Unhex("12 00 00 00 24 00"), kFromDevice, {}, 36).data.size(), 36u);
  const Bytes frame = RequestFrame(Fam::Mass2, Unhex("80CA000000"));
  EXPECT_EQ(c.Command(WriteBlock(Fam::Mass2, 8), kToDevice, frame, 0).rc, -EIO);
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(sim_->Nodes().empty());
  EXPECT_EQ(sim_->GetStats("sg0").commands, 2u);
  EXPECT_FALSE(sim_->Unplug("sg0"));
  Plug("sg0=mass2");
  EXPECT_EQ(Inquiry(path).data.size(), 36u);
}

TEST_F(SimTest, UnplugWhileACommandIsPending) {
  std::string path = Plug("sg0=mass1");
  Fault f;
  f.never_answer = true;
  SetFault("sg0", f);
  Answer a;
  std::thread client([&] {
    WireClient c(path, 30000);
    a = c.Command(Unhex("12 00 00 00 24 00"), kFromDevice, {}, 36);
  });
  while (sim_->GetStats("sg0").commands == 0) usleep(1000);
  EXPECT_TRUE(sim_->Unplug("sg0"));
  client.join();
  EXPECT_EQ(a.rc, -EIO);
  EXPECT_FALSE(Exists(path));
}

TEST_F(SimTest, InterleavedWritesAreCounted) {
  std::string path = Plug("sg0=mass1");
  WireClient one(path), two(path);
  Bytes f1 = RequestFrame(Fam::Mass1, Unhex("80 CA 00 00 00"));
  Bytes f2 = RequestFrame(Fam::Mass1, Unhex("00 84 00 00 04"));
  ASSERT_EQ(one.Command(WriteBlock(Fam::Mass1, 0), kToDevice, f1, 0).status, 0);
  ASSERT_EQ(two.Command(WriteBlock(Fam::Mass1, 0), kToDevice, f2, 0).status, 0);
  Answer r = one.Command(ReadBlock(Fam::Mass1, 0), kFromDevice, {}, 512);
  EXPECT_EQ(r.data.size(), 3u + 6u);  // the second write's reply: the first one was lost
  keysim::Stats s = sim_->GetStats("sg0");
  EXPECT_EQ(s.interleaved, 1u);
  EXPECT_EQ(s.exchanges, 1u);
  // Orderly pairs from several threads, each on its own connection, in turns.
  std::mutex turn;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        std::lock_guard<std::mutex> lock(turn);
        if (Transmit(path, Fam::Mass1, Unhex("00 84 00 00 04")).size() == 6) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 40);
  EXPECT_EQ(sim_->GetStats("sg0").interleaved, 1u);
  EXPECT_EQ(sim_->GetStats("sg0").exchanges, 41u);
}

TEST_F(SimTest, ManyClientsAtOnce) {
  std::string path = Plug("sg0=mass2");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      WireClient c(path);
      for (int i = 0; i < 25; ++i)
        if (c.Command(Unhex("12 00 00 00 24 00"), kFromDevice, {}, 36).data.size() == 36) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 200);
}

// A broken request header ends that connection and nothing else; a client that stops half
// way holds up nobody.
TEST_F(SimTest, HostileClients) {
  std::string path = Plug("sg0=mass2");
  auto header = [](uint8_t magic, uint8_t version, uint8_t cdb_len, int8_t dir, uint32_t len) {
    Bytes h(SG_WIRE_REQ_HEADER, 0);
    h[0] = magic;
    h[1] = version;
    h[2] = cdb_len;
    h[3] = static_cast<uint8_t>(dir);
    h[4] = 0x12;
    sg_wire_put32(&h[20], len);
    return h;
  };
  struct Row {
    const char* what;
    Bytes bytes;
  } rows[] = {
      {"magic", header('X', SG_WIRE_VERSION, 6, -3, 36)},
      {"version", header('Q', 9, 6, -3, 36)},
      {"no command block", header('Q', SG_WIRE_VERSION, 0, -3, 36)},
      {"command block too long", header('Q', SG_WIRE_VERSION, 17, -3, 36)},
      {"direction", header('Q', SG_WIRE_VERSION, 6, 5, 36)},
      {"data beyond the limit", header('Q', SG_WIRE_VERSION, 16, -2, SG_WIRE_MAX_DATA + 1)},
      {"reply buffer beyond the limit", header('Q', SG_WIRE_VERSION, 6, -3, 0xFFFFFFFF)},
  };
  WireClient stalled(path);
  ASSERT_TRUE(stalled.SendRaw(Unhex("51 01 06")));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    WireClient c(path);
    ASSERT_TRUE(c.SendRaw(r.bytes));
    EXPECT_TRUE(c.ClosedByPeer());
    EXPECT_EQ(Inquiry(path).data.size(), 36u);
  }
  // A request at the limit is served (and its frame refused): no data, connection kept.
  WireClient big(path);
  Bytes frame(SG_WIRE_MAX_DATA, 0x12);
  Answer a = big.Command(WriteBlock(Fam::Mass2, 0), kToDevice, frame, 0);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(big.Command(Unhex("12 00 00 00 24 00"), kFromDevice, {}, 36).data.size(), 36u);
}

}  // namespace
}  // namespace kstest
