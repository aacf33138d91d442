#include "CAutoInitLoging.h"

#include <glog/logging.h>

#include <cstdlib>
#include <cstring>

#include "SkfTrace.h"

namespace qk {

const char kLogConfigPath[] = "/etc/quirnoglog.ini";
const char kDefaultLogDir[] = "/var/log/quirno_key";
const char kLogProgramName[] = "QUIRNOL";

namespace {

// Characters taken by one read of the configuration file.
constexpr int kReadChars = 126;

// Reads `f` from where it stands until a line begins with `prefix` and stores the first
// kReadChars characters of that line (with its newline when it fits) in `piece`. Pieces that
// continue an over-long line are skipped: they are not line beginnings.
bool FindLine(FILE* f, const char* prefix, std::string* piece) {
  char buf[kReadChars + 2];
  const size_t plen = std::strlen(prefix);
  bool at_line_start = true;
  while (std::fgets(buf, kReadChars + 1, f) != nullptr) {
    const size_t n = std::strlen(buf);
    const bool starts_line = at_line_start;
    at_line_start = n > 0 && buf[n - 1] == '\n';
    if (starts_line && std::strncmp(buf, prefix, plen) == 0) {
      piece->assign(buf, n);
      return true;
    }
  }
  return false;
}

FILE* OpenConfig(const char* path, FILE* err) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr && err != nullptr) std::fprintf(err, " fopen(%s) failed!\n", path);
  return f;
}

int ReadLevel(const char* path, FILE* err) {
  FILE* f = OpenConfig(path, err);
  if (f == nullptr) return 0;
  int level = 0;
  std::string line;
  if (FindLine(f, "level", &line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && eq + 1 < line.size()) {
      const char c = line[eq + 1];
      if (c >= '1' && c <= '3') level = c - '0';
    }
  }
  std::fclose(f);
  return level;
}

std::string ReadDir(const char* path, FILE* err) {
  FILE* f = OpenConfig(path, err);
  if (f == nullptr) return kDefaultLogDir;
  std::string dir = kDefaultLogDir;
  std::string line;
  if (FindLine(f, "dir", &line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      dir = line.substr(eq + 1);
      // The line end: LF, CR LF or CR.
      if (!dir.empty() && dir.back() == '\n') dir.pop_back();
      if (!dir.empty() && dir.back() == '\r') dir.pop_back();
    }
  }
  std::fclose(f);
  return dir;
}

}  // namespace

LogConfig ReadLogConfig(const char* path, FILE* err) {
  LogConfig config;
  config.level = ReadLevel(path, err);
  if (config.level >= 1) config.dir = ReadDir(path, err);
  return config;
}

LogSettings SettingsFor(const LogConfig& config) {
  LogSettings s;
  s.max_log_size = 10;
  s.stop_logging_if_full_disk = true;
  s.logfile_mode = 0600;
  if (config.level >= 1 && config.level <= 3) s.logbufsecs = 0;
  switch (config.level) {
    case 1:
      s.log_dir = config.dir;
      break;
    case 2:
      s.logtostderr = true;
      break;
    case 3:
      s.log_dir = config.dir;
      s.alsologtostderr = true;
      break;
    default:
      s.stderrthreshold = google::GLOG_FATAL;
      break;
  }
  return s;
}

namespace {

// glog works out each record's time with mktime, and glibc's mktime looks the time zone up
// again (a stat of /etc/localtime) on every call while TZ is unset. TZ naming that same file
// gives the same times, read once.
void NameTimeZoneFile() {
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace

bool StartLogging(const LogSettings& s) {
  if (google::IsGoogleLoggingInitialized()) return false;
  NameTimeZoneFile();
  if (s.log_dir) FLAGS_log_dir = *s.log_dir;
  if (s.max_log_size) FLAGS_max_log_size = *s.max_log_size;
  if (s.stop_logging_if_full_disk) FLAGS_stop_logging_if_full_disk = *s.stop_logging_if_full_disk;
  if (s.logbufsecs) FLAGS_logbufsecs = *s.logbufsecs;
  if (s.logtostderr) FLAGS_logtostderr = *s.logtostderr;
  if (s.alsologtostderr) FLAGS_alsologtostderr = *s.alsologtostderr;
  if (s.stderrthreshold) FLAGS_stderrthreshold = *s.stderrthreshold;
  if (s.logfile_mode) FLAGS_logfile_mode = *s.logfile_mode;
  google::InitGoogleLogging(kLogProgramName);
  trace::SetDirectWrites(true);
  return true;
}

CAutoInitLoging::CAutoInitLoging() noexcept {
  try {
    if (google::IsGoogleLoggingInitialized()) return;
    StartLogging(SettingsFor(ReadLogConfig(kLogConfigPath, stderr)));
  } catch (...) {
    // Logging stays off rather than stopping the program from loading.
  }
}

}  // namespace qk
