// The logging set-up: configuration files to level and directory, level to glog settings,
// and starting glog (in helper processes, since this one already runs glog).
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CAutoInitLoging.h"
#include "SkfTrace.h"
#include "test_util.h"

namespace {

// Runs a command, returning its exit status and what it wrote to standard output and error.
int RunCommand(const std::string& command, std::string* output) {
  output->clear();
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads a configuration file written with `contents`; the messages for standard error are
// returned through `err`.
qk::LogConfig ReadConfig(const qtest::TempDir& dir, const std::string& contents, std::string* err) {
  const std::string path = dir.file("quirnoglog.ini");
  qtest::WriteFile(path, contents);
  FILE* sink = tmpfile();
  qk::LogConfig config = qk::ReadLogConfig(path.c_str(), sink);
  err->clear();
  rewind(sink);
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, sink)) > 0) err->append(buf, n);
  fclose(sink);
  return config;
}

TEST(LogConfig, FilesToLevelAndDirectory) {
  const std::string kDefault = "/var/log/quirno_key";
  const std::string long_dir = "/" + std::string(200, 'd');
  struct Case {
    const char* what;
    std::string contents;
    int level;
    std::string dir;
  };
  const Case cases[] = {
      {"empty file", "", 0, ""},
      {"level 1 and dir", "level=1\ndir=/tmp/q1\n", 1, "/tmp/q1"},
      {"level 2, no dir line", "level=2\n", 2, kDefault},
      {"level 3, dir before level", "dir=/srv/log\nlevel=3\n", 3, "/srv/log"},
      {"level 0", "level=0\ndir=/x\n", 0, ""},
      {"level 4", "level=4\ndir=/x\n", 0, ""},
      {"level x", "level=x\ndir=/x\n", 0, ""},
      {"no '='", "level 3\ndir=/x\n", 0, ""},
      {"blank after '='", "level= 3\n", 0, ""},
      {"'=' at the end of the file", "level=", 0, ""},
      {"first level line decides", "level=9\nlevel=2\n", 0, ""},
      {"comments before", "# logging\n[quirno]\nlevel=1\ndir=/a b/c\n", 1, "/a b/c"},
      {"only the first digit counts", "level=12\n", 1, kDefault},
      {"CRLF line ends", "level=1\r\ndir=/tmp/crlf\r\n", 1, "/tmp/crlf"},
      {"last line without newline", "level=3\ndir=/tmp/last", 3, "/tmp/last"},
      {"level line last without newline", "dir=/d\nlevel=2", 2, "/d"},
      {"empty dir value", "level=1\ndir=\n", 1, ""},
      {"dir line without '='", "level=1\ndir /x\n", 1, kDefault},
      {"first dir line decides", "level=1\ndir=/one\ndir=/two\n", 1, "/one"},
      // Lines are read 126 characters at a time; only a line's first piece is looked at.
      {"level inside an over-long line", "#" + std::string(125, 'c') + "level=3\nlevel=1\n", 1, kDefault},
      {"over-long dir is cut to one read", "level=1\ndir=" + long_dir + "\n", 1, long_dir.substr(0, 122)},
      {"line of exactly 126 characters", std::string(126, '#') + "\nlevel=2\n", 2, kDefault},
  };
  qtest::TempDir dir;
  for (const Case& c : cases) {
    std::string err;
    const qk::LogConfig config = ReadConfig(dir, c.contents, &err);
    EXPECT_EQ(config.level, c.level) << c.what;
    EXPECT_EQ(config.dir, c.dir) << c.what;
    EXPECT_EQ(err, "") << c.what;
  }
}

TEST(LogConfig, MissingFileIsReportedAndGivesLevelZero) {
  qtest::TempDir dir;
  const std::string path = dir.file("absent.ini");
  FILE* sink = tmpfile();
  const qk::LogConfig config = qk::ReadLogConfig(path.c_str(), sink);
  rewind(sink);
  char buf[512] = {};
  fread(buf, 1, sizeof buf - 1, sink);
  fclose(sink);
  EXPECT_EQ(config.level, 0);
  EXPECT_EQ(config.dir, "");
  EXPECT_EQ(std::string(buf), " fopen(" + path + ") failed!\n");
}

