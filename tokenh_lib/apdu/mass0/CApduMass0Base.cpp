/*
 * Builds the family-0 file-system and PIN APDUs and sends each one through Send, which appends the
 * response data to the caller's vector. Selection, binary access, file creation, activation and
 * deletion, random numbers and PIN handling each assemble CLA, INS, P1, P2, length and body by
 * hand. BinaryRead and BinaryWrite split large transfers into per-mode pieces on top of the
 * single-block calls. File IDs and 16-bit sizes are written high byte first through PushFid.
 */
#include "CApduMass0Base.h"

#include <cstdio>
#include <cstring>

namespace {

using Bytes = std::vector<unsigned char>;

// Only the low 16 bits are sent, high byte first: 0x3F00 gives 3F 00.
void PushFid(Bytes& cmd, unsigned int fid) {
  cmd.push_back(static_cast<unsigned char>(fid >> 8));
  cmd.push_back(static_cast<unsigned char>(fid));
}

}  // namespace

// A two-byte reply is taken as the size itself, high byte first. Any other reply must open with a
// 62 or 6F template whose length byte bounds a walk over one-byte-length TLVs, which stops at a
// tag 80 or 81 of length 2. Example: 62 04 80 02 01 00 gives end 6, then tag 80 at index 2 with
// size 0x0100, which is 256.
bool CApduMass0Base::SizeFromFci(const Bytes& r, unsigned int* size) {
  if (r.size() == 2) {
    *size = static_cast<unsigned int>(r[0]) << 8 | r[1];
    return true;
  }
  if (r.size() < 2 || (r[0] != 0x62 && r[0] != 0x6F)) return false;
  size_t end = 2 + static_cast<size_t>(r[1]);
  // A template that states more bytes than arrived is clamped to what arrived instead of being
  // rejected.
  if (end > r.size()) end = r.size();
  for (size_t i = 2; i + 1 < end;) {
    const unsigned char tag = r[i];
    const size_t len = r[i + 1];
    // An item that runs past the template ends the search with false, and *size is left untouched.
    if (i + 2 + len > end) return false;
    if ((tag == 0x80 || tag == 0x81) && len == 2) {
      *size = static_cast<unsigned int>(r[i + 2]) << 8 | r[i + 3];
      return true;
    }
    i += 2 + len;
  }
  return false;
}

// Hex digits are not padded: fid 0x1A01 gives DEVAPI_DF1A01 and fid 0x0F gives DEVAPI_DFF.
std::string CApduMass0Base::DFName(unsigned int fid) {
  char name[32];
  std::snprintf(name, sizeof name, "DEVAPI_DF%X", fid & 0xFFFF);
  return name;
}

// With a null resp the response data is dropped; otherwise it is appended to *resp.
unsigned int CApduMass0Base::Send(const Bytes& cmd, Bytes* resp) {
  if (resp == nullptr) return Transmit_Apdu(cmd);
  return Transmit_Apdu(cmd, *resp);
}

