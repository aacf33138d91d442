/*
 * Wraps the card's SM2 commands (CLA A0) for the temporary key pair and for key pair files named
 * by a file ID. It covers generation, export and import of keys, encryption, decryption, signing,
 * verification, the Z value, key exchange and the re-envelope commands. Every command goes through
 * Send, which appends the answer only on success and wipes its own copy; SendExact also checks the
 * answer's length. A file ID is split into P1 and P2. ECC_ImportPub and ECC_ImportPrv select the
 * file first, because their import commands carry no file ID.
 */
#include "CApduMgrMass1ECC.h"

#include "CApduMgrMass1.h"
#include "Mass1Apdu.h"
#include "skf.h"

using mass1::Bytes;
using mass1::Cmd;

namespace {

constexpr unsigned char kCla = 0xA0;
constexpr unsigned int kCoord = 32;

// out is optional; on failure it is left unchanged, and r is wiped either way.
unsigned int Send(ApduContext* ctx, const Bytes& cmd, Bytes* out = nullptr) {
  Bytes r;
  unsigned int rc = CApduMgrMass1::Transmit_Apdu(ctx, cmd, r);
  if (rc == 0 && out != nullptr) out->insert(out->end(), r.begin(), r.end());
  mass1::Wipe(r);
  return rc;
}

// A command whose answer must be exactly n bytes.
unsigned int SendExact(ApduContext* ctx, const Bytes& cmd, size_t n, Bytes& out) {
  Bytes r;
  unsigned int rc = Send(ctx, cmd, &r);
  // A wrong answer length turns success into SAR_FAIL and nothing is appended. For example, 31
  // bytes where 32 are expected.
  if (rc == 0 && r.size() != n) rc = SAR_FAIL;
  if (rc == 0) out.insert(out.end(), r.begin(), r.end());
  mass1::Wipe(r);
  return rc;
}

// Gives tag, length 0x20 and 32 value bytes, 34 bytes in all; v must hold 32 bytes.
Bytes Tlv(unsigned char tag, const unsigned char* v) {
  Bytes b{tag, static_cast<unsigned char>(kCoord)};
  b.insert(b.end(), v, v + kCoord);
  return b;
}

unsigned int ImportPub(ApduContext* ctx, unsigned char p1x, unsigned char p1y, const unsigned char* xy,
                       unsigned int len) {
  if (xy == nullptr || len != 2 * kCoord) return SAR_INVALIDPARAMERR;
  unsigned int rc = Send(ctx, Cmd(kCla, 0x94, p1x, 0x00, Tlv(0x58, xy)));
  // Y (tag 0x59, from xy + 32) is sent only after X (tag 0x58) was accepted.
  if (rc == 0) rc = Send(ctx, Cmd(kCla, 0x94, p1y, 0x00, Tlv(0x59, xy + kCoord)));
  return rc;
}

unsigned int ImportPrv(ApduContext* ctx, unsigned char p1, const unsigned char* d, unsigned int len) {
  if (d == nullptr || len != kCoord) return SAR_INVALIDPARAMERR;
  Bytes cmd = Cmd(kCla, 0x94, p1, 0x00, Tlv(0x45, d));
  unsigned int rc = Send(ctx, cmd);
  // The command holds D, so it is wiped once sent.
  mass1::Wipe(cmd);
  return rc;
}

unsigned int WithData(ApduContext* ctx, unsigned char cla, unsigned char ins, unsigned short p1p2,
                      const unsigned char* in, unsigned int len, Bytes& out) {
  // Rejects null or empty input and anything above mass1::kMaxData before anything is sent.
  if (in == nullptr || len == 0 || len > mass1::kMaxData) return SAR_INVALIDPARAMERR;
  return Send(ctx, Cmd(cla, ins, mass1::Hi(p1p2), mass1::Lo(p1p2), in, len), &out);
}

}  // namespace

unsigned int CApduMgrMass1ECC::ECC_TMP_GenerateKeyPair(ApduContext* ctx) {
  return Send(ctx, Cmd(kCla, 0x14, 0x00, 0x00, nullptr, 0, 0));
}

