/*
 * Builds the family 0 SM2 commands, sends them through a CApduMass0Base, and converts between the
 * card's 32-byte big-endian values and the SKF blobs, which hold those values right-aligned in
 * 64-byte fields. Most operations come in pairs: one form names a key file by fid in P1 P2, and
 * the other sends an external key in the body with P1 P2 00 00. Key files are written through
 * Store, which deletes, creates, selects and writes the EF in that order. Local buffers that hold
 * private scalars, decrypted plain text or agreed data are zeroed before return.
 */
#include "CApduMgrMass0SM2.h"

#include <algorithm>
#include <cstring>

#include "CApduMass0Base.h"
#include "qk_crypto.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Length of one SM2 coordinate, scalar, C3 hash or signature half as the card sends and expects
// it.
constexpr size_t kCoord = 32;
constexpr size_t kField = 64;           // coordinate fields of the blobs
// 132 bytes: the 4-byte BitLen, then the full X and Y fields, which is the layout SM2_Import
// writes and SM2_Export reads.
constexpr size_t kPubFileSize = 4 + 2 * kField;
// Lc is one byte, so every command body must fit in 255 bytes; since C1 and C3 take 96 bytes, at
// most 159 bytes of cipher text fit.
constexpr unsigned int kMaxShortData = 255;

void Wipe(Bytes& b) { std::fill(b.begin(), b.end(), 0); }

// Appends the low 32 bytes of a 64-byte blob field, which is the right-aligned big-endian value;
// the upper 32 bytes are not sent.
void Put32(Bytes& to, const unsigned char* field) { to.insert(to.end(), field + kField - kCoord, field + kField); }

// CLA 80, with P1 P2 the fid's high then low byte; Lc is the body size cast to one byte, so
// callers keep bodies at 255 bytes or fewer, and fid 0 gives the P1 P2 00 00 of the external-key
// forms.
Bytes Command(unsigned char ins, unsigned int fid, const Bytes& data) {
  Bytes cmd{0x80, ins, static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid),
            static_cast<unsigned char>(data.size())};
  cmd.insert(cmd.end(), data.begin(), data.end());
  return cmd;
}

// Uses the Transmit_Apdu overload that returns response data only when resp is given; otherwise
// only the status result comes back.
unsigned int Send(CApduMass0Base* base, const Bytes& cmd, Bytes* resp) {
  return resp != nullptr ? base->Transmit_Apdu(cmd, *resp) : base->Transmit_Apdu(cmd);
}

// The card's cipher C1 (X, Y) || C3 || C2 into the blob.
unsigned int ToCipherBlob(const Bytes& r, unsigned int n, Struct_ECCCIPHERBLOB* out) {
  // The answer must be exactly C1 X, C1 Y, C3 and n cipher bytes: for n = 16 that is 32 + 32 + 32
  // + 16 = 112 bytes, and any other size gives SAR_FAIL.
  if (r.size() != 3 * kCoord + n) return SAR_FAIL;
  // The upper halves are cleared so the right-aligned coordinates read as 32-byte values;
  // out->Cipher must have room for n bytes.
  std::memset(out->XCoordinate, 0, kField);
  std::memset(out->YCoordinate, 0, kField);
  std::memcpy(out->XCoordinate + kField - kCoord, r.data(), kCoord);
  std::memcpy(out->YCoordinate + kField - kCoord, r.data() + kCoord, kCoord);
  std::memcpy(out->HASH, r.data() + 2 * kCoord, kCoord);
  out->CipherLen = n;
  std::memcpy(out->Cipher, r.data() + 3 * kCoord, n);
  return 0;
}

bool CipherWire(const Struct_ECCCIPHERBLOB* c, Bytes& to) {
  // Rejects empty cipher text and any CipherLen over 159, so that the 96 bytes of C1 and C3 plus
  // C2 fit one short body; on rejection nothing is appended to to.
  if (c->CipherLen == 0 || c->CipherLen + 3 * kCoord > kMaxShortData) return false;
  Put32(to, c->XCoordinate);
  Put32(to, c->YCoordinate);
  to.insert(to.end(), c->HASH, c->HASH + kCoord);
  to.insert(to.end(), c->Cipher, c->Cipher + c->CipherLen);
  return true;
}

unsigned int Store(CApduMass0Base* base, unsigned char kind, unsigned int fid, unsigned char b,
                   unsigned char c, const Bytes& file) {
  // Deleting first lets an existing file be replaced; the result is ignored, so a missing file
  // does not stop the write.
  base->DeleteEF(fid);
  // The file is created at exactly the size of its contents and must be selected before
  // BinaryWrite writes it in mode 0; the first failure ends the chain and is returned.
  unsigned int rc = base->CreateEF(kind, fid, b, c, static_cast<unsigned int>(file.size()));
  if (rc == 0) rc = base->SelectEF(fid, nullptr);
  if (rc == 0) rc = base->BinaryWrite(file, kMass0Normal);
  return rc;
}

