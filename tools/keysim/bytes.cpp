/*
 * Renders bytes as upper-case hexadecimal, two digits per byte, high nibble first.
 */
#include "bytes.h"

namespace keysim {

std::string HexOf(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace keysim
