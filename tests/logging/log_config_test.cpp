// The logging set-up: configuration files to level and directory, level to glog settings,
// and starting glog (in helper processes, since this one already runs glog).
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "CAutoInitLoging.h"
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
  EXPECT_FALSE(s0.log_dir);
  EXPECT_EQ(s0.stderrthreshold, google::GLOG_FATAL);
  EXPECT_FALSE(s0.logtostderr);
  EXPECT_FALSE(s0.alsologtostderr);
  EXPECT_FALSE(s0.max_log_size) << "level 0 keeps glog's own file settings";
  EXPECT_FALSE(s0.logbufsecs);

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
    EXPECT_EQ(s.max_log_size, 10) << c.level;
    EXPECT_EQ(s.stop_logging_if_full_disk, true) << c.level;
    EXPECT_EQ(s.logbufsecs, 0) << c.level;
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

TEST(LogStart, LevelOneWritesFilesUnderProgramNameIntoTheDirectory) {
  qtest::TempDir dir;
  std::string out;
  ASSERT_EQ(RunCommand(Probe() + " start 1 " + dir.path(), &out), 0) << out;
  EXPECT_EQ(out.find("probe record"), std::string::npos) << "INFO stays off standard error: " << out;
  const std::string listing = qtest::ReadFile(dir.file("QUIRNOL.INFO"));
  EXPECT_NE(listing.find("probe record"), std::string::npos)
      << "the INFO file is written at once under the program name";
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
