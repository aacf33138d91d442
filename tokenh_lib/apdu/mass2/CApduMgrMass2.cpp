/*
 * Builds the extended-length APDUs of the family-2 command set, sends them through the
 * CUKeyMass2's transmitter and turns replies into SKF structures. A typical method checks its
 * arguments, lays out command data in a Body (big-endian fields, overflow latched), frames it with
 * Make, calls Transmit_Apdu, maps some status words with Remap, and parses the reply with Reader
 * or at fixed offsets. ECC values travel trimmed to BitLen/8 bytes and sit right-aligned in
 * 64-byte blob fields. PIN and device-key commands fetch an 8-byte device challenge and protect
 * their data with SM4 under a 16-byte key, some adding a 4-byte CBC-MAC; DevAuth1 stores that
 * device key in CUKeyMass2 for ChangeDevAuthKey1.
 */
#include "CApduMgrMass2.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "CApduTransmitBase.h"
#include "CUKeyMass2.h"
#include "SkfGuard.h"
#include "qk_crypto.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kMaxApdu = 0xFFFF;  // the request frame states the APDU length in 16 bits
// Passed as le to Make to leave the Le field out entirely; le 0 instead asks for a reply, with Le
// encoded as zero bytes.
constexpr int kNoLe = -1;
constexpr unsigned char kCla = 0x80;
// CLA of secure-messaging commands; SecureMac also forces the low nibble of its MAC input's CLA to
// 4, so 0x80 becomes 0x84 there.
constexpr unsigned char kClaSm = 0x84;
// Bit length used for cipher blobs that are sent without a key to take BitLen from (ECCDecrypt,
// ImportSessionKeyECC): 32 bytes per coordinate.
constexpr unsigned int kSm2Bits = 256;
// Size of each coordinate, private-key and r/s field in the ECC blobs; shorter values sit
// right-aligned, e.g. 32-byte values occupy bytes 32 to 63.
constexpr size_t kEccField = 64;
constexpr size_t kCipherFixed = offsetof(Struct_ECCCIPHERBLOB, Cipher);  // X, Y, HASH, CipherLen

// Overwrites a buffer that held a PIN-derived or authentication key.
void Wipe(Bytes& b) {
  // The writes go through a volatile pointer so the zeroing is kept even though the vector is
  // cleared right after.
  volatile unsigned char* p = b.data();
  for (size_t i = 0; i < b.size(); ++i) p[i] = 0;
  b.clear();
}
// Wipes the referenced buffer on every exit from the enclosing scope, early error returns
// included; the buffer must outlive the guard.
struct WipeOnExit {
  explicit WipeOnExit(Bytes& b) : bytes(b) {}
  ~WipeOnExit() { Wipe(bytes); }
  Bytes& bytes;
};

