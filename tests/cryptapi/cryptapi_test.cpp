// The Crypt API end to end over the simulated family-2 demo key: opening by name, shared
// contexts, certificates, login, certificate status, Base64, hashing, signing, verification
// and symmetric encryption, checked against published vectors and the openssl command line.
#include <cryptapi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <skf.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CryptInternal.h"
#include "TraceSink.h"
#include "cert_maker.h"
#include "crypt_calls.h"
#include "key_fixture.h"
#include "libcrypto_checks.h"
#include "sim_keys.h"
#include "test_util.h"

// posix_spawn in TwoProcessesSignOnOneKey passes this environment on, so the children inherit the
// QK_CRYPT_CHILD_DEVICE variable that the parent sets through ScopedEnv.
extern char** environ;

namespace {

using crypttest::Bytes;
using crypttest::ReadCert;
using qtest::kUserPin;

// Opening by a bare name answers kNoDevice when no key is plugged at all, and kNoContainer when
// keys are present but none of them holds the name (BareNameTriesEveryPresentKey). Both are kept
// as int because every Crypt_ call returns int.
constexpr int kNoDevice = static_cast<int>(0x8A000002);
constexpr int kNoContainer = static_cast<int>(SAR_CONTAINER_NOT_EXISTS);

// Runs a shell command; its exit status, its standard output in *out.
int Sh(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // pclose gives the wait status of the shell. A shell killed by a signal comes back as -1, as
  // does a failed popen above, so a caller comparing with 0 sees a failure. Only standard output
  // is captured, so openssl's "Verified OK" is what callers search for.
  const int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the bytes unchanged, so openssl reads exactly what the Crypt API produced or will
// consume.
void Write(const std::string& path, const Bytes& b) {
  qtest::WriteFile(path, std::string(b.begin(), b.end()));
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string HexOf(const Bytes& b) { return qtest::Hex(b.data(), b.size()); }

// A certificate of the container through the SKF functions (-1: the CA certificate).
Bytes SkfCert(HCONTAINER h, int kind) {
  // Two-call pattern: a null buffer asks for the size, and the second call fills the buffer and
  // reports the final size, hence the resize.
  ULONG size = 0;
  // A negative kind exports the CA certificate. Otherwise kind is passed as the SKF flag:
  // ReadCertGivesTheContainersCertificates pairs FALSE with Crypt_ReadCert number 1 and TRUE with
  // number 2.
  auto call = [&](BYTE* out) {
    return kind < 0 ? SKF_ExportCACertificate(h, out, &size) : SKF_ExportCertificate(h, kind, out, &size);
  };
  EXPECT_EQ(call(nullptr), SAR_OK);
  Bytes b(size);
  EXPECT_EQ(call(b.data()), SAR_OK);
  b.resize(size);
  return b;
}

// name_ from KeyFixture is the device part of every "device/container" name built here. The
// helpers reach under a Crypt handle to its context for checks the Crypt API does not offer.
class CryptApi : public qtest::KeyFixture {
 protected:
  std::string Name(const std::string& container) const { return name_ + "/" + container; }
  // Uses an empty provider and type 0, so otherwise identical calls differ only by flags.
  // IdenticalOpensShareOneContext relies on this to get one shared context for equal flags and a
  // separate one for different flags.
  HANDLE Open(const std::string& container, DWORD flags = 0) {
    HANDLE h = nullptr;
    EXPECT_EQ(Crypt_OpenDevice(&h, Name(container).c_str(), "", 0, flags), 0) << container;
    return h;
  }
  // A failed login is only an EXPECT failure, so the test goes on with a handle that may not be
  // logged in.
  HANDLE OpenLoggedIn(const std::string& container) {
    HANDLE h = Open(container);
    EXPECT_EQ(Crypt_Login(h, kUserPin), 0);
    return h;
  }
  // HoldContext keeps the handle's context alive while ctx is in scope. The retry count is read
  // straight from the SKF application, so login tests see what the key itself counted and not what
  // the Crypt layer reports.
  ULONG TriesLeft(HANDLE h) {
    qk::crypt::CtxHold ctx;
    EXPECT_EQ(qk::crypt::HoldContext(h, ctx), 0);
    ULONG max = 0, left = 0;
    BOOL def = FALSE;
    EXPECT_EQ(SKF_GetPINInfo(ctx->Application(), USER_TYPE, &max, &left, &def), SAR_OK);
    return left;
  }
  // Returns nullptr when the handle has no live context, after the EXPECT has already reported
  // that.
  HCONTAINER Container(HANDLE h) {
    qk::crypt::CtxHold ctx;
    EXPECT_EQ(qk::crypt::HoldContext(h, ctx), 0);
    return ctx ? ctx->Container() : nullptr;
  }
};

// ---- opening ----

TEST_F(CryptApi, OpenRoutes) {
  const struct {
    std::string name;
    bool ok;
    int code;  // when it fails: the code, or 0 for "any failure"
  } cases[] = {
      {Name("RSA-2048"), true, 0},          // device/container
      {"SM2", true, 0},                     // bare container name, looked for on every key
      {name_ + "\\SM2", true, 0},           // device\container
      {Name("nosuch"), false, kNoContainer},
      {"nosuch", false, kNoContainer},
      {"SLOT1", false, 0},                  // slot name: the device "SLOT1" is not there
      {"spcie7", false, 0},
      {"/nowhere/keys/user.PFX", false, 0},  // .pfx name whose file does not exist
      {"", false, kNoContainer},
  };
  for (const auto& c : cases) {
    // The handle is seeded with 0x1 so the failure branch can check that a failed open leaves
    // *phProv untouched.
    HANDLE h = reinterpret_cast<HANDLE>(0x1);
    // A null provider and type 1 are used here, unlike Open's "" and 0. Routing therefore depends
    // on the name alone.
    const int rc = Crypt_OpenDevice(&h, c.name.c_str(), nullptr, 1, 0);
    if (c.ok) {
      EXPECT_EQ(rc, 0) << c.name;
      EXPECT_EQ(Crypt_CloseDevice(h), 0) << c.name;
    } else {
      EXPECT_NE(rc, 0) << c.name;
      if (c.code != 0) {
        EXPECT_EQ(rc, c.code) << c.name;
      }
      EXPECT_EQ(h, reinterpret_cast<HANDLE>(0x1)) << c.name;
    }
  }
  HANDLE h = nullptr;
  // With its first three arguments null, Crypt_OpenLoginIPGroup opens by name like
  // Crypt_OpenDevice, and its handle is closed with Crypt_CloseDevice.
  EXPECT_EQ(Crypt_OpenLoginIPGroup(nullptr, nullptr, nullptr, &h, Name("SM2").c_str()), 0);
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
  EXPECT_EQ(Crypt_OpenDevice(nullptr, "SM2", "", 0, 0), CRYPT_ERR_NULL_ARG);
}

TEST(CryptApiKeys, BareNameTriesEveryPresentKey) {
  {
    // The first SimKeys, with nothing plugged, is destroyed at the end of this block, before the
    // second one plugs two keys.
    qtest::SimKeys none;
    HANDLE h = nullptr;
    EXPECT_EQ(Crypt_OpenDevice(&h, "SM2", "", 0, 0), kNoDevice);
  }
  qtest::SimKeys sim;
  // The blank key is plugged first, so a bare name has to be searched past a key that lacks the
  // container.
  ASSERT_TRUE(sim.Plug("sg0", keysim::Kind::Mass2, "blank"));
  ASSERT_TRUE(sim.Plug("sg1", keysim::Kind::Mass2, "demo"));
  HANDLE h = nullptr;
  ASSERT_EQ(Crypt_OpenDevice(&h, "SM2", "", 0, 0), 0);
  // It is the demo key's container: the same signature certificate as opened by path.
  HANDLE byPath = nullptr;
  ASSERT_EQ(Crypt_OpenDevice(&byPath, (sim.Path("sg1") + "/SM2").c_str(), "", 0, 0), 0);
  // The same container reached by two different names gives two handles. Sharing follows an
  // identical open, not the container.
  EXPECT_NE(h, byPath);
  EXPECT_EQ(ReadCert(h, 2), ReadCert(byPath, 2));
  EXPECT_EQ(Crypt_CloseDevice(byPath), 0);
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
  // No plugged key has this container, so the answer is kNoContainer and not kNoDevice.
  EXPECT_EQ(Crypt_OpenDevice(&h, "RSA-4096", "", 0, 0), kNoContainer);
}

TEST_F(CryptApi, IdenticalOpensShareOneContext) {
  HANDLE a = Open("RSA-2048");
  HANDLE b = Open("RSA-2048");
  // Same name and provider as a and b; only the flags differ.
  HANDLE other = Open("RSA-2048", 5);  // other flags: a context of its own
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  // a and b are the same handle, so this close only drops one of two opens. The close after the
  // next check drops the second, and a third close is refused.
  EXPECT_EQ(Crypt_CloseDevice(a), 0);
  EXPECT_FALSE(ReadCert(b, 2).empty());  // the other open still holds it
  EXPECT_EQ(Crypt_CloseDevice(b), 0);
  EXPECT_EQ(Crypt_CloseDevice(b), CRYPT_ERR_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(Crypt_ReadCert(b, 2, nullptr, &size), CRYPT_ERR_HANDLE);
  EXPECT_FALSE(ReadCert(other, 2).empty());
  EXPECT_EQ(Crypt_CloseDevice(other), 0);
  // dev_ is the fixture's SKF device handle. Crypt_CloseDevice rejects it instead of treating it
  // as a context.
  EXPECT_EQ(Crypt_CloseDevice(dev_), CRYPT_ERR_HANDLE);  // an SKF handle is not a context
}

TEST_F(CryptApi, ContextWorksFromManyThreads) {
  HANDLE h = OpenLoggedIn("SM2");
  const Bytes data = Str("threads");
  std::vector<std::thread> threads;
  // Four threads each run three sign-and-verify rounds on one handle. Each slot starts at -1, so a
  // thread that never stored its result shows as a failure.
  std::vector<int> results(4, -1);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value and the rest by reference. Each thread writes only its own slot of
    // results, so no lock is needed.
    threads.emplace_back([&, t] {
      int rc = 0;
      for (int i = 0; i < 3 && rc == 0; ++i) {
        BYTE sig[128];
        DWORD n = sizeof sig;
        rc = Crypt_Sign(h, const_cast<BYTE*>(data.data()), data.size(), 23, 2, sig, &n);
        if (rc == 0) rc = Crypt_VerifySign(h, const_cast<BYTE*>(data.data()), data.size(), 23, 2, sig, n, nullptr, 0);
      }
      results[t] = rc;
    });
  }
  for (auto& t : threads) t.join();
  for (int rc : results) EXPECT_EQ(rc, 0);
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
}

TEST_F(CryptApi, ConcurrentOpensAndClosesAreSafe) {
  // Threads open and close the same container while one hashes on a handle that the main
  // thread closes under it: every call either works or answers 3, nothing else.
  HANDLE shared = Open("SM2");
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::thread hasher([&] {
    BYTE data[3] = {'a', 'b', 'c'};
    while (!stop) {
      BYTE out[32];
      DWORD n = sizeof out;
      const int rc = Crypt_Hash(shared, data, 3, 33, out, &n);
      if (rc != 0 && rc != CRYPT_ERR_HANDLE) ++unexpected;
    }
  });
  std::vector<std::thread> openers;
  for (int t = 0; t < 3; ++t) {
    openers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        HANDLE h = nullptr;
        if (Crypt_OpenDevice(&h, Name("SM2").c_str(), "", 0, 0) != 0) {
          ++unexpected;
          continue;
        }
        DWORD size = 0;
        if (Crypt_ReadCert(h, 2, nullptr, &size) != 0 || size == 0) ++unexpected;
        if (Crypt_CloseDevice(h) != 0) ++unexpected;
      }
    });
  }
  // Closing shared while the hasher and openers are running is the race under test.
  EXPECT_EQ(Crypt_CloseDevice(shared), 0);
  for (auto& t : openers) t.join();
  // The hasher is stopped only after the openers have joined, so its calls span every open and
  // close they made.
  stop = true;
  hasher.join();
  EXPECT_EQ(unexpected.load(), 0);
  // Once every open has been matched by a close, the shared handle is gone for good.
  EXPECT_EQ(Crypt_CloseDevice(shared), CRYPT_ERR_HANDLE);
}