// Shared by both SM2_Sign forms: data is either the 32-byte digest, or, for fid 0, the private
// scalar followed by the digest.
unsigned int Sign(CApduMass0Base* base, unsigned int fid, const Bytes& data, Struct_ECCSIGNATUREBLOB* sig) {
  Bytes r;
  Bytes cmd = Command(0xF6, fid, data);
  unsigned int rc = Send(base, cmd, &r);
  // The command may hold the private scalar, so it is zeroed as soon as it has been sent.
  Wipe(cmd);
  // The card answers r then s, 32 bytes each; any other length gives SAR_FAIL and leaves sig
  // unchanged.
  if (rc == 0 && r.size() != 2 * kCoord) rc = SAR_FAIL;
  if (rc == 0) {
    // Zeroing sig first leaves the upper 32 bytes of the r and s fields zero.
    std::memset(sig, 0, sizeof *sig);
    std::memcpy(sig->r + kField - kCoord, r.data(), kCoord);
    std::memcpy(sig->s + kField - kCoord, r.data() + kCoord, kCoord);
  }
  return rc;
}

}  // namespace

// The card makes the pair itself into the two files; the body is the public fid then the private
// fid, two big-endian bytes each, with P1 P2 00 00.
unsigned int CApduMgrMass0SM2::SM2_GenKeyPair(CApduMass0Base* base, unsigned int pubFid, unsigned int prvFid) {
  if (base == nullptr) return SAR_INVALIDPARAMERR;
  return Send(base, Command(0xF2, 0, {static_cast<unsigned char>(pubFid >> 8), static_cast<unsigned char>(pubFid),
                                      static_cast<unsigned char>(prvFid >> 8), static_cast<unsigned char>(prvFid)}),
              nullptr);
}

unsigned int CApduMgrMass0SM2::SM2_GenTempKeyPair(Struct_ECCPUBLICKEYBLOB* pub,
                                                  Struct_ECCPRIVATEKEYBLOB* prv) {
  if (pub == nullptr || prv == nullptr) return SAR_INVALIDPARAMERR;
  Bytes d, xy;
  // alg::Sm2Generate must give a 32-byte scalar and 64 bytes of X then Y; anything else gives
  // SAR_FAIL, with the scalar wiped.
  if (!alg::Sm2Generate(d, xy) || d.size() != kCoord || xy.size() != 2 * kCoord) {
    Wipe(d);
    return SAR_FAIL;
  }
  // Both blobs are zeroed before the right-aligned copies, so none of the caller's old bytes
  // remain in the upper halves.
  std::memset(pub, 0, sizeof *pub);
  pub->BitLen = 256;
  std::memcpy(pub->XCoordinate + kField - kCoord, xy.data(), kCoord);
  std::memcpy(pub->YCoordinate + kField - kCoord, xy.data() + kCoord, kCoord);
  std::memset(prv, 0, sizeof *prv);
  prv->BitLen = 256;
  std::memcpy(prv->PrivateKey + kField - kCoord, d.data(), kCoord);
  Wipe(d);
  return 0;
}

unsigned int CApduMgrMass0SM2::SM2_Encrypt(CApduMass0Base* base, unsigned int fid, const unsigned char* data,
                                           unsigned int n, Struct_ECCCIPHERBLOB* out) {
  if (base == nullptr || data == nullptr || out == nullptr || fid == 0) return SAR_INVALIDPARAMERR;
  // The answer carries 96 bytes beyond the data, so n is limited to 255 - 96 = 159 bytes, and zero
  // bytes are refused.
  if (n == 0 || n + 3 * kCoord > kMaxShortData) return SAR_INDATALENERR;
  Bytes r;
  unsigned int rc = Send(base, Command(0xF4, fid, Bytes(data, data + n)), &r);
  if (rc == 0) rc = ToCipherBlob(r, n, out);
  return rc;
}

unsigned int CApduMgrMass0SM2::SM2_Encrypt(CApduMass0Base* base, const Struct_ECCPUBLICKEYBLOB* pub,
                                           const unsigned char* data, unsigned int n,
                                           Struct_ECCCIPHERBLOB* out) {
  if (base == nullptr || pub == nullptr || data == nullptr || out == nullptr) return SAR_INVALIDPARAMERR;
  // The body is X, Y and the data (64 + n bytes) and the answer is 96 + n bytes, so n can be at
  // most 159.
  if (n == 0 || n + 3 * kCoord > kMaxShortData || n + 2 * kCoord > kMaxShortData) return SAR_INDATALENERR;
  Bytes body;
  Put32(body, pub->XCoordinate);
  Put32(body, pub->YCoordinate);
  body.insert(body.end(), data, data + n);
  Bytes r;
  unsigned int rc = Send(base, Command(0xF4, 0, body), &r);
  if (rc == 0) rc = ToCipherBlob(r, n, out);
  return rc;
}

