// Plugging, faults and statistics through the control socket, the quirno-keysim program,
// the card state directory and the recording file.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "control.h"
#include "sim_fixture.h"

namespace kstest {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Ask(const std::string& dir, const std::string& line) {
  std::string answer, error;
  if (!keysim::ControlRequest(dir, line, &answer, &error)) return "(failed) " + error;
  return answer;
}

TEST_F(SimTest, ControlSocketCommands) {
  const std::string dir = sim_->Dir();
  EXPECT_TRUE(Exists(dir + "/" + keysim::kControlSocketName));
  EXPECT_EQ(Ask(dir, "plug sg1=mass1,demo,rev=2.00"), "ok");
  Answer a = Inquiry(Path("sg1"));
  ASSERT_EQ(a.data.size(), 36u);
  EXPECT_EQ(std::string(a.data.begin() + 32, a.data.end()), "2.00");
  EXPECT_EQ(Ask(dir, "plug sg1=mass2"), "error node sg1 is plugged");
  EXPECT_EQ(Ask(dir, "plug sg2=bogus").compare(0, 6, "error "), 0);
  EXPECT_EQ(Ask(dir, "fault sg1 sw=6A82"), "ok");
  EXPECT_EQ(Hex(Transmit(Path("sg1"), Fam::Mass1, Unhex("00 84 00 00 08"))), "6A82");
  EXPECT_EQ(Ask(dir, "fault sg1 loud").compare(0, 6, "error "), 0);
  EXPECT_EQ(Ask(dir, "fault sg1 none"), "ok");
  EXPECT_EQ(Ask(dir, "stats sg1"), "ok exchanges=1 interleaved=0 commands=3 protocol-errors=0");
  EXPECT_EQ(Ask(dir, "nodes"), "ok sg1");
  EXPECT_EQ(Ask(dir, "unplug sg1"), "ok");
  EXPECT_FALSE(Exists(Path("sg1")));
  EXPECT_EQ(Ask(dir, "unplug sg1"), "error no node sg1");
  EXPECT_EQ(Ask(dir, "stats sg1"), "error no node sg1");
  EXPECT_EQ(Ask(dir, "frobnicate").compare(0, 6, "error "), 0);
  // One simulator per directory.
  EXPECT_THROW(keysim::Simulator second(dir), std::runtime_error);
}

TEST_F(SimTest, CardStateFollowsTheNode) {
  keysim::Options o;
  o.state_dir = tmp_.file("state");
  Start(o);
  Plug("sg0=mass2,demo");
  EXPECT_EQ(qtest::ReadFile(tmp_.file("state/sg0/keysim-kind")), "mass2");
  EXPECT_EQ(qtest::ReadFile(tmp_.file("state/sg0/dev/label")), "Karvel Demo");
  ASSERT_TRUE(sim_->Unplug("sg0"));
  keysim::KeySpec other;
  other.node = "sg0";
  other.kind = keysim::Kind::Mass1;
  std::string error;
  EXPECT_FALSE(sim_->Plug(other, &error));
  EXPECT_EQ(error, "the state of sg0 belongs to a mass2 key");
  // In memory, another kind under the same name is another key.
  Start(keysim::Options());
  Plug("sg0=mass2,demo");
  ASSERT_TRUE(sim_->Unplug("sg0"));
  EXPECT_TRUE(sim_->Plug(other, &error)) << error;
}

TEST_F(SimTest, RecordsEveryCommand) {
  keysim::Options o;
  o.record_file = tmp_.file("trace.txt");
  Start(o);
  std::string path = Plug("sg1=mass1");
  Inquiry(path);
  Bytes reply;
  ASSERT_TRUE(Exchange(path, Fam::Mass1, RequestFrame(Fam::Mass1, Unhex("80CA000000")), &reply));
  keysim::Fault f;
  f.never_answer = true;
  SetFault("sg1", f);
  WireClient(path, 100).Command(Unhex("00 00 00 00 00 00"), kNone, {}, 0);
  sim_.reset();
  EXPECT_EQ(qtest::ReadFile(o.record_file),
            "# quirno-keysim record 1: NODE DIR CDB LEN OUT IN STATUS\n"
            "sg1 from 120000002400 36 - 000002021F000000515549524E4F2020564F4B5F534B5F556B6579"
            "2020202020312E3030 0\n"
            "sg1 to F13A0000000000000000000000000000 8 43000580CA000000 - 0\n"
            "sg1 from F2080000000000000000000000000000 512 - 5200026D00 0\n"
            "sg1 none 000000000000 0 - - none\n");
}

// Runs a shell command; its exit status and what it wrote on both outputs.
int Shell(const std::string& cmd, std::string* output) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  output->clear();
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(ProgramTest, ServesUntilTerminatedAndTakesControlCommands) {
  qtest::TempDir tmp;
  const std::string dir = tmp.file("dev");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(KEYSIM_EXE, KEYSIM_EXE, "--dir", dir.c_str(), "sg0=mass2", "sdb=pcie,demo", nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* child_out = fdopen(out[0], "r");
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, child_out), nullptr);
  EXPECT_STREQ(line, "ready\n");
  EXPECT_EQ(Inquiry(dir + "/sg0").data.size(), 36u);
  EXPECT_EQ(Inquiry(dir + "/sdb").data.size(), 36u);

  const std::string exe = std::string(KEYSIM_EXE) + " --dir " + dir + " ";
  std::string text;
  EXPECT_EQ(Shell(exe + "plug sg1=mass0-gen1", &text), 0) << text;
  EXPECT_EQ(Inquiry(dir + "/sg1").data.size(), 36u);
  EXPECT_EQ(Shell(exe + "nodes", &text), 0);
  EXPECT_EQ(text, "sdb sg0 sg1\n");
  EXPECT_EQ(Shell(exe + "unplug sg1", &text), 0) << text;
  EXPECT_FALSE(Exists(dir + "/sg1"));
  EXPECT_EQ(Shell(exe + "unplug sg1", &text), 1);
  EXPECT_EQ(text, "quirno-keysim: no node sg1\n");
  EXPECT_NE(Shell(exe + "plug sg1=mass9", &text), 0);
  const std::string nobody = std::string(KEYSIM_EXE) + " --dir " + tmp.file("nobody") + " ";
  EXPECT_NE(Shell(nobody + "unplug sg0", &text), 0);
  EXPECT_NE(text.find("no simulator is serving"), std::string::npos);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  fclose(child_out);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_FALSE(Exists(dir + "/sg0"));
  EXPECT_FALSE(Exists(dir + "/sdb"));
  EXPECT_FALSE(Exists(dir + "/" + keysim::kControlSocketName));
}

TEST(ProgramTest, RefusesBadCommandLines) {
  qtest::TempDir tmp;
  std::string text;
  const std::string exe = KEYSIM_EXE;
  EXPECT_EQ(Shell(exe + " sg0=mass2", &text), 2);  // no --dir
  EXPECT_EQ(Shell(exe + " --dir " + tmp.path() + " sg0=mass7", &text), 2);
  EXPECT_NE(text.find("unknown kind"), std::string::npos);
  EXPECT_EQ(Shell(exe + " --dir " + tmp.path() + " --bogus", &text), 2);
}

}  // namespace
}  // namespace kstest
