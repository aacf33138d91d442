// One SKF_GetDevInfo round trip (manager, device lock, sender, transmitter, transport) against
// the bare framed exchange it makes (CDrvIOCTRL::TransmitVEVOve of the same request frame),
// both against an in-process simulated family-2 key. The ratio of the two times is the cost
// of everything above the transport.
#include <benchmark/benchmark.h>
#include <keysim.h>
#include <libDeviceProtocol.h>
#include <skf.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Key {
  Key() {
    char tmpl[] = "/tmp/quirno-bench-XXXXXX";
    dir = mkdtemp(tmpl);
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
  }
  std::string dir;
  std::string name;
  std::unique_ptr<keysim::Simulator> sim;
  DEVHANDLE handle = nullptr;
};

Key& TheKey() {
  static Key* key = new Key();
  return *key;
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

}  // namespace