unsigned int CApduMgrMass1ECC::ECC_TMP_ExportPub(ApduContext* ctx, Bytes& xy) {
  Bytes v;
  unsigned int rc = SendExact(ctx, Cmd(kCla, 0x14, 0x01, 0x00, nullptr, 0, kCoord), kCoord, v);
  if (rc == 0) rc = SendExact(ctx, Cmd(kCla, 0x14, 0x02, 0x00, nullptr, 0, kCoord), kCoord, v);
  // X and Y are gathered in v and appended together only when both reads succeed, so a failure
  // leaves xy unchanged.
  if (rc == 0) xy.insert(xy.end(), v.begin(), v.end());
  return rc;
}

unsigned int CApduMgrMass1ECC::ECC_TMP_ExportPrv(ApduContext* ctx, Bytes& d) {
  return SendExact(ctx, Cmd(kCla, 0x14, 0x03, 0x00, nullptr, 0, kCoord), kCoord, d);
}

unsigned int CApduMgrMass1ECC::ECC_GenerateKeyPair(ApduContext* ctx, unsigned short fid, Bytes& xy) {
  // The answer must be exactly 64 bytes, X || Y.
  return SendExact(ctx, Cmd(kCla, 0x12, mass1::Hi(fid), mass1::Lo(fid), nullptr, 0, 0), 2 * kCoord, xy);
}

unsigned int CApduMgrMass1ECC::ECC_ExportPub(ApduContext* ctx, unsigned short fid, Bytes& xy) {
  Bytes r;
  unsigned int rc = SendExact(ctx, Cmd(kCla, 0x16, mass1::Hi(fid), mass1::Lo(fid), nullptr, 0, 0x44), 0x44, r);
  if (rc != 0) return rc;
  // The 68-byte answer is two TLVs of 34 bytes. Tag 0x58 and length 0x20 sit at 0 and 1, with X at
  // 2..33; tag 0x59 and length sit at 34 and 35, with Y at 36..67. Other header bytes give
  // SAR_FAIL.
  if (r[0] != 0x58 || r[1] != kCoord || r[34] != 0x59 || r[35] != kCoord) return SAR_FAIL;
  xy.insert(xy.end(), r.begin() + 2, r.begin() + 34);
  xy.insert(xy.end(), r.begin() + 36, r.end());
  return 0;
}

unsigned int CApduMgrMass1ECC::ECC_TMP_ImportPub(ApduContext* ctx, const unsigned char* xy, unsigned int len) {
  return ImportPub(ctx, 0x81, 0x82, xy, len);
}

unsigned int CApduMgrMass1ECC::ECC_ImportPub(ApduContext* ctx, unsigned short fid, const unsigned char* xy,
                                             unsigned int len) {
  // The arguments are checked before SelectFile, so a bad key returns without changing the current
  // file.
  if (xy == nullptr || len != 2 * kCoord) return SAR_INVALIDPARAMERR;
  unsigned int rc = CApduMgrMass1::SelectFile(ctx, fid);
  return rc != 0 ? rc : ImportPub(ctx, 0x01, 0x02, xy, len);
}

unsigned int CApduMgrMass1ECC::ECC_TMP_ImportPrv(ApduContext* ctx, const unsigned char* d, unsigned int len) {
  return ImportPrv(ctx, 0x83, d, len);
}

unsigned int CApduMgrMass1ECC::ECC_ImportPrv(ApduContext* ctx, unsigned short fid, const unsigned char* d,
                                             unsigned int len) {
  if (d == nullptr || len != kCoord) return SAR_INVALIDPARAMERR;
  unsigned int rc = CApduMgrMass1::SelectFile(ctx, fid);
  return rc != 0 ? rc : ImportPrv(ctx, 0x03, d, len);
}