TEST(LogConfig, LevelToGlogSettings) {
  const qk::LogSettings s0 = qk::SettingsFor({0, ""});
  EXPECT_FALSE(s0.log_dir) << "level 0 keeps glog's default directory";
  EXPECT_EQ(s0.stderrthreshold, google::GLOG_FATAL);
  EXPECT_FALSE(s0.logtostderr);
  EXPECT_FALSE(s0.alsologtostderr);
  EXPECT_FALSE(s0.logbufsecs) << "level 0 keeps glog's buffering";

  struct Case {
    int level;
    std::optional<std::string> log_dir;
    std::optional<bool> logtostderr, alsologtostderr;
  };
  const Case cases[] = {
      {1, std::string("/d"), std::nullopt, std::nullopt},
      {2, std::nullopt, true, std::nullopt},
      {3, std::string("/d"), std::nullopt, true},
  };
  for (const Case& c : cases) {
    const qk::LogSettings s = qk::SettingsFor({c.level, "/d"});
    EXPECT_EQ(s.log_dir, c.log_dir) << c.level;
    EXPECT_EQ(s.logtostderr, c.logtostderr) << c.level;
    EXPECT_EQ(s.alsologtostderr, c.alsologtostderr) << c.level;
    EXPECT_FALSE(s.stderrthreshold) << c.level << ": glog's default threshold";
    EXPECT_EQ(s.logbufsecs, 0) << c.level;
  }
  for (int level = 0; level <= 3; ++level) {
    const qk::LogSettings s = qk::SettingsFor({level, "/d"});
    EXPECT_EQ(s.max_log_size, 10) << level;
    EXPECT_EQ(s.stop_logging_if_full_disk, true) << level;
    EXPECT_EQ(s.logfile_mode, 0600) << level;
  }
}

TEST(LogStart, NeverStartsGlogTwice) {
  ASSERT_TRUE(google::IsGoogleLoggingInitialized());
  const std::string dir_before = FLAGS_log_dir;
  const bool tostderr_before = FLAGS_logtostderr;
  EXPECT_FALSE(qk::StartLogging(qk::SettingsFor({2, "/nowhere"})));
  qk::CAutoInitLoging again;  // nothing happens either
  EXPECT_EQ(FLAGS_log_dir, dir_before);
  EXPECT_EQ(FLAGS_logtostderr, tostderr_before);
}

std::string Probe() { return std::string(LOG_PROBE_PATH); }

// The permission bits of the file `path` leads to.
unsigned FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

TEST(LogStart, LevelOneWritesFilesUnderProgramNameIntoTheDirectory) {
  qtest::TempDir dir;
  std::string out;
  ASSERT_EQ(RunCommand(Probe() + " start 1 " + dir.path(), &out), 0) << out;
  EXPECT_EQ(out.find("probe record"), std::string::npos) << "INFO stays off standard error: " << out;
  const std::string listing = qtest::ReadFile(dir.file("QUIRNOL.INFO"));
  EXPECT_NE(listing.find("probe record"), std::string::npos)
      << "the INFO file is written at once under the program name";
  EXPECT_EQ(FileMode(dir.file("QUIRNOL.INFO")), 0600u);
}

// Without a configuration file (as most users run) the library's records go to glog's default
// directory, here TMPDIR: in a file for its owner only, whose size is bounded.
TEST(LogStart, DefaultConfigurationKeepsItsFilePrivateAndBounded) {
  if (access(qk::kLogConfigPath, F_OK) == 0) GTEST_SKIP() << qk::kLogConfigPath << " exists here";
  qtest::TempDir dir;
  std::string out;
  ASSERT_EQ(RunCommand("TMPDIR=" + dir.path() + " " + Probe() + " default " + LIBQUIRNOSKF_PATH, &out), 0)
      << out;
  EXPECT_NE(out.find("minloglevel=0 max_log_size=10 stop_logging_if_full_disk=1 logfile_mode=600"),
            std::string::npos)
      << out;
  const std::string info = dir.file("QUIRNOL.INFO");
  EXPECT_EQ(FileMode(info), 0600u);
  const std::string records = qtest::ReadFile(info);
  EXPECT_NE(records.find("] GetCertInfo, nCertLen = 0, Cert = 0, CertInfoNo = 27"), std::string::npos)
      << records;
  EXPECT_NE(records.find("] GetCertInfo exit, nRet = "), std::string::npos) << records;

  // GLOG_minloglevel=1 (logging off) is left as the environment gives it.
  qtest::TempDir off;
  ASSERT_EQ(RunCommand("GLOG_minloglevel=1 TMPDIR=" + off.path() + " " + Probe() + " default " +
                           LIBQUIRNOSKF_PATH,
                       &out),
            0)
      << out;
  EXPECT_NE(out.find("minloglevel=1 "), std::string::npos) << out;
  std::error_code ec;
  if (std::filesystem::exists(off.file("QUIRNOL.INFO"), ec)) {
    EXPECT_EQ(qtest::ReadFile(off.file("QUIRNOL.INFO")).find("GetCertInfo"), std::string::npos);
  }
}

