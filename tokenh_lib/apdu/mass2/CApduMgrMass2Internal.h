// Helpers shared by the family-2 command set sources (CApduMgrMass2*.cpp): command data
// building, the APDU frame, reply reading and the wire forms of ECC keys and ciphers.
// Internal to this folder; nothing outside the command set includes it.
#pragma once
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "skf.h"

namespace qk::mass2 {

using Bytes = std::vector<unsigned char>;

inline constexpr size_t kMaxApdu = 0xFFFF;  // the request frame states the APDU length in 16 bits
inline constexpr int kNoLe = -1;
inline constexpr unsigned char kCla = 0x80;
inline constexpr unsigned char kClaSm = 0x84;
inline constexpr unsigned int kSm2Bits = 256;
inline constexpr size_t kEccField = 64;
inline constexpr size_t kCipherFixed = offsetof(Struct_ECCCIPHERBLOB, Cipher);  // X, Y, HASH, CipherLen

// Overwrites a buffer that held a PIN-derived or authentication key.
inline void Wipe(Bytes& b) {
  volatile unsigned char* p = b.data();
  for (size_t i = 0; i < b.size(); ++i) p[i] = 0;
  b.clear();
}
struct WipeOnExit {
  explicit WipeOnExit(Bytes& b) : bytes(b) {}
  ~WipeOnExit() { Wipe(bytes); }
  Bytes& bytes;
};

// Command data under construction. Anything that would not fit one APDU (or a value that
// does not fit its field) marks the body too long instead of growing it.
class Body {
 public:
  Body& U8(unsigned int v) { return Put(v, 1); }
  Body& U16(unsigned long v) { return Put(v, 2); }
  Body& U32(unsigned long v) { return Put(v, 4); }
  Body& Raw(const void* p, size_t n) {
    if (n == 0) return *this;
    if (tooLong_ || n > kMaxApdu - b_.size()) {
      tooLong_ = true;
      return *this;
    }
    const unsigned char* c = static_cast<const unsigned char*>(p);
    b_.insert(b_.end(), c, c + n);
    return *this;
  }
  Body& Raw(const Bytes& v) { return Raw(v.data(), v.size()); }
  bool TooLong() const { return tooLong_; }
  const Bytes& Data() const { return b_; }
  // For bodies that carried a PIN or a key.
  void Wipe() { qk::mass2::Wipe(b_); }

 private:
  Body& Put(unsigned long v, int width) {
    if (width < 4 && (v >> (8 * width)) != 0) {
      tooLong_ = true;
      return *this;
    }
    unsigned char tmp[4];
    for (int i = 0; i < width; ++i) tmp[i] = static_cast<unsigned char>(v >> (8 * (width - 1 - i)));
    return Raw(tmp, static_cast<size_t>(width));
  }
  Bytes b_;
  bool tooLong_ = false;
};

// CLA INS P1 P2, then with data 00 Lc-hi Lc-lo and the data, then Le: 2 bytes after data,
// 00 hi lo without data. lcExtra counts bytes the caller appends afterwards (a MAC).
inline unsigned int Make(Bytes& apdu, unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                  const Body& body, int le, size_t lcExtra = 0) {
  if (body.TooLong()) return SAR_INDATALENERR;
  const size_t lc = body.Data().size() + lcExtra;
  const size_t total = 4 + (lc ? 3 + lc : 0) + (le < 0 ? 0 : (lc ? 2 : 3));
  if (lc > 0xFFFF || total > kMaxApdu || le > 0xFFFF) return SAR_INDATALENERR;
  apdu.assign({cla, ins, p1, p2});
  if (lc) {
    apdu.push_back(0);
    apdu.push_back(static_cast<unsigned char>(lc >> 8));
    apdu.push_back(static_cast<unsigned char>(lc));
    apdu.insert(apdu.end(), body.Data().begin(), body.Data().end());
  }
  if (le >= 0) {
    if (!lc) apdu.push_back(0);
    apdu.push_back(static_cast<unsigned char>(le >> 8));
    apdu.push_back(static_cast<unsigned char>(le));
  }
  return SAR_OK;
}

struct SwMeaning {
  unsigned int sw;
  unsigned int result;
};
// The command's own meaning of a status word that the sender hands over unchanged.
inline unsigned int Remap(unsigned int r, std::initializer_list<SwMeaning> table) {
  for (const SwMeaning& m : table)
    if (r == m.sw) return m.result;
  return r;
}

// Reads a reply front to back; any read past its end fails and latches.
class Reader {
 public:
  explicit Reader(const Bytes& b) : b_(b) {}
  bool Ok() const { return ok_; }
  size_t Left() const { return ok_ ? b_.size() - pos_ : 0; }
  const unsigned char* Take(size_t n) {
    if (!ok_ || n > b_.size() - pos_) {
      ok_ = false;
      return nullptr;
    }
    const unsigned char* p = b_.data() + pos_;
    pos_ += n;
    return p;
  }
  unsigned long U(int width) {
    const unsigned char* p = Take(static_cast<size_t>(width));
    unsigned long v = 0;
    if (p)
      for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
  }
  unsigned int U16() { return static_cast<unsigned int>(U(2)); }
  unsigned int U32() { return static_cast<unsigned int>(U(4)); }

