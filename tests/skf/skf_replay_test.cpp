// A recorded session of the demo key played back: tests/fixtures/demo_session.rec holds every
// exchange of a short SKF session (connect, device information, applications, containers, a
// certificate) with quirno-keysim serving the demo preset. Played back from a node that
// answers with the recorded replies, the same SKF calls must send the same commands and come
// to the same results. The replies of that recording are also seeds of the family-2 reply
// fuzz target.
//
// To record it again (after a change to the commands the session sends):
//   tests/fixtures/record-demo-session.sh BUILD_DIR
#include <gtest/gtest.h>
#include <skf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "demo_fixtures.h"
#include "replay_node.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the session's calls returned, and what they handed back.
struct Session {
  std::vector<std::string> failures;  // "SKF_Call = result" for each call that failed
  std::string label;
  std::string serial;
  std::vector<std::string> apps;
  std::vector<std::string> containers;
  ULONG containerType = 0;
  Bytes certificate;
};

std::string Text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

std::string Failed(const char* what, ULONG rv) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(rv));
  return std::string(what) + " = " + code;
}

// The name list of an SKF enumeration: a size query, then the list.
template <class Enum>
std::vector<std::string> NameList(Session* s, const char* what, Enum call) {
  ULONG size = 0;
  ULONG rv = call(nullptr, &size);
  std::vector<char> list(size + 1, 0);
  if (rv == SAR_OK) rv = call(list.data(), &size);
  if (rv != SAR_OK) {
    s->failures.push_back(Failed(what, rv));
    return {};
  }
  return qtest::Names(list.data(), size);
}

// The recorded session: the SKF calls, in this order, against the device of that name.
Session RunSession(std::string device) {
  Session s;
  auto check = [&s](const char* what, ULONG rv) {
    if (rv != SAR_OK) s.failures.push_back(Failed(what, rv));
    return rv == SAR_OK;
  };
  DEVHANDLE dev = nullptr;
  if (!check("SKF_ConnectDev", SKF_ConnectDev(&device[0], &dev))) return s;
  DEVINFO info;
  if (check("SKF_GetDevInfo", SKF_GetDevInfo(dev, &info))) {
    s.label = Text(info.Label, sizeof info.Label);
    s.serial = Text(info.SerialNumber, sizeof info.SerialNumber);
  }
  s.apps = NameList(&s, "SKF_EnumApplication",
                    [dev](char* list, ULONG* size) { return SKF_EnumApplication(dev, list, size); });
  char app_name[] = "Default";
  HAPPLICATION app = nullptr;
  if (check("SKF_OpenApplication", SKF_OpenApplication(dev, app_name, &app))) {
    s.containers = NameList(&s, "SKF_EnumContainer", [app](char* list, ULONG* size) {
      return SKF_EnumContainer(app, list, size);
    });
    char con_name[] = "RSA-2048";
    HCONTAINER con = nullptr;
    if (check("SKF_OpenContainer", SKF_OpenContainer(app, con_name, &con))) {
      check("SKF_GetContainerType", SKF_GetContainerType(con, &s.containerType));
      ULONG len = 0;
      if (check("SKF_ExportCertificate", SKF_ExportCertificate(con, TRUE, nullptr, &len))) {
        s.certificate.resize(len);
        if (check("SKF_ExportCertificate", SKF_ExportCertificate(con, TRUE, s.certificate.data(), &len)))
          s.certificate.resize(len);
      }
      check("SKF_CloseContainer", SKF_CloseContainer(con));
    }
    check("SKF_CloseApplication", SKF_CloseApplication(app));
  }
  check("SKF_DisConnectDev", SKF_DisConnectDev(dev));
  return s;
}