unsigned int CApduMass0Base::SelectMF(std::string* name) {
  Bytes r;
  unsigned int rc = Send({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, &r);
  if (rc != 0) return rc;
  // Only a 6F template with the name tag 84 at byte 2 and the name length at byte 3 passes. Byte
  // 11 is the eighth name character, which is M for the DEVAPI_MF name that CreateMF writes and D
  // for a DEVAPI_DF name; anything else is reported as SAR_NOTINITIALIZEERR.
  if (r.size() < 12 || r[0] != 0x6F || r[2] != 0x84 || r[11] != 'M') return SAR_NOTINITIALIZEERR;
  const size_t n = r[3];
  if (4 + n > r.size()) return SAR_NOTINITIALIZEERR;
  // The name is appended, so a string passed in with text keeps that text in front.
  if (name != nullptr) name->append(reinterpret_cast<const char*>(r.data() + 4), n);
  return 0;
}

unsigned int CApduMass0Base::SelectDF(unsigned int fid, Bytes* fci) {
  Bytes cmd{0x00, 0xA4, 0x00, 0x00, 0x02};
  PushFid(cmd, fid);
  Bytes r;
  unsigned int rc = Send(cmd, &r);
  // fci grows only on success; on failure it keeps its previous contents.
  if (rc == 0 && fci != nullptr) fci->insert(fci->end(), r.begin(), r.end());
  return rc;
}

unsigned int CApduMass0Base::SelectEF(unsigned int fid, unsigned int* size) {
  Bytes cmd{0x00, 0xA4, 0x00, 0x00, 0x02};
  PushFid(cmd, fid);
  Bytes r;
  unsigned int rc = Send(cmd, &r);
  // Without a size pointer only the selection result counts, and the reply is not parsed.
  if (rc != 0 || size == nullptr) return rc;
  unsigned int found = 0;
  if (!SizeFromFci(r, &found)) return SAR_READFILEERR;
  *size = found;
  return 0;
}

// The command is CLA and INS, the offset in P1 P2, then n as two bytes. mode picks the instruction
// pair, and an unknown mode fails before any traffic.
unsigned int CApduMass0Base::BinaryReadBlock(unsigned int offset, unsigned int n, Bytes& out,
                                             unsigned int mode) {
  unsigned char cla = 0, ins = 0;
  switch (mode) {
    case kMass0Normal: cla = 0x00; ins = 0xB0; break;
    case kMass0NoPrivilege: cla = 0x80; ins = 0xB9; break;
    case kMass0Encrypt: cla = 0x80; ins = 0xC0; break;
    default: return SAR_NOTSUPPORTYETERR;
  }
  if (offset > 0xFFFF || n > 0xFFFF) return SAR_INDATALENERR;
  Bytes cmd{cla, ins, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset),
            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  Bytes r;
  unsigned int rc = Send(cmd, &r);
  if (rc != 0) return rc;
  // A short reply fails; a longer one is cut to its first n bytes.
  if (r.size() < n) return SAR_READFILEERR;
  out.insert(out.end(), r.begin(), r.begin() + n);
  return 0;
}

unsigned int CApduMass0Base::BinaryWriteBlock(unsigned int offset, const unsigned char* data,
                                              unsigned int n, unsigned int mode) {
  unsigned char cla = 0, ins = 0;
  switch (mode) {
    case kMass0Normal: cla = 0x00; ins = 0xD6; break;
    case kMass0NoPrivilege: cla = 0x80; ins = 0xDB; break;
    case kMass0Encrypt: cla = 0x80; ins = 0xF0; break;
    default: return SAR_NOTSUPPORTYETERR;
  }
  if (offset > 0xFFFF || n > 0xFFFF) return SAR_INDATALENERR;
  if (data == nullptr && n != 0) return SAR_INVALIDPARAMERR;
  Bytes cmd{cla, ins, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset),
            static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  if (n != 0) cmd.insert(cmd.end(), data, data + n);
  return Send(cmd);
}

unsigned int CApduMass0Base::BinaryReadBlock_NORMAL(unsigned int o, unsigned int n, Bytes& out) {
  return BinaryReadBlock(o, n, out, kMass0Normal);
}
unsigned int CApduMass0Base::BinaryReadBlock_NOPREVILEGE(unsigned int o, unsigned int n, Bytes& out) {
  return BinaryReadBlock(o, n, out, kMass0NoPrivilege);
}
unsigned int CApduMass0Base::BinaryReadBlock_ENCRYPT(unsigned int o, unsigned int n, Bytes& out) {
  return BinaryReadBlock(o, n, out, kMass0Encrypt);
}
unsigned int CApduMass0Base::BinaryWriteBlock_NORMAL(unsigned int o, const unsigned char* d, unsigned int n) {
  return BinaryWriteBlock(o, d, n, kMass0Normal);
}
unsigned int CApduMass0Base::BinaryWriteBlock_NOPREVILEGE(unsigned int o, const unsigned char* d,
                                                          unsigned int n) {
  return BinaryWriteBlock(o, d, n, kMass0NoPrivilege);
}
unsigned int CApduMass0Base::BinaryWriteBlock_ENCRYPT(unsigned int o, const unsigned char* d, unsigned int n) {
  return BinaryWriteBlock(o, d, n, kMass0Encrypt);
}

// Block sizes for reading, per mode; 0 marks an unknown mode, which BinaryRead turns into
// SAR_NOTSUPPORTYETERR.
unsigned int CApduMass0Base::ReadPiece(unsigned int mode) {
  switch (mode) {
    case kMass0Normal:
    case kMass0NoPrivilege: return 220;
    case kMass0Encrypt: return 208;
    default: return 0;
  }
}

// Write blocks are smaller than read blocks except in encrypted mode, where both are 208 bytes.
unsigned int CApduMass0Base::WritePiece(unsigned int mode) {
  switch (mode) {
    case kMass0Normal:
    case kMass0NoPrivilege: return 200;
    case kMass0Encrypt: return 208;
    default: return 0;
  }
}

unsigned int CApduMass0Base::BinaryRead(unsigned int offset, unsigned int total, Bytes& out,
                                        unsigned int mode) {
  const unsigned int piece = ReadPiece(mode);
  if (piece == 0) return SAR_NOTSUPPORTYETERR;
  // Written this way to avoid overflow: offset plus total must stay within 0xFFFF. A total of 0
  // sends nothing and succeeds.
  if (offset > 0xFFFF || total > 0xFFFF - offset) return SAR_INDATALENERR;
  // Blocks collect here first, so out stays unchanged if any block fails.
  Bytes got;
  for (unsigned int done = 0; done < total;) {
    // Example: a total of 500 in normal mode reads 220 bytes at offset, 220 at offset + 220 and 60
    // at offset + 440.
    const unsigned int n = total - done < piece ? total - done : piece;
    if (unsigned int rc = BinaryReadBlock(offset + done, n, got, mode)) return rc;
    done += n;
  }
  out.insert(out.end(), got.begin(), got.end());
  return 0;
}

unsigned int CApduMass0Base::BinaryWrite(unsigned int offset, const unsigned char* data, unsigned int n,
                                         unsigned int mode) {
  const unsigned int piece = WritePiece(mode);
  if (piece == 0) return SAR_NOTSUPPORTYETERR;
  if (offset > 0xFFFF || n > 0xFFFF - offset) return SAR_INDATALENERR;
  if (data == nullptr && n != 0) return SAR_INVALIDPARAMERR;
  // Pieces already written stay on the device when a later piece fails. Example: 450 bytes in
  // normal mode go out as 200, 200 and 50.
  for (unsigned int done = 0; done < n;) {
    const unsigned int k = n - done < piece ? n - done : piece;
    if (unsigned int rc = BinaryWriteBlock(offset + done, data + done, k, mode)) return rc;
    done += k;
  }
  return 0;
}

unsigned int CApduMass0Base::BinaryWrite(const Bytes& data, unsigned int mode) {
  if (data.size() > 0xFFFF) return SAR_INDATALENERR;
  return BinaryWrite(0, data.data(), static_cast<unsigned int>(data.size()), mode);
}

unsigned int CApduMass0Base::CreateMF() {
  static const char kName[] = "DEVAPI_MF";
  // The body is three 0F bytes, then the nine name characters without the terminator, so Lc is 12.
  Bytes body{0x0F, 0x0F, 0x0F};
  body.insert(body.end(), kName, kName + sizeof kName - 1);
  Bytes cmd{0x80, 0xE0, 0x00, 0x00, static_cast<unsigned char>(body.size())};
  cmd.insert(cmd.end(), body.begin(), body.end());
  return Send(cmd);
}

unsigned int CApduMass0Base::CreateDF(unsigned int fid) {
  const std::string name = DFName(fid);
  Bytes body;
  PushFid(body, fid);
  body.insert(body.end(), {0x0F, 0x0F, 0x0F});
  body.insert(body.end(), name.begin(), name.end());
  // P1 01 marks a DF. Example: fid 0x1A01 gives a body of 2 FID bytes, three 0F bytes and the
  // 13-character name, 18 bytes in all.
  Bytes cmd{0x80, 0xE0, 0x01, 0x00, static_cast<unsigned char>(body.size())};
  cmd.insert(cmd.end(), body.begin(), body.end());
  return Send(cmd);
}

unsigned int CApduMass0Base::CreateEF(unsigned char kind, unsigned int fid, unsigned char b,
                                      unsigned char c, unsigned int size) {
  if (size > 0xFFFF) return SAR_INDATALENERR;
  // Lc 7 covers the FID, kind, b, c and the 16-bit size, which PushFid also writes high byte
  // first.
  Bytes cmd{0x80, 0xE0, 0x02, 0x00, 0x07};
  PushFid(cmd, fid);
  cmd.insert(cmd.end(), {kind, b, c});
  PushFid(cmd, size);
  return Send(cmd);
}

namespace {

// CLA 80, the instruction, P1 P2, Lc 2 and the FID. In the calls below, P1 picks MF 0, DF 1 or EF
// 2, and P2 is 1 for activation and 0 for deletion.
Bytes FileCommand(unsigned char ins, unsigned char p1, unsigned char p2, unsigned int fid) {
  Bytes cmd{0x80, ins, p1, p2, 0x02};
  PushFid(cmd, fid);
  return cmd;
}

}  // namespace

unsigned int CApduMass0Base::ActiveMF(unsigned int fid) { return Send(FileCommand(0xE0, 0, 1, fid)); }
unsigned int CApduMass0Base::ActiveDF(unsigned int fid) { return Send(FileCommand(0xE0, 1, 1, fid)); }
unsigned int CApduMass0Base::ActiveEF(unsigned int fid) { return Send(FileCommand(0xE0, 2, 1, fid)); }
unsigned int CApduMass0Base::DeleteDF(unsigned int fid) { return Send(FileCommand(0xE4, 1, 0, fid)); }
unsigned int CApduMass0Base::DeleteEF(unsigned int fid) { return Send(FileCommand(0xE4, 2, 0, fid)); }

unsigned int CApduMass0Base::DeleteMF(const unsigned char* key, unsigned int n) {
  // key needs at least 10 bytes: the first command carries key[0..7] with P2 0 and the second
  // carries key[2..9] with P2 1.
  if (key == nullptr || n < 10) return SAR_INVALIDPARAMERR;
  Bytes first{0x84, 0x01, 0x00, 0x00, 0x08};
  first.insert(first.end(), key, key + 8);
  Send(first);  // the first half's answer is not examined
  Bytes second{0x84, 0x01, 0x00, 0x01, 0x08};
  second.insert(second.end(), key + 2, key + 10);
  return Send(second);
}

unsigned int CApduMass0Base::GenRandom(int len, Bytes& out) {
  // The length must fit the one-byte Le; a short reply gives SAR_FAIL and any extra bytes are
  // dropped.
  if (len <= 0 || len > 255) return SAR_INVALIDPARAMERR;
  Bytes r;
  unsigned int rc = Send({0x00, 0x84, 0x00, 0x00, static_cast<unsigned char>(len)}, &r);
  if (rc != 0) return rc;
  if (r.size() < static_cast<size_t>(len)) return SAR_FAIL;
  out.insert(out.end(), r.begin(), r.begin() + len);
  return 0;
}

// Type 1 selects reference 1; every other type, 0 included, selects 2.
unsigned char CApduMass0Base::PinSelector(unsigned int type) { return type == 1 ? 1 : 2; }

namespace {

// A PIN's characters; false when it is null, empty or too long for a short command.
bool PinBytes(const char* pin, size_t max, Bytes& out) {
  if (pin == nullptr) return false;
  const size_t n = std::strlen(pin);
  // The limit of 64 keeps each PIN body within a one-byte Lc, even PINChange's old PIN, FF and new
  // PIN, at most 129 bytes.
  if (n == 0 || n > max) return false;
  out.assign(pin, pin + n);
  return true;
}

}  // namespace

unsigned int CApduMass0Base::PINVerify(const char* pin, unsigned int type) {
  Bytes p;
  if (!PinBytes(pin, 64, p)) return SAR_PIN_INVALID;
  Bytes cmd{0x00, 0x20, 0x00, PinSelector(type), static_cast<unsigned char>(p.size())};
  cmd.insert(cmd.end(), p.begin(), p.end());
  unsigned int rc = Send(cmd);
  // The command and the PIN copy are zeroed after sending, whatever the result.
  std::fill(cmd.begin(), cmd.end(), 0);
  std::fill(p.begin(), p.end(), 0);
  return rc;
}

unsigned int CApduMass0Base::PINChange(unsigned int type, const char* oldPin, const char* newPin) {
  Bytes o, n;
  if (!PinBytes(oldPin, 64, o) || !PinBytes(newPin, 64, n)) return SAR_PIN_INVALID;
  Bytes cmd{0x80, 0x5E, 0x01, PinSelector(type), static_cast<unsigned char>(o.size() + 1 + n.size())};
  cmd.insert(cmd.end(), o.begin(), o.end());
  cmd.push_back(0xFF);
  cmd.insert(cmd.end(), n.begin(), n.end());
  unsigned int rc = Send(cmd);
  std::fill(cmd.begin(), cmd.end(), 0);
  std::fill(o.begin(), o.end(), 0);
  std::fill(n.begin(), n.end(), 0);
  return rc;
}

unsigned int CApduMass0Base::PINRetryCount(unsigned int type, unsigned int* left, unsigned int* limit) {
  Bytes r;
  unsigned int rc = Send({0x00, 0xAC, 0x00, PinSelector(type), 0x01}, &r);
  if (rc != 0) return rc;
  if (r.empty()) return SAR_FAIL;
  // The reply byte holds two counts: 0x63 gives 3 tries left and a limit of 6.
  if (left != nullptr) *left = r[0] & 0x0F;
  if (limit != nullptr) *limit = r[0] >> 4;
  return 0;
}

unsigned int CApduMass0Base::PINAdd(unsigned int type, unsigned char count, const char* pin) {
  Bytes p;
  if (!PinBytes(pin, 64, p)) return SAR_PIN_INVALID;
  // b is 0B, c is 11 for type 1 and 12 otherwise, d is 22, and e is the caller's count.
  const unsigned char c = type == 1 ? 0x11 : 0x12;
  unsigned int rc = PINAdd(PinSelector(type), 0x0B, c, 0x22, count, p.data(),
                           static_cast<unsigned int>(p.size()));
  std::fill(p.begin(), p.end(), 0);
  return rc;
}

unsigned int CApduMass0Base::PINAdd(unsigned char a, unsigned char b, unsigned char c,
                                    unsigned char d, unsigned char e, const unsigned char* data,
                                    unsigned int n) {
  // An n of at most 248 keeps Lc, which is 7 fixed body bytes plus n, within one byte.
  if (data == nullptr || n == 0 || n > 255 - 7) return SAR_INVALIDPARAMERR;
  Bytes cmd{0x80, 0xD4, 0x00, 0x00, static_cast<unsigned char>(7 + n), a, 0x01, b, c, 0x0F, d, e};
  cmd.insert(cmd.end(), data, data + n);
  unsigned int rc = Send(cmd);
  std::fill(cmd.begin(), cmd.end(), 0);
  return rc;
}

unsigned int CApduMass0Base::PINWrite(unsigned int type, const char* pin) {
  Bytes p;
  if (!PinBytes(pin, 64, p)) return SAR_PIN_INVALID;
  const bool user = type == 1;
  // Same layout as PINAdd but with P1 01; type 1 uses 11 and 12, other types use 12 and 22, and
  // the last fixed byte is 66.
  Bytes cmd{0x80, 0xD4, 0x01, 0x00, static_cast<unsigned char>(7 + p.size()), PinSelector(type), 0x01,
            0x0B, static_cast<unsigned char>(user ? 0x11 : 0x12), 0x0F,
            static_cast<unsigned char>(user ? 0x12 : 0x22), 0x66};
  cmd.insert(cmd.end(), p.begin(), p.end());
  unsigned int rc = Send(cmd);
  std::fill(cmd.begin(), cmd.end(), 0);
  std::fill(p.begin(), p.end(), 0);
  return rc;
}
