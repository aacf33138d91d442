// Helper process for the logging tests; it starts glog itself, which the test process cannot.
//   log_probe start LEVEL DIR       StartLogging for that level and directory, one INFO record
//   log_probe load LIB              loads the library into a process without glog set up
//   log_probe load-after-host LIB   the same after the host has started glog itself
//   log_probe default LIB           loads the library (the default configuration when there is
//                                   no configuration file), makes it write its trace records
//                                   through GetCertInfo and prints glog's file settings
//   log_probe records DIR           level 1 in DIR; trace records written straight to the INFO
//                                   file, each followed by the same record made by glog (see
//                                   WriteRecordPairs), then records of other threads and of a
//                                   forked child
#include <dlfcn.h>
#include <glog/logging.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <locale>
#include <string>
#include <thread>
#include <vector>

#include "CAutoInitLoging.h"
#include "SkfTrace.h"

namespace {

constexpr char kUnit[] = "tokenh_lib/Probe_Unit.cpp";

// The same record twice on one line: by QK_TRACE, then by glog's own record.
#define RECORD_PAIR(unit, ...)  \
  QK_TRACE(unit) __VA_ARGS__; \
  ::google::LogMessage((unit), __LINE__, ::google::GLOG_INFO).stream() __VA_ARGS__

struct Grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return '\''; }
  std::string do_grouping() const override { return "\3"; }
};

std::string Inner() {
  QK_TRACE(kUnit) << "inner";
  return "made";
}

// Returns false when a record way was not the one expected or errno was not kept.
bool WriteRecordPairs() {
  if (!qk::trace::DirectWritesNow()) {
    std::fprintf(stderr, "trace records do not take the direct way\n");
    return false;
  }
  RECORD_PAIR(kUnit, << "SKF_Test, p = " << qk::trace::Ptr(&errno) << ", null = " << qk::trace::Ptr(nullptr)
                     << ", flag = " << qk::trace::Byte(1) << ", r = " << qk::trace::Hex(0x0A000020) << ", n = " << -5);
  RECORD_PAIR(kUnit, << "name = " << qk::trace::Text(nullptr) << ", dropped");
  RECORD_PAIR(kUnit, << "base left at " << std::hex << 255 << std::setw(6) << std::setfill('*') << 1);
  RECORD_PAIR(kUnit, << "next record in decimal " << 255 << ' ' << 1.5 << std::setw(4) << 7);
  RECORD_PAIR(kUnit, << "ends with its newline\n");
  RECORD_PAIR(kUnit, << "two\nlines");
  RECORD_PAIR(kUnit, );
  RECORD_PAIR("plain_unit.cpp", << "unit without folder");
  RECORD_PAIR(kUnit, << std::string(40000, 'x'));
  // Under a global locale that groups digits glog groups the numbers of its head as well:
  // such records are left to glog.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Grouping));
  if (qk::trace::DirectWritesNow()) return false;
  QK_TRACE(kUnit) << "grouped " << 1234567;
  std::locale::global(before);
  if (!qk::trace::DirectWritesNow()) return false;
  RECORD_PAIR(kUnit, << "ungrouped again " << 1234567);
  FLAGS_log_year_in_prefix = false;
  RECORD_PAIR(kUnit, << "no year");
  FLAGS_log_year_in_prefix = true;
  FLAGS_log_utc_time = true;
  RECORD_PAIR(kUnit, << "utc");
  FLAGS_log_utc_time = false;

  errno = 42;
  QK_TRACE(kUnit) << "errno kept";
  if (errno != 42) return false;
  QK_TRACE(kUnit) << "outer " << Inner();  // inner first, on glog's own way
  return true;
}

// Four threads, 300 records each: "thread T record N".
void WriteThreadRecords() {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < 300; ++n) QK_TRACE(kUnit) << "thread " << t << " record " << n;
    });
  }
  for (std::thread& th : threads) th.join();
}

// A forked child's record carries the child's own thread id.
bool WriteChildRecord() {
  const pid_t child = fork();
  if (child == 0) {
    QK_TRACE(kUnit) << "child " << getpid();
    google::FlushLogFiles(google::GLOG_INFO);
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void* Load(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) std::fprintf(stderr, "dlopen: %s\n", dlerror());
  return lib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "start") == 0) {
    qk::LogConfig config{std::atoi(argv[2]), argv[3]};
    if (!qk::StartLogging(qk::SettingsFor(config))) return 2;
    if (qk::StartLogging(qk::SettingsFor(config))) return 3;  // a second start must be refused
    LOG(INFO) << "probe record";
    google::ShutdownGoogleLogging();
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
    if (google::IsGoogleLoggingInitialized()) return 2;
    if (Load(argv[2]) == nullptr) return 4;
    if (!google::IsGoogleLoggingInitialized()) return 5;
    std::printf("initialised by load\n");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "load-after-host") == 0) {
    FLAGS_logtostderr = true;
    google::InitGoogleLogging("host");
    if (Load(argv[2]) == nullptr) return 4;
    if (!FLAGS_logtostderr) return 5;
    std::printf("host kept its set-up\n");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "default") == 0) {
    void* lib = Load(argv[2]);
    if (lib == nullptr) return 4;
    using GetCertInfoFn = int (*)(int, char*, int, void*, int*, char*);
    auto get_cert_info = reinterpret_cast<GetCertInfoFn>(dlsym(lib, "GetCertInfo"));
    if (get_cert_info == nullptr) return 5;
    int len = 0;
    get_cert_info(0, nullptr, 27, nullptr, &len, nullptr);
    google::FlushLogFiles(google::GLOG_INFO);
    std::printf("minloglevel=%d max_log_size=%u stop_logging_if_full_disk=%d logfile_mode=%o\n",
                static_cast<int>(FLAGS_minloglevel), static_cast<unsigned>(FLAGS_max_log_size),
                static_cast<int>(FLAGS_stop_logging_if_full_disk), static_cast<unsigned>(FLAGS_logfile_mode));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "records") == 0) {
    if (!qk::StartLogging(qk::SettingsFor({1, argv[2]}))) return 2;
    if (!WriteRecordPairs()) return 3;
    WriteThreadRecords();
    if (!WriteChildRecord()) return 4;
    google::ShutdownGoogleLogging();
    return 0;
  }
  return 1;
}
