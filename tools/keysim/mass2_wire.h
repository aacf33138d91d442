// Family 2 command bodies: reading the data field, the wire forms of keys, signatures and
// ciphertexts, and the session-key ciphers. Shared by the card operating system's parts.
#pragma once
#include <cstdint>
#include <string>

#include "bytes.h"
#include "card_os.h"
#include "qk_crypto.h"

namespace keysim {
namespace mass2 {

// Reads a command's data field front to back; reading past its end is a wrong length (6700).
class Reader {
 public:
  explicit Reader(const Bytes& b) : b_(b) {}
  size_t Left() const { return b_.size() - pos_; }
  uint8_t U8() { return Take(1)[0]; }
  uint16_t U16() {
    Bytes v = Take(2);
    return static_cast<uint16_t>(v[0] << 8 | v[1]);
  }
  uint32_t U32() {
    Bytes v = Take(4);
    return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 |
           static_cast<uint32_t>(v[2]) << 8 | v[3];
  }
  Bytes Take(size_t n) {
    if (n > Left()) throw SwError(kSwWrongLength);
    Bytes out(b_.begin() + static_cast<long>(pos_), b_.begin() + static_cast<long>(pos_ + n));
    pos_ += n;
    return out;
  }
  Bytes Rest() { return Take(Left()); }
  std::string Text(size_t n) {
    Bytes v = Take(n);
    return std::string(v.begin(), v.end());
  }
  // A 4-byte length, then that many bytes (at most max).
  Bytes Sized32(size_t max) {
    uint32_t n = U32();
    if (n > max || n > Left()) throw SwError(kSwWrongLength);
    return Take(n);
  }
  void End() const {
    if (Left() != 0) throw SwError(kSwWrongLength);
  }

