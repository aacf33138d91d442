// The logging set-up of the library: reads the logging configuration file and starts glog.
//
// The work is split in three so that each part can be checked on its own:
//   ReadLogConfig   configuration file -> level and directory (no glog involved)
//   SettingsFor     level and directory -> the glog flag settings
//   StartLogging    applies the settings and starts glog, unless glog already runs
// CAutoInitLoging runs the three at construction; the library's one instance of it lives in
// a unit of its own (AutoInitLogingInstance.cpp) and so runs when the library loads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace qk {

extern const char kLogConfigPath[];      // "/etc/quirnoglog.ini"
extern const char kDefaultLogDir[];      // "/var/log/quirno_key"
extern const char kLogProgramName[];     // "QUIRNOL"

struct LogConfig {
  int level = 0;    // 0 to 3
  std::string dir;  // the log directory for levels 1 to 3; empty for level 0
};

// Reads the configuration file at `path`: the first line beginning with "level" gives the
// level (the character after its first '=' when it is '1' to '3', else 0); for levels 1 to 3
// the first line beginning with "dir" gives the directory (the text after its '=', line end
// cut off), kDefaultLogDir without one. Lines are read 126 characters at a time; only the
// first piece of a longer line is looked at. A file that cannot be opened is reported to
// `err` as " fopen(<path>) failed!\n" and gives level 0 (or, on the second read, the default
// directory).
LogConfig ReadLogConfig(const char* path, FILE* err);

// glog flag values to set; an empty optional leaves the flag as it is (its default or what
// the GLOG_ environment variables gave it).
struct LogSettings {
  std::optional<std::string> log_dir;
  std::optional<int32_t> max_log_size;  // megabytes
  std::optional<bool> stop_logging_if_full_disk;
  std::optional<int32_t> logbufsecs;
  std::optional<bool> logtostderr;
  std::optional<bool> alsologtostderr;
  std::optional<int32_t> stderrthreshold;
  std::optional<int32_t> logfile_mode;  // permission bits of new log files
};

// Level 0: files in glog's default directory, standard error for FATAL records only.
// Level 1: files in the configured directory, standard error at glog's default threshold.
// Level 2: standard error only, every record.
// Level 3: files in the configured directory and every record on standard error as well.
// Every level caps log files at 10 MB, stops logging when the disk is full and creates log
// files readable by their owner only (records name devices, files and handles); levels 1
// to 3 also write every record at once. The minimum level is never set: GLOG_minloglevel
// keeps its say.
LogSettings SettingsFor(const LogConfig& config);

// Sets the glog flags of `settings` and starts glog under kLogProgramName. Does nothing and
// returns false when glog is already initialised (by the host program, for instance).
// When it starts glog, it also names the time zone file in TZ when TZ is unset (see the
// source) and lets the trace records be written straight to the INFO log file.
bool StartLogging(const LogSettings& settings);

// Reads kLogConfigPath and starts logging accordingly, once per process.
class CAutoInitLoging {
 public:
  CAutoInitLoging() noexcept;
};

}  // namespace qk