// Command data under construction. Anything that would not fit one APDU (or a value that
// does not fit its field) marks the body too long instead of growing it.
class Body {
 public:
  // U8, U16 and U32 write big-endian; a value too wide for its field, e.g. U16(0x10000), latches
  // TooLong instead of being cut.
  Body& U8(unsigned int v) { return Put(v, 1); }
  Body& U16(unsigned long v) { return Put(v, 2); }
  Body& U32(unsigned long v) { return Put(v, 4); }
  Body& Raw(const void* p, size_t n) {
    if (n == 0) return *this;
    // Written as n > kMaxApdu - size so the sum cannot overflow; once TooLong is set every later
    // append is dropped. A zero-length append returns before p is read, so Raw(nullptr, 0) is
    // allowed.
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
  void Wipe() { ::Wipe(b_); }

 private:
  Body& Put(unsigned long v, int width) {
    // For widths 1 and 2 every bit above the field must be zero; width 4 writes the low 32 bits.
    // Example: U16(0x1234) appends 12 34.
    if (width < 4 && (v >> (8 * width)) != 0) {
      tooLong_ = true;
      return *this;
    }
    unsigned char tmp[4];
    for (int i = 0; i < width; ++i) tmp[i] = static_cast<unsigned char>(v >> (8 * (width - 1 - i)));
    return Raw(tmp, static_cast<size_t>(width));
  }
  Bytes b_;
  // Sticky: once any append overflowed, Make refuses the whole body.
  bool tooLong_ = false;
};

// CLA INS P1 P2, then with data 00 Lc-hi Lc-lo and the data, then Le: 2 bytes after data,
// 00 hi lo without data. lcExtra counts bytes the caller appends afterwards (a MAC).
unsigned int Make(Bytes& apdu, unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                  const Body& body, int le, size_t lcExtra = 0) {
  // An overflowed body is refused here, which lets callers chain appends without checking each
  // one.
  if (body.TooLong()) return SAR_INDATALENERR;
  const size_t lc = body.Data().size() + lcExtra;
  // Example: 2 data bytes with le 0 give 4 + (3 + 2) + 2 = 11 bytes; no data with le 0 gives 4 + 3
  // = 7; no data with kNoLe gives the 4-byte header alone.
  const size_t total = 4 + (lc ? 3 + lc : 0) + (le < 0 ? 0 : (lc ? 2 : 3));
  // The frame, counting the lcExtra bytes appended later, must fit kMaxApdu, and le must fit two
  // bytes.
  if (lc > 0xFFFF || total > kMaxApdu || le > 0xFFFF) return SAR_INDATALENERR;
  apdu.assign({cla, ins, p1, p2});
  if (lc) {
    // A zero byte, then Lc big-endian; Lc includes lcExtra, so a MAC appended afterwards is
    // already counted in the header the MAC is computed over.
    apdu.push_back(0);
    apdu.push_back(static_cast<unsigned char>(lc >> 8));
    apdu.push_back(static_cast<unsigned char>(lc));
    apdu.insert(apdu.end(), body.Data().begin(), body.Data().end());
  }
  if (le >= 0) {
    // Without data, Le takes the three-byte form 00 hi lo; after data it is two bytes.
    if (!lc) apdu.push_back(0);
    apdu.push_back(static_cast<unsigned char>(le >> 8));
    apdu.push_back(static_cast<unsigned char>(le));
  }
  return SAR_OK;
}

// One row of a Remap table: a device status word and the SAR code it stands for in that command.
struct SwMeaning {
  unsigned int sw;
  unsigned int result;
};
// The command's own meaning of a status word that the sender hands over unchanged.
unsigned int Remap(unsigned int r, std::initializer_list<SwMeaning> table) {
  // First match wins; any unlisted value, SAR_OK included, comes back unchanged.
  for (const SwMeaning& m : table)
    if (r == m.sw) return m.result;
  return r;
}

// True for every 63xx status word, e.g. 0x63C2; PinVerdict then reads the low nibble as tries
// left.
bool IsRetryStatus(unsigned int r) { return (r & 0xFFFFFF00u) == 0x6300u; }

// Reads a reply front to back; any read past its end fails and latches.
class Reader {
 public:
  // Keeps a reference to the reply, so the vector must outlive the Reader.
  explicit Reader(const Bytes& b) : b_(b) {}
  bool Ok() const { return ok_; }
  size_t Left() const { return ok_ ? b_.size() - pos_ : 0; }
  const unsigned char* Take(size_t n) {
    // pos_ never exceeds the size, so the subtraction cannot wrap; after one failure every Take
    // returns null, so a caller may read a whole record and check Ok once.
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
    // Big-endian; a failed read yields 0, which means something only when Ok() is still true.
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

// Big-endian readers for fixed-offset reply fields; the caller must ensure the bytes exist.
unsigned int Be16(const unsigned char* p) { return static_cast<unsigned int>(p[0] << 8 | p[1]); }
unsigned int Be32(const unsigned char* p) {
  return static_cast<unsigned int>(p[0]) << 24 | static_cast<unsigned int>(p[1]) << 16 |
         static_cast<unsigned int>(p[2]) << 8 | p[3];
}

// Lets PutRsaPub tell a right-aligned modulus from a left-aligned one; a length of 0 gives true.
bool AllZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Bytes of one ECC coordinate for a bit length, 0 when the bit length is unusable.
size_t EccBytes(unsigned long bits) {
  // Examples: 256 gives 32; 521 gives 0 (not whole bytes); 1024 gives 0 (larger than the 64-byte
  // fields).
  if (bits == 0 || bits > 8 * kEccField || bits % 8) return 0;
  return bits / 8;
}

// ---- Wire forms of keys, signatures and ciphers

unsigned int PutEccPub(Body& b, const Struct_ECCPUBLICKEYBLOB* pub) {
  if (!pub) return SAR_INVALIDPARAMERR;
  size_t n = EccBytes(pub->BitLen);
  if (!n) return SAR_INVALIDPARAMERR;
  // Only the low n bytes of each 64-byte coordinate go out, e.g. bytes 32..63 for BitLen 256; the
  // wire form is 4 + 2n bytes, 68 for 256 bits.
  b.U32(pub->BitLen).Raw(pub->XCoordinate + kEccField - n, n).Raw(pub->YCoordinate + kEccField - n, n);
  return SAR_OK;
}

unsigned int PutEccPrv(Body& b, const Struct_ECCPRIVATEKEYBLOB* prv) {
  if (!prv) return SAR_INVALIDPARAMERR;
  size_t n = EccBytes(prv->BitLen);
  if (!n) return SAR_INVALIDPARAMERR;
  // Wire form: BitLen (4) and the last n bytes of the private-key field, 36 bytes for a 256-bit
  // key.
  b.U32(prv->BitLen).Raw(prv->PrivateKey + kEccField - n, n);
  return SAR_OK;
}

// bits (4), X (n), Y (n), hash (32), cipher length (4), cipher. The cipher bytes follow the
// blob's fixed part in the caller's allocation.
unsigned int PutEccCipher(Body& b, unsigned long bits, const Struct_ECCCIPHERBLOB* c) {
  if (!c) return SAR_INVALIDPARAMERR;
  size_t n = EccBytes(bits);
  if (!n) return SAR_INVALIDPARAMERR;
  // A CipherLen larger than one APDU can carry is refused before any cipher bytes are read.
  if (c->CipherLen > kMaxApdu) return SAR_INDATALENERR;
  // The caller's allocation must hold CipherLen bytes starting at kCipherFixed.
  const unsigned char* cipher = reinterpret_cast<const unsigned char*>(c) + kCipherFixed;
  b.U32(bits).Raw(c->XCoordinate + kEccField - n, n).Raw(c->YCoordinate + kEccField - n, n);
  // Example: 256 bits with CipherLen 16 give 4 + 32 + 32 + 32 + 4 + 16 = 120 bytes.
  b.Raw(c->HASH, sizeof c->HASH).U32(c->CipherLen).Raw(cipher, c->CipherLen);
  return SAR_OK;
}

// bits (4), modulus (bits / 8), exponent (4). The blob may hold the modulus right-aligned
// (zeros ahead of it) or from the start of its field (zeros after it).
unsigned int PutRsaPub(Body& b, const Struct_RSAPUBLICKEYBLOB* pub) {
  if (!pub) return SAR_INVALIDPARAMERR;
  const size_t field = sizeof pub->Modulus;
  // BitLen must be a whole number of bytes within the modulus field.
  if (pub->BitLen == 0 || pub->BitLen > 8 * field || pub->BitLen % 8) return SAR_INVALIDPARAMERR;
  const size_t n = pub->BitLen / 8;
  const unsigned char* m = pub->Modulus;
  const unsigned char* start;
  // Example: a 1024-bit key gives n = 128; if every byte before the last 128 is zero the modulus
  // is taken from the end, else if every byte after the first 128 is zero it is taken from the
  // start, else the blob is refused. When n fills the field the first test checks no bytes and the
  // whole field goes out.
  if (AllZero(m, field - n))
    start = m + field - n;
  else if (AllZero(m + n, field - n))
    start = m;
  else
    return SAR_INVALIDPARAMERR;
  // The exponent field goes out whole, exactly as stored in the blob.
  b.U32(pub->BitLen).Raw(start, n).Raw(pub->PublicExponent, sizeof pub->PublicExponent);
  return SAR_OK;
}

// X (n), Y (n) into a public key blob, right-aligned.
bool ReadEccPoint(Reader& r, size_t n, unsigned long bits, Struct_ECCPUBLICKEYBLOB* pub) {
  const unsigned char* x = r.Take(n);
  const unsigned char* y = r.Take(n);
  // Both coordinates are taken before Ok is checked, and the blob is zeroed only once both reads
  // succeeded, so on failure *pub keeps its old contents.
  if (!r.Ok()) return false;
  std::memset(pub, 0, sizeof *pub);
  pub->BitLen = static_cast<ULONG>(bits);
  std::memcpy(pub->XCoordinate + kEccField - n, x, n);
  std::memcpy(pub->YCoordinate + kEccField - n, y, n);
  return true;
}

// A public key in wire form: bits (4), X, Y.
bool ReadEccPub(Reader& r, Struct_ECCPUBLICKEYBLOB* pub) {
  unsigned long bits = r.U32();
  size_t n = EccBytes(bits);
  // The bit length must be read and usable before n is trusted; a reply announcing 0 or 520 bits
  // fails here.
  return r.Ok() && n && ReadEccPoint(r, n, bits, pub);
}

// r (n), s (n) into a signature blob, right-aligned.
bool ReadEccRS(Reader& r, size_t n, Struct_ECCSIGNATUREBLOB* sig) {
  const unsigned char* pr = r.Take(n);
  const unsigned char* ps = r.Take(n);
  if (!r.Ok()) return false;
  // Zeroing first leaves the unused leading bytes of r and s at zero for lengths under 64.
  std::memset(sig, 0, sizeof *sig);
  std::memcpy(sig->r + kEccField - n, pr, n);
  std::memcpy(sig->s + kEccField - n, ps, n);
  return true;
}

// A cipher in wire form into the image of a cipher blob, appended to out.
bool ReadEccCipher(Reader& r, Bytes& out) {
  unsigned long bits = r.U32();
  size_t n = EccBytes(bits);
  if (!r.Ok() || !n) return false;
  const unsigned char* x = r.Take(n);
  const unsigned char* y = r.Take(n);
  // The hash is always 32 bytes on the wire, whatever the bit length.
  const unsigned char* hash = r.Take(32);
  unsigned long len = r.U32();
  // len is the device's own count; Take fails if the reply is shorter, so nothing past the reply
  // is copied.
  const unsigned char* cipher = r.Take(len);
  if (!r.Ok()) return false;
  // At least a full Struct_ECCCIPHERBLOB is produced, so the image can be read as the struct even
  // for a short cipher; a longer cipher extends it past the struct.
  Bytes blob(std::max(sizeof(Struct_ECCCIPHERBLOB), kCipherFixed + len), 0);
  std::memcpy(blob.data() + offsetof(Struct_ECCCIPHERBLOB, XCoordinate) + kEccField - n, x, n);
  std::memcpy(blob.data() + offsetof(Struct_ECCCIPHERBLOB, YCoordinate) + kEccField - n, y, n);
  std::memcpy(blob.data() + offsetof(Struct_ECCCIPHERBLOB, HASH), hash, 32);
  ULONG cipherLen = static_cast<ULONG>(len);
  // CipherLen is stored in host byte order, unlike the big-endian length on the wire.
  std::memcpy(blob.data() + offsetof(Struct_ECCCIPHERBLOB, CipherLen), &cipherLen, sizeof cipherLen);
  if (len) std::memcpy(blob.data() + kCipherFixed, cipher, len);
  // Appended only after every read succeeded, so a malformed reply leaves out untouched.
  out.insert(out.end(), blob.begin(), blob.end());
  return true;
}

// A name: its characters without terminator; code for a null one, code for an empty one or
// one longer than maxLen (0: no limit of its own).
unsigned int CheckName(const char* name, size_t maxLen, unsigned int emptyCode, unsigned int longCode) {
  if (!name) return SAR_INVALIDPARAMERR;
  size_t n = std::strlen(name);
  if (n == 0) return emptyCode;
  // The length counts characters before the terminator; maxLen 0 skips the upper bound. Example: a
  // 33-character file name checked against kMaxFileName gives SAR_NAMELENERR.
  if (maxLen && n > maxLen) return longCode;
  return SAR_OK;
}

// Clamps to 0, 1 or 2; a negative kind converts to a large unsigned value and so becomes 2.
unsigned char Kind(int kind) { return static_cast<unsigned int>(kind) > 2 ? 2 : static_cast<unsigned char>(kind); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sending

unsigned int CApduMgrMass2::Transmit_Apdu(const std::vector<unsigned char>& cmd) {
  // Sends and throws the reply away; only the status counts.
  std::vector<unsigned char> dropped;
  return Transmit_Apdu(cmd, dropped);
}

unsigned int CApduMgrMass2::Transmit_Apdu(const std::vector<unsigned char>& cmd,
                                          std::vector<unsigned char>& resp) {
  // Fails before sending when no device is bound; since every command passes through here, code
  // running after a successful send can rely on m_pUKey being set.
  if (!m_pUKey) return SAR_INVALIDPARAMERR;
  CApduTransmitBase* sender = m_pUKey->GetApduTransmit();
  if (!sender) return SAR_FAIL;
  // The sender's result comes back unchanged; the status words it hands over are what Remap and
  // PinVerdict interpret.
  return sender->Transmit_Apdu(cmd, resp);
}

// ---------------------------------------------------------------------------------------------
// Secure messaging

unsigned int CApduMgrMass2::SecureKey(const char* text, std::vector<unsigned char>& key) {
  if (!text) return SAR_INVALIDPARAMERR;
  Bytes digest;
  // The key is the first 16 bytes of the 20-byte SHA-1 digest of strlen(text) bytes; key is
  // replaced, not appended to, and the full digest is wiped after the copy.
  if (!alg::Hash(alg::Digest::SHA1, reinterpret_cast<const uint8_t*>(text), std::strlen(text), digest) ||
      digest.size() < 16)
    return SAR_FAIL;
  key.assign(digest.begin(), digest.begin() + 16);
  Wipe(digest);
  return SAR_OK;
}

unsigned int CApduMgrMass2::SecureMessage(const std::vector<unsigned char>& key, const unsigned char* data,
                                          unsigned int n, std::vector<unsigned char>& out) {
  // n above 0xFFFF is refused because the length prefix holds only two bytes.
  if (key.size() != 16 || (!data && n) || n > 0xFFFF) return SAR_INVALIDPARAMERR;
  // The length prefix is little-endian, low byte first, unlike the APDU fields; e.g. n = 8 gives
  // 08 00.
  Bytes block{static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
  WipeOnExit wipeBlock(block);
  if (n) block.insert(block.end(), data, data + n);
  // 0x80 and then zeros pad to whole 16-byte blocks: n = 8 gives 2 + 8 + 1 = 11, padded to 16; n =
  // 16 gives 19, padded to 32.
  block.push_back(0x80);
  while (block.size() % 16) block.push_back(0);
  Bytes enc(block.size());
  // SM4 in ECB mode, each block encrypted on its own; the cryptogram is appended to out.
  if (!alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), block.data(), block.size(), enc.data()))
    return SAR_FAIL;
  out.insert(out.end(), enc.begin(), enc.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::GetChallenge(std::vector<unsigned char>& challenge) {
  challenge.clear();
  // Cleared first because GenRandom appends; the challenge is 8 random bytes from the device,
  // fetched with a command of its own.
  return GenRandom(8, challenge);
}

unsigned int CApduMgrMass2::SecureMac(const std::vector<unsigned char>& key,
                                      const std::vector<unsigned char>& command,
                                      std::vector<unsigned char>& out) {
  // command must be the complete frame from Make, with Lc already counting the 4 MAC bytes, so the
  // MAC covers the final header.
  if (key.size() != 16 || command.empty()) return SAR_INVALIDPARAMERR;
  Bytes chain;
  // A fresh challenge is fetched here, so a random-number command goes out between Make and the
  // protected command, and the MAC chain starts from that challenge.
  unsigned int r = GetChallenge(chain);
  if (r) return r;
  // The 8-byte challenge, zero-extended to 16 bytes, is the initial chaining value.
  chain.resize(16, 0);
  Bytes input(command);
  // Only the MAC input's CLA gets its low nibble forced to 4; the high nibble is kept, and the
  // command actually sent is not changed.
  input[0] = static_cast<unsigned char>((input[0] & 0xF0) | 0x04);
  input.push_back(0x80);
  while (input.size() % 16) input.push_back(0);
  for (size_t at = 0; at < input.size(); at += 16) {
    // CBC chaining: each input block is XORed into the running value, which is then encrypted
    // under key.
    for (size_t i = 0; i < 16; ++i) chain[i] ^= input[at + i];
    if (!alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), chain.data(), 16, chain.data())) return SAR_FAIL;
  }
  // The first 4 bytes of the final block are the MAC, appended to out.
  out.insert(out.end(), chain.begin(), chain.begin() + 4);
  return SAR_OK;
}

// ---------------------------------------------------------------------------------------------
// Device

unsigned int CApduMgrMass2::InitDev(const char* text) {
  if (!text) return SAR_INVALIDPARAMERR;
  Body b;
  // The text goes without terminator; an empty text leaves the body empty, so Make sends only the
  // 4-byte header with P2 02.
  b.Raw(text, std::strlen(text));
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x00, 0x00, 0x02, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::SetLabel(const unsigned char* label, unsigned int len) {
  if (!label) return SAR_INVALIDPARAMERR;
  Body b;
  // len is bounded only by what one APDU can carry; more data marks the body too long and Make
  // returns SAR_INDATALENERR, and len 0 sends the bare header.
  b.Raw(label, len);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x02, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::GetDevInfo(Struct_cosDEVINFO* info) {
  if (!info) return SAR_INVALIDPARAMERR;
  Bytes cmd, resp;
  // Le 0 asks for the whole record; the reply must hold at least sizeof(Struct_cosDEVINFO) bytes.
  unsigned int r = Make(cmd, kCla, 0x04, 0x00, 0x00, Body(), 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.size() < sizeof(Struct_cosDEVINFO)) return SAR_FAIL;
  const unsigned char* p = resp.data();
  Struct_cosDEVINFO rec;
  // The raw bytes are copied first, then each listed integer field is re-read big-endian from its
  // fixed offset, from 200 onward, so it holds host order; the rest keep the raw bytes.
  std::memcpy(&rec, p, sizeof rec);
  rec.AlgSymCap = Be32(p + 200);
  rec.AlgAsymCap = Be32(p + 204);
  rec.AlgHashCap = Be32(p + 208);
  rec.DevAuthAlgId = Be32(p + 212);
  rec.TotalSpace = Be32(p + 216);
  rec.FreeSpace = Be32(p + 220);
  rec.MaxBufferSize = static_cast<USHORT>(Be16(p + 224));
  rec.Word226 = static_cast<USHORT>(Be16(p + 226));
  rec.Word228 = static_cast<USHORT>(Be16(p + 228));
  rec.Word232 = static_cast<USHORT>(Be16(p + 232));
  *info = rec;
  return SAR_OK;
}

unsigned int CApduMgrMass2::GenRandom(unsigned int len, std::vector<unsigned char>& out) {
  // Le carries len in two bytes, so 1..0xFFFF; a longer reply is cut to len, a shorter one fails,
  // and the bytes are appended to out.
  if (len == 0 || len > 0xFFFF) return SAR_INVALIDPARAMERR;
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x50, 0x00, 0x00, Body(), static_cast<int>(len));
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.size() < len) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.begin() + len);
  return SAR_OK;
}

unsigned int CApduMgrMass2::DevAuth(unsigned int id, const unsigned char* data, unsigned int len) {
  // The data goes unprotected and as given; id travels in P2, hence the 0xFF bound.
  if (!data || len == 0 || id > 0xFF) return SAR_INVALIDPARAMERR;
  Body b;
  b.Raw(data, len);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x10, 0x00, static_cast<unsigned char>(id), b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

namespace {
// 16 bytes of FF overwritten from the start by the first min(n, 16) key bytes.
Bytes AuthKey(const unsigned char* key, unsigned int n) {
  Bytes k(16, 0xFF);
  // Example: an 8-byte key gives those 8 bytes followed by 8 bytes of FF; a null key with n 0
  // gives 16 bytes of FF.
  if (key) std::memcpy(k.data(), key, std::min<unsigned int>(n, 16));
  return k;
}
}  // namespace

unsigned int CApduMgrMass2::DevAuth1(unsigned int id, const unsigned char* key, unsigned int len) {
  // Only key id 0 is handled by this method.
  if (id != 0) return SAR_NOTSUPPORTYETERR;
  if (!key && len) return SAR_INVALIDPARAMERR;
  Bytes authKey = AuthKey(key, len);
  WipeOnExit wipeKey(authKey);
  Bytes block;
  unsigned int r = GetChallenge(block);
  if (r) return r;
  // The 8-byte device challenge, zero-extended to 16 bytes, is encrypted with SM4-ECB under the
  // padded key and sent as the 16-byte authentication data.
  block.resize(16, 0);
  Bytes enc(16);
  if (!alg::EcbCrypt(alg::Cipher::SM4, true, authKey.data(), block.data(), 16, enc.data())) return SAR_FAIL;
  Body b;
  b.Raw(enc);
  Bytes cmd;
  r = Make(cmd, kCla, 0x10, 0x00, static_cast<unsigned char>(id), b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  if (r) return r;
  // Stored only after the device accepted the cryptogram; ChangeDevAuthKey1 reads it back. m_pUKey
  // is non-null here because the sends above would otherwise have failed.
  m_pUKey->SetDevAuthKey(authKey);
  return SAR_OK;
}

unsigned int CApduMgrMass2::ChangeDevAuthKey(unsigned int id, const unsigned char* data, unsigned int len) {
  // The data goes unprotected, with the key id in P2.
  if (!data || len == 0 || id > 0xFF) return SAR_INVALIDPARAMERR;
  Body b;
  b.Raw(data, len);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x12, 0x00, static_cast<unsigned char>(id), b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::ChangeDevAuthKey1(unsigned int id, const unsigned char* key, unsigned int len) {
  if (id != 0) return SAR_NOTSUPPORTYETERR;
  if (!key && len) return SAR_INVALIDPARAMERR;
  if (!m_pUKey) return SAR_INVALIDPARAMERR;
  Bytes fresh = AuthKey(key, len);
  WipeOnExit wipeFresh(fresh);
  // The key stored by the last successful DevAuth1 or ChangeDevAuthKey1, copied so the local copy
  // can be wiped.
  Bytes current(m_pUKey->GetDevAuthKey());
  WipeOnExit wipeCurrent(current);
  if (current.size() != 16) return SAR_FAIL;  // no device authentication with a key yet
  Bytes cryptogram;
  // The new 16-byte key becomes a 32-byte cryptogram (2-byte length, 16 key bytes, 0x80, zero
  // padding) under the current key.
  unsigned int r = SecureMessage(current, fresh.data(), 16, cryptogram);
  if (r) return r;
  Body b;
  b.Raw(cryptogram);
  Bytes cmd, mac;
  // CLA 0x84 and lcExtra 4 give Lc 36: 32 cryptogram bytes plus the MAC appended after SecureMac.
  r = Make(cmd, kClaSm, 0x12, 0x00, static_cast<unsigned char>(id), b, kNoLe, 4);
  if (!r) r = SecureMac(current, cmd, mac);
  if (r) return r;
  cmd.insert(cmd.end(), mac.begin(), mac.end());
  r = Transmit_Apdu(cmd);
  if (r) return r;
  // The stored key is replaced only after the device accepted the change, so a failed send keeps
  // the old key in place.
  m_pUKey->SetDevAuthKey(fresh);
  return SAR_OK;
}

// ---------------------------------------------------------------------------------------------
// PINs

unsigned int CApduMgrMass2::GetPinInfo(unsigned short app, unsigned int type, unsigned char* limit,
                                       unsigned char* left, unsigned char* isDefault) {
  // type goes into P2 and must be 0 or 1; app is the 2-byte body and Le asks for exactly 3 bytes.
  if (type > 1) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x14, 0x00, static_cast<unsigned char>(type), b, 3);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // Reply bytes: retry limit, tries left, default flag; each output is optional and extra bytes
  // are ignored.
  if (resp.size() < 3) return SAR_FAIL;
  if (limit) *limit = resp[0];
  if (left) *left = resp[1];
  if (isDefault) *isDefault = resp[2];
  return SAR_OK;
}

namespace {
// The verdict of a PIN command: 63Cx stores x and is a wrong PIN (locked at 0 when asked).
unsigned int PinVerdict(unsigned int r, unsigned int* left, bool lockedAtZero) {
  if (!IsRetryStatus(r)) return r;
  // Example: 0x63C2 stores 2 and gives SAR_PIN_INCORRECT; 0x63C0 gives SAR_PIN_LOCKED when
  // lockedAtZero is set. Any non-63xx value, SAR_OK included, passes through.
  unsigned int n = r & 0x0F;
  if (left) *left = n;
  return (lockedAtZero && n == 0) ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
}
}  // namespace

unsigned int CApduMgrMass2::VerifyPin(unsigned short app, unsigned int type, const char* pin,
                                      unsigned int* left) {
  if (!pin || type > 1) return SAR_INVALIDPARAMERR;
  Bytes challenge;
  // The PIN itself never goes out: only the device challenge encrypted under a key derived from
  // the PIN.
  unsigned int r = GetChallenge(challenge);
  if (r) return r;
  Bytes key, cryptogram;
  WipeOnExit wipeKey(key);
  r = SecureKey(pin, key);
  // 8 challenge bytes give a 16-byte cryptogram, so the body is 2 + 16 = 18 bytes; no MAC is added
  // although CLA is 0x84.
  if (!r) r = SecureMessage(key, challenge.data(), 8, cryptogram);
  if (r) return r;
  Body b;
  b.U16(app).Raw(cryptogram);
  Bytes cmd;
  r = Make(cmd, kClaSm, 0x18, 0x00, static_cast<unsigned char>(type), b, kNoLe);
  // A wrong PIN turns 63Cx into SAR_PIN_INCORRECT, or SAR_PIN_LOCKED at 0 tries, with x stored in
  // *left.
  if (!r) r = PinVerdict(Transmit_Apdu(cmd), left, true);
  if (r) return r;
  // The PIN is verified; the tries left are reported when the key tells them.
  unsigned char n = 0;
  // A failing info query is ignored and *left keeps its old value; the verification result stands.
  if (GetPinInfo(app, type, nullptr, &n, nullptr) == SAR_OK && left) *left = n;
  return SAR_OK;
}

// ChangePin and UnblockPin: 84 ins 00 p2, app, SecureMessage(K, new PIN field) (32), MAC (4),
// K = SecureKey(keyText).
unsigned int CApduMgrMass2::SendProtected(unsigned char ins, unsigned char p2, unsigned short app,
                                          const char* keyText, const char* newPin, unsigned int* left,
                                          unsigned int pinTypeForInfo, bool lockedWhenZero) {
  Bytes key, field(16, 0), cryptogram;
  WipeOnExit wipeKey(key), wipeField(field);
  // newPin must be non-null and at most 16 characters, as ChangePin and UnblockPin check; it is
  // copied into the 16-byte zero field without terminator.
  std::memcpy(field.data(), newPin, std::strlen(newPin));
  unsigned int r = SecureKey(keyText, key);
  // 16 field bytes give a 32-byte cryptogram; the body is 2 + 32 = 34 bytes, and Lc is 38 once the
  // MAC is counted.
  if (!r) r = SecureMessage(key, field.data(), 16, cryptogram);
  if (r) return r;
  Body b;
  b.U16(app).Raw(cryptogram);
  Bytes cmd, mac;
  r = Make(cmd, kClaSm, ins, 0x00, p2, b, kNoLe, 4);
  // The MAC uses the same key derived from keyText and fetches its own device challenge before the
  // command is sent.
  if (!r) r = SecureMac(key, cmd, mac);
  if (r) return r;
  cmd.insert(cmd.end(), mac.begin(), mac.end());
  r = PinVerdict(Transmit_Apdu(cmd), left, lockedWhenZero);
  if (r) return r;
  unsigned char n = 0;
  // The tries-left query uses pinTypeForInfo, which can differ from the P2 sent; its failure is
  // ignored.
  if (GetPinInfo(app, pinTypeForInfo, nullptr, &n, nullptr) == SAR_OK && left) *left = n;
  return SAR_OK;
}

unsigned int CApduMgrMass2::ChangePin(unsigned short app, unsigned int type, const char* oldPin,
                                      const char* newPin, unsigned int* left) {
  if (!oldPin || !newPin || type > 1) return SAR_INVALIDPARAMERR;
  size_t n = std::strlen(newPin);
  // The new PIN must be 6 to 16 characters; type is both P2 and the PIN whose tries are reported.
  if (n < 6 || n > 16) return SAR_PIN_LEN_RANGE;
  return SendProtected(0x16, static_cast<unsigned char>(type), app, oldPin, newPin, left, type, true);
}

unsigned int CApduMgrMass2::UnblockPin(unsigned short app, const char* adminPin, const char* newPin,
                                       unsigned int* left) {
  if (!adminPin || !newPin) return SAR_INVALIDPARAMERR;
  size_t n = std::strlen(newPin);
  if (n == 0 || n > 16) return SAR_PIN_LEN_RANGE;  // the new PIN travels in a 16-byte field
  // The key comes from adminPin; tries are read back for PIN type 0, and 63C0 counts as an
  // incorrect PIN rather than a locked one.
  return SendProtected(0x1A, 0x00, app, adminPin, newPin, left, 0, false);
}

unsigned int CApduMgrMass2::ClearSecureState(unsigned short app) {
  Body b;
  b.U16(app);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x1C, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

// ---------------------------------------------------------------------------------------------
// Applications

namespace {
// A text into a NUL-padded field of n bytes (cut at n).
void PutField(Body& b, const char* text, size_t n) {
  // n must not exceed 32, this buffer's size; text is cut at n, shorter text is NUL-padded, and
  // exactly n bytes are appended, so a full-length text carries no terminator.
  char field[32] = {};
  size_t len = text ? strnlen(text, n) : 0;
  if (len) std::memcpy(field, text, len);
  b.Raw(field, n);
  // The local copy is zeroed through a volatile pointer since it may have held a PIN.
  volatile char* v = field;
  for (size_t i = 0; i < sizeof field; ++i) v[i] = 0;
}
}  // namespace

unsigned int CApduMgrMass2::CreateApplication(const Struct_cosAPPLICATIONINFO* record) {
  if (!record || record->AppName[0] == 0) return SAR_INVALIDPARAMERR;
  Body b;
  // Body: name field, admin PIN field, admin retries (4), user PIN field, user retries (4), create
  // rights (4), two single bytes and a 16-bit word; each field takes the size of its struct
  // member.
  PutField(b, record->AppName, sizeof record->AppName);
  PutField(b, record->AdminPin, sizeof record->AdminPin);
  b.U32(record->AdminPinRetryCount);
  PutField(b, record->UserPin, sizeof record->UserPin);
  b.U32(record->UserPinRetryCount).U32(record->CreateFileRights);
  b.U8(record->Byte76).U8(record->Byte77).U16(record->Word78);
  Bytes cmd;
  WipeOnExit wipeCmd(cmd);  // carries the initial PINs
  unsigned int r = Make(cmd, kCla, 0x20, 0x00, 0x00, b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  // The body also holds the PINs and is wiped on every path once Make has run.
  b.Wipe();
  // 6A89 from this command means the application already exists.
  return Remap(r, {{0x6A89, SAR_APPLICATION_EXISTS}});
}

unsigned int CApduMgrMass2::NameListOut(const std::vector<unsigned char>& cmd, char* names, unsigned int* size) {
  Bytes list;
  unsigned int r = Transmit_Apdu(cmd, list);
  if (r) return r;
  // A name list ends with an empty name: an empty reply is the empty list, and a reply that
  // stops short of its terminators gets them.
  if (list.empty() || (list.size() == 1 && list[0] == 0)) {
    list.assign(1, 0);
  } else {
    // Example: a reply A 00 B becomes A 00 B 00 00; the single byte A becomes A 00 00.
    if (list.back() != 0) list.push_back(0);
    if (list[list.size() - 2] != 0) list.push_back(0);
  }
  // The normalized list goes to qk::SkfCopyOut together with the caller's names buffer and size.
  return qk::SkfCopyOut(list.data(), list.size(), names, size);
}

unsigned int CApduMgrMass2::EnumApplication(char* names, unsigned int* size) {
  if (!size) return SAR_INVALIDPARAMERR;
  Bytes cmd;
  // No body; Le 0 requests the full list.
  unsigned int r = Make(cmd, kCla, 0x22, 0x00, 0x00, Body(), 0);
  return r ? r : NameListOut(cmd, names, size);
}

unsigned int CApduMgrMass2::DeleteApplication(const char* name) {
  // Null and empty names both give SAR_INVALIDPARAMERR; there is no length bound beyond what fits
  // one APDU.
  unsigned int r = CheckName(name, 0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR);
  if (r) return r;
  Body b;
  b.Raw(name, std::strlen(name));
  Bytes cmd;
  r = Make(cmd, kCla, 0x24, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::OpenApplication(const char* name, Struct_cosAPPLICATIONINFO_status* status) {
  unsigned int r = CheckName(name, 0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR);
  if (r) return r;
  if (!status) return SAR_INVALIDPARAMERR;
  Body b;
  b.Raw(name, std::strlen(name));
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x26, 0x00, 0x00, b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // The request carries no Le. The reply is read at fixed offsets: rights (4, big-endian), two
  // bytes, a 16-bit word and the application id at 8..9; it must be at least
  // sizeof(Struct_cosAPPLICATIONINFO_status) bytes.
  if (resp.size() < sizeof(Struct_cosAPPLICATIONINFO_status)) return SAR_FAIL;
  const unsigned char* p = resp.data();
  status->CreateFileRights = Be32(p);
  status->Byte4 = p[4];
  status->Byte5 = p[5];
  status->Word6 = static_cast<USHORT>(Be16(p + 6));
  status->ApplicationID = static_cast<USHORT>(Be16(p + 8));
  return SAR_OK;
}

unsigned int CApduMgrMass2::CloseApplication(unsigned short app) {
  Body b;
  b.U16(app);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x28, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {
// Longest name accepted by DeleteFile, GetFileInfo, ReadFile and WriteFile; longer gives
// SAR_NAMELENERR.
constexpr size_t kMaxFileName = 32;
unsigned int CheckFileName(const char* name) {
  return CheckName(name, kMaxFileName, SAR_INVALIDPARAMERR, SAR_NAMELENERR);
}
// Split the application id into P1 (high byte) and P2 (low byte) for the file commands that
// address it there.
unsigned char Hi(unsigned short v) { return static_cast<unsigned char>(v >> 8); }
unsigned char Lo(unsigned short v) { return static_cast<unsigned char>(v); }
}  // namespace

unsigned int CApduMgrMass2::CreateFile(unsigned short app, const Struct_FILEATTRIBUTE* attr) {
  // The name is cut to the FileName field by PutField rather than checked against kMaxFileName;
  // the body is name field, size, read rights and write rights.
  if (!attr || attr->FileName[0] == 0) return SAR_INVALIDPARAMERR;
  Body b;
  PutField(b, attr->FileName, sizeof attr->FileName);
  b.U32(attr->FileSize).U32(attr->ReadRights).U32(attr->WriteRights);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x30, Hi(app), Lo(app), b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  // Both 6A89 and 6A92 mean the file already exists for this command.
  return Remap(r, {{0x6A89, SAR_FILE_ALREADY_EXIST}, {0x6A92, SAR_FILE_ALREADY_EXIST}});
}

unsigned int CApduMgrMass2::DeleteFile(unsigned short app, const char* name) {
  unsigned int r = CheckFileName(name);
  if (r) return r;
  Body b;
  b.Raw(name, std::strlen(name));
  Bytes cmd;
  r = Make(cmd, kCla, 0x32, Hi(app), Lo(app), b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  // 6A93 means no such file.
  return Remap(r, {{0x6A93, SAR_FILE_NOT_EXIST}});
}

unsigned int CApduMgrMass2::EnumFile(unsigned short app, char* names, unsigned int* size) {
  if (!size) return SAR_INVALIDPARAMERR;
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x34, Hi(app), Lo(app), Body(), 0);
  return r ? r : NameListOut(cmd, names, size);
}

unsigned int CApduMgrMass2::GetFileInfo(unsigned short app, const char* name, Struct_FILEATTRIBUTE* attr) {
  unsigned int r = CheckFileName(name);
  if (r) return r;
  if (!attr) return SAR_INVALIDPARAMERR;
  const size_t n = std::strlen(name);
  Body b;
  b.Raw(name, n);
  Bytes cmd, resp;
  // Le 12: three big-endian 32-bit values, size, read rights and write rights.
  r = Make(cmd, kCla, 0x36, Hi(app), Lo(app), b, 12);
  if (!r) r = Transmit_Apdu(cmd, resp);
  // Only failures before parsing are remapped; a short reply afterwards is SAR_FAIL.
  if (r) return Remap(r, {{0x6A93, SAR_FILE_NOT_EXIST}});
  if (resp.size() < 12) return SAR_FAIL;
  std::memset(attr, 0, sizeof *attr);
  // The device returns no name, so the name that was asked for is copied into the cleared record.
  std::memcpy(attr->FileName, name, n);
  attr->FileSize = Be32(resp.data());
  attr->ReadRights = Be32(resp.data() + 4);
  attr->WriteRights = Be32(resp.data() + 8);
  return SAR_OK;
}

unsigned int CApduMgrMass2::ReadFile(unsigned short app, unsigned int offset, unsigned int size,
                                     const char* name, std::vector<unsigned char>& out) {
  unsigned int r = CheckFileName(name);
  if (r) return r;
  // offset and size each travel as 16-bit fields; size 0 is refused.
  if (offset > 0xFFFF || size == 0 || size > 0xFFFF) return SAR_INVALIDPARAMERR;
  const size_t n = std::strlen(name);
  Body b;
  // Unlike the other file commands, app goes in the body: app, offset, size, name length, name.
  b.U16(app).U16(offset).U16(size).U16(n).Raw(name, n);
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x38, 0x00, 0x00, b, static_cast<int>(size));
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return Remap(r, {{0x6A93, SAR_FILE_NOT_EXIST}});
  // A reply shorter than size is accepted, e.g. near the file's end, and appended as is; a longer
  // one fails.
  if (resp.size() > size) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::WriteFile(unsigned short app, unsigned int offset, const char* name,
                                      const unsigned char* data, unsigned int len) {
  unsigned int r = CheckFileName(name);
  if (r) return r;
  if ((!data && len) || offset > 0xFFFF) return SAR_INVALIDPARAMERR;
  if (len > 0xFFFF) return SAR_INDATALENERR;
  const size_t n = std::strlen(name);
  Body b;
  // Body: app, offset, name length, name, data length, data; len 0 is allowed and sends no data
  // bytes.
  b.U16(app).U16(offset).U16(n).Raw(name, n).U16(len).Raw(data, len);
  Bytes cmd;
  r = Make(cmd, kCla, 0x3A, 0x00, 0x00, b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  // 6B00 from this command means the write failed.
  return Remap(r, {{0x6A93, SAR_FILE_NOT_EXIST}, {0x6B00, SAR_WRITEFILEERR}});
}

// ---------------------------------------------------------------------------------------------
// Containers

namespace {
// Longest container name; unlike the other name checks, an empty container name also gives
// SAR_NAMELENERR.
constexpr size_t kMaxContainerName = 34;
}

unsigned int CApduMgrMass2::CreateContainer(unsigned short app, const char* name, unsigned short* con) {
  unsigned int r = CheckName(name, kMaxContainerName, SAR_NAMELENERR, SAR_NAMELENERR);
  if (r) return r;
  if (!con) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).Raw(name, std::strlen(name));
  Bytes cmd, resp;
  // Le 2: the reply's first two bytes, big-endian, are the container handle.
  r = Make(cmd, kCla, 0x40, 0x00, 0x00, b, 2);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.size() < 2) return SAR_FAIL;
  *con = static_cast<unsigned short>(Be16(resp.data()));
  return SAR_OK;
}

unsigned int CApduMgrMass2::OpenContainer(unsigned short app, const char* name, unsigned short* con) {
  unsigned int r = CheckName(name, 0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR);
  if (r) return r;
  if (!con) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).Raw(name, std::strlen(name));
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x42, 0x00, 0x00, b, 2);
  if (!r) r = Transmit_Apdu(cmd, resp);
  // 6A93 means no such container.
  if (r) return Remap(r, {{0x6A93, SAR_CONTAINER_NOT_EXISTS}});
  if (resp.size() < 2) return SAR_FAIL;
  *con = static_cast<unsigned short>(Be16(resp.data()));
  return SAR_OK;
}

unsigned int CApduMgrMass2::CloseContainer(unsigned short app, unsigned short con) {
  Body b;
  b.U16(app).U16(con);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x44, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::EnumContainer(unsigned short app, char* names, unsigned int* size) {
  if (!size) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app);
  Bytes cmd;
  // This request goes without Le; the reply is still normalized as a name list.
  unsigned int r = Make(cmd, kCla, 0x46, 0x00, 0x00, b, kNoLe);
  return r ? r : NameListOut(cmd, names, size);
}

unsigned int CApduMgrMass2::DeleteContainer(unsigned short app, const char* name) {
  unsigned int r = CheckName(name, 0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR);
  if (r) return r;
  Body b;
  b.U16(app).Raw(name, std::strlen(name));
  Bytes cmd;
  r = Make(cmd, kCla, 0x48, 0x00, 0x00, b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  return Remap(r, {{0x6A93, SAR_CONTAINER_NOT_EXISTS}});
}

unsigned int CApduMgrMass2::GetContainerInfo(unsigned short app, const char* name, Struct_cosCONTAINERINFO* info) {
  unsigned int r = CheckName(name, 0, SAR_INVALIDPARAMERR, SAR_INVALIDPARAMERR);
  if (r) return r;
  if (!info) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).Raw(name, std::strlen(name));
  Bytes cmd, resp;
  // Le is the struct's size, and the reply is copied into it byte for byte with no byte-order
  // conversion.
  r = Make(cmd, kCla, 0x4A, 0x00, 0x00, b, static_cast<int>(sizeof *info));
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.size() < sizeof *info) return SAR_FAIL;
  std::memcpy(info, resp.data(), sizeof *info);
  return SAR_OK;
}

unsigned int CApduMgrMass2::ImportCertificate(unsigned short app, unsigned short con, int kind,
                                              const unsigned char* cert, unsigned int len) {
  if (!cert || len == 0) return SAR_INVALIDPARAMERR;
  Body b;
  // Body: app, con, kind clamped to one byte by Kind, 4-byte length, certificate.
  b.U16(app).U16(con).U8(Kind(kind)).U32(len).Raw(cert, len);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x4C, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::ExportCertificate(unsigned short app, unsigned short con, int kind,
                                              std::vector<unsigned char>& out) {
  Body b;
  b.U16(app).U16(con);
  Bytes cmd, resp;
  // Here kind travels in P1, not in the body as on import.
  unsigned int r = Make(cmd, kCla, 0x4E, Kind(kind), 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  // Reply: 4-byte big-endian length, then the certificate; bytes after it are ignored and a length
  // past the reply's end fails.
  unsigned long len = rd.U32();
  const unsigned char* cert = rd.Take(len);
  if (!rd.Ok()) return SAR_FAIL;
  out.insert(out.end(), cert, cert + len);
  return SAR_OK;
}

// ---------------------------------------------------------------------------------------------
// RSA

unsigned int CApduMgrMass2::GenRSAKeyPair(unsigned short app, unsigned short con, unsigned int bits,
                                          Struct_RSAPUBLICKEYBLOB* pub) {
  if (!pub) return SAR_INVALIDPARAMERR;
  const size_t field = sizeof pub->Modulus;
  // bits must be whole bytes within the modulus field; it travels as a 16-bit field.
  if (bits == 0 || bits > 8 * field || bits % 8) return SAR_INVALIDPARAMERR;
  const size_t n = bits / 8;
  Body b;
  b.U16(app).U16(con).U16(bits);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x54, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // Reply: the n-byte modulus, then a 4-byte exponent; e.g. 2048 bits need at least 260 bytes.
  if (resp.size() < n + 4) return SAR_FAIL;
  std::memset(pub, 0, sizeof *pub);
  pub->AlgID = SGD_RSA;
  pub->BitLen = bits;
  // The modulus is stored right-aligned with zeros ahead of it, a layout PutRsaPub accepts back.
  std::memcpy(pub->Modulus + field - n, resp.data(), n);
  std::memcpy(pub->PublicExponent, resp.data() + n, 4);
  return SAR_OK;
}

unsigned int CApduMgrMass2::ImportRSAKeyPair(unsigned short app, unsigned short con, unsigned int alg,
                                             const unsigned char* wrapped, unsigned int wrappedLen,
                                             unsigned int value, const unsigned char* encrypted,
                                             unsigned int encryptedLen) {
  if (!wrapped || !wrappedLen || !encrypted || !encryptedLen) return SAR_INVALIDPARAMERR;
  Body b;
  // Body: app, con, alg, wrapped length and bytes, value, encrypted length and bytes; each length
  // and value is 4 bytes.
  b.U16(app).U16(con).U32(alg).U32(wrappedLen).Raw(wrapped, wrappedLen);
  b.U32(value).U32(encryptedLen).Raw(encrypted, encryptedLen);
  Bytes cmd;
  WipeOnExit wipeCmd(cmd);
  unsigned int r = Make(cmd, kCla, 0x56, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::RSASignData(unsigned short app, unsigned short con, unsigned char p1,
                                        unsigned char p2, const unsigned char* data, unsigned int len,
                                        std::vector<unsigned char>& out) {
  if (!data || !len) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).Raw(data, len);
  Bytes cmd, resp;
  // p1 and p2 pass through as given; the reply, the signature, must be non-empty and is appended.
  unsigned int r = Make(cmd, kCla, 0x58, p1, p2, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.empty()) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::RSAExportSessionKey(unsigned short app, unsigned short con, unsigned int alg,
                                                const Struct_RSAPUBLICKEYBLOB* pub, unsigned short* keyId,
                                                std::vector<unsigned char>& out) {
  if (!keyId) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg);
  unsigned int r = PutRsaPub(b, pub);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x5A, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // Reply: a 2-byte big-endian session key id, then the wrapped key, at least 1 byte.
  if (resp.size() < 3) return SAR_FAIL;
  *keyId = static_cast<unsigned short>(Be16(resp.data()));
  out.insert(out.end(), resp.begin() + 2, resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::RSAExportSessionKeyEx(unsigned short app, unsigned short con, unsigned short keyId,
                                                  const Struct_RSAPUBLICKEYBLOB* pub,
                                                  std::vector<unsigned char>& out) {
  Body b;
  b.U16(app).U16(con).U16(keyId);
  unsigned int r = PutRsaPub(b, pub);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x5C, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.empty()) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::RSAVerify(unsigned char p1, unsigned char p2, const Struct_RSAPUBLICKEYBLOB* pub,
                                      const unsigned char* data, unsigned int len, const unsigned char* sig,
                                      unsigned int sigLen) {
  if ((!data && len) || !sig || !sigLen) return SAR_INVALIDPARAMERR;
  Body b;
  unsigned int r = PutRsaPub(b, pub);
  if (r) return r;
  // Body: public key wire form, 4-byte data length and data, 2-byte signature length and
  // signature; a signature over 0xFFFF bytes marks the body too long. The verdict is the status
  // word alone.
  b.U32(len).Raw(data, len).U16(sigLen).Raw(sig, sigLen);
  Bytes cmd;
  r = Make(cmd, kCla, 0x5E, p1, p2, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::ExtRSAPubKeyOperation(const Struct_RSAPUBLICKEYBLOB* pub, const unsigned char* data,
                                                  unsigned int len, std::vector<unsigned char>& out) {
  if (!data || !len) return SAR_INVALIDPARAMERR;
  Body b;
  unsigned int r = PutRsaPub(b, pub);
  if (r) return r;
  b.U32(len).Raw(data, len);
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x60, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // The reply is the raw result of the public-key operation and must be non-empty.
  if (resp.empty()) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

// ---------------------------------------------------------------------------------------------
// ECC

unsigned int CApduMgrMass2::GenECCKeyPair(unsigned short app, unsigned short con, unsigned int bits,
                                          Struct_ECCPUBLICKEYBLOB* pub) {
  if (!pub) return SAR_INVALIDPARAMERR;
  const size_t n = EccBytes(bits);
  if (!n) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(bits);
  Bytes cmd, resp;
  // Le 2n; the reply holds X and Y only, without the bit-length prefix that ReadEccPub expects
  // elsewhere.
  unsigned int r = Make(cmd, kCla, 0x70, 0x00, 0x00, b, static_cast<int>(2 * n));
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  if (!ReadEccPoint(rd, n, bits, pub)) return SAR_FAIL;
  // A new key pair asks for the PIN again.
  ClearSecureState(app);
  // ClearSecureState's result is discarded; the new key pair is already reported as a success.
  return SAR_OK;
}

unsigned int CApduMgrMass2::ImportECCKeyPair(unsigned short app, unsigned short con,
                                             const Struct_ENVELOPEDKEYBLOB* blob) {
  if (!blob) return SAR_INVALIDPARAMERR;
  Body b;
  // Body: app, con, version, symmetric alg, bits, the encrypted private key field in full, the
  // public key, then the cipher blob trimmed with the public key's BitLen.
  b.U16(app).U16(con).U32(blob->Version).U32(blob->ulSymmAlgID).U32(blob->ulBits);
  b.Raw(blob->cbEncryptedPriKey, sizeof blob->cbEncryptedPriKey);
  unsigned int r = PutEccPub(b, &blob->PubKey);
  if (!r) r = PutEccCipher(b, blob->PubKey.BitLen, &blob->ECCCipherBlob);
  if (r) return r;
  Bytes cmd;
  WipeOnExit wipeCmd(cmd);
  r = Make(cmd, kCla, 0x72, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::ECCSignData(unsigned short app, unsigned short con, unsigned char p1,
                                        const unsigned char* id, unsigned int idLen, const unsigned char* data,
                                        unsigned int len, Struct_ECCSIGNATUREBLOB* sig) {
  if (!sig || !data || !len || (p1 == 1 && !id && idLen)) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con);
  // With p1 1 the id goes ahead of the data with a 4-byte length; any other p1 sends the data
  // alone.
  if (p1 == 1) b.U32(idLen).Raw(id, idLen);
  b.Raw(data, len);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x74, p1, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  // Reply: 4-byte bit length, then r and s of that many bytes each.
  size_t n = EccBytes(rd.U32());
  if (!rd.Ok() || !n || !ReadEccRS(rd, n, sig)) return SAR_FAIL;
  return SAR_OK;
}

unsigned int CApduMgrMass2::ECCVerify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* data,
                                      unsigned int len, const Struct_ECCSIGNATUREBLOB* sig) {
  if (!sig || !data || !len) return SAR_INVALIDPARAMERR;
  Body b;
  unsigned int r = PutEccPub(b, pub);
  if (r) return r;
  // PutEccPub has accepted pub, so pub is non-null and n is non-zero here.
  const size_t n = EccBytes(pub->BitLen);
  // r and s go without a length prefix; the verdict is the status word alone.
  b.U32(len).Raw(data, len).Raw(sig->r + kEccField - n, n).Raw(sig->s + kEccField - n, n);
  Bytes cmd;
  r = Make(cmd, kCla, 0x76, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::ECCExportSessionKey(unsigned short app, unsigned short con,
                                                const Struct_ECCPUBLICKEYBLOB* pub, unsigned int alg,
                                                unsigned short* keyId, std::vector<unsigned char>& cipher) {
  if (!keyId) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg);
  unsigned int r = PutEccPub(b, pub);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x78, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  Bytes blob;
  // Reply: cipher in wire form, then a 2-byte key id; the outputs change only when both parse.
  if (!ReadEccCipher(rd, blob)) return SAR_FAIL;
  unsigned int id = rd.U16();
  if (!rd.Ok()) return SAR_FAIL;
  *keyId = static_cast<unsigned short>(id);
  cipher.insert(cipher.end(), blob.begin(), blob.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::ECCExportSessionKeyEx(unsigned short app, unsigned short con,
                                                  const Struct_ECCPUBLICKEYBLOB* pub, unsigned short keyId,
                                                  std::vector<unsigned char>& cipher) {
  Body b;
  b.U16(app).U16(con).U16(keyId);
  unsigned int r = PutEccPub(b, pub);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x80, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  // ReadEccCipher appends straight to cipher, and only once the whole reply has parsed.
  return ReadEccCipher(rd, cipher) ? SAR_OK : SAR_FAIL;
}

unsigned int CApduMgrMass2::ExtECCEncrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* data,
                                          unsigned int len, std::vector<unsigned char>& cipher) {
  if (!data || !len) return SAR_INVALIDPARAMERR;
  Body b;
  unsigned int r = PutEccPub(b, pub);
  if (r) return r;
  b.U32(len).Raw(data, len);
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x7A, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  return ReadEccCipher(rd, cipher) ? SAR_OK : SAR_FAIL;
}

unsigned int CApduMgrMass2::ExtECCDecrypt(const Struct_ECCPRIVATEKEYBLOB* prv, const Struct_ECCCIPHERBLOB* cipher,
                                          std::vector<unsigned char>& out) {
  if (!prv) return SAR_INVALIDPARAMERR;
  Body b;
  unsigned int r = PutEccPrv(b, prv);
  // The cipher is trimmed with the private key's BitLen.
  if (!r) r = PutEccCipher(b, prv->BitLen, cipher);
  if (r) return r;
  Bytes cmd, resp;
  WipeOnExit wipeCmd(cmd);
  r = Make(cmd, kCla, 0x7C, 0x00, 0x00, b, 0);
  // The body holding the private key is wiped as soon as the frame exists; the frame is wiped on
  // return.
  b.Wipe();
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // The reply, the plaintext, is appended as is, even when empty.
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::ECCDecrypt(unsigned short app, unsigned short con, const Struct_ECCCIPHERBLOB* cipher,
                                       std::vector<unsigned char>& out) {
  Body b;
  b.U16(app).U16(con);
  // The cipher coordinates always go out as 32 bytes taken from the 64-byte fields.
  unsigned int r = PutEccCipher(b, kSm2Bits, cipher);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x7D, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::ExtECCSign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* data,
                                       unsigned int len, Struct_ECCSIGNATUREBLOB* sig) {
  if (!sig || !data || !len) return SAR_INVALIDPARAMERR;
  Body b;
  unsigned int r = PutEccPrv(b, prv);
  if (r) return r;
  b.U32(len).Raw(data, len);
  Bytes cmd, resp;
  WipeOnExit wipeCmd(cmd);
  r = Make(cmd, kCla, 0x7E, 0x00, 0x00, b, 0);
  b.Wipe();
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  // Reply: r and s only, their length taken from the private key's BitLen, already validated.
  return ReadEccRS(rd, EccBytes(prv->BitLen), sig) ? SAR_OK : SAR_FAIL;
}

unsigned int CApduMgrMass2::GenerateAgreementDataWithECC(unsigned short app, unsigned short con, unsigned int alg,
                                                         const unsigned char* id, unsigned int idLen,
                                                         Struct_ECCPUBLICKEYBLOB* tempPub, unsigned int* handle) {
  if ((!id && idLen) || !tempPub || !handle) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg).U32(idLen).Raw(id, idLen);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x82, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  Struct_ECCPUBLICKEYBLOB key;
  // Reply: temporary public key in wire form, then a 4-byte handle; the outputs are written only
  // after both parse.
  if (!ReadEccPub(rd, &key)) return SAR_FAIL;
  unsigned int h = rd.U32();
  if (!rd.Ok()) return SAR_FAIL;
  *tempPub = key;
  *handle = h;
  return SAR_OK;
}

unsigned int CApduMgrMass2::GenerateAgreementDataAndKeyWithECC(
    unsigned short app, unsigned short con, unsigned int alg, const Struct_ECCPUBLICKEYBLOB* sponsorPub,
    const Struct_ECCPUBLICKEYBLOB* sponsorTempPub, const unsigned char* id, unsigned int idLen,
    const unsigned char* sponsorId, unsigned int sponsorIdLen, Struct_ECCPUBLICKEYBLOB* tempPub,
    unsigned short* keyId) {
  if ((!id && idLen) || (!sponsorId && sponsorIdLen) || !tempPub || !keyId) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg);
  unsigned int r = PutEccPub(b, sponsorPub);
  if (!r) r = PutEccPub(b, sponsorTempPub);
  if (r) return r;
  // The body continues with the own id and then the sponsor's id, each with a 4-byte length.
  b.U32(idLen).Raw(id, idLen).U32(sponsorIdLen).Raw(sponsorId, sponsorIdLen);
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x84, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  Struct_ECCPUBLICKEYBLOB key;
  if (!ReadEccPub(rd, &key)) return SAR_FAIL;
  // Reply: temporary public key, then a 2-byte session key id.
  unsigned int k = rd.U16();
  if (!rd.Ok()) return SAR_FAIL;
  *tempPub = key;
  *keyId = static_cast<unsigned short>(k);
  return SAR_OK;
}

unsigned int CApduMgrMass2::GenerateAgreementKeyWithECC(unsigned short app, unsigned short con,
                                                        unsigned int handle,
                                                        const Struct_ECCPUBLICKEYBLOB* responderPub,
                                                        const Struct_ECCPUBLICKEYBLOB* responderTempPub,
                                                        const unsigned char* responderId,
                                                        unsigned int responderIdLen, unsigned int* keyId) {
  if ((!responderId && responderIdLen) || !keyId) return SAR_INVALIDPARAMERR;
  Body b;
  // handle goes as a 4-byte field, the width GenerateAgreementDataWithECC reads its handle with.
  b.U16(app).U16(con).U32(handle);
  unsigned int r = PutEccPub(b, responderPub);
  if (!r) r = PutEccPub(b, responderTempPub);
  if (r) return r;
  b.U32(responderIdLen).Raw(responderId, responderIdLen);
  Bytes cmd, resp;
  // Le 4: the reply is a 4-byte big-endian key id, wider than the 2-byte ids of the other key
  // commands.
  r = Make(cmd, kCla, 0x86, 0x00, 0x00, b, 4);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.size() < 4) return SAR_FAIL;
  *keyId = Be32(resp.data());
  return SAR_OK;
}

unsigned int CApduMgrMass2::ExportPublicKey(unsigned short app, unsigned short con, unsigned int signFlag,
                                            std::vector<unsigned char>& out) {
  Body b;
  b.U16(app).U16(con);
  Bytes cmd, resp;
  // Any non-zero signFlag selects P1 1; the reply is returned raw, in whatever form the device
  // sends.
  unsigned int r = Make(cmd, kCla, 0x88, signFlag ? 1 : 0, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.empty()) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

// ---------------------------------------------------------------------------------------------
// Session keys

namespace {
unsigned int KeyIdOut(const Bytes& resp, unsigned short* keyId) {
  // First two reply bytes, big-endian; anything after them is ignored.
  if (resp.size() < 2) return SAR_FAIL;
  *keyId = static_cast<unsigned short>(Be16(resp.data()));
  return SAR_OK;
}
}  // namespace

unsigned int CApduMgrMass2::ImportSessionKeyRSA(unsigned short app, unsigned short con, unsigned int alg,
                                                const unsigned char* wrapped, unsigned int len,
                                                unsigned short* keyId) {
  if (!wrapped || !len || !keyId) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg).U32(len).Raw(wrapped, len);
  Bytes cmd, resp;
  // Same INS as ImportSessionKeyECC, with a different body: a length-prefixed wrapped key instead
  // of a cipher blob.
  unsigned int r = Make(cmd, kCla, 0xA0, 0x00, 0x00, b, 2);
  if (!r) r = Transmit_Apdu(cmd, resp);
  return r ? r : KeyIdOut(resp, keyId);
}

unsigned int CApduMgrMass2::ImportSessionKeyECC(unsigned short app, unsigned short con, unsigned int alg,
                                                const Struct_ECCCIPHERBLOB* cipher, unsigned short* keyId) {
  if (!keyId) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg);
  // Cipher coordinates go out as 32 bytes, as in ECCDecrypt.
  unsigned int r = PutEccCipher(b, kSm2Bits, cipher);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0xA0, 0x00, 0x00, b, 2);
  if (!r) r = Transmit_Apdu(cmd, resp);
  return r ? r : KeyIdOut(resp, keyId);
}

unsigned int CApduMgrMass2::ImportSessionKey(unsigned int alg, const unsigned char* key, unsigned int len,
                                             unsigned short* keyId) {
  if (!key || !len || !keyId) return SAR_INVALIDPARAMERR;
  Body b;
  // The plaintext key goes with a 2-byte length, so len above 0xFFFF marks the body too long; the
  // body and frame are wiped.
  b.U32(alg).U16(len).Raw(key, len);
  Bytes cmd, resp;
  WipeOnExit wipeCmd(cmd);
  unsigned int r = Make(cmd, kCla, 0xA3, 0x00, 0x00, b, 2);
  b.Wipe();
  if (!r) r = Transmit_Apdu(cmd, resp);
  return r ? r : KeyIdOut(resp, keyId);
}

unsigned int CApduMgrMass2::CipherInit(unsigned char ins, unsigned short app, unsigned short con,
                                       unsigned short keyId, unsigned int alg, const Struct_BLOCKCIPHERPARAM* param) {
  // IVLen is bounded by the IV field, so Raw never reads past it.
  if (!param || param->IVLen > sizeof param->IV) return SAR_INVALIDPARAMERR;
  Body b;
  // Body: app, con, key id, alg, IV length (2) and IV, padding type, feedback bit length.
  b.U16(app).U16(con).U16(keyId).U32(alg).U16(param->IVLen).Raw(param->IV, param->IVLen);
  b.U32(param->PaddingType).U32(param->FeedBitLen);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, ins, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::EncryptInit(unsigned short app, unsigned short con, unsigned short keyId,
                                        unsigned int alg, const Struct_BLOCKCIPHERPARAM* param) {
  // Encrypt, decrypt and MAC setup differ only in INS: A4, AC and BC.
  return CipherInit(0xA4, app, con, keyId, alg, param);
}
unsigned int CApduMgrMass2::DecryptInit(unsigned short app, unsigned short con, unsigned short keyId,
                                        unsigned int alg, const Struct_BLOCKCIPHERPARAM* param) {
  return CipherInit(0xAC, app, con, keyId, alg, param);
}
unsigned int CApduMgrMass2::MacInit(unsigned short app, unsigned short con, unsigned short keyId, unsigned int alg,
                                    const Struct_BLOCKCIPHERPARAM* param) {
  return CipherInit(0xBC, app, con, keyId, alg, param);
}

unsigned int CApduMgrMass2::CipherData(unsigned char ins, bool withLe, unsigned short app, unsigned short con,
                                       unsigned short keyId, const unsigned char* data, unsigned int len,
                                       std::vector<unsigned char>* out) {
  // Null data with len 0 is allowed and sends only app, con and key id.
  if (!data && len) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U16(keyId).Raw(data, len);
  Bytes cmd, resp;
  // withLe false leaves out Le and drops any reply; otherwise the reply is appended to *out.
  unsigned int r = Make(cmd, kCla, ins, 0x00, 0x00, b, withLe ? 0 : kNoLe);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (out) out->insert(out->end(), resp.begin(), resp.end());
  return SAR_OK;
}

// Single-step, update and final steps each have their own INS; every one appends whatever the
// device returns, which may be empty.
unsigned int CApduMgrMass2::Encrypt(unsigned short app, unsigned short con, unsigned short keyId,
                                    const unsigned char* data, unsigned int len, std::vector<unsigned char>& out) {
  return CipherData(0xA6, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::EncryptUpdate(unsigned short app, unsigned short con, unsigned short keyId,
                                          const unsigned char* data, unsigned int len,
                                          std::vector<unsigned char>& out) {
  return CipherData(0xA8, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::EncryptFinal(unsigned short app, unsigned short con, unsigned short keyId,
                                         const unsigned char* data, unsigned int len,
                                         std::vector<unsigned char>& out) {
  return CipherData(0xAA, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::Decrypt(unsigned short app, unsigned short con, unsigned short keyId,
                                    const unsigned char* data, unsigned int len, std::vector<unsigned char>& out) {
  return CipherData(0xAE, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::DecryptUpdate(unsigned short app, unsigned short con, unsigned short keyId,
                                          const unsigned char* data, unsigned int len,
                                          std::vector<unsigned char>& out) {
  return CipherData(0xB0, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::DecryptFinal(unsigned short app, unsigned short con, unsigned short keyId,
                                         const unsigned char* data, unsigned int len,
                                         std::vector<unsigned char>& out) {
  return CipherData(0xB2, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::Mac(unsigned short app, unsigned short con, unsigned short keyId,
                                const unsigned char* data, unsigned int len, std::vector<unsigned char>& out) {
  return CipherData(0xBE, true, app, con, keyId, data, len, &out);
}
// The only cipher step sent without Le; it produces no data.
unsigned int CApduMgrMass2::MacUpdate(unsigned short app, unsigned short con, unsigned short keyId,
                                      const unsigned char* data, unsigned int len) {
  return CipherData(0xC0, false, app, con, keyId, data, len, nullptr);
}
unsigned int CApduMgrMass2::MacFinal(unsigned short app, unsigned short con, unsigned short keyId,
                                     const unsigned char* data, unsigned int len, std::vector<unsigned char>& out) {
  return CipherData(0xC2, true, app, con, keyId, data, len, &out);
}

unsigned int CApduMgrMass2::DestroySessionKey(unsigned short app, unsigned short con, unsigned short keyId) {
  Body b;
  b.U16(app).U16(con).U16(keyId);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0xC4, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

// Addresses the key by id alone with INS C5 and asks for a reply, which the one-argument
// Transmit_Apdu discards.
unsigned int CApduMgrMass2::DestroySessionKey(unsigned short keyId) {
  Body b;
  b.U16(keyId);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0xC5, 0x00, 0x00, b, 0);
  return r ? r : Transmit_Apdu(cmd);
}

// ---------------------------------------------------------------------------------------------
// Digests

unsigned int CApduMgrMass2::DigestInit(unsigned int alg, const unsigned char* id, unsigned int idLen,
                                       const Struct_ECCPUBLICKEYBLOB* pub) {
  // alg travels in P2, hence the 0xFF bound.
  if (alg > 0xFF || (!id && idLen)) return SAR_INVALIDPARAMERR;
  Body b;
  // With a public key the body is its wire form plus the 4-byte id length and id; without one the
  // id is ignored and the bare header goes out.
  if (pub) {
    unsigned int r = PutEccPub(b, pub);
    if (r) return r;
    b.U32(idLen).Raw(id, idLen);
  }
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0xB4, 0x00, static_cast<unsigned char>(alg), b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

namespace {
// Shared by Digest, DigestUpdate and DigestFinal; withLe false sends no Le and drops the reply.
unsigned int DigestCommand(CApduMgrMass2& mgr, unsigned char ins, bool withLe, const unsigned char* data,
                           unsigned int len, Bytes* out) {
  if (!data && len) return SAR_INVALIDPARAMERR;
  Body b;
  b.Raw(data, len);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, ins, 0x00, 0x00, b, withLe ? 0 : kNoLe);
  if (!r) r = mgr.Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (out) out->insert(out->end(), resp.begin(), resp.end());
  return SAR_OK;
}
}  // namespace

// Digest (B6) and DigestFinal (BA) append the device's reply to out; DigestUpdate (B8) only feeds
// data.
unsigned int CApduMgrMass2::Digest(const unsigned char* data, unsigned int len, std::vector<unsigned char>& out) {
  return DigestCommand(*this, 0xB6, true, data, len, &out);
}
unsigned int CApduMgrMass2::DigestUpdate(const unsigned char* data, unsigned int len) {
  return DigestCommand(*this, 0xB8, false, data, len, nullptr);
}
unsigned int CApduMgrMass2::DigestFinal(const unsigned char* data, unsigned int len,
                                        std::vector<unsigned char>& out) {
  return DigestCommand(*this, 0xBA, true, data, len, &out);
}
