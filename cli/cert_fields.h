// The certificate fields karvel-cli shows, read with libcrypto.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct CertFields {
  bool parsed = false;     // false: not an X.509 certificate libcrypto can read (sha256 still set)
  std::string subject_cn;  // UTF-8 (whatever string type the certificate uses)
  std::string issuer_cn;
  std::string serial;      // lower-case hex of the serial number, no separators
  std::string not_before;  // RFC 3339, UTC: 2026-12-12T15:42:51Z
  std::string not_after;
  std::string sha256;      // lower-case hex of the SHA-256 of the DER bytes
};

CertFields ReadCertFields(const std::vector<uint8_t>& der);

// The certificate as PEM text ("-----BEGIN CERTIFICATE-----", 64-character lines).
std::string ToPem(const std::vector<uint8_t>& der);

}  // namespace cli
