// One SKF_GetDevInfo round trip (manager, device lock, sender, transmitter, transport) against
// the bare framed exchange it makes (CDrvIOCTRL::TransmitVEVOve of the same request frame),
// both against an in-process simulated family-2 key. The ratio of the two times is the cost
// of everything above the transport.
//
// SKF_ExportCertificate of a container's certificate (kept by the container since it was
// opened: no exchange with the key) with logging as the library sets it up and with INFO
// records off (as GLOG_minloglevel=1 gives): with logging off the two trace records of each
// call are not built at all.
//
// Logging is set up as the library does when it loads (/etc/quirnoglog.ini, else level 0),
// with glog's default directory (TMPDIR) pointed at this run's folder under /tmp and the size
// cap of a log file lifted (see Key); the folder, the simulated key and the log files in it
// are removed at exit.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <glog/logging.h>
#include <keysim.h>
#include <libDeviceProtocol.h>
#include <skf.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CAutoInitLoging.h"

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

struct Key {
  Key() {
    char tmpl[] = "/tmp/quirno-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    setenv("TMPDIR", dir.c_str(), 1);
    qk::CAutoInitLoging logging;
    // The loops below write records faster than 10 MB a second, and glog cannot start a
    // second log file within the same second (its files are named to the second): records
    // would be dropped after each 10 MB. Lifted to glog's own default so that all are written.
    FLAGS_max_log_size = 1800;
    setenv("QUIRNO_DEV_DIR", dir.c_str(), 1);
    setenv("QUIRNO_LOCK_DIR", dir.c_str(), 1);
    sim = std::make_unique<keysim::Simulator>(dir);
    keysim::KeySpec key_spec;
    key_spec.node = "sg0";
    key_spec.kind = keysim::Kind::Mass2;
    key_spec.preset = "demo";
    sim->Plug(key_spec);
    name = dir + "/sg0";
    if (SKF_ConnectDev(&name[0], &handle) != SAR_OK) handle = nullptr;
    char app_name[] = "Default";
    char con_name[] = "RSA-2048";
    if (handle != nullptr && SKF_OpenApplication(handle, app_name, &app) == SAR_OK)
      SKF_OpenContainer(app, con_name, &container);
  }
  ~Key() {
    if (container != nullptr) SKF_CloseContainer(container);
    if (app != nullptr) SKF_CloseApplication(app);
    if (handle != nullptr) SKF_DisConnectDev(handle);
    sim.reset();
    if (!dir.empty()) nftw(dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
  }
  std::string dir;
  std::string name;
  std::unique_ptr<keysim::Simulator> sim;
  DEVHANDLE handle = nullptr;
  HAPPLICATION app = nullptr;
  HCONTAINER container = nullptr;
};

Key& TheKey() {
  static Key key;
  return key;
}

void BM_SkfGetDevInfo(benchmark::State& state) {
  Key& key = TheKey();
  if (key.handle == nullptr) {
    state.SkipWithError("no simulated key");
    return;
  }
  DEVINFO info;
  for (auto _ : state) {
    if (SKF_GetDevInfo(key.handle, &info) != SAR_OK) {
      state.SkipWithError("SKF_GetDevInfo failed");
      break;
    }
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_SkfGetDevInfo)->UseRealTime();

void BM_BareFramedExchange(benchmark::State& state) {
  Key& key = TheKey();
  // 12, length 7 big-endian, GetDevInfo: 80 04 00 00 00 00 00.
  const unsigned char frame[] = {0x12, 0x00, 0x07, 0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::vector<unsigned char> reply(65536);
  for (auto _ : state) {
    unsigned int received = 0;
    if (CDrvIOCTRL::TransmitVEVOve(key.name.c_str(), frame, sizeof frame, reply.data(),
                                   static_cast<unsigned int>(reply.size()), &received) != 0 ||
        received < 3 + 288 + 2) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
}
BENCHMARK(BM_BareFramedExchange)->UseRealTime();

// Argument: glog's minimum level (0: INFO records logged, 1: off).
void BM_SkfExportCertificate(benchmark::State& state) {
  Key& key = TheKey();
  if (key.container == nullptr) {
    state.SkipWithError("no container");
    return;
  }
  const int32_t saved = FLAGS_minloglevel;
  FLAGS_minloglevel = static_cast<int32_t>(state.range(0));
  std::vector<BYTE> cert(8192);
  for (auto _ : state) {
    ULONG len = static_cast<ULONG>(cert.size());
    if (SKF_ExportCertificate(key.container, TRUE, cert.data(), &len) != SAR_OK) {
      state.SkipWithError("SKF_ExportCertificate failed");
      break;
    }
    benchmark::DoNotOptimize(cert.data());
  }
  FLAGS_minloglevel = saved;
}
BENCHMARK(BM_SkfExportCertificate)->ArgName("minloglevel")->Arg(google::GLOG_INFO)->Arg(google::GLOG_WARNING);

}  // namespace