// ---- certificates ----

TEST_F(CryptApi, ReadCertGivesTheContainersCertificates) {
  HANDLE h = Open("RSA-2048");
  HCONTAINER con = Container(h);
  // Certificate number 0 is the CA certificate, and 1 and 2 are the two exported with FALSE and
  // TRUE. 1 and 2 must differ.
  EXPECT_EQ(ReadCert(h, 0), SkfCert(con, -1));
  EXPECT_EQ(ReadCert(h, 1), SkfCert(con, FALSE));
  EXPECT_EQ(ReadCert(h, 2), SkfCert(con, TRUE));
  EXPECT_NE(ReadCert(h, 1), ReadCert(h, 2));
  DWORD size = 10;
  BYTE small[10];
  // A 10-byte buffer is too small. The SKF code comes back unchanged, and size is set to the real
  // certificate length.
  EXPECT_EQ(Crypt_ReadCert(h, 2, small, &size), static_cast<int>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(size, ReadCert(h, 2).size());
  // Only numbers 0 to 2 exist; 3 is refused before any buffer is used.
  EXPECT_EQ(Crypt_ReadCert(h, 3, nullptr, &size), CRYPT_ERR_CERTNUM);
  EXPECT_EQ(Crypt_ReadCert(nullptr, 2, nullptr, &size), CRYPT_ERR_HANDLE);
  // Crypt_FindUserCert answers not supported even with a valid handle.
  EXPECT_EQ(Crypt_FindUserCert(h, nullptr, 0, 2, nullptr, &size), static_cast<int>(SAR_NOTSUPPORTYETERR));
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
}

// ---- login ----

TEST_F(CryptApi, LoginLogoutLoginVerifiesOnTheKey) {
  HANDLE h = Open("RSA-2048");
  // A null PIN and an empty PIN are refused with distinct codes, and a null handle fails before
  // the PIN is looked at.
  EXPECT_EQ(Crypt_Login(h, nullptr), CRYPT_ERR_NULL_ARG);
  EXPECT_EQ(Crypt_Login(h, ""), CRYPT_ERR_EMPTY_PIN);
  EXPECT_EQ(Crypt_Login(nullptr, kUserPin), CRYPT_ERR_HANDLE);
  EXPECT_EQ(Crypt_Logout(nullptr), CRYPT_ERR_HANDLE);

  const ULONG tries = TriesLeft(h);
  // A wrong PIN goes to the key and costs exactly one try.
  EXPECT_EQ(Crypt_Login(h, "87654321"), static_cast<int>(SAR_PIN_INCORRECT));
  EXPECT_EQ(TriesLeft(h), tries - 1);

  const Bytes data = Str("login");
  BYTE sig[256];
  DWORD n = sizeof sig;
  auto sign = [&] {
    n = sizeof sig;
    return Crypt_Sign(h, const_cast<BYTE*>(data.data()), data.size(), 6, 2, sig, &n);
  };
  // Before login, signing fails with the key's own not-logged-in code, passed through as int.
  EXPECT_EQ(sign(), static_cast<int>(SAR_USER_NOT_LOGGED_IN));

  EXPECT_EQ(Crypt_Login(h, kUserPin), 0);
  EXPECT_EQ(TriesLeft(h), tries);  // a good PIN resets the count
  // Commands() is sampled around the repeated login. An unchanged count is what shows that the
  // same PIN on an already logged-in context sends nothing to the key.
  const uint64_t before = Commands();
  EXPECT_EQ(Crypt_Login(h, kUserPin), 0);  // remembered: the key is not asked again
  EXPECT_EQ(Commands(), before);
  EXPECT_EQ(sign(), 0);

  EXPECT_EQ(Crypt_Logout(h), 0);
  EXPECT_EQ(sign(), static_cast<int>(SAR_USER_NOT_LOGGED_IN));
  EXPECT_EQ(Crypt_Login(h, kUserPin), 0);  // verified on the key again
  // Compared against the earlier sample, so a fresh verification after logout shows up as an
  // increase.
  EXPECT_GT(Commands(), before);
  EXPECT_EQ(sign(), 0);

  // A wrong PIN after a good one forgets the good one.
  EXPECT_EQ(Crypt_Login(h, "00000000"), static_cast<int>(SAR_PIN_INCORRECT));
  const uint64_t after = Commands();
  EXPECT_EQ(Crypt_Login(h, kUserPin), 0);
  // The good PIN is verified on the key again after the wrong one.
  EXPECT_GT(Commands(), after);
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
}

TEST_F(CryptApi, TracesNameTheArgumentsButNeverThePin) {
  // The sink collects trace texts only while it is in scope, so the calls below are the ones
  // inspected.
  qtest::TraceSink sink;
  HANDLE h = Open("RSA-2048");
  EXPECT_EQ(Crypt_Login(h, kUserPin), 0);
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
  DWORD size = 0;
  // A read on the closed handle fails with CRYPT_ERR_HANDLE. The check at the end expects its
  // trace to have no exit line.
  EXPECT_EQ(Crypt_ReadCert(h, 2, nullptr, &size), CRYPT_ERR_HANDLE);
  const std::vector<std::string> texts = sink.Texts("cryptapilib/cryptapi");
  ASSERT_FALSE(texts.empty());
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  // The PIN text must appear nowhere in any trace. The login entry records only "(given)".
  EXPECT_EQ(all.find(kUserPin), std::string::npos) << all;
  EXPECT_NE(all.find("Crypt_OpenDevice, phProv = "), std::string::npos);
  EXPECT_NE(all.find(", pszContainer = " + Name("RSA-2048") + ", pszProvider = , dwProvType = 0, dwFlags = 0\n"),
            std::string::npos) << all;
  EXPECT_NE(all.find("Crypt_OpenDevice exit, nRet = 0\n"), std::string::npos);
  EXPECT_NE(all.find(", pPwd = (given)\nCrypt_Login exit, nRet = 0\n"), std::string::npos) << all;
  EXPECT_NE(all.find("Crypt_CloseDevice exit, nRet = 0\n"), std::string::npos);
  // No exit line for a read on an invalid handle.
  EXPECT_EQ(all.find("Crypt_ReadCert exit"), std::string::npos);
}

// ---- certificate status ----

TEST(CryptCertStatus, AgainstTheDeploymentsCa) {
  qtest::TempDir dir;
  qtest::ScopedEnv noNtp("QUIRNO_NTP_HOST", "");
  crypttest::Key ca = crypttest::RsaKey();
  crypttest::Key ca3 = crypttest::RsaKey(2048, 3);
  crypttest::Key other = crypttest::RsaKey();
  crypttest::Key user = crypttest::RsaKey(1024);
  crypttest::Key sm2 = crypttest::Sm2Key();
  ASSERT_TRUE(ca && ca3 && other && user && sm2);
  // Both CA certificates are self-signed and written as DER files, and each row's QUIRNO_CA_FILE
  // points at one of them.
  const Bytes caCert = crypttest::MakeCert(ca.get(), "CA", ca.get(), "CA", -10, 3650);
  const Bytes ca3Cert = crypttest::MakeCert(ca3.get(), "CA3", ca3.get(), "CA3", -10, 3650);
  Write(dir.file("ca.der"), caCert);
  Write(dir.file("ca3.der"), ca3Cert);

  // good is issued by ca, so it passes against ca.der and fails against ca3.der.
  const Bytes good = crypttest::MakeCert(user.get(), "user", ca.get(), "CA", -1, 30);
  Bytes tampered = good;
  tampered[tampered.size() / 3] ^= 0x01;  // inside the TBSCertificate
  const struct {
    const char* what;
    std::string caFile;
    Bytes cert;
    int rc;
    DWORD status;
  } cases[] = {
      {"good", "ca.der", good, 0, 0},
      {"sha256", "ca.der", crypttest::MakeCert(sm2.get(), "sm2 user", ca.get(), "CA", -1, 30, EVP_sha256()), 0, 0},
      {"expired", "ca.der", crypttest::MakeCert(user.get(), "user", ca.get(), "CA", -30, -1), 0, 5},
      {"not yet", "ca.der", crypttest::MakeCert(user.get(), "user", ca.get(), "CA", 2, 30), 0, 5},
      {"other CA", "ca.der", crypttest::MakeCert(user.get(), "user", other.get(), "CA", -1, 30), 0, 63},
      {"tampered", "ca.der", tampered, 0, 63},
      {"CA exponent 3", "ca3.der", crypttest::MakeCert(user.get(), "user", ca3.get(), "CA3", -1, 30), 0, 0},
      {"exponent-3 CA, cert of another", "ca3.der", good, 0, 63},
      {"no CA file", "missing.der", good, -1, 99},
      {"SM2 CA", std::string(QUIRNO_SOURCE_DIR) + "/tools/keysim/demo/ca-sm2.der", good, -1, 99},
  };
  for (const auto& c : cases) {
    // Absolute paths, such as the demo SM2 CA, are used as they are. Other names are files in the
    // temporary directory.
    const std::string path = c.caFile[0] == '/' ? c.caFile : dir.file(c.caFile);
    qtest::ScopedEnv caFile("QUIRNO_CA_FILE", path);
    // status is seeded with 99, so rows expecting 99 show that a failed call (-1) did not write
    // it.
    DWORD status = 99;
    EXPECT_EQ(Crypt_GetCertStatus(nullptr, const_cast<BYTE*>(c.cert.data()), c.cert.size(), 1, &status), c.rc)
        << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
  qtest::ScopedEnv caFile("QUIRNO_CA_FILE", dir.file("ca.der"));
  DWORD status = 99;
  // Only flags value 1 is accepted; 0, 2 and all-ones are each refused with 23.
  for (DWORD flags : {0u, 2u, 0xFFFFFFFFu})
    EXPECT_EQ(Crypt_GetCertStatus(nullptr, const_cast<BYTE*>(good.data()), good.size(), flags, &status), 23);
  // Only the first 40 bytes of the certificate are passed, so it cannot be parsed, which gives 6.
  EXPECT_EQ(Crypt_GetCertStatus(nullptr, const_cast<BYTE*>(good.data()), 40, 1, &status), 6);  // cut short
}

TEST(CryptCertStatus, NetworkTimeFromAnSntpServer) {
  // A one-shot server on the loopback interface answering with a fixed transmit time.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, and getsockname then reads back which one it chose.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  unsigned char request[48] = {};
  // The socket is bound before this thread starts, so the client's request cannot arrive before
  // there is a socket to receive it.
  std::thread server([&] {
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    // Any request that is not exactly 48 bytes ends the server without a reply.
    if (recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer), &plen) != 48) return;
    unsigned char reply[48] = {};
    reply[0] = 0x1C;
    // The seconds are written big-endian into reply bytes 40 to 43. The test expects ntp_gettime
    // to subtract the same 2208988800 and give back 1700000000.
    const uint32_t ntp = 1700000000u + 2208988800u;
    for (int i = 0; i < 4; ++i) reply[40 + i] = static_cast<unsigned char>(ntp >> (24 - 8 * i));
    sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&peer), plen);
  });
  time_t t = 0;
  // On success ntp_gettime returns the 48 bytes of the reply.
  EXPECT_EQ(qk::crypt::ntp_gettime("127.0.0.1", ntohs(addr.sin_port), &t), 48);
  server.join();
  close(fd);
  EXPECT_EQ(t, static_cast<time_t>(1700000000));
  EXPECT_EQ(request[0], 0x1B);
  // The request must be its first byte followed by 47 zero bytes.
  EXPECT_EQ(std::count(request + 1, request + 48, 0), 47);
  // A name under the reserved .invalid domain never resolves, so the lookup failure gives -1.
  EXPECT_EQ(qk::crypt::ntp_gettime("no-such-host.invalid", 123, &t), -1);
}