// One record of a log file: its head fields and its whole text (lines after the first that
// do not begin a record belong to it).
struct LoggedRecord {
  std::string text;     // the whole record without its last newline, the time blotted out
  std::string tid;      // the thread id of the head
  std::string message;  // after the head
};

// The length of glog's record head at the start of `line`
// ("I[yyyy]mmdd hh:mm:ss.uuuuuu  tid base:line] "), 0 when it has none; its thread id goes
// to `tid`.
size_t HeadLength(const std::string& line, std::string* tid) {
  size_t i = 0;
  const auto digits = [&](size_t n) {
    for (size_t k = 0; k < n; ++k, ++i)
      if (i >= line.size() || !isdigit(static_cast<unsigned char>(line[i]))) return false;
    return true;
  };
  const auto put = [&](char c) { return i < line.size() && line[i++] == c; };
  if (!put('I') || !digits(4)) return 0;
  if (i < line.size() && line[i] != ' ' && !digits(4)) return 0;  // the year, when there
  if (!put(' ') || !digits(2) || !put(':') || !digits(2) || !put(':') || !digits(2) || !put('.') ||
      !digits(6) || !put(' '))
    return 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const size_t tid_at = i;
  while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == tid_at || !put(' ')) return 0;
  *tid = line.substr(tid_at, i - 1 - tid_at);
  while (i < line.size() && line[i] != ':' && line[i] != ' ') ++i;
  if (!put(':')) return 0;
  const size_t line_at = i;
  while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == line_at || !put(']') || !put(' ')) return 0;
  return i;
}

std::vector<LoggedRecord> ReadRecords(const std::string& path) {
  std::vector<LoggedRecord> records;
  const std::string all = qtest::ReadFile(path);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    std::string tid;
    if (const size_t head = HeadLength(line, &tid)) {
      const std::string message = line.substr(head);
      // The date and time differ from record to record: blotted out up to the microseconds.
      const size_t time_end = line.find('.') + 7;
      std::fill(line.begin() + 1, line.begin() + static_cast<std::ptrdiff_t>(time_end), '#');
      records.push_back({line, tid, message});
    } else if (line.rfind('I', 0) == 0 && line.find("] ") != std::string::npos) {
      // A head with grouped numbers (glog's, under a global locale that groups digits).
      records.push_back({line, "", line.substr(line.find("] ") + 2)});
    } else if (!records.empty()) {
      records.back().text += "\n" + line;
      records.back().message += "\n" + line;
    }
  }
  return records;
}

// With INFO records off (GLOG_minloglevel=1) a trace site builds nothing: not one operand is
// evaluated. QK_TRACE is one expression, so it also stands as the branch of an if.
TEST(TraceRecords, NothingIsBuiltWhileInfoIsOff) {
  int evaluated = 0;
  const auto operand = [&evaluated] { return ++evaluated; };
  const int32_t saved = FLAGS_minloglevel;
  FLAGS_minloglevel = google::GLOG_WARNING;
  QK_TRACE("tokenh_lib/Test_Unit.cpp") << "n = " << operand() << qk::trace::Dec(operand());
  bool other_branch = false;
  if (evaluated == 0)
    QK_TRACE("tokenh_lib/Test_Unit.cpp") << operand();
  else
    other_branch = true;
  FLAGS_minloglevel = saved;
  EXPECT_EQ(evaluated, 0);
  EXPECT_FALSE(other_branch);
  QK_TRACE("tokenh_lib/Test_Unit.cpp") << "n = " << operand();
  EXPECT_EQ(evaluated, 1) << "with INFO records on the record is built";
}

