// Byte strings and the small helpers the simulator's parts share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace keysim {

using Bytes = std::vector<uint8_t>;

// Upper-case hexadecimal of n bytes.
std::string HexOf(const uint8_t* p, size_t n);
inline std::string HexOf(const Bytes& b) { return HexOf(b.data(), b.size()); }

inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
inline void PutBE16(Bytes* b, size_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
inline void PutLE16(Bytes* b, size_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace keysim
