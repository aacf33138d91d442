// The openssl command line as the other side of the PKCS#7 exchanges: signed and enveloped
// data made and checked with `openssl cms`, with the demo key material of the simulator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.h"

namespace p7test {

typedef std::vector<uint8_t> Bytes;

inline std::string SourceDir() {
  const char* dir = std::getenv("QUIRNO_SOURCE_DIR");
  return dir ? dir : ".";
}

// A file of the demo key material (tools/keysim/demo).
inline std::string Demo(const std::string& name) {
  return SourceDir() + "/tools/keysim/demo/" + name;
}

// Runs a shell command (stderr folded into the output); true when it exits with 0.
inline bool Run(const std::string& cmd, std::string* output = nullptr) {
  std::string out;
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int status = pclose(f);
  if (output) *output = out;
  return status == 0;
}

inline Bytes ReadBytes(const std::string& path) {
  std::string s = qtest::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

inline void WriteBytes(const std::string& path, const Bytes& b) {
  qtest::WriteFile(path, std::string(b.begin(), b.end()));
}

inline Bytes Pattern(size_t n, unsigned seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// The demo certificates in PEM (what `openssl cms -signer` and `-encrypt` take), made once
// per directory.
inline std::string DemoPem(const qtest::TempDir& dir, const std::string& cert) {
  std::string pem = dir.file(cert + ".pem");
  std::string out;
  EXPECT_TRUE(Run("openssl x509 -inform DER -in " + Demo(cert + ".der") + " -out " + pem, &out))
      << out;
  return pem;
}

// `openssl cms -sign -md sha1 -noattr` over the data with the demo RSA signature key; the
// content embedded unless detached.
inline Bytes OpensslSign(const qtest::TempDir& dir, const Bytes& data, bool detached) {
  std::string in = dir.file("sign-in.bin"), out = dir.file("sign-out.der"), log;
  WriteBytes(in, data);
  std::string cmd = "openssl cms -sign -md sha1 -noattr -binary -outform DER -in " + in +
                    " -signer " + DemoPem(dir, "rsa-sign") + " -inkey " +
                    Demo("rsa-sign.key.der") + " -keyform DER -out " + out +
                    (detached ? "" : " -nodetach");
  EXPECT_TRUE(Run(cmd, &log)) << log;
  return ReadBytes(out);
}

// `openssl cms -encrypt -sm4-cbc` of the data to the demo RSA encryption certificate.
inline Bytes OpensslEnvelope(const qtest::TempDir& dir, const Bytes& data,
                             const std::string& cipher = "-sm4-cbc") {
  std::string in = dir.file("env-in.bin"), out = dir.file("env-out.der"), log;
  WriteBytes(in, data);
  std::string cmd = "openssl cms -encrypt " + cipher + " -binary -outform DER -in " + in +
                    " -out " + out + " " + DemoPem(dir, "rsa-enc");
  EXPECT_TRUE(Run(cmd, &log)) << log;
  return ReadBytes(out);
}

}  // namespace p7test
