// The scenarios run inside the test guest against the kernel's own SCSI-generic nodes
// (driven by tests/vm/scenarios.sh, which plugs and pulls the USB keys):
//
//   quirno-vm-scenarios enum NODE...      SKF_EnumDev lists exactly these nodes
//   quirno-vm-scenarios session NODE      a whole session on a demo key; libcrypto checks the
//                                         signature against the exported certificate
//   quirno-vm-scenarios wait SECONDS [READY]
//                                         one SKF_WaitForDevEvent (READY created just before
//                                         it); prints "event KIND NAME"
//   quirno-vm-scenarios facts NODE        raw SG_IO: sense data and residual counts as the
//                                         kernel reports them
//   quirno-vm-scenarios stall NODE PID MARK
//                                         a command the key stops in the middle of: the call
//                                         fails by the kernel's timeout, the key works after
//   quirno-vm-scenarios pull NODE PID MARK UDC
//                                         a command the key stops in the middle of (SIGUSR1 to
//                                         the key's process PID), the key pulled (UDC file
//                                         emptied) once MARK exists: the call must fail
//                                         within 10 s
//
// Each prints "ok ..." or "FAIL ..." and exits 0 or 1.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <signal.h>
#include <skf.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

int Fail(const std::string& what, ULONG r = 0) {
  printf("FAIL %s (0x%08lX)\n", what.c_str(), static_cast<unsigned long>(r));
  return 1;
}

std::vector<std::string> Names(const char* list) {
  std::vector<std::string> out;
  for (const char* p = list; *p; p += strlen(p) + 1) out.emplace_back(p);
  return out;
}

int Enum(int argc, char** argv) {
  std::set<std::string> want(argv, argv + argc);
  ULONG size = 0;
  ULONG r = SKF_EnumDev(TRUE, nullptr, &size);
  if (r != SAR_OK) return Fail("SKF_EnumDev size", r);
  std::vector<char> buf(size + 1);
  r = SKF_EnumDev(TRUE, buf.data(), &size);
  if (r != SAR_OK) return Fail("SKF_EnumDev", r);
  std::vector<std::string> got = Names(buf.data());
  std::string text;
  for (const std::string& n : got) text += " " + n;
  if (std::set<std::string>(got.begin(), got.end()) != want || got.size() != want.size())
    return Fail("enumeration listed" + text);
  printf("ok enumeration:%s\n", text.c_str());
  return 0;
}

// PKCS#1 v1.5 signature over `data` (a DigestInfo), checked with the certificate's key.
bool RsaVerifies(const Bytes& cert, const Bytes& data, const Bytes& sig) {
  const unsigned char* p = cert.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  EVP_PKEY* key = x ? X509_get_pubkey(x) : nullptr;
  EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_verify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  X509_free(x);
  return ok;
}

// SHA-256 DigestInfo of a fixed message.
Bytes DigestInfo() {
  static const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48,
                                         0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04,
                                         0x20};
  const char msg[] = "signed through a real kernel";
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(msg, sizeof msg - 1, md, &len, EVP_sha256(), nullptr);
  Bytes b(prefix, prefix + sizeof prefix);
  b.insert(b.end(), md, md + 32);
  return b;
}

struct Session {
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  HCONTAINER con = nullptr;
  ~Session() {
    if (con) SKF_CloseContainer(con);
    if (app) SKF_CloseApplication(app);
    if (dev) SKF_DisConnectDev(dev);
  }
  ULONG Open(const std::string& node, std::string* step) {
    std::string name = node, appName = "Default", conName = "RSA-2048", pin = "12345678";
    ULONG r;
    if ((r = SKF_ConnectDev(&name[0], &dev)) != SAR_OK) return *step = "SKF_ConnectDev", r;
    if ((r = SKF_OpenApplication(dev, &appName[0], &app)) != SAR_OK)
      return *step = "SKF_OpenApplication", r;
    ULONG tries = 0;
    if ((r = SKF_VerifyPIN(app, USER_TYPE, &pin[0], &tries)) != SAR_OK)
      return *step = "SKF_VerifyPIN", r;
    if ((r = SKF_OpenContainer(app, &conName[0], &con)) != SAR_OK)
      return *step = "SKF_OpenContainer", r;
    return SAR_OK;
  }
  ULONG Sign(Bytes* sig) {
    Bytes data = DigestInfo();
    sig->assign(512, 0);
    ULONG len = static_cast<ULONG>(sig->size());
    ULONG r = SKF_RSASignData(con, data.data(), static_cast<ULONG>(data.size()), sig->data(), &len);
    sig->resize(r == SAR_OK ? len : 0);
    return r;
  }
};