 private:
  const Bytes& b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

inline unsigned int Be16(const unsigned char* p) { return static_cast<unsigned int>(p[0] << 8 | p[1]); }
inline unsigned int Be32(const unsigned char* p) {
  return static_cast<unsigned int>(p[0]) << 24 | static_cast<unsigned int>(p[1]) << 16 |
         static_cast<unsigned int>(p[2]) << 8 | p[3];
}

// Bytes of one ECC coordinate for a bit length, 0 when the bit length is unusable.
inline size_t EccBytes(unsigned long bits) {
  if (bits == 0 || bits > 8 * kEccField || bits % 8) return 0;
  return bits / 8;
}

// ---- Wire forms of keys, signatures and ciphers

inline unsigned int PutEccPub(Body& b, const Struct_ECCPUBLICKEYBLOB* pub) {
  if (!pub) return SAR_INVALIDPARAMERR;
  size_t n = EccBytes(pub->BitLen);
  if (!n) return SAR_INVALIDPARAMERR;
  b.U32(pub->BitLen).Raw(pub->XCoordinate + kEccField - n, n).Raw(pub->YCoordinate + kEccField - n, n);
  return SAR_OK;
}

inline unsigned int PutEccPrv(Body& b, const Struct_ECCPRIVATEKEYBLOB* prv) {
  if (!prv) return SAR_INVALIDPARAMERR;
  size_t n = EccBytes(prv->BitLen);
  if (!n) return SAR_INVALIDPARAMERR;
  b.U32(prv->BitLen).Raw(prv->PrivateKey + kEccField - n, n);
  return SAR_OK;
}

// bits (4), X (n), Y (n), hash (32), cipher length (4), cipher. The cipher bytes follow the
// blob's fixed part in the caller's allocation.
inline unsigned int PutEccCipher(Body& b, unsigned long bits, const Struct_ECCCIPHERBLOB* c) {
  if (!c) return SAR_INVALIDPARAMERR;
  size_t n = EccBytes(bits);
  if (!n) return SAR_INVALIDPARAMERR;
  if (c->CipherLen > kMaxApdu) return SAR_INDATALENERR;
  const unsigned char* cipher = reinterpret_cast<const unsigned char*>(c) + kCipherFixed;
  b.U32(bits).Raw(c->XCoordinate + kEccField - n, n).Raw(c->YCoordinate + kEccField - n, n);
  b.Raw(c->HASH, sizeof c->HASH).U32(c->CipherLen).Raw(cipher, c->CipherLen);
  return SAR_OK;
}

// A name: its characters without terminator; code for a null one, code for an empty one or
// one longer than maxLen (0: no limit of its own).
inline unsigned int CheckName(const char* name, size_t maxLen, unsigned int emptyCode, unsigned int longCode) {
  if (!name) return SAR_INVALIDPARAMERR;
  size_t n = std::strlen(name);
  if (n == 0) return emptyCode;
  if (maxLen && n > maxLen) return longCode;
  return SAR_OK;
}

}  // namespace qk::mass2