unsigned int CApduMgrMass0SM2::SM2_Decrypt(CApduMass0Base* base, unsigned int fid,
                                           const Struct_ECCCIPHERBLOB* cipher, Bytes& out) {
  // fid 0 would select the external-key form of the command, so it is refused here.
  if (base == nullptr || cipher == nullptr || fid == 0) return SAR_INVALIDPARAMERR;
  Bytes body;
  if (!CipherWire(cipher, body)) return SAR_INDATALENERR;
  Bytes r;
  unsigned int rc = Send(base, Command(0xF5, fid, body), &r);
  // The plain text is appended to out, which is not cleared first; the response buffer is wiped
  // whether the call succeeded or not.
  if (rc == 0) out.insert(out.end(), r.begin(), r.end());
  Wipe(r);
  return rc;
}

unsigned int CApduMgrMass0SM2::SM2_Decrypt(CApduMass0Base* base, const Struct_ECCPRIVATEKEYBLOB* prv,
                                           const Struct_ECCCIPHERBLOB* cipher, Bytes& out) {
  if (base == nullptr || prv == nullptr || cipher == nullptr) return SAR_INVALIDPARAMERR;
  Bytes body;
  // The body is the 32-byte private scalar followed by C1, C3 and C2, 128 + CipherLen bytes in
  // all, so CipherLen can be at most 127.
  Put32(body, prv->PrivateKey);
  if (!CipherWire(cipher, body) || body.size() > kMaxShortData) {
    Wipe(body);
    return SAR_INDATALENERR;
  }
  Bytes cmd = Command(0xF5, 0, body);
  // body and cmd each hold the private scalar, so both are wiped before return, on success or
  // failure.
  Wipe(body);
  Bytes r;
  unsigned int rc = Send(base, cmd, &r);
  Wipe(cmd);
  if (rc == 0) out.insert(out.end(), r.begin(), r.end());
  Wipe(r);
  return rc;
}

unsigned int CApduMgrMass0SM2::SM2_Sign(CApduMass0Base* base, unsigned int fid, const unsigned char* digest,
                                        unsigned int n, Struct_ECCSIGNATUREBLOB* sig) {
  if (base == nullptr || digest == nullptr || sig == nullptr || fid == 0) return SAR_INVALIDPARAMERR;
  // Only a 32-byte digest is accepted; it is sent as given, with no hashing on the host.
  if (n != kCoord) return SAR_INDATALENERR;
  return Sign(base, fid, Bytes(digest, digest + n), sig);
}

unsigned int CApduMgrMass0SM2::SM2_Sign(CApduMass0Base* base, const Struct_ECCPRIVATEKEYBLOB* prv,
                                        const unsigned char* digest, unsigned int n,
                                        Struct_ECCSIGNATUREBLOB* sig) {
  if (base == nullptr || prv == nullptr || digest == nullptr || sig == nullptr) return SAR_INVALIDPARAMERR;
  if (n != kCoord) return SAR_INDATALENERR;
  Bytes body;
  Put32(body, prv->PrivateKey);
  body.insert(body.end(), digest, digest + n);
  // fid 0 gives P1 P2 00 00, the form in which the card takes the key from the 64-byte body.
  unsigned int rc = Sign(base, 0, body, sig);
  Wipe(body);
  return rc;
}

unsigned int CApduMgrMass0SM2::SM2_Verify(CApduMass0Base* base, unsigned int fid, const unsigned char* digest,
                                          unsigned int n, const Struct_ECCSIGNATUREBLOB* sig) {
  if (base == nullptr || digest == nullptr || sig == nullptr || fid == 0) return SAR_INVALIDPARAMERR;
  if (n != kCoord) return SAR_INDATALENERR;
  // The body is digest, r, s (96 bytes), and the key comes from file fid; the mapped card status
  // is the only result.
  Bytes body(digest, digest + n);
  Put32(body, sig->r);
  Put32(body, sig->s);
  return Send(base, Command(0xF7, fid, body), nullptr);
}

unsigned int CApduMgrMass0SM2::SM2_Verify(CApduMass0Base* base, const Struct_ECCPUBLICKEYBLOB* pub,
                                          const unsigned char* digest, unsigned int n,
                                          const Struct_ECCSIGNATUREBLOB* sig) {
  if (base == nullptr || pub == nullptr || digest == nullptr || sig == nullptr) return SAR_INVALIDPARAMERR;
  if (n != kCoord) return SAR_INDATALENERR;
  Bytes body;
  Put32(body, pub->XCoordinate);
  Put32(body, pub->YCoordinate);
  Put32(body, sig->r);
  Put32(body, sig->s);
  // Here the digest comes last, after X, Y, r and s (160 bytes in all), unlike the fid form, which
  // puts it first.
  body.insert(body.end(), digest, digest + n);
  return Send(base, Command(0xF7, 0, body), nullptr);
}