int SessionScenario(const std::string& node) {
  Session s;
  std::string step;
  ULONG r = s.Open(node, &step);
  if (r != SAR_OK) return Fail(step, r);
  DEVINFO info{};
  if ((r = SKF_GetDevInfo(s.dev, &info)) != SAR_OK) return Fail("SKF_GetDevInfo", r);
  std::string label(info.Label, strnlen(info.Label, sizeof info.Label));
  std::string serial(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber));
  if (label != "Karvel Demo") return Fail("label \"" + label + "\"");
  Bytes cert(8192);
  ULONG certLen = static_cast<ULONG>(cert.size());
  if ((r = SKF_ExportCertificate(s.con, TRUE, cert.data(), &certLen)) != SAR_OK)
    return Fail("SKF_ExportCertificate", r);
  cert.resize(certLen);
  Bytes sig;
  if ((r = s.Sign(&sig)) != SAR_OK) return Fail("SKF_RSASignData", r);
  if (!RsaVerifies(cert, DigestInfo(), sig)) return Fail("libcrypto rejects the signature");
  printf("ok session on %s: label \"%s\", serial %s, %lu-byte certificate, signature verified\n",
         node.c_str(), label.c_str(), serial.c_str(), static_cast<unsigned long>(certLen));
  return 0;
}

int Wait(double seconds, const char* ready) {
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) SKF_CancelWaitForDevEvent();
  });
  char name[260] = {};
  ULONG len = sizeof name, event = 0;
  if (ready) std::ofstream(ready) << "waiting\n";
  ULONG r = SKF_WaitForDevEvent(name, &len, &event);
  done = true;
  canceller.join();
  if (r != SAR_OK) return Fail("SKF_WaitForDevEvent", r);
  printf("event %lu%s%.*s\n", static_cast<unsigned long>(event), len ? " " : "",
         static_cast<int>(len), name);
  return event == 0 ? 1 : 0;
}

