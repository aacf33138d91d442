// Cost of the transport over simulated nodes. Wall-clock times: the key's side of every
// exchange runs in other threads.
//  1. One framed exchange through the whole transport against a simulated Mass1 key,
//     beside a bare Unix-socket round trip of the same bytes against an echo server
//     kept in this program: the ratio is what the node layer, the two commands and the
//     simulator's card add over the socket itself.
//  2. Enumeration over N simulated keys: time per node.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "keysim.h"
#include "libDeviceProtocol.h"
#include "sg_wire.h"

namespace {

// GET CHALLENGE for 8 bytes: answered by every card with a short response.
const unsigned char kApdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};

std::string MakeTempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quirno-bench-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  return buf.data();
}

struct SimulatedDir {
  explicit SimulatedDir(int keys) : dir(MakeTempDir()) {
    keysim::Options options;
    options.control_socket = false;
    sim = std::make_unique<keysim::Simulator>(dir, options);
    for (int i = 0; i < keys; ++i) {
      keysim::KeySpec key_spec;
      key_spec.node = "sg" + std::to_string(i);
      key_spec.kind = keysim::Kind::Mass1;
      if (!sim->Plug(key_spec)) throw std::runtime_error("plug");
    }
    setenv("QUIRNO_DEV_DIR", dir.c_str(), 1);
  }
  ~SimulatedDir() {
    sim.reset();
    rmdir(dir.c_str());
  }
  std::string Node(int i) const { return dir + "/sg" + std::to_string(i); }
  std::string dir;
  std::unique_ptr<keysim::Simulator> sim;
};

std::vector<unsigned char> Frame() {
  std::vector<unsigned char> f(3 + sizeof kApdu);
  f[0] = 'C';
  f[1] = 0x00;
  f[2] = sizeof kApdu;
  std::memcpy(f.data() + 3, kApdu, sizeof kApdu);
  return f;
}

void BM_Transport_TransmitApduDev(benchmark::State& state) {
  SimulatedDir sim(1);
  const std::string node = sim.Node(0);
  unsigned char reply[SG_APDU_MAX];
  for (auto _ : state) {
    int len = 0;
    if (transmit_apdu_dev(node.c_str(), kApdu, sizeof kApdu, reply, &len) != 0) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_Transport_TransmitApduDev)->UseRealTime();

void BM_Transport_Transmit2(benchmark::State& state) {
  SimulatedDir sim(1);
  const std::string node = sim.Node(0);
  const std::vector<unsigned char> frame = Frame();
  unsigned char reply[512];
  for (auto _ : state) {
    if (CDrvIOCTRL::Transmit2(node.c_str(), frame.data(), unsigned(frame.size()), reply,
                              sizeof reply) != 0) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_Transport_Transmit2)->UseRealTime();

// A server that sends back every byte it gets, one connection at a time.
class EchoServer {
 public:
  EchoServer() : dir_(MakeTempDir()), path_(dir_ + "/echo") {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0 ||
        pipe(stop_) != 0)
      throw std::runtime_error("echo server");
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    if (write(stop_[1], "x", 1) != 1) {
    }
    thread_.join();
    close(fd_);
    close(stop_[0]);
    close(stop_[1]);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[4096];
      for (;;) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        if (write(c, buf, size_t(n)) != n) break;
      }
      close(c);
    }
  }
  std::string dir_, path_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

int Connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool RoundTrip(int fd, const std::vector<unsigned char>& msg, std::vector<unsigned char>& back) {
  if (send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) != ssize_t(msg.size())) return false;
  size_t got = 0;
  while (got < msg.size()) {
    ssize_t n = read(fd, back.data() + got, msg.size() - got);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

// The bytes the transport puts on the socket for the write of one exchange.
std::vector<unsigned char> WireWrite() {
  const std::vector<unsigned char> frame = Frame();
  static const unsigned char cdb[16] = {0xF1, 0x3A};
  std::vector<unsigned char> msg(SG_WIRE_REQ_HEADER + frame.size());
  sg_wire_make_request(msg.data(), cdb, 16, -2, uint32_t(frame.size()));
  std::memcpy(msg.data() + SG_WIRE_REQ_HEADER, frame.data(), frame.size());
  return msg;
}

// One connection per round trip, as the transport opens the node per operation.
void BM_BareSocket_ConnectPerRoundTrip(benchmark::State& state) {
  EchoServer echo;
  const std::vector<unsigned char> msg = WireWrite();
  std::vector<unsigned char> back(msg.size());
  for (auto _ : state) {
    int fd = Connect(echo.path());
    if (fd < 0 || !RoundTrip(fd, msg, back)) {
      state.SkipWithError("echo failed");
      break;
    }
    close(fd);
  }
}
BENCHMARK(BM_BareSocket_ConnectPerRoundTrip)->UseRealTime();

// The shape of transmit_apdu_dev: one connection, two round trips (write, then read).
void BM_BareSocket_ConnectTwoRoundTrips(benchmark::State& state) {
  EchoServer echo;
  const std::vector<unsigned char> msg = WireWrite();
  std::vector<unsigned char> back(msg.size());
  for (auto _ : state) {
    int fd = Connect(echo.path());
    if (fd < 0 || !RoundTrip(fd, msg, back) || !RoundTrip(fd, msg, back)) {
      state.SkipWithError("echo failed");
      break;
    }
    close(fd);
  }
}
BENCHMARK(BM_BareSocket_ConnectTwoRoundTrips)->UseRealTime();

void BM_BareSocket_RoundTrip(benchmark::State& state) {
  EchoServer echo;
  const std::vector<unsigned char> msg = WireWrite();
  std::vector<unsigned char> back(msg.size());
  int fd = Connect(echo.path());
  for (auto _ : state) {
    if (fd < 0 || !RoundTrip(fd, msg, back)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  if (fd >= 0) close(fd);
}
BENCHMARK(BM_BareSocket_RoundTrip)->UseRealTime();

void BM_Enum(benchmark::State& state) {
  const int n = int(state.range(0));
  SimulatedDir sim(n);
  std::vector<char> list(64 * 1024);
  for (auto _ : state) {
    unsigned int size = unsigned(list.size());
    if (sg_enum(list.data(), &size) != 0) {
      state.SkipWithError("enumeration failed");
      break;
    }
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["per_node"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate |
                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_Enum)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

}  // namespace
