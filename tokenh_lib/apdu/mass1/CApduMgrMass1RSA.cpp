/*
 * Builds and sends the card's RSA commands for 1024- and 2048-bit keys. These cover key generation
 * into a key pair file or the temporary pair, export of the modulus and temporary components,
 * import of keys as TLV fields, and the raw public, private and de-envelope operations, with PKCS
 * #1 type 1 signing layered on top. Every command is built by mass1::Cmd with CLA kCla and sent
 * through CApduMgrMass1::Transmit_Apdu. CApduMgrMass1RSA1024 and CApduMgrMass1RSA2048 fix the byte
 * length k (128 or 256) and call the shared base helpers, and CApduMgrMass1RSA picks between them
 * by bit count. Results are appended to the caller's vectors, and command buffers carrying key
 * fields are passed to mass1::Wipe.
 */
#include "CApduMgrMass1RSA.h"

#include <algorithm>

#include "CApduMgrMass1.h"
#include "Mass1Apdu.h"
#include "skf.h"

using mass1::Bytes;
using mass1::Cmd;

namespace {

constexpr unsigned char kCla = 0xA0;
// Modulus lengths in bytes (1024 / 8 and 2048 / 8); half of each is the length of every CRT
// component.
constexpr unsigned int k1024 = 128, k2048 = 256;

// Big-endian number left-padded (or leading zeros cut) to n bytes; false when it is larger.
bool Fixed(const Bytes& v, size_t n, Bytes& out) {
  // Leading zero bytes are dropped only while the number is still longer than n, then the rest is
  // left-padded with zeros: {00,00,AB} to 2 bytes gives {00,AB}, {AB} to 3 gives {00,00,AB}, and
  // {01,02,03} to 2 fails.
  size_t skip = 0;
  while (v.size() - skip > n && v[skip] == 0) ++skip;
  if (v.size() - skip > n) return false;
  out.assign(n - (v.size() - skip), 0);
  out.insert(out.end(), v.begin() + static_cast<long>(skip), v.end());
  return true;
}

// The length is a single byte, so a value must stay at most 255 bytes; callers here pass at most
// 128.
void AddTlv(Bytes& b, unsigned char tag, const Bytes& v) {
  b.push_back(tag);
  b.push_back(static_cast<unsigned char>(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}

// Generation commands carry no data and an Le byte of 00; the card's reply (the new modulus) comes
// back in out.
unsigned int Generate(ApduContext* ctx, unsigned char ins, unsigned char p1, unsigned char p2, Bytes& out) {
  return CApduMgrMass1::Transmit_Apdu(ctx, Cmd(kCla, ins, p1, p2, nullptr, 0, 0), out);
}

// Reads P, Q, DP, DQ and QInv from consecutive component numbers starting at first (02..06 for
// 1024 bits, 84..88 for 2048), each required to be exactly k/2 bytes; a transmit error or a wrong
// length (SAR_FAIL) wipes the whole key, n included, and stops.
unsigned int ExportKey(ApduContext* ctx, unsigned int k, unsigned char first, Mass1RsaKey& key) {
  Bytes* fields[5] = {&key.p, &key.q, &key.dp, &key.dq, &key.qinv};
  for (unsigned int i = 0; i < 5; ++i) {
    fields[i]->clear();
    unsigned int rc = CApduMgrMass1RSABase::RSA_TMP_Export(ctx, static_cast<unsigned char>(first + i), k / 2,
                                                           *fields[i]);
    if (rc == 0 && fields[i]->size() != k / 2) rc = SAR_FAIL;
    if (rc != 0) {
      key.Wipe();
      return rc;
    }
  }
  // The exponent is not read from the card; it is set to the fixed 65537, big-endian 01 00 01.
  key.e = {0x01, 0x00, 0x01};
  return 0;
}

}  // namespace

void Mass1RsaKey::Wipe() {
  for (std::vector<unsigned char>* v : {&n, &e, &p, &q, &dp, &dq, &qinv}) mass1::Wipe(*v);
}

// ---- CApduMgrMass1RSABase ------------------------------------------------------------------

unsigned int CApduMgrMass1RSABase::RSA_TMP_Export(ApduContext* ctx, unsigned char component, unsigned int n,
                                                  Bytes& out) {
  // n is sent as Le and Cmd keeps only its low byte, so 256 goes out as 00; zero and anything
  // above 256 are refused before sending.
  if (n == 0 || n > 256) return SAR_INVALIDPARAMERR;
  return CApduMgrMass1::Transmit_Apdu(ctx, Cmd(kCla, 0x04, 0x00, component, nullptr, 0, static_cast<int>(n)), out);
}

unsigned int CApduMgrMass1RSABase::RSA_TMP_Import(ApduContext* ctx, unsigned char p2, const Bytes& tlv) {
  // The TLV data must fit one command (1..kMaxData bytes); the built command, which holds key
  // fields, is wiped after sending whatever the result.
  if (tlv.empty() || tlv.size() > mass1::kMaxData) return SAR_INVALIDPARAMERR;
  Bytes cmd = Cmd(kCla, 0x84, 0x00, p2, tlv);
  unsigned int rc = CApduMgrMass1::Transmit_Apdu(ctx, cmd);
  mass1::Wipe(cmd);
  return rc;
}

unsigned int CApduMgrMass1RSABase::RSA_Import(ApduContext* ctx, unsigned short fid, const Bytes& tlv) {
  if (tlv.empty() || tlv.size() > mass1::kMaxData) return SAR_INVALIDPARAMERR;
  // Same INS as the temporary import, but fid's high and low bytes fill P1 and P2.
  Bytes cmd = Cmd(kCla, 0x84, mass1::Hi(fid), mass1::Lo(fid), tlv);
  unsigned int rc = CApduMgrMass1::Transmit_Apdu(ctx, cmd);
  mass1::Wipe(cmd);
  return rc;
}

unsigned int CApduMgrMass1RSABase::RSA_ImportKey(ApduContext* ctx, unsigned short fid, unsigned int bits,
                                                 const Mass1RsaKey& key) {
  // All command parts are built first and sent afterwards, so a modulus that does not fit k bytes
  // or a component that does not fit k/2 bytes returns SAR_INVALIDPARAMERR before anything reaches
  // the card.
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  const unsigned int k = bits / 8;
  const bool small = bits == 1024;
  Bytes n;
  if (!Fixed(key.n, k, n)) return SAR_INVALIDPARAMERR;
  std::vector<Bytes> parts;
  // For 1024 bits the 128-byte modulus fits one 130-byte TLV; for 2048 it goes as two 6F TLVs of
  // 128 bytes, since one 256-byte TLV would exceed both kMaxData and the one-byte length field.
  if (small) {
    Bytes b;
    AddTlv(b, 0x6E, n);
    parts.push_back(b);
  } else {
    Bytes h1, h2;
    AddTlv(h1, 0x6F, Bytes(n.begin(), n.begin() + 128));
    AddTlv(h2, 0x6F, Bytes(n.begin() + 128, n.end()));
    parts.push_back(h1);
    parts.push_back(h2);
  }
  const unsigned char tags1024[5] = {0x70, 0x71, 0x50, 0x51, 0x49};
  const unsigned char tags2048[5] = {0x72, 0x73, 0x53, 0x54, 0x52};
  const Bytes* fields[5] = {&key.p, &key.q, &key.dp, &key.dq, &key.qinv};
  Bytes pending;
  unsigned int rc = 0;
  for (unsigned int i = 0; i < 5 && rc == 0; ++i) {
    Bytes v;
    if (!Fixed(*fields[i], k / 2, v)) {
      rc = SAR_INVALIDPARAMERR;
      break;
    }
    // Before a component TLV of 2 + k/2 bytes is added, the TLVs collected so far become their own
    // part if the sum would pass kMaxData: with 2048 bits the second gives 130 + 130 = 260 > 250,
    // so the first is pushed alone; with 1024 bits three 66-byte TLVs take 198 bytes and a fourth
    // would make 264.
    if (pending.size() + 2 + v.size() > mass1::kMaxData) {
      parts.push_back(pending);
      mass1::Wipe(pending);
    }
    AddTlv(pending, small ? tags1024[i] : tags2048[i], v);
    mass1::Wipe(v);
  }
  // The last group is sent even when it holds a single TLV.
  if (!pending.empty()) parts.push_back(pending);
  mass1::Wipe(pending);
  // Parts go out in order and the first error stops the rest; fid 0 selects the temporary pair,
  // any other fid a key pair file.
  for (size_t i = 0; i < parts.size() && rc == 0; ++i)
    rc = fid == 0 ? RSA_TMP_Import(ctx, 0x00, parts[i]) : RSA_Import(ctx, fid, parts[i]);
  // Every part, sent or not, is wiped, since most of them hold private components.
  for (Bytes& p : parts) mass1::Wipe(p);
  return rc;
}

bool CApduMgrMass1RSABase::PadType1(const unsigned char* data, unsigned int len, unsigned int k, Bytes& block) {
  // Eight FF bytes at least are required, hence len + 11 <= k (00 01, eight FF, 00). Example: k =
  // 128, len = 20 gives 00 01 at 0..1, FF at 2..106, 00 at 107 and the data at 108..127.
  if (data == nullptr || len + 11 > k) return false;
  block.assign(k, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[k - len - 1] = 0x00;
  std::copy(data, data + len, block.begin() + (k - len));
  return true;
}

bool CApduMgrMass1RSABase::UnpadType1(const Bytes& block, Bytes& data) {
  // i < 10 demands at least eight FF bytes after 00 01, and the byte ending the run must be 00;
  // for the 128-byte block above, i stops at 107 and the 20 bytes after it are returned.
  if (block.size() < 11 || block[0] != 0x00 || block[1] != 0x01) return false;
  size_t i = 2;
  while (i < block.size() && block[i] == 0xFF) ++i;
  if (i < 10 || i >= block.size() || block[i] != 0x00) return false;
  data.assign(block.begin() + static_cast<long>(i) + 1, block.end());
  return true;
}

unsigned int CApduMgrMass1RSABase::Operate(ApduContext* ctx, unsigned char ins, unsigned short fid, unsigned int k,
                                           const unsigned char* in, unsigned int len, Bytes& out) {
  // The operand must be exactly k bytes; any k other than k1024 takes the three-part path, whose
  // parts add up to 256 bytes.
  if (in == nullptr || len != k) return SAR_INVALIDPARAMERR;
  // 1024 bits in one command; 2048 in three parts (the card answers after the last).
  const unsigned int parts2048[3] = {0x80, 0x40, 0x40};
  Bytes answer;
  unsigned int rc = 0;
  if (k == k1024) {
    rc = CApduMgrMass1::Transmit_Apdu(ctx, Cmd(kCla, ins, mass1::Hi(fid), mass1::Lo(fid), in, len), answer);
  } else {
    unsigned int at = 0;
    // Parts of 128, 64 and 64 bytes are taken from in at offsets 0, 128 and 192; answer is cleared
    // before each, so only the last command's reply is kept and checked, and a failing part ends
    // the loop.
    for (unsigned int part : parts2048) {
      answer.clear();
      rc = CApduMgrMass1::Transmit_Apdu(ctx, Cmd(kCla, ins, mass1::Hi(fid), mass1::Lo(fid), in + at, part), answer);
      if (rc != 0) break;
      at += part;
    }
  }
  // The result must be exactly k bytes, and it is appended to out rather than replacing it.
  if (rc == 0 && answer.size() != k) rc = SAR_FAIL;
  if (rc == 0) out.insert(out.end(), answer.begin(), answer.end());
  mass1::Wipe(answer);
  return rc;
}

unsigned int CApduMgrMass1RSABase::Sign(ApduContext* ctx, unsigned short fid, unsigned int k,
                                        const unsigned char* hash, unsigned int len, Bytes& sig) {
  Bytes block;
  // The hash is padded as given, with no DigestInfo added, and the block goes to the private
  // operation (INS 88).
  if (!PadType1(hash, len, k, block)) return SAR_INVALIDPARAMERR;
  return Operate(ctx, 0x88, fid, k, block.data(), k, sig);
}

unsigned int CApduMgrMass1RSABase::Verify(ApduContext* ctx, unsigned short fid, unsigned int k,
                                          const unsigned char* hash, unsigned int len, const unsigned char* sig,
                                          unsigned int sigLen) {
  if (hash == nullptr || sig == nullptr || sigLen != k) return SAR_INVALIDPARAMERR;
  Bytes block, data;
  // block starts empty, so the k bytes Operate appends form the whole block for UnpadType1; a card
  // error is returned as it is, before any padding check.
  unsigned int rc = Operate(ctx, 0x08, fid, k, sig, sigLen, block);
  if (rc != 0) return rc;
  if (!UnpadType1(block, data)) return SAR_FAIL;
  if (data.size() != len || !std::equal(data.begin(), data.end(), hash)) return SAR_FAIL;
  return 0;
}

// ---- 1024 ----------------------------------------------------------------------------------

unsigned int CApduMgrMass1RSA1024::RSAGenerateKey_1024(ApduContext* ctx, unsigned short fid, Bytes& modulus) {
  Bytes n;
  // P1 P2 carry fid; an answer other than 128 bytes gives SAR_FAIL and leaves modulus untouched.
  unsigned int rc = Generate(ctx, 0x02, mass1::Hi(fid), mass1::Lo(fid), n);
  if (rc == 0 && n.size() != k1024) rc = SAR_FAIL;
  if (rc == 0) modulus.insert(modulus.end(), n.begin(), n.end());
  return rc;
}

unsigned int CApduMgrMass1RSA1024::RSA_TMP_GenerateKeyPair_1024(ApduContext* ctx, Bytes& modulus) {
  Bytes n;
  // P1 00 here, while the 2048-bit variant sends P1 80.
  unsigned int rc = Generate(ctx, 0x04, 0x00, 0x00, n);
  if (rc == 0 && n.size() != k1024) rc = SAR_FAIL;
  if (rc == 0) modulus.insert(modulus.end(), n.begin(), n.end());
  return rc;
}

unsigned int CApduMgrMass1RSA1024::RSA_TMP_ExportKey_1024(ApduContext* ctx, Mass1RsaKey& key) {
  return ExportKey(ctx, k1024, 0x02, key);
}

unsigned int CApduMgrMass1RSA1024::RSA_ExportN_1024(ApduContext* ctx, unsigned short fid, Bytes& modulus) {
  Bytes r;
  // Le 0x82 asks for 130 bytes: the header 6E 80 and the 128-byte modulus, of which only the
  // modulus is appended.
  unsigned int rc = CApduMgrMass1::Transmit_Apdu(ctx, Cmd(kCla, 0x06, mass1::Hi(fid), mass1::Lo(fid), nullptr, 0, 0x82), r);
  if (rc != 0) return rc;
  if (r.size() != 2 + k1024 || r[0] != 0x6E || r[1] != 0x80) return SAR_FAIL;
  modulus.insert(modulus.end(), r.begin() + 2, r.end());
  return 0;
}

unsigned int CApduMgrMass1RSA1024::RSA_Encrypt_1024(ApduContext* ctx, unsigned short fid, const unsigned char* in,
                                                    unsigned int len, Bytes& out) {
  // The operand must already be 128 bytes; these raw operations add and remove no padding.
  return Operate(ctx, 0x08, fid, k1024, in, len, out);
}
unsigned int CApduMgrMass1RSA1024::RSA_Decrypt_1024(ApduContext* ctx, unsigned short fid, const unsigned char* in,
                                                    unsigned int len, Bytes& out) {
  return Operate(ctx, 0x88, fid, k1024, in, len, out);
}
unsigned int CApduMgrMass1RSA1024::RSA_DigitalDeEnvelope_1024(ApduContext* ctx, unsigned short fid,
                                                              const unsigned char* in, unsigned int len, Bytes& out) {
  return Operate(ctx, 0x8A, fid, k1024, in, len, out);
}
unsigned int CApduMgrMass1RSA1024::RSA_Sign_1024(ApduContext* ctx, unsigned short fid, const unsigned char* hash,
                                                 unsigned int len, Bytes& sig) {
  return Sign(ctx, fid, k1024, hash, len, sig);
}
unsigned int CApduMgrMass1RSA1024::RSA_Verify_1024(ApduContext* ctx, unsigned short fid, const unsigned char* hash,
                                                   unsigned int len, const unsigned char* sig, unsigned int sigLen) {
  return Verify(ctx, fid, k1024, hash, len, sig, sigLen);
}

// ---- 2048 ----------------------------------------------------------------------------------

unsigned int CApduMgrMass1RSA2048::RSAGenerateKey_2048(ApduContext* ctx, unsigned short fid, Bytes& modulus) {
  Bytes n;
  unsigned int rc = Generate(ctx, 0x02, mass1::Hi(fid), mass1::Lo(fid), n);
  if (rc != 0) return rc;
  // An answer that is not 256 bytes is not treated as an error here; the modulus is read back from
  // the file with RSA_ExportN_2048 instead.
  if (n.size() != k2048) {
    n.clear();
    rc = RSA_ExportN_2048(ctx, fid, n);
    if (rc != 0) return rc;
  }
  modulus.insert(modulus.end(), n.begin(), n.end());
  return 0;
}

unsigned int CApduMgrMass1RSA2048::RSA_TMP_GenerateKeyPair_2048(ApduContext* ctx, Bytes& modulus) {
  Bytes n;
  unsigned int rc = Generate(ctx, 0x04, 0x80, 0x00, n);
  if (rc == 0 && n.size() != k2048) rc = SAR_FAIL;
  if (rc == 0) modulus.insert(modulus.end(), n.begin(), n.end());
  return rc;
}

unsigned int CApduMgrMass1RSA2048::RSA_TMP_ExportKey_2048(ApduContext* ctx, Mass1RsaKey& key) {
  return ExportKey(ctx, k2048, 0x84, key);
}

unsigned int CApduMgrMass1RSA2048::RSA_ExportN_2048(ApduContext* ctx, unsigned short fid, Bytes& modulus) {
  Bytes n;
  // The same command is sent twice, each answer being 6F 80 plus 128 bytes; the halves are joined
  // in the order received and modulus is extended only after both arrive, so a failure leaves it
  // unchanged.
  for (int half = 0; half < 2; ++half) {
    Bytes r;
    unsigned int rc =
        CApduMgrMass1::Transmit_Apdu(ctx, Cmd(kCla, 0x06, mass1::Hi(fid), mass1::Lo(fid), nullptr, 0, 0x82), r);
    if (rc != 0) return rc;
    if (r.size() != 2 + 128 || r[0] != 0x6F || r[1] != 0x80) return SAR_FAIL;
    n.insert(n.end(), r.begin() + 2, r.end());
  }
  modulus.insert(modulus.end(), n.begin(), n.end());
  return 0;
}

unsigned int CApduMgrMass1RSA2048::RSA_Encrypt_2048(ApduContext* ctx, unsigned short fid, const unsigned char* in,
                                                    unsigned int len, Bytes& out) {
  return Operate(ctx, 0x08, fid, k2048, in, len, out);
}
unsigned int CApduMgrMass1RSA2048::RSA_Decrypt_2048(ApduContext* ctx, unsigned short fid, const unsigned char* in,
                                                    unsigned int len, Bytes& out) {
  return Operate(ctx, 0x88, fid, k2048, in, len, out);
}
unsigned int CApduMgrMass1RSA2048::RSA_DigitalDeEnvelope_2048(ApduContext* ctx, unsigned short fid,
                                                              const unsigned char* in, unsigned int len, Bytes& out) {
  return Operate(ctx, 0x8A, fid, k2048, in, len, out);
}
unsigned int CApduMgrMass1RSA2048::RSA_Sign_2048(ApduContext* ctx, unsigned short fid, const unsigned char* hash,
                                                 unsigned int len, Bytes& sig) {
  return Sign(ctx, fid, k2048, hash, len, sig);
}
unsigned int CApduMgrMass1RSA2048::RSA_Verify_2048(ApduContext* ctx, unsigned short fid, const unsigned char* hash,
                                                   unsigned int len, const unsigned char* sig, unsigned int sigLen) {
  return Verify(ctx, fid, k2048, hash, len, sig, sigLen);
}

// ---- by size -------------------------------------------------------------------------------

unsigned int CApduMgrMass1RSA::RSAGenerateKey(ApduContext* ctx, unsigned int bits, unsigned short fid, Bytes& modulus) {
  if (bits == 1024) return CApduMgrMass1RSA1024::RSAGenerateKey_1024(ctx, fid, modulus);
  if (bits == 2048) return CApduMgrMass1RSA2048::RSAGenerateKey_2048(ctx, fid, modulus);
  return SAR_NOTSUPPORTYETERR;
}

unsigned int CApduMgrMass1RSA::RSA_TMP_GenerateKeyPair(ApduContext* ctx, unsigned int bits, Mass1RsaKey& key) {
  // The key is wiped before generation and again on any error, so a failed call, or an unsupported
  // size returning SAR_NOTSUPPORTYETERR, leaves no half-filled key.
  key.Wipe();
  unsigned int rc = SAR_NOTSUPPORTYETERR;
  if (bits == 1024) {
    rc = CApduMgrMass1RSA1024::RSA_TMP_GenerateKeyPair_1024(ctx, key.n);
    // Components are exported only after generation succeeds, because ExportKey reads the
    // temporary pair just created.
    if (rc == 0) rc = CApduMgrMass1RSA1024::RSA_TMP_ExportKey_1024(ctx, key);
  } else if (bits == 2048) {
    rc = CApduMgrMass1RSA2048::RSA_TMP_GenerateKeyPair_2048(ctx, key.n);
    if (rc == 0) rc = CApduMgrMass1RSA2048::RSA_TMP_ExportKey_2048(ctx, key);
  }
  if (rc != 0) key.Wipe();
  return rc;
}

unsigned int CApduMgrMass1RSA::RSA_ExportN(ApduContext* ctx, unsigned int bits, unsigned short fid, Bytes& modulus) {
  if (bits == 1024) return CApduMgrMass1RSA1024::RSA_ExportN_1024(ctx, fid, modulus);
  if (bits == 2048) return CApduMgrMass1RSA2048::RSA_ExportN_2048(ctx, fid, modulus);
  return SAR_NOTSUPPORTYETERR;
}

unsigned int CApduMgrMass1RSA::RSA_Encrypt(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                           const unsigned char* in, unsigned int len, Bytes& out) {
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  // bits / 8 gives k: 1024 maps to 128 and 2048 to 256, the same operand lengths the size-specific
  // classes use.
  return Operate(ctx, 0x08, fid, bits / 8, in, len, out);
}
unsigned int CApduMgrMass1RSA::RSA_Decrypt(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                           const unsigned char* in, unsigned int len, Bytes& out) {
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  return Operate(ctx, 0x88, fid, bits / 8, in, len, out);
}
unsigned int CApduMgrMass1RSA::RSA_DigitalDeEnvelope(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                                     const unsigned char* in, unsigned int len, Bytes& out) {
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  return Operate(ctx, 0x8A, fid, bits / 8, in, len, out);
}
unsigned int CApduMgrMass1RSA::RSA_Sign(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                        const unsigned char* hash, unsigned int len, Bytes& sig) {
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  return Sign(ctx, fid, bits / 8, hash, len, sig);
}
unsigned int CApduMgrMass1RSA::RSA_Verify(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                          const unsigned char* hash, unsigned int len, const unsigned char* sig,
                                          unsigned int sigLen) {
  if (bits != 1024 && bits != 2048) return SAR_NOTSUPPORTYETERR;
  return Verify(ctx, fid, bits / 8, hash, len, sig, sigLen);
}