int Pull(const std::string& node, pid_t key, const std::string& mark, const std::string& udc) {
  Session s;
  std::string step;
  ULONG r = s.Open(node, &step);
  if (r != SAR_OK) return Fail(step, r);
  unlink(mark.c_str());
  if (kill(key, SIGUSR1) != 0) return Fail("can't signal the key");
  auto start = Clock::now();
  std::promise<ULONG> result;
  std::future<ULONG> f = result.get_future();
  std::thread call([&] {
    Bytes sig;
    result.set_value(s.Sign(&sig));
  });
  struct stat st;
  while (stat(mark.c_str(), &st) != 0) {
    if (Clock::now() - start > std::chrono::seconds(5)) {
      call.detach();
      return Fail("the key never received the command");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  { std::ofstream(udc) << "\n"; }  // pulled out
  auto pulled = Clock::now();
  if (f.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    printf("FAIL the call still hangs 15 s after the key was pulled\n");
    fflush(stdout);
    _exit(1);
  }
  call.join();
  r = f.get();
  double took = std::chrono::duration<double>(Clock::now() - pulled).count();
  if (r == SAR_OK) return Fail("the signature succeeded on a pulled key");
  if (took > 10) return Fail("the call took " + std::to_string(took) + " s to fail", r);
  printf("ok pulled mid-command: 0x%08lX after %.1f s\n", static_cast<unsigned long>(r), took);
  return 0;
}

// One raw SG_IO command, printing what the kernel reports about it.
struct Raw {
  int ret = 0, err = 0, status = 0, host = 0, driver = 0, resid = 0, sense_key = -1;
  double secs = 0;
};
Raw RawCommand(const std::string& node, Bytes cdb, int dir, Bytes* data) {
  Raw out;
  int fd = open(node.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    out.ret = -1;
    out.err = errno;
    return out;
  }
  unsigned char sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = dir;
  io.cmd_len = static_cast<unsigned char>(cdb.size());
  io.mx_sb_len = sizeof sense;
  io.dxfer_len = static_cast<unsigned>(data->size());
  io.dxferp = data->data();
  io.cmdp = cdb.data();
  io.sbp = sense;
  io.timeout = 10000;
  io.flags = SG_FLAG_LUN_INHIBIT;
  auto t = Clock::now();
  out.ret = ioctl(fd, SG_IO, &io);
  out.err = out.ret < 0 ? errno : 0;
  out.secs = std::chrono::duration<double>(Clock::now() - t).count();
  close(fd);
  out.status = io.status;
  out.host = io.host_status;
  out.driver = io.driver_status;
  out.resid = io.resid;
  if (io.sb_len_wr > 2) out.sense_key = sense[2] & 0x0F;
  return out;
}
void Print(const char* what, const Raw& r) {
  printf("probe %s: ret %d errno %d status 0x%02x host 0x%02x driver 0x%02x resid %d sense-key %d "
         "%.1f s\n", what, r.ret, r.err, r.status, r.host, r.driver, r.resid, r.sense_key, r.secs);
}

// What the kernel itself reports, checked with raw SG_IO: sense data for a command the key
// refuses, residual counts for short data-in phases.
int Facts(const std::string& node) {
  Bytes inq(96);
  Raw r = RawCommand(node, {0x12, 0, 0, 0, 0x24, 0}, SG_DXFER_FROM_DEV, &inq);
  Print("inquiry", r);
  if (r.ret != 0 || r.status != 0 || r.resid != 96 - 36) return Fail("INQUIRY residual count");
  Bytes unknown(16, 0), buf(512);
  unknown[0] = 0xFD;
  r = RawCommand(node, unknown, SG_DXFER_FROM_DEV, &buf);
  Print("unknown-command", r);
  if (r.ret != 0 || r.host != 0 || r.status != 0x02 || r.sense_key != 5 || r.resid != 512)
    return Fail("an unknown command ends with CHECK CONDITION, ILLEGAL REQUEST, no data");
  Bytes wr = {0xFE, 0x01, 0x11, 0x8B, 0x51, 0x09, 0x18, 0x53, 0x88, 0x09, 0x09, 0x58, 0, 0, 0, 0};
  Bytes rd(16, 0);
  rd[0] = 0xFE;
  rd[1] = 0x02;
  Bytes frame = {0x12, 0x00, 0x05, 0x80, 0x04, 0x00, 0x00, 0x00};  // device information
  Bytes big(65536);
  r = RawCommand(node, wr, SG_DXFER_TO_DEV, &frame);
  Print("write", r);
  if (r.ret != 0 || r.status != 0 || r.host != 0) return Fail("the vendor write");
  r = RawCommand(node, rd, SG_DXFER_FROM_DEV, &big);
  Print("read", r);
  int got = 65536 - r.resid, stated = big[1] << 8 | big[2];
  if (r.ret != 0 || r.status != 0 || big[0] != 0x12 || got != 3 + stated)
    return Fail("the reply's residual count: " + std::to_string(got) + " bytes for a frame of " +
                std::to_string(3 + stated));
  printf("ok kernel reports: sense key 5 on a refused command, residual counts exact (%d of "
         "65536 bytes)\n", got);
  return 0;
}

// A key that stops answering in the middle of a command and is not pulled: the call fails
// when the kernel's timeout runs out, and the key works again after the kernel's reset.
int Stall(const std::string& node, pid_t key, const std::string& mark) {
  Session s;
  std::string step;
  ULONG r = s.Open(node, &step);
  if (r != SAR_OK) return Fail(step, r);
  unlink(mark.c_str());
  if (kill(key, SIGUSR1) != 0) return Fail("can't signal the key");
  auto start = Clock::now();
  Bytes sig;
  r = s.Sign(&sig);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  struct stat st;
  if (stat(mark.c_str(), &st) != 0) return Fail("the key never stalled");
  if (r == SAR_OK) return Fail("a signature from a silent key");
  if (took > 15) return Fail("the call took " + std::to_string(took) + " s", r);
  ULONG again = s.Sign(&sig);
  if (again != SAR_OK) return Fail("the key does not answer after the stall", again);
  printf("ok stalled key: 0x%08lX after %.1f s, then a signature again\n",
         static_cast<unsigned long>(r), took);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "enum") return Enum(argc - 2, argv + 2);
  if (cmd == "session" && argc == 3) return SessionScenario(argv[2]);
  if (cmd == "wait" && (argc == 3 || argc == 4))
    return Wait(atof(argv[2]), argc == 4 ? argv[3] : nullptr);
  if (cmd == "facts" && argc == 3) return Facts(argv[2]);
  if (cmd == "stall" && argc == 5) return Stall(argv[2], atoi(argv[3]), argv[4]);
  if (cmd == "pull" && argc == 6) return Pull(argv[2], atoi(argv[3]), argv[4], argv[5]);
  fprintf(stderr, "usage: quirno-vm-scenarios enum NODE... | session NODE | wait SECONDS [READY] | "
                  "facts NODE | stall NODE PID MARK | pull NODE PID MARK UDC\n");
  return 2;
}