std::string Fixture(const std::string& name) {
  const char* src = std::getenv("QUIRNO_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/" + name;
}

std::vector<qtest::RecordedCommand> Recording() {
  std::vector<qtest::RecordedCommand> commands;
  std::string error;
  const std::string text = qtest::ReadFile(Fixture("fixtures/demo_session.rec"));
  EXPECT_FALSE(text.empty()) << "no recording at " << Fixture("fixtures/demo_session.rec");
  EXPECT_TRUE(qtest::ParseRecording(text, &commands, &error)) << error;
  return commands;
}

// A device directory of our own, with its own lock directory.
class DemoSession : public ::testing::Test {
 protected:
  qtest::TempDir dir_;
  qtest::TempDir locks_;
  qtest::ScopedEnv devdir_{"QUIRNO_DEV_DIR", dir_.path()};
  qtest::ScopedEnv lockdir_{"QUIRNO_LOCK_DIR", locks_.path()};
};

TEST_F(DemoSession, PlayedBackGivesTheDemoKeysResults) {
  const std::vector<qtest::RecordedCommand> recording = Recording();
  qtest::ReplayNode node(dir_.file("sg0"), recording, "sg0");
  ASSERT_GT(node.Size(), 0u);
  std::string error;
  ASSERT_TRUE(node.Start(&error)) << error;

  const Session s = RunSession(dir_.file("sg0"));
  EXPECT_EQ(node.Mismatch(), "") << "the session no longer sends the recorded commands: record "
                                    "it again (see the top of this file)";
  EXPECT_EQ(node.Served(), node.Size()) << "recorded commands left unasked";
  EXPECT_TRUE(s.failures.empty()) << ::testing::PrintToString(s.failures);
  EXPECT_EQ(s.label, "Karvel Demo");
  EXPECT_EQ(s.serial, "QK2DEMO000000001");
  EXPECT_EQ(s.apps, std::vector<std::string>{"Default"});
  EXPECT_EQ(s.containers, (std::vector<std::string>{"RSA-2048", "SM2"}));
  EXPECT_EQ(s.containerType, 1u);  // RSA
  const Bytes cert = keysim::DemoFixture("rsa-sign.der");
  ASSERT_FALSE(cert.empty());
  EXPECT_EQ(qtest::Hex(s.certificate), qtest::Hex(cert));
}

// A key that stops answering half-way through the session (the recording cut after the
// application is opened) fails the calls after that point, and nothing else.
TEST_F(DemoSession, PlayedBackCutShortFailsTheRestOfTheSession) {
  std::vector<qtest::RecordedCommand> recording = Recording();
  size_t open_app = 0;  // the reply to OpenApplication (INS 26) ends the kept part
  for (size_t i = 0; i + 1 < recording.size() && open_app == 0; ++i) {
    const Bytes apdu = qtest::Mass2Command(recording[i]);
    if (apdu.size() > 1 && apdu[1] == 0x26) open_app = i + 2;
  }
  ASSERT_GT(open_app, 0u) << "no OpenApplication in the recording";
  recording.resize(open_app);
  qtest::ReplayNode node(dir_.file("sg0"), recording, "sg0");
  std::string error;
  ASSERT_TRUE(node.Start(&error)) << error;

  const Session s = RunSession(dir_.file("sg0"));
  EXPECT_EQ(s.label, "Karvel Demo");
  EXPECT_EQ(s.apps, std::vector<std::string>{"Default"});
  EXPECT_TRUE(s.containers.empty());
  EXPECT_TRUE(s.certificate.empty());
  ASSERT_FALSE(s.failures.empty());
  EXPECT_EQ(s.failures.front().rfind("SKF_EnumContainer", 0), 0u) << s.failures.front();
  EXPECT_NE(node.Mismatch().find("past the recording"), std::string::npos) << node.Mismatch();
}

// The fuzz target's input for one command: its selector, then each reply as a length byte and
// the response (255: the rest of the input).
Bytes Seed(uint8_t selector, const std::vector<Bytes>& replies) {
  Bytes seed{selector};
  for (size_t i = 0; i < replies.size(); ++i) {
    const bool last = i + 1 == replies.size();
    if (replies[i].size() >= 255 && !last) return {};
    seed.push_back(replies[i].size() >= 255 ? 255 : static_cast<uint8_t>(replies[i].size()));
    seed.insert(seed.end(), replies[i].begin(), replies[i].end());
  }
  return seed;
}

// The corpus files of tests/fuzz/apdu_mass2_reply made from the recording: each family-2
// command of the session that the fuzz target drives, with the replies it got. Run with
// QUIRNO_WRITE_SEEDS=1 to write them after a new recording.
TEST_F(DemoSession, FuzzSeedsAreTheRecordedReplies) {
  // INS of the command, the fuzz target's selector for it, the seed's name.
  const struct {
    uint8_t ins;
    uint8_t selector;
    const char* name;
  } kSeeds[] = {
      {0x04, 0, "session_devinfo"},          {0x22, 17, "session_enum_apps"},
      {0x26, 3, "session_open_app"},         {0x46, 18, "session_enum_containers"},
      {0x4E, 8, "session_export_cert"},
  };
  const std::vector<qtest::RecordedCommand> recording = Recording();
  std::map<uint8_t, std::vector<Bytes>> replies;  // by INS, the first command of each only
  for (size_t i = 0; i + 1 < recording.size(); ++i) {
    const Bytes apdu = qtest::Mass2Command(recording[i]);
    const Bytes reply = qtest::Mass2Response(recording[i + 1]);
    if (apdu.size() < 4 || reply.size() < 2) continue;
    if (!replies.count(apdu[1])) replies[apdu[1]].push_back(reply);
  }
  const bool write = std::getenv("QUIRNO_WRITE_SEEDS") != nullptr;
  for (const auto& k : kSeeds) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(replies.count(k.ins)) << "the recording has no command with INS " << int(k.ins);
    const Bytes seed = Seed(k.selector, replies[k.ins]);
    ASSERT_FALSE(seed.empty());
    const std::string path = Fixture(std::string("fuzz/apdu_mass2_reply/corpus/") + k.name);
    const std::string text(seed.begin(), seed.end());
    if (write) qtest::WriteFile(path, text);
    const std::string have = qtest::ReadFile(path);
    EXPECT_EQ(qtest::Hex(Bytes(have.begin(), have.end())), qtest::Hex(seed))
        << path << " differs from the recording: run with QUIRNO_WRITE_SEEDS=1";
  }
}

// Not a check: drives the session against the key at $QUIRNO_RECORD_DEVICE for
// record-demo-session.sh, with quirno-keysim recording it.
TEST_F(DemoSession, DriveForRecording) {
  const char* device = std::getenv("QUIRNO_RECORD_DEVICE");
  if (device == nullptr) GTEST_SKIP() << "used by tests/fixtures/record-demo-session.sh";
  const Session s = RunSession(device);
  EXPECT_TRUE(s.failures.empty()) << ::testing::PrintToString(s.failures);
}

}  // namespace