// ---- Base64 and error texts ----

TEST(CryptText, Base64) {
  const struct {
    Bytes bin;
    std::string text;
  } pairs[] = {
      {Str("abc"), "YWJj"}, {Bytes{0x00}, "AA=="}, {Str("ab"), "YWI="}, {Bytes{}, ""},
      {Bytes{0xFB, 0xFF, 0xBF, 0x00, 0x10}, "+/+/ABA="},
  };
  for (const auto& p : pairs) {
    DWORD n = 0;
    // A null output buffer is a size query; 64 is the line length in use.
    EXPECT_EQ(Crypt_BinaryToBase64String(p.bin.data(), p.bin.size(), 64, nullptr, &n), 0);
    EXPECT_EQ(n, p.text.size());
    // Two extra '#' bytes reveal any write past the encoded text, including a terminator.
    std::string text(n + 2, '#');
    n = static_cast<DWORD>(text.size());
    EXPECT_EQ(Crypt_BinaryToBase64String(p.bin.data(), p.bin.size(), 64, &text[0], &n), 0);
    EXPECT_EQ(text, p.text + "##");  // no terminator written
    EXPECT_EQ(n, p.text.size());

    EXPECT_EQ(Crypt_Base64StringToBinary(p.text.data(), p.text.size(), nullptr, &n), 0);
    EXPECT_EQ(n, p.bin.size()) << p.text;
    // One spare 0xEE byte gives room beyond the decoded length; only the first n bytes are
    // compared.
    Bytes bin(n + 1, 0xEE);
    n = static_cast<DWORD>(bin.size());
    EXPECT_EQ(Crypt_Base64StringToBinary(p.text.data(), p.text.size(), bin.data(), &n), 0);
    EXPECT_EQ(Bytes(bin.begin(), bin.begin() + n), p.bin) << p.text;
  }
  // Unpadded final groups of two or three characters.
  DWORD n = 8;
  BYTE out[8];
  EXPECT_EQ(Crypt_Base64StringToBinary("YWI", 3, out, &n), 0);
  EXPECT_EQ(Bytes(out, out + n), Str("ab"));
  // Refusals: characters outside the alphabet, "=" before the end, a lone last character.
  for (const char* bad : {"YW*j", "Y=Jj", "YW=j", "AA=A", "A===", "YWJjY", "YWJj\n", "YQ=", "YWJ j"}) {
    n = sizeof out;
    EXPECT_EQ(Crypt_Base64StringToBinary(bad, std::strlen(bad), out, &n), static_cast<int>(SAR_INDATAERR)) << bad;
    n = 0;
    EXPECT_EQ(Crypt_Base64StringToBinary(bad, std::strlen(bad), nullptr, &n), static_cast<int>(SAR_INDATAERR)) << bad;
  }
  // Buffers too small get the size and 8.
  char text[3];
  n = sizeof text;
  EXPECT_EQ(Crypt_BinaryToBase64String(reinterpret_cast<const BYTE*>("abc"), 3, 64, text, &n), 8);
  EXPECT_EQ(n, 4u);
  // "YWJj" decodes to 3 bytes, but n says 2, so the call returns 8 and reports 3.
  n = 2;
  EXPECT_EQ(Crypt_Base64StringToBinary("YWJj", 4, out, &n), 8);
  EXPECT_EQ(n, 3u);
  n = 8;
  // A line length of 63 is refused with 11, where 64 is accepted.
  EXPECT_EQ(Crypt_BinaryToBase64String(reinterpret_cast<const BYTE*>("abc"), 3, 63, text, &n), 11);
}

