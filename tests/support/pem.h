// The certificates of a PEM file such as the system's CA bundle, for the suites and the
// benchmarks (header only: the benchmarks have their own main).
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace qtest {

// The DER bytes of every CERTIFICATE block of the file, in file order; other blocks are
// passed over, and a missing file gives none.
inline std::vector<std::vector<uint8_t>> ReadPemBundle(const std::string& path) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::vector<uint8_t>> out;
  std::ifstream f(path);
  std::string line, b64;
  bool in = false;
  while (std::getline(f, line)) {
    if (line.rfind("-----BEGIN CERTIFICATE-----", 0) == 0) {
      in = true;
      b64.clear();
    } else if (in && line.rfind("-----END CERTIFICATE-----", 0) == 0) {
      in = false;
      std::vector<uint8_t> der;
      unsigned acc = 0;
      int bits = 0;
      for (char c : b64) {
        size_t v = kAlphabet.find(c);
        if (v == std::string::npos) continue;  // '=' padding, blanks, carriage returns
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          der.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
      }
      out.push_back(std::move(der));
    } else if (in) {
      b64 += line;
    }
  }
  return out;
}

}  // namespace qtest
