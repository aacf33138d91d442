// Helper process for the logging tests; it starts glog itself, which the test process cannot.
//   log_probe start LEVEL DIR       StartLogging for that level and directory, one INFO record
//   log_probe load LIB              loads the library into a process without glog set up
//   log_probe load-after-host LIB   the same after the host has started glog itself
#include <dlfcn.h>
#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CAutoInitLoging.h"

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
    void* lib = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      return 4;
    }
    if (!google::IsGoogleLoggingInitialized()) return 5;
    std::printf("initialised by load\n");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "load-after-host") == 0) {
    FLAGS_logtostderr = true;
    google::InitGoogleLogging("host");
    void* lib = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      return 4;
    }
    if (!FLAGS_logtostderr) return 5;
    std::printf("host kept its set-up\n");
    return 0;
  }
  return 1;
}