TEST(CryptText, ErrorMessages) {
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  // "success" is 7 letters plus a terminator, 8 bytes. A 7-byte buffer gets 8 back, and the buffer
  // is not touched.
  EXPECT_EQ(Crypt_GetErrorMsg(0, buf, 7), 8);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(Crypt_GetErrorMsg(0, buf, 8), 0);
  EXPECT_STREQ(buf, "success");
  // An unknown code such as 57 still succeeds and gives the text "Unknown", which also fits 8
  // bytes.
  EXPECT_EQ(Crypt_GetErrorMsg(57, buf, 8), 0);
  EXPECT_STREQ(buf, "Unknown");
  EXPECT_EQ(Crypt_GetErrorMsg(-1, buf, 7), 8);
}

// ---- hashing, signing, verification ----

TEST_F(CryptApi, HashMatchesPublishedVectors) {
  HANDLE h = Open("SM2");
  BYTE abc[] = {'a', 'b', 'c'};
  const struct {
    DWORD alg;
    const char* digest;
  } vectors[] = {
      {33, "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
      {544, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
  };
  for (const auto& v : vectors) {
    // A null output is a size query, and the second call fills the digest. Each result is compared
    // as hex with a published vector for "abc".
    DWORD n = 0;
    EXPECT_EQ(Crypt_Hash(h, abc, 3, v.alg, nullptr, &n), 0);
    Bytes out(n);
    EXPECT_EQ(Crypt_Hash(h, abc, 3, v.alg, out.data(), &n), 0);
    out.resize(n);
    EXPECT_EQ(HexOf(out), v.digest);
  }
  BYTE out[64];
  DWORD n = sizeof out;
  // 528 is not an accepted hash algorithm.
  EXPECT_EQ(Crypt_Hash(h, abc, 3, 528, out, &n), CRYPT_ERR_ALG);
  EXPECT_EQ(Crypt_Hash(nullptr, abc, 3, 33, out, &n), CRYPT_ERR_HANDLE);
  n = 4;
  // Both digests tested are longer than 4 bytes, so the SKF too-small code comes back.
  EXPECT_EQ(Crypt_Hash(h, abc, 3, 33, out, &n), static_cast<int>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
}

TEST_F(CryptApi, RsaSignatureVerifiesWithOpenssl) {
  qtest::TempDir dir;
  HANDLE h = OpenLoggedIn("RSA-2048");
  const Bytes data = Str("Karvel signs this line.\n");
  DWORD n = 0;
  // The size query gives 256, the byte length of the 2048-bit modulus.
  ASSERT_EQ(Crypt_Sign(h, const_cast<BYTE*>(data.data()), data.size(), 6, 2, nullptr, &n), 0);
  EXPECT_EQ(n, 256u);
  Bytes sig(n);
  ASSERT_EQ(Crypt_Sign(h, const_cast<BYTE*>(data.data()), data.size(), 6, 2, sig.data(), &n), 0);
  const Bytes cert = ReadCert(h, 2);
  Write(dir.file("data"), data);
  Write(dir.file("sig"), sig);
  Write(dir.file("cert.der"), cert);
  ASSERT_EQ(Sh("openssl x509 -inform DER -in " + dir.file("cert.der") + " -pubkey -noout > " + dir.file("pub.pem")), 0);
  std::string out;
  // openssl checks the signature as SHA-1 over the same bytes, so algorithm 6 has to produce that
  // form.
  EXPECT_EQ(Sh("openssl dgst -sha1 -verify " + dir.file("pub.pem") + " -signature " + dir.file("sig") + " " +
                   dir.file("data"), &out),
            0);
  EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;

  // Verified back with the certificate (32) and with the container's own key (2, 64).
  for (DWORD keySel : {32u, 2u, 64u}) {
    EXPECT_EQ(Crypt_VerifySign(h, const_cast<BYTE*>(data.data()), data.size(), 6, keySel, sig.data(), n,
                               const_cast<BYTE*>(cert.data()), cert.size()),
              0)
        << keySel;
    Bytes changed = data;
    changed[0] ^= 1;
    EXPECT_NE(Crypt_VerifySign(h, changed.data(), changed.size(), 6, keySel, sig.data(), n,
                               const_cast<BYTE*>(cert.data()), cert.size()),
              0)
        << keySel;
  }
  // Signing a ready hash gives the same signature (PKCS#1 v1.5 is deterministic).
  Bytes hash(20);
  DWORD hn = 20;
  // Algorithm 544 gives a 20-byte digest, which is signed again under algorithm 6.
  ASSERT_EQ(Crypt_Hash(h, const_cast<BYTE*>(data.data()), data.size(), 544, hash.data(), &hn), 0);
  Bytes sig2(256);
  DWORD n2 = 256;
  ASSERT_EQ(Crypt_SignHash(h, hash.data(), hn, 6, 2, sig2.data(), &n2), 0);
  EXPECT_EQ(sig2, sig);

  // The refusals.
  BYTE buf[256];
  DWORD bn = sizeof buf;
  BYTE* d = const_cast<BYTE*>(data.data());
  // Algorithms 5 and 7 are refused for signing. Selector 1 counts as a bad key spec for signing
  // but as a bad algorithm for verification, and 32, the certificate selector, is refused for
  // signing.
  EXPECT_EQ(Crypt_Sign(h, d, data.size(), 5, 2, buf, &bn), CRYPT_ERR_ALG);
  EXPECT_EQ(Crypt_Sign(h, d, data.size(), 7, 2, buf, &bn), CRYPT_ERR_ALG);
  EXPECT_EQ(Crypt_SignHash(h, hash.data(), hn, 5, 2, buf, &bn), CRYPT_ERR_ALG);
  EXPECT_EQ(Crypt_SignHash(h, hash.data(), hn, 6, 1, buf, &bn), CRYPT_ERR_KEYSPEC);
  EXPECT_EQ(Crypt_Sign(h, d, data.size(), 6, 32, buf, &bn), CRYPT_ERR_KEYSPEC);
  EXPECT_EQ(Crypt_VerifySign(h, d, data.size(), 5, 32, sig.data(), n, const_cast<BYTE*>(cert.data()), cert.size()),
            CRYPT_ERR_ALG);
  EXPECT_EQ(Crypt_VerifySign(h, d, data.size(), 6, 1, sig.data(), n, nullptr, 0), CRYPT_ERR_ALG);
  EXPECT_EQ(Crypt_VerifySign(h, d, data.size(), 6, 32, sig.data(), n, const_cast<BYTE*>(cert.data()), 30),
            6);  // a certificate cut short is a parse error
  EXPECT_EQ(Crypt_Sign(nullptr, d, data.size(), 6, 2, buf, &bn), CRYPT_ERR_HANDLE);
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
}

TEST_F(CryptApi, RsaVerificationUsesTheCertificatesOwnExponent) {
  // A holder whose key has the exponent 3 signs outside the key; the certificate says so.
  HANDLE h = Open("RSA-2048");
  crypttest::Key holder = crypttest::RsaKey(2048, 3);
  ASSERT_TRUE(holder);
  const Bytes cert = crypttest::MakeCert(holder.get(), "holder", holder.get(), "holder", -1, 30);
  const Bytes data = Str("exponent three");
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t n = 0;
  // The signature is made by OpenSSL with the holder's exponent-3 key, not by the key in the
  // container.
  ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, holder.get()), 1);
  ASSERT_EQ(EVP_DigestSign(md, nullptr, &n, data.data(), data.size()), 1);
  Bytes sig(n);
  ASSERT_EQ(EVP_DigestSign(md, sig.data(), &n, data.data(), data.size()), 1);
  EVP_MD_CTX_free(md);
  // Selector 32 takes the public key, exponent included, from the certificate given, so the
  // holder's signature verifies.
  EXPECT_EQ(Crypt_VerifySign(h, const_cast<BYTE*>(data.data()), data.size(), 6, 32, sig.data(), n,
                             const_cast<BYTE*>(cert.data()), cert.size()),
            0);
  // The container's own key does not verify the holder's signature.
  EXPECT_NE(Crypt_VerifySign(h, const_cast<BYTE*>(data.data()), data.size(), 6, 2, sig.data(), n, nullptr, 0), 0);
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
}

TEST_F(CryptApi, Sm2SignAndVerifyWithTheCertificate) {
  HANDLE h = OpenLoggedIn("SM2");
  Bytes data = Str("SM2 signed data");
  DWORD n = 0;
  // An SM2 signature is always 128 bytes here: the size query, the too-small case and the real
  // call all report 128.
  ASSERT_EQ(Crypt_Sign(h, data.data(), data.size(), 23, 2, nullptr, &n), 0);
  EXPECT_EQ(n, 128u);
  BYTE sig[130];
  // A buffer one byte short gives CRYPT_ERR_BUFFER, and n is raised to the size needed.
  n = 127;
  EXPECT_EQ(Crypt_Sign(h, data.data(), data.size(), 23, 2, sig, &n), CRYPT_ERR_BUFFER);
  EXPECT_EQ(n, 128u);
  n = sizeof sig;
  ASSERT_EQ(Crypt_Sign(h, data.data(), data.size(), 23, 2, sig, &n), 0);
  EXPECT_EQ(n, 128u);

  const Bytes signCert = ReadCert(h, 2);
  const Bytes encCert = ReadCert(h, 1);  // another key
  // Every verification here uses algorithm 23 and passes an empty certificate for selectors 2 and
  // 64.
  auto verify = [&](const Bytes& d, const BYTE* s, DWORD sn, DWORD keySel, const Bytes& cert) {
    return Crypt_VerifySign(h, const_cast<BYTE*>(d.data()), d.size(), 23, keySel, const_cast<BYTE*>(s), sn,
                            const_cast<BYTE*>(cert.data()), cert.size());
  };
  EXPECT_EQ(verify(data, sig, 128, 32, signCert), 0);
  EXPECT_EQ(verify(data, sig, 128, 2, Bytes()), 0);
  EXPECT_EQ(verify(data, sig, 128, 64, Bytes()), 0);
  // The encryption certificate holds another key, so a signature made with the signing key does
  // not verify under it.
  EXPECT_NE(verify(data, sig, 128, 32, encCert), 0);  // the certificate's key, not the container's
  // The signature length must be exactly 128: one byte fewer or more is refused as a length error
  // before any check.
  EXPECT_EQ(verify(data, sig, 127, 32, signCert), static_cast<int>(SAR_INDATALENERR));
  EXPECT_EQ(verify(data, sig, 129, 32, signCert), static_cast<int>(SAR_INDATALENERR));
  Bytes changed = data;
  changed.back() ^= 1;
  EXPECT_NE(verify(changed, sig, 128, 32, signCert), 0);

  // A holder's signature (made outside the key) verifies with the holder's certificate only.
  crypttest::Key holder = crypttest::Sm2Key();
  crypttest::Key issuer = crypttest::RsaKey(1024);
  ASSERT_TRUE(holder && issuer);
  const Bytes holderCert = crypttest::MakeCert(holder.get(), "holder", issuer.get(), "issuer", -1, 30);
  Bytes e(32);
  DWORD en = 32;
  // e is the 32-byte hash of the data under algorithm 33. A raw signature over e verifies for the
  // data under algorithm 23, so the verification reaches the same value.
  ASSERT_EQ(Crypt_Hash(h, data.data(), data.size(), 33, e.data(), &en), 0);
  const Bytes holderSig = crypttest::Sm2SignRaw(holder.get(), e);
  ASSERT_EQ(holderSig.size(), 128u);
  EXPECT_EQ(verify(data, holderSig.data(), 128, 32, holderCert), 0);
  EXPECT_NE(verify(data, holderSig.data(), 128, 2, Bytes()), 0);
  EXPECT_NE(verify(data, sig, 128, 32, holderCert), 0);

  // The ready-hash path gives a signature that verifies as well.
  BYTE sig2[128];
  DWORD n2 = sizeof sig2;
  // Signing the same e through Crypt_SignHash gives a signature that the certificate verifies for
  // the original data.
  ASSERT_EQ(Crypt_SignHash(h, e.data(), en, 23, 2, sig2, &n2), 0);
  EXPECT_EQ(verify(data, sig2, 128, 32, signCert), 0);
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
}

// ---- symmetric encryption ----

TEST_F(CryptApi, Sm4CbcMatchesOpensslAndChecksPadding) {
  qtest::TempDir dir;
  HANDLE h = Open("SM2");
  BYTE key[16];
  // The key bytes are 0x10, 0x13, 0x16 and so on, in steps of 3; the IV is the 16 characters of
  // its text.
  for (int i = 0; i < 16; ++i) key[i] = static_cast<BYTE>(0x10 + i * 3);
  const char iv[] = "IV text of 16 B!";
  const std::string keyHex = qtest::Hex(key, 16);
  const std::string ivHex = qtest::Hex(reinterpret_cast<const uint8_t*>(iv), 16);
  // Padding always adds 1 to 16 bytes: lengths 1 and 15 give 16 bytes of cipher, 16 gives 32 and
  // 33 gives 48.
  for (size_t len : {1u, 15u, 16u, 33u}) {
    Bytes plain(len + 1);  // one spare byte: empty data still has an address
    for (size_t i = 0; i < len; ++i) plain[i] = static_cast<BYTE>(i * 7);
    plain.resize(len);
    Write(dir.file("plain"), plain);
    // openssl encrypts the same plaintext with the same key and IV, which gives the expected
    // cipher bytes.
    ASSERT_EQ(Sh("openssl enc -sm4-cbc -K " + keyHex + " -iv " + ivHex + " -in " + dir.file("plain") + " -out " +
                 dir.file("cipher")),
              0);
    const std::string want = qtest::ReadFile(dir.file("cipher"));
    DWORD n = 0;
    ASSERT_EQ(Crypt_Encrypt(h, SGD_SM4_CBC, key, plain.data(), plain.size(), nullptr, &n, iv), 0);
    Bytes cipher(n);
    ASSERT_EQ(Crypt_Encrypt(h, SGD_SM4_CBC, key, plain.data(), plain.size(), cipher.data(), &n, iv), 0);
    cipher.resize(n);
    EXPECT_EQ(cipher, Str(want)) << len;
    EXPECT_EQ(cipher.size(), (len / 16 + 1) * 16);

    Bytes back(cipher.size());
    // The decrypt buffer is the cipher's size, which covers any plaintext, because padding only
    // ever lengthened it.
    DWORD bn = back.size();
    ASSERT_EQ(Crypt_Decrypt(h, SGD_SM4_CBC, key, cipher.data(), cipher.size(), back.data(), &bn, iv), 0);
    back.resize(bn);
    EXPECT_EQ(back, plain) << len;
  }
  // Blocks whose padding is wrong are refused, whatever their last byte says.
  const struct {
    const char* what;
    std::string lastBlockHex;
  } bad[] = {
      {"zero length", "0102030405060708090a0b0c0d0e0f00"},
      {"bytes differ", "0102030405060708090a0b0c0d0e0302"},
      {"longer than a block", "11111111111111111111111111111111"},
      {"one byte off", "01020304040404040404040404040504"},
  };
  for (const auto& b : bad) {
    Write(dir.file("plain"), qtest::Unhex(b.lastBlockHex));
    // With -nopad the block is encrypted as it stands, so Crypt_Decrypt finds exactly this final
    // block after decryption.
    ASSERT_EQ(Sh("openssl enc -sm4-cbc -nopad -K " + keyHex + " -iv " + ivHex + " -in " + dir.file("plain") +
                 " -out " + dir.file("cipher")),
              0);
    Bytes cipher = Str(qtest::ReadFile(dir.file("cipher")));
    Bytes out(32);
    DWORD n = out.size();
    EXPECT_EQ(Crypt_Decrypt(h, SGD_SM4_CBC, key, cipher.data(), cipher.size(), out.data(), &n, iv),
              static_cast<int>(SAR_DECRYPTPADERR))
        << b.what;
  }
  // An empty IV text (IVLen 0) still makes a pair of calls that undo each other; a bad
  // handle is 3.
  BYTE data[16] = {1, 2, 3};
  BYTE out[32];
  DWORD n = sizeof out;
  ASSERT_EQ(Crypt_Encrypt(h, SGD_SM4_CBC, key, data, 16, out, &n, ""), 0);
  BYTE back[32];
  DWORD bn = sizeof back;
  ASSERT_EQ(Crypt_Decrypt(h, SGD_SM4_CBC, key, out, n, back, &bn, ""), 0);
  EXPECT_EQ(Bytes(back, back + bn), Bytes(data, data + 16));
  n = sizeof out;
  // A 16-byte input in ECB still gets a full block of padding, so 32 bytes come out.
  EXPECT_EQ(Crypt_Encrypt(h, SGD_SM4_ECB, key, data, 16, out, &n, ""), 0);
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(Crypt_Encrypt(nullptr, SGD_SM4_CBC, key, data, 16, out, &n, iv), CRYPT_ERR_HANDLE);
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
}

// ---- the key's RSA decryption, as the envelopes and the hello exchange reach it ----

TEST_F(CryptApi, RsaDecryptChecksTheWholeType2Block) {
  HANDLE h = OpenLoggedIn("RSA-2048");
  HCONTAINER con = Container(h);
  const RSAPUBLICKEYBLOB pub = qtest::PublicKey<RSAPUBLICKEYBLOB>(con, FALSE);
  // k is the modulus length in bytes, 256 for this 2048-bit key, and each block must fill it.
  const size_t k = pub.BitLen / 8;
  ASSERT_EQ(k, 256u);
  // 00 02 PS 00 M with PS of `ps` bytes of 0x5A (a zero in PS where zeroAt says).
  auto block = [&](uint8_t first, uint8_t type, size_t ps, size_t zeroAt = 0) {
    Bytes b(k, 0x5A);
    b[0] = first;
    b[1] = type;
    // The separator zero sits right after ps padding bytes: with ps 8 it is at index 10 and the
    // message starts at 11.
    b[2 + ps] = 0x00;
    if (zeroAt) b[zeroAt] = 0x00;
    return b;
  };
  // The public key encrypts with no padding, so SKF_RSADecrypt recovers exactly the hand-built
  // block and does all the padding checks itself.
  auto wrap = [&](const Bytes& b) {
    EVP_PKEY* key = skf_checks::RsaPublicEvp(pub);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(k);
    size_t n = k;
    EXPECT_TRUE(ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                EVP_PKEY_encrypt(ctx, out.data(), &n, b.data(), b.size()) == 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
  };
  const struct {
    const char* what;
    Bytes plain;
    int rc;
    size_t messageLen;
  } cases[] = {
      {"well formed", block(0x00, 0x02, 8), SAR_OK, k - 11},
      {"long padding", block(0x00, 0x02, 200), SAR_OK, k - 203},
      {"block type 1", block(0x00, 0x01, 8), SAR_RSADECERR, 0},
      {"first byte not 0", block(0x01, 0x02, 8), SAR_RSADECERR, 0},
      {"padding of 7", block(0x00, 0x02, 7), SAR_RSADECERR, 0},
      {"zero inside the padding", block(0x00, 0x02, 100, 6), SAR_RSADECERR, 0},
  };
  for (const auto& c : cases) {
    Bytes cipher = wrap(c.plain);
    Bytes out(k);
    ULONG n = static_cast<ULONG>(out.size());
    EXPECT_EQ(SKF_RSADecrypt(con, cipher.data(), cipher.size(), out.data(), &n), static_cast<ULONG>(c.rc)) << c.what;
    if (c.rc == SAR_OK) {
      EXPECT_EQ(n, c.messageLen) << c.what;
      // Every byte after the separator is 0x5A, so the message must be a run of 0x5A.
      EXPECT_EQ(Bytes(out.begin(), out.begin() + n), Bytes(c.messageLen, 0x5A)) << c.what;
    }
  }
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
}

// ---- two processes on one key ----

// Run only as a child of TwoProcessesSignOnOneKey: signs and verifies on the key it is given.
TEST(CryptChild, SignsOnTheSharedKey) {
  const char* dev = std::getenv("QK_CRYPT_CHILD_DEVICE");
  // The variable is set only by TwoProcessesSignOnOneKey, so in a normal run this test is skipped.
  if (dev == nullptr) GTEST_SKIP() << "runs as a child process only";
  HANDLE h = nullptr;
  ASSERT_EQ(Crypt_OpenDevice(&h, (std::string(dev) + "/RSA-2048").c_str(), "", 0, 0), 0);
  ASSERT_EQ(Crypt_Login(h, kUserPin), 0);
  for (int i = 0; i < 5; ++i) {
    // The process id is in the data, so the two children sign different bytes on the same key.
    Bytes data = Str("child " + std::to_string(getpid()) + " " + std::to_string(i));
    BYTE sig[256];
    DWORD n = sizeof sig;
    ASSERT_EQ(Crypt_Sign(h, data.data(), data.size(), 6, 2, sig, &n), 0);
    ASSERT_EQ(Crypt_VerifySign(h, data.data(), data.size(), 6, 2, sig, n, nullptr, 0), 0);
  }
  EXPECT_EQ(Crypt_CloseDevice(h), 0);
}

TEST_F(CryptApi, TwoProcessesSignOnOneKey) {
  // The variable names this fixture's device, and the spawned children inherit it through environ.
  qtest::ScopedEnv child("QK_CRYPT_CHILD_DEVICE", name_);
  std::string self(4096, '\0');
  // readlink writes no terminator, so one byte is kept back and the string is cut to the length it
  // returns.
  const ssize_t len = readlink("/proc/self/exe", &self[0], self.size() - 1);
  ASSERT_GT(len, 0);
  self.resize(static_cast<size_t>(len));
  std::string filter = "--gtest_filter=CryptChild.SignsOnTheSharedKey";
  std::vector<char*> argv = {&self[0], &filter[0], nullptr};
  pid_t pids[2];
  // Both children are spawned before either is awaited, so they sign on the key at the same time.
  for (pid_t& pid : pids) ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child exits with 0 only if its filtered gtest run passed; a skipped child also exits with
    // 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