// Trace records written straight to the INFO file are byte for byte those glog writes, apart
// from the time: the probe writes each case both ways, one after the other.
TEST(TraceRecords, DirectWritesAreGlogRecords) {
  qtest::TempDir dir;
  std::string out;
  ASSERT_EQ(RunCommand(Probe() + " records " + dir.path(), &out), 0) << out;
  // The probe's file and its forked child's (the link QUIRNOL.INFO names the newer).
  std::vector<LoggedRecord> records, child_records;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.is_symlink()) continue;
    std::vector<LoggedRecord> in_file = ReadRecords(entry.path().string());
    EXPECT_EQ(FileMode(entry.path().string()), 0600u);
    const bool probe_file = !in_file.empty() && in_file[0].message.rfind("SKF_Test", 0) == 0;
    (probe_file ? records : child_records) = std::move(in_file);
  }
  // Records 0 to 25: the pairs, the grouped record after the ninth.
  constexpr size_t kPairs = 12;
  ASSERT_GE(records.size(), 2 * kPairs + 4);
  EXPECT_EQ(records[18].message, "grouped 1'234'567") << "the global locale of the moment";
  for (size_t i = 0; i < kPairs; ++i) {
    const size_t at = 2 * i + (i >= 9 ? 1 : 0);
    EXPECT_TRUE(records[at].text == records[at + 1].text)
        << "case " << i << ":\n" << records[at].text.substr(0, 160) << "\n" << records[at + 1].text.substr(0, 160);
  }
  EXPECT_EQ(records[0].message.find("SKF_Test, p = 0x"), 0u) << records[0].text;
  EXPECT_EQ(records[16].text.size(), 29998u) << "glog's record size, the head included";
  EXPECT_EQ(records[2 * kPairs + 1].message, "errno kept");
  EXPECT_EQ(records[2 * kPairs + 2].message, "inner") << "a record made while another is built";
  EXPECT_EQ(records[2 * kPairs + 3].message, "outer made");

  // Every record of the other threads once, each thread under one thread id of its own.
  std::map<std::string, std::set<std::string>> tids;  // thread -> ids seen
  std::set<std::string> seen;
  for (size_t i = 2 * kPairs + 4; i < records.size(); ++i) {
    const std::string& m = records[i].message;
    ASSERT_EQ(m.rfind("thread ", 0), 0u) << records[i].text;
    EXPECT_TRUE(seen.insert(m).second) << records[i].text;
    tids[m.substr(0, m.find(" record "))].insert(records[i].tid);
  }
  EXPECT_EQ(seen.size(), 1200u);
  std::set<std::string> all_tids;
  for (const auto& t : tids) {
    EXPECT_EQ(t.second.size(), 1u) << "thread " << t.first;
    all_tids.insert(t.second.begin(), t.second.end());
  }
  EXPECT_EQ(all_tids.size(), 4u);

  // The forked child writes to a file of its own, under its own thread id.
  ASSERT_EQ(child_records.size(), 1u);
  EXPECT_EQ(child_records[0].message, "child " + child_records[0].tid)
      << "the child's thread id is its process id";
}

TEST(LogStart, LevelTwoWritesEveryRecordToStandardErrorOnly) {
  qtest::TempDir dir;
  std::string out;
  ASSERT_EQ(RunCommand(Probe() + " start 2 " + dir.path(), &out), 0) << out;
  EXPECT_NE(out.find("probe record"), std::string::npos) << out;
  std::string listing;
  ASSERT_EQ(RunCommand("ls -A " + dir.path(), &listing), 0);
  EXPECT_EQ(listing, "") << "no log files";
}

TEST(LogStart, LibraryLoadStartsLoggingUnlessTheHostAlreadyDid) {
  std::string out;
  ASSERT_EQ(RunCommand(Probe() + " load " + std::string(LIBQUIRNOSKF_PATH), &out), 0) << out;
  EXPECT_NE(out.find("initialised by load"), std::string::npos) << out;

  ASSERT_EQ(RunCommand(Probe() + " load-after-host " + std::string(LIBQUIRNOSKF_PATH), &out), 0) << out;
  EXPECT_NE(out.find("host kept its set-up"), std::string::npos) << out;
  EXPECT_EQ(out.find("fopen("), std::string::npos) << "the configuration is not even read: " << out;
}

}  // namespace