unsigned int CApduMgrMass1ECC::ECC_Encrypt(ApduContext* ctx, unsigned short fid, const unsigned char* in,
                                           unsigned int len, Bytes& cipher) {
  // Plain data is limited to 127 bytes. The answer must be 96 + len bytes (X, Y and C3 of 32 bytes
  // each, plus C2 as long as the plain data); for example, 20 bytes give 116.
  if (len > 127) return SAR_INVALIDPARAMERR;
  Bytes r;
  unsigned int rc = WithData(ctx, kCla, 0x1C, fid, in, len, r);
  if (rc == 0 && r.size() != 3 * kCoord + len) rc = SAR_FAIL;
  if (rc == 0) cipher.insert(cipher.end(), r.begin(), r.end());
  return rc;
}

unsigned int CApduMgrMass1ECC::ECC_Decrypt(ApduContext* ctx, unsigned short fid, const unsigned char* cipher,
                                           unsigned int len, Bytes& out) {
  // A cipher must be longer than X, Y and C3 together (96 bytes), so it carries at least 1 byte of
  // C2; WithData sets the upper bound.
  if (len <= 3 * kCoord) return SAR_INVALIDPARAMERR;
  return WithData(ctx, kCla, 0x9C, fid, cipher, len, out);
}

unsigned int CApduMgrMass1ECC::ECC_Sign(ApduContext* ctx, unsigned short fid, const unsigned char* digest,
                                        unsigned int len, Bytes& rs) {
  if (digest == nullptr || len != kCoord) return SAR_INVALIDPARAMERR;
  // The answer must be the 64 bytes r || s.
  return SendExact(ctx, Cmd(kCla, 0x98, mass1::Hi(fid), mass1::Lo(fid), digest, len), 2 * kCoord, rs);
}

unsigned int CApduMgrMass1ECC::ECC_Verify(ApduContext* ctx, unsigned short fid, const unsigned char* digest,
                                          unsigned int len, const unsigned char* rs, unsigned int rsLen) {
  if (digest == nullptr || rs == nullptr || len != kCoord || rsLen != 2 * kCoord) return SAR_INVALIDPARAMERR;
  // The data is digest || r || s, 96 bytes; the card's status decides the result.
  Bytes data(digest, digest + len);
  data.insert(data.end(), rs, rs + rsLen);
  return Send(ctx, Cmd(kCla, 0x18, mass1::Hi(fid), mass1::Lo(fid), data));
}

unsigned int CApduMgrMass1ECC::ECC_GetZ(ApduContext* ctx, const unsigned char* data, unsigned int len, Bytes& z) {
  return WithData(ctx, kCla, 0x0D, 0x0000, data, len, z);
}

unsigned int CApduMgrMass1ECC::ECC_KeyExchange(ApduContext* ctx, const Bytes& publicKeys, const Bytes& ownPrivate,
                                               Bytes& out) {
  Bytes dropped;
  // The first command's answer is dropped. The second command is sent only when the first
  // succeeds, and only its answer is appended to out.
  unsigned int rc = WithData(ctx, kCla, 0x1E, 0x0100, publicKeys.data(),
                             static_cast<unsigned int>(publicKeys.size()), dropped);
  if (rc == 0)
    rc = WithData(ctx, kCla, 0x1E, 0x0200, ownPrivate.data(), static_cast<unsigned int>(ownPrivate.size()), out);
  return rc;
}

unsigned int CApduMgrMass1ECC::ECC_DigitalReEnvelope_DecryptKey(ApduContext* ctx, unsigned short fid,
                                                                const unsigned char* cipher, unsigned int len,
                                                                Bytes& out) {
  return WithData(ctx, kCla, 0x9A, fid, cipher, len, out);
}

unsigned int CApduMgrMass1ECC::ECC_DigitalReEnvelope_InternalAuth(ApduContext* ctx, const unsigned char* data,
                                                                  unsigned int len, Bytes& out) {
  // Unlike the other commands here, this one uses CLA 00 with P1 0x0B.
  return WithData(ctx, 0x00, 0x88, 0x0B00, data, len, out);
}