unsigned int CApduMgrMass0SM2::ECC_KeyExchange(CApduMass0Base* base, const Bytes& publicKeys,
                                               const unsigned char* privateValue, unsigned int n,
                                               Bytes& out) {
  // The public keys and the private value each go in one short command, so each must be 1 to 255
  // bytes long.
  if (base == nullptr || privateValue == nullptr) return SAR_INVALIDPARAMERR;
  if (publicKeys.empty() || publicKeys.size() > kMaxShortData || n == 0 || n > kMaxShortData)
    return SAR_INDATALENERR;
  Bytes first{0xA0, 0x1E, 0x01, 0x00, static_cast<unsigned char>(publicKeys.size())};
  first.insert(first.end(), publicKeys.begin(), publicKeys.end());
  // The public keys must be accepted before the private value is sent; a failure here returns
  // without sending the second command.
  unsigned int rc = Send(base, first, nullptr);
  if (rc != 0) return rc;
  Bytes second{0xA0, 0x1E, 0x02, 0x00, static_cast<unsigned char>(n)};
  second.insert(second.end(), privateValue, privateValue + n);
  Bytes r;
  rc = Send(base, second, &r);
  // The private value is wiped from the command right after sending; the agreed data is appended
  // to out and the response is wiped.
  Wipe(second);
  if (rc == 0) out.insert(out.end(), r.begin(), r.end());
  Wipe(r);
  return rc;
}

unsigned int CApduMgrMass0SM2::SM2_Export(CApduMass0Base* base, unsigned int fid, Struct_ECCPUBLICKEYBLOB* pub) {
  if (base == nullptr || pub == nullptr) return SAR_INVALIDPARAMERR;
  Bytes file;
  // Reads exactly 132 bytes whatever the file's size; a shorter answer gives SAR_FAIL.
  unsigned int rc = base->SelectEF(fid, nullptr);
  if (rc == 0) rc = base->BinaryRead(kPubFileSize, file, kMass0Normal);
  if (rc != 0) return rc;
  if (file.size() != kPubFileSize) return SAR_FAIL;
  Struct_ECCPUBLICKEYBLOB b;
  // BitLen is little-endian in the file, matching what SM2_Import writes.
  b.BitLen = static_cast<ULONG>(file[0]) | static_cast<ULONG>(file[1]) << 8 |
             static_cast<ULONG>(file[2]) << 16 | static_cast<ULONG>(file[3]) << 24;
  std::memcpy(b.XCoordinate, file.data() + 4, kField);
  std::memcpy(b.YCoordinate, file.data() + 4 + kField, kField);
  // Only a 256-bit key is accepted; pub is written only after every check has passed, so on
  // failure it keeps its old contents.
  if (b.BitLen != 256) return SAR_INDATAERR;
  *pub = b;
  return 0;
}

unsigned int CApduMgrMass0SM2::SM2_Import(CApduMass0Base* base, unsigned int fid, unsigned char b,
                                          unsigned char c, const Struct_ECCPUBLICKEYBLOB* pub) {
  if (base == nullptr || pub == nullptr) return SAR_INVALIDPARAMERR;
  Bytes file;
  const ULONG bits = pub->BitLen;
  // BitLen is written as 4 little-endian bytes, then the full 64-byte X and Y fields, giving the
  // 132-byte layout SM2_Export reads; kind 12 is used for this file.
  for (int k = 0; k < 4; ++k) file.push_back(static_cast<unsigned char>(bits >> (8 * k)));
  file.insert(file.end(), pub->XCoordinate, pub->XCoordinate + kField);
  file.insert(file.end(), pub->YCoordinate, pub->YCoordinate + kField);
  return Store(base, 12, fid, b, c, file);
}

unsigned int CApduMgrMass0SM2::SM2_ImportPrivate(CApduMass0Base* base, unsigned int fid, unsigned char b,
                                                 unsigned char c, const Struct_ECCPRIVATEKEYBLOB* prv) {
  if (base == nullptr || prv == nullptr) return SAR_INVALIDPARAMERR;
  Bytes file;
  const ULONG bits = prv->BitLen;
  for (int k = 0; k < 4; ++k) file.push_back(static_cast<unsigned char>(bits >> (8 * k)));
  // The file is 4 + 64 = 68 bytes, stored as kind 13; the image holds the private scalar and is
  // wiped after Store returns, whatever its result.
  file.insert(file.end(), prv->PrivateKey, prv->PrivateKey + kField);
  unsigned int rc = Store(base, 13, fid, b, c, file);
  Wipe(file);
  return rc;
}