 private:
  const Bytes& b_;
  size_t pos_ = 0;
};

inline void Put32(Bytes* b, uint32_t v) {
  PutBE16(b, v >> 16);
  PutBE16(b, v & 0xFFFF);
}
inline void Append(Bytes* b, const Bytes& v) { b->insert(b->end(), v.begin(), v.end()); }

// The command's data field; a body that isn't well-formed ISO 7816-4 is a wrong length.
inline const Bytes& Body(const Apdu& a) {
  if (!a.iso) throw SwError(kSwWrongLength);
  return a.data;
}
inline void NeedP1P2(const Apdu& a, uint8_t p1, uint8_t p2) {
  if (a.p1 != p1 || a.p2 != p2) throw SwError(kSwWrongP1P2);
}

// A name field: 1 to max bytes, no NUL byte.
inline std::string Name(const Bytes& b, size_t max) {
  if (b.empty() || b.size() > max) throw SwError(kSwWrongData);
  for (uint8_t c : b)
    if (c == 0) throw SwError(kSwWrongData);
  return std::string(b.begin(), b.end());
}

// SHA-1 of the text, first 16 bytes: the key of PIN cryptograms and MACs.
inline Bytes SecureKey(const std::string& text) {
  Bytes h;
  if (!alg::Hash(alg::Digest::SHA1, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                 h))
    throw SwError(kSwNoDiagnosis);
  h.resize(16);
  return h;
}

// ---- Wire forms (n = bits / 8)
// RSA public key: bits (4), modulus (n), exponent (4).
inline alg::RsaPublicKey ReadRsaPublic(Reader& r) {
  uint32_t bits = r.U32();
  if (bits < 512 || bits > 4096 || bits % 8) throw SwError(kSwWrongData);
  alg::RsaPublicKey k;
  k.n = r.Take(bits / 8);
  k.e = r.Take(4);
  if (k.n[0] == 0 || alg::RsaSize(k.e) == 0 || !(k.e.back() & 1)) throw SwError(kSwWrongData);
  return k;
}
inline void PutRsaPublic(Bytes* b, const alg::RsaPublicKey& k) {
  size_t n = alg::RsaSize(k.n);
  Put32(b, static_cast<uint32_t>(n * 8));
  b->insert(b->end(), k.n.end() - static_cast<long>(n), k.n.end());
  Bytes e(4, 0);
  size_t en = alg::RsaSize(k.e);
  for (size_t i = 0; i < en && i < 4; ++i) e[3 - i] = k.e[k.e.size() - 1 - i];
  Append(b, e);
}
// ECC public key: bits (4) = 256, X (32), Y (32).
inline Bytes ReadEccPublic(Reader& r) {
  if (r.U32() != 256) throw SwError(kSwWrongData);
  Bytes xy = r.Take(64);
  if (!alg::Sm2ValidPublic(xy.data(), xy.size())) throw SwError(kSwWrongData);
  return xy;
}
inline void PutEccPublic(Bytes* b, const Bytes& xy) {
  Put32(b, 256);
  Append(b, xy);
}
// ECC private key: bits (4) = 256, D (32).
inline Bytes ReadEccPrivate(Reader& r) {
  if (r.U32() != 256) throw SwError(kSwWrongData);
  return r.Take(32);
}
// ECC cipher: bits (4) = 256, X (32), Y (32), hash (32), length (4), cipher.
inline alg::Sm2Cipher ReadEccCipher(Reader& r) {
  if (r.U32() != 256) throw SwError(kSwWrongData);
  alg::Sm2Cipher c;
  c.x = r.Take(32);
  c.y = r.Take(32);
  c.hash = r.Take(32);
  c.cipher = r.Sized32(0xFFFF);
  if (c.cipher.empty()) throw SwError(kSwWrongData);
  return c;
}
inline void PutEccCipher(Bytes* b, const alg::Sm2Cipher& c) {
  Put32(b, 256);
  Append(b, c.x);
  Append(b, c.y);
  Append(b, c.hash);
  Put32(b, static_cast<uint32_t>(c.cipher.size()));
  Append(b, c.cipher);
}

// ---- Session-key ciphers. Algorithm identifiers: bits 8-15 the cipher (0x01 SM1, 0x02 SSF33,
// 0x04 SM4), bits 0-7 the mode (0x01 ECB, 0x02 CBC, 0x10 MAC).
inline uint8_t CipherByte(uint32_t alg) { return static_cast<uint8_t>(alg >> 8); }
inline uint8_t ModeByte(uint32_t alg) { return static_cast<uint8_t>(alg); }
inline bool KnownCipher(uint32_t alg) {
  uint8_t c = CipherByte(alg);
  return (alg >> 16) == 0 && (c == 0x01 || c == 0x02 || c == 0x04);
}

// The SM4 key that does the work of a session key. SM1 and SSF33 are unpublished: the
// simulator stands in for them with SM4 under SM3("SM1" || key)[0..15] and
// SM3("SSF33" || key)[0..15]. Only SM4 (0x04) is the real cipher.
inline Bytes WorkKey(uint32_t alg, const Bytes& key) {
  uint8_t c = CipherByte(alg);
  if (c == 0x04) return key;
  std::string tag = c == 0x01 ? "SM1" : "SSF33";
  Bytes in(tag.begin(), tag.end());
  Append(&in, key);
  Bytes h;
  if (!alg::Hash(alg::Digest::SM3, in.data(), in.size(), h)) throw SwError(kSwNoDiagnosis);
  h.resize(16);
  return h;
}

// ECB over whole blocks with a session key's cipher.
inline Bytes SessionEcb(uint32_t alg, const Bytes& key, bool encrypt, const Bytes& in) {
  if (in.size() % 16 != 0) throw SwError(kSwWrongLength);
  Bytes wk = WorkKey(alg, key);
  Bytes out(in.size());
  if (!alg::EcbCrypt(alg::Cipher::SM4, encrypt, wk.data(), in.data(), in.size(), out.data()))
    throw SwError(kSwNoDiagnosis);
  return out;
}

}  // namespace mass2
}  // namespace keysim
