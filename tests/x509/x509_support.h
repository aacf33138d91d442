// Certificates made with the openssl command line at test time, and what `openssl x509`
// reports about them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pem.h"
#include "test_util.h"

namespace x509test {

typedef std::vector<uint8_t> Bytes;

// Runs a shell command; its standard output, or the empty string with ok=false on failure.
std::string Run(const std::string& cmd, bool* ok = nullptr);

struct CertRecipe {
  const char* name;
  const char* key;      // "rsa:2048", "rsa:1024", "sm2", "ec:P-256", "ec:P-384"
  const char* digest;   // "sha256", "sm3", ...
  const char* subject;  // openssl -subj form
  const char* mask;     // string_mask: "default" (Printable/BMP), "utf8only", "pkix"
  bool extensions;      // subjectKeyIdentifier, basicConstraints, the private extensions
  int days;
  const char* serial;   // -set_serial argument, or null for a random one
  const char* issuerSubject = nullptr;  // signed by a CA with this subject (same key type)
};

// Makes the certificate in dir and returns its DER bytes (empty on failure). The file
// <dir>/<name>.der holds it too.
Bytes MakeCert(const qtest::TempDir& dir, const CertRecipe& recipe);

// What `openssl x509` reports, in the forms GetCertInfo answers: the first attribute of a
// kind, with its string type (PRINTABLESTRING, BMPSTRING, UTF8STRING, IA5STRING, ...).
struct Attr {
  bool present = false;
  std::string type;
  std::string value;
};
struct OpensslView {
  bool ok = false;
  std::string serial;  // upper-case hex, no sign octet
  Attr subjectCN, subjectOU, issuerCN;
  std::string notBefore, notAfter;  // YYMMDDhhmmss
  std::string ski;                  // subjectKeyIdentifier, upper-case hex
};
OpensslView ReadWithOpenssl(const qtest::TempDir& dir, const Bytes& der);

// The text GetCertInfo gives for an attribute: only the three string types it reads.
std::string ExpectedText(const Attr& a);

using qtest::ReadPemBundle;

// Calls GetCertInfo with a buffer of 2000 bytes; the answer as bytes.
int Query(const Bytes& der, int number, std::string* answer);

}  // namespace x509test
