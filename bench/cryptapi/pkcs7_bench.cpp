// Crypt_SignData (flags 3: content and certificate embedded, RSA with SHA-1) and
// Crypt_VerifySignedData of 64 MiB on an in-process simulated family-2 key, side by side with
// `openssl cms -sign -md sha1 -noattr -nodetach` and `openssl cms -verify -noverify` of the same
// data with the same key and certificate held in files (tools/keysim/demo). The openssl figures
// include starting the program and reading and writing its files, as a user of the command
// line pays them.
//
// Peak memory: each case runs once more in a fresh process (this program started again with
// --peak, or openssl itself), whose peak resident size is reported as the counter peak_MiB and
// as a multiple of the content (peak_x_content). The time ratios are printed at the end.
//
// Logging is set up as the library does when it loads, into this run's folder under /tmp,
// which is removed at exit with the simulated key in it.
#include <benchmark/benchmark.h>
#include <cryptapi.h>
#include <ftw.h>
#include <keysim.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CAutoInitLoging.h"

extern char** environ;

namespace {

constexpr size_t kContent = 64u << 20;
constexpr DWORD kRsaSha1 = 6;
constexpr DWORD kEmbedWithCert = 0x03;

typedef std::vector<unsigned char> Bytes;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

std::string Demo(const std::string& name) {
  return std::string(QUIRNO_SOURCE_DIR) + "/tools/keysim/demo/" + name;
}

Bytes Pattern(size_t n) {
  Bytes b(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<unsigned char>(x >> 16);
  }
  return b;
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Read straight into one buffer of the file's size (no intermediate copies).
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  Bytes b(static_cast<size_t>(std::max<std::streamoff>(f.tellg(), 0)));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

// The simulated key with the demo preset, a Crypt API context on its RSA container, logged in.
struct Key {
  Key() {
    char tmpl[] = "/tmp/quirno-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    setenv("TMPDIR", dir.c_str(), 1);
    qk::CAutoInitLoging logging;
    setenv("QUIRNO_DEV_DIR", dir.c_str(), 1);
    setenv("QUIRNO_LOCK_DIR", dir.c_str(), 1);
    sim = std::make_unique<keysim::Simulator>(dir);
    keysim::KeySpec demo;
    demo.node = "sg0";
    demo.kind = keysim::Kind::Mass2;
    demo.preset = "demo";
    sim->Plug(demo);
    const std::string name = dir + "/sg0/RSA-2048";
    if (Crypt_OpenDevice(&prov, name.c_str(), "", 0, 0) != 0 || Crypt_Login(prov, "12345678") != 0)
      prov = nullptr;
  }
  ~Key() {
    if (prov != nullptr) Crypt_CloseDevice(prov);
    sim.reset();
    if (!dir.empty()) nftw(dir.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
  }
  std::string File(const std::string& name) const { return dir + "/" + name; }

  std::string dir;
  std::unique_ptr<keysim::Simulator> sim;
  HANDLE prov = nullptr;
};

Key& TheKey() {
  static Key key;
  return key;
}

int SignInto(HANDLE prov, Bytes& data, Bytes& out) {
  DWORD size = 0;
  int rc = Crypt_SignData(prov, data.data(), static_cast<DWORD>(data.size()), kRsaSha1, "",
                          kEmbedWithCert, nullptr, &size);
  if (rc) return rc;
  if (out.size() < size) out.resize(size);
  rc = Crypt_SignData(prov, data.data(), static_cast<DWORD>(data.size()), kRsaSha1, "",
                      kEmbedWithCert, out.data(), &size);
  out.resize(size);
  return rc;
}

int Verify(HANDLE prov, Bytes& p7) {
  return Crypt_VerifySignedData(prov, p7.data(), static_cast<DWORD>(p7.size()), 0, nullptr, 0,
                                nullptr, 0);
}

// Runs a program to its end; its peak resident size in KiB through *maxrssKiB.
bool SpawnHere(const std::vector<std::string>& args, long* maxrssKiB) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  if (maxrssKiB) *maxrssKiB = ru.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process started runs in the memory of the one that starts it until it loads its program,
// and the kernel counts that memory into its peak. The programs measured are therefore started
// by a small helper process forked at the start, before this one holds any of the data.
struct Spawner {
  int request = -1, reply = -1;
  pid_t pid = -1;
};
Spawner g_spawner;

bool ReadAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n) {
    ssize_t r = read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n) {
    ssize_t r = write(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void StartSpawner() {
  int req[2], rep[2];
  if (pipe(req) != 0 || pipe(rep) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    close(req[1]);
    close(rep[0]);
    uint32_t len = 0;
    while (ReadAll(req[0], &len, sizeof len)) {
      std::string all(len, '\0');
      if (!ReadAll(req[0], &all[0], len)) break;
      std::vector<std::string> args;
      for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        args.push_back(all.substr(at, end - at));
        at = end + 1;
      }
      long answer[2] = {0, 0};
      answer[0] = SpawnHere(args, &answer[1]) ? 1 : 0;
      if (!WriteAll(rep[1], answer, sizeof answer)) break;
    }
    _exit(0);
  }
  close(req[0]);
  close(rep[1]);
  g_spawner.request = req[1];
  g_spawner.reply = rep[0];
  g_spawner.pid = pid;
}

void StopSpawner() {
  if (g_spawner.pid <= 0) return;
  close(g_spawner.request);
  close(g_spawner.reply);
  waitpid(g_spawner.pid, nullptr, 0);
}

bool Spawn(const std::vector<std::string>& args, long* maxrssKiB) {
  if (g_spawner.pid <= 0) return SpawnHere(args, maxrssKiB);
  std::string all;
  for (const std::string& a : args) all += a + '\0';
  uint32_t len = static_cast<uint32_t>(all.size());
  long answer[2] = {0, 0};
  if (!WriteAll(g_spawner.request, &len, sizeof len) ||
      !WriteAll(g_spawner.request, all.data(), all.size()) ||
      !ReadAll(g_spawner.reply, answer, sizeof answer))
    return false;
  if (maxrssKiB) *maxrssKiB = answer[1];
  return answer[0] == 1;
}

std::vector<std::string> OpensslSign(const std::string& in, const std::string& out) {
  return {"/usr/bin/openssl", "cms",  "-sign",  "-md",     "sha1",   "-noattr",
          "-nodetach",        "-binary", "-outform", "DER", "-in", in,
          "-signer", TheKey().File("rsa-sign.pem"), "-inkey", Demo("rsa-sign.key.der"),
          "-keyform", "DER", "-out", out};
}

std::vector<std::string> OpensslVerify(const std::string& in) {
  return {"/usr/bin/openssl", "cms", "-verify", "-noverify", "-binary", "-inform",
          "DER", "-in", in, "-out", "/dev/null"};
}

// Shared inputs: the data, openssl's signer certificate in PEM, and a signed data to verify.
struct Inputs {
  Inputs() {
    Key& key = TheKey();
    data = Pattern(kContent);
    WriteFile(key.File("data.bin"), data);
    Spawn({"/usr/bin/openssl", "x509", "-inform", "DER", "-in", Demo("rsa-sign.der"), "-out",
           key.File("rsa-sign.pem")},
          nullptr);
    if (key.prov != nullptr && SignInto(key.prov, data, signedData) == 0)
      WriteFile(key.File("signed.der"), signedData);
  }
  Bytes data;
  Bytes signedData;
};

Inputs& TheInputs() {
  static Inputs inputs;
  return inputs;
}

std::map<std::string, double> g_seconds;  // mean seconds per run, by case
std::string g_self;                       // this program

void Report(benchmark::State& state, const char* name, double seconds, long peakKiB) {
  g_seconds[name] = seconds / static_cast<double>(state.iterations());
  state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
  state.counters["peak_x_content"] = static_cast<double>(peakKiB) * 1024.0 / kContent;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kContent);
}

template <class F>
double Timed(benchmark::State& state, F f) {
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!f()) {
      state.SkipWithError("failed");
      return 0;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return total;
}

long SelfPeak(const char* mode) {
  long peak = 0;
  if (!Spawn({g_self, "--peak", mode, TheKey().File("signed.der")}, &peak)) return -1;
  return peak;
}

void BM_CryptSignData(benchmark::State& state) {
  Key& key = TheKey();
  Inputs& in = TheInputs();
  if (key.prov == nullptr) return state.SkipWithError("no key");
  Bytes out(in.signedData.size());
  double s = Timed(state, [&] { return SignInto(key.prov, in.data, out) == 0; });
  Report(state, "sign", s, SelfPeak("sign"));
}

void BM_OpensslCmsSign(benchmark::State& state) {
  Key& key = TheKey();
  TheInputs();
  auto args = OpensslSign(key.File("data.bin"), key.File("openssl-signed.der"));
  long peak = 0;
  double s = Timed(state, [&] { return Spawn(args, &peak); });
  Report(state, "openssl sign", s, peak);
}

void BM_CryptVerifySignedData(benchmark::State& state) {
  Key& key = TheKey();
  Inputs& in = TheInputs();
  if (key.prov == nullptr || in.signedData.empty()) return state.SkipWithError("no key");
  double s = Timed(state, [&] { return Verify(key.prov, in.signedData) == 0; });
  Report(state, "verify", s, SelfPeak("verify"));
}

void BM_OpensslCmsVerify(benchmark::State& state) {
  Key& key = TheKey();
  TheInputs();
  auto args = OpensslVerify(key.File("signed.der"));
  long peak = 0;
  double s = Timed(state, [&] { return Spawn(args, &peak); });
  Report(state, "openssl verify", s, peak);
}

BENCHMARK(BM_CryptSignData)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_OpensslCmsSign)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_CryptVerifySignedData)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_OpensslCmsVerify)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

// One run of a case in this fresh process, as a caller holding the content in memory does:
// "sign" makes the data and signs it into a buffer; "verify" reads the signed data and
// verifies it.
int PeakChild(const std::string& mode, const std::string& signedFile) {
  Key key;
  if (key.prov == nullptr) return 2;
  if (mode == "sign") {
    Bytes data = Pattern(kContent), out;
    return SignInto(key.prov, data, out) == 0 ? 0 : 1;
  }
  Bytes p7 = ReadFile(signedFile);
  return Verify(key.prov, p7) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return PeakChild(argv[2], argv[3]);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  g_self.assign(self, n > 0 ? static_cast<size_t>(n) : 0);
  StartSpawner();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopSpawner();
  auto ratio = [](const char* ours, const char* theirs) {
    auto a = g_seconds.find(ours), b = g_seconds.find(theirs);
    if (a == g_seconds.end() || b == g_seconds.end() || b->second <= 0) return;
    std::printf("%s / %s time: %.2f (goal at most 1.5)\n", ours, theirs, a->second / b->second);
  };
  ratio("sign", "openssl sign");
  ratio("verify", "openssl verify");
  return 0;
}
