// Helpers the family-1 command builders share: building a command as bytes and sending it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "CApduMgrMass1.h"

namespace mass1 {

using Bytes = std::vector<unsigned char>;

// CLA INS P1 P2 [Lc data] [Le]; le < 0: none, 256 is sent as 00.
inline Bytes Cmd(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                 const unsigned char* data = nullptr, size_t n = 0, int le = -1) {
  Bytes c{cla, ins, p1, p2};
  if (n > 0) {
    c.push_back(static_cast<unsigned char>(n));
    c.insert(c.end(), data, data + n);
  }
  if (le >= 0) c.push_back(static_cast<unsigned char>(le & 0xFF));
  return c;
}
inline Bytes Cmd(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                 const Bytes& data, int le = -1) {
  return Cmd(cla, ins, p1, p2, data.data(), data.size(), le);
}

inline unsigned char Hi(unsigned int v) { return static_cast<unsigned char>(v >> 8); }
inline unsigned char Lo(unsigned int v) { return static_cast<unsigned char>(v); }

// Sends a command given as text through TK_DevApdu; the reply appended to out when given.
unsigned int SendText(ApduContext* ctx, const std::string& text, Bytes* out = nullptr);

// Largest data of one command: 255 bytes in all.
constexpr size_t kMaxData = 250;

}  // namespace mass1
