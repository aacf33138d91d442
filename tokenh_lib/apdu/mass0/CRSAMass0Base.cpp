/*
 * Builds the family 0 RSA commands for 1024- and 2048-bit keys and the EF layouts of RSA key
 * files, sending everything through a CApduMass0Base. Raw operations go through Operate with the
 * key named by fid: RSA_Sign uses instruction 0xB8, and RSA_Verify uses 0xBA through RSA_Encrypt.
 * PKCS#1 v1.5 type 1 padding is added and checked on the host around those raw operations. Public
 * key files are encoded and decoded by EncodePublicFile and DecodePublicFile, private key files
 * are written as length-prefixed fields, and both are stored through StoreFile. Temporary pairs
 * are made on the card and read back in five parts.
 */
#include "CRSAMass0Base.h"

#include <algorithm>
#include <cstring>

#include "CApduMass0Base.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Fixed 8-byte prefix that EncodePublicFile writes at the start of every public key file;
// DecodePublicFile refuses a file that lacks it.
constexpr unsigned char kHeader[] = {0xC1, 0x06, 0xC0, 0x08, 0x13, 0x00, 0x00, 0x02};

void Wipe(Bytes& b) { std::fill(b.begin(), b.end(), 0); }

// Two fids, each as two big-endian bytes, forming the body of the key generation command.
Bytes Fids(unsigned int a, unsigned int b) {
  return {static_cast<unsigned char>(a >> 8), static_cast<unsigned char>(a),
          static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b)};
}

// Reads the first 4 bytes of PublicExponent as a big-endian number; bytes 00 01 00 01 give 65537.
unsigned int Exponent(const Struct_RSAPUBLICKEYBLOB* pub) {
  const unsigned char* e = pub->PublicExponent;
  return static_cast<unsigned int>(e[0]) << 24 | static_cast<unsigned int>(e[1]) << 16 |
         static_cast<unsigned int>(e[2]) << 8 | e[3];
}

// One raw RSA operation: CLA 80, ins, P1 P2 = fid, the k-byte operand (Lc 00 for 256).
unsigned int Operate(CApduMass0Base* base, unsigned char ins, unsigned int fid, unsigned int k,
                     const unsigned char* data, unsigned int n, Bytes& out) {
  if (base == nullptr || data == nullptr) return SAR_INVALIDPARAMERR;
  // Only 128- or 256-byte operands are taken, and the data must be exactly that long.
  if ((k != 128 && k != 256) || n != k) return SAR_INDATALENERR;
  Bytes cmd{0x80, ins, static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid),
            static_cast<unsigned char>(k == 256 ? 0x00 : k)};
  cmd.insert(cmd.end(), data, data + n);
  Bytes r;
  unsigned int rc = base->Transmit_Apdu(cmd, r);
  Wipe(cmd);
  // The answer must hold at least k bytes; only the first k are appended to out, and the whole
  // response is then wiped.
  if (rc == 0 && r.size() < k) rc = SAR_FAIL;
  if (rc == 0) out.insert(out.end(), r.begin(), r.begin() + k);
  Wipe(r);
  return rc;
}

// Writes file into EF fid: deleted (result ignored), created, selected, written in mode 0.
unsigned int StoreFile(CApduMass0Base* base, unsigned char kind, unsigned int fid, unsigned char b,
                       unsigned char c, const Bytes& file) {
  // The delete result is ignored so that a first write into an unused fid still goes ahead; any
  // later failure ends the chain and is returned.
  base->DeleteEF(fid);
  unsigned int rc = base->CreateEF(kind, fid, b, c, static_cast<unsigned int>(file.size()));
  if (rc == 0) rc = base->SelectEF(fid, nullptr);
  if (rc == 0) rc = base->BinaryWrite(file, kMass0Normal);
  return rc;
}

}  // namespace

// The card makes the pair into the two files itself; the command is 80 B6 00 00 with the two fids,
// and only the status is returned.
unsigned int CRSAMass0Base::RSA_GenKeyPair(CApduMass0Base* base, unsigned int pubFid, unsigned int prvFid) {
  if (base == nullptr) return SAR_INVALIDPARAMERR;
  Bytes cmd{0x80, 0xB6, 0x00, 0x00, 0x04};
  const Bytes f = Fids(pubFid, prvFid);
  cmd.insert(cmd.end(), f.begin(), f.end());
  return base->Transmit_Apdu(cmd);
}

unsigned int CRSAMass0Base::RSA_GenKeyPair(CApduMass0Base* base, unsigned int bits,
                                           Struct_RSAPUBLICKEYBLOB* pub, Struct_RSAPRIVATEKEYBLOB* prv) {
  if (base == nullptr || pub == nullptr) return SAR_INVALIDPARAMERR;
  // k is the modulus length in bytes and h is half of it: 128 and 64 for 1024 bits.
  if (bits != 1024 && bits != 2048) return SAR_INVALIDPARAMERR;
  const unsigned int k = bits / 8, h = k / 2;
  // P2 tells the card the key size: 1 for 2048 bits, 0 for 1024.
  const unsigned char flag = bits == 2048 ? 1 : 0;
  // P1 01 makes the pair and answers n; 02 d; 03 p and q; 04 dp and dq; 05 qinv.
  const size_t sizes[6] = {0, k, k, k, k, h};
  Bytes parts[6];
  unsigned int rc = 0;
  for (unsigned char p = 1; p <= 5 && rc == 0; ++p) {
    // Without prv only P1 01 is sent, which makes the pair and returns n; the private parts are
    // never fetched.
    if (p > 1 && prv == nullptr) break;
    rc = base->Transmit_Apdu({0x80, 0xB6, p, flag, 0x00}, parts[p]);
    // A part of the wrong length stops the loop with SAR_FAIL, and neither blob is written.
    if (rc == 0 && parts[p].size() != sizes[p]) rc = SAR_FAIL;
  }
  if (rc == 0) {
    Struct_RSAPUBLICKEYBLOB pb;
    std::memset(&pb, 0, sizeof pb);
    pb.AlgID = SGD_RSA;
    pb.BitLen = bits;
    // The modulus is right-aligned in the blob field, and the exponent is fixed at bytes 00 01 00
    // 01, which is 65537.
    std::memcpy(pb.Modulus + sizeof pb.Modulus - k, parts[1].data(), k);
    pb.PublicExponent[1] = 0x01;
    pb.PublicExponent[3] = 0x01;
    if (prv != nullptr) {
      Struct_RSAPRIVATEKEYBLOB v;
      std::memset(&v, 0, sizeof v);
      v.AlgID = SGD_RSA;
      v.BitLen = bits;
      std::memcpy(v.Modulus, pb.Modulus, sizeof v.Modulus);
      std::memcpy(v.PublicExponent, pb.PublicExponent, sizeof v.PublicExponent);
      // The Prime1 field size serves for all the half-size fields; p and q arrive together with p
      // first, and dp and dq arrive the same way.
      const size_t f = sizeof v.Prime1;
      std::memcpy(v.PrivateExponent + sizeof v.PrivateExponent - k, parts[2].data(), k);
      std::memcpy(v.Prime1 + f - h, parts[3].data(), h);
      std::memcpy(v.Prime2 + f - h, parts[3].data() + h, h);
      std::memcpy(v.Prime1Exponent + f - h, parts[4].data(), h);
      std::memcpy(v.Prime2Exponent + f - h, parts[4].data() + h, h);
      std::memcpy(v.Coefficient + f - h, parts[5].data(), h);
      *prv = v;
      std::memset(&v, 0, sizeof v);
    }
    *pub = pb;
  }
  for (Bytes& b : parts) Wipe(b);
  return rc;
}

unsigned int CRSAMass0Base::RSA_Encrypt(CApduMass0Base* base, unsigned int bits, unsigned int fid,
                                        const unsigned char* data, unsigned int n, Bytes& out) {
  // k is bits / 8, so a bits value other than 1024 or 2048 gives SAR_INDATALENERR from Operate, as
  // does an n that differs from k.
  return Operate(base, 0xBA, fid, bits / 8, data, n, out);
}

unsigned int CRSAMass0Base::RSA_Decrypt_1024(CApduMass0Base* base, unsigned int fid,
                                             const unsigned char* data, unsigned int n, Bytes& out) {
  return Operate(base, 0xB8, fid, 128, data, n, out);
}

unsigned int CRSAMass0Base::RSA_Decrypt_2048(CApduMass0Base* base, unsigned int fid,
                                             const unsigned char* data, unsigned int n, Bytes& out) {
  return Operate(base, 0xB8, fid, 256, data, n, out);
}

// The form without a key size is not supported and always returns SAR_NOTSUPPORTYETERR.
unsigned int CRSAMass0Base::RSA_Decrypt(CApduMass0Base*, unsigned int, const unsigned char*,
                                        unsigned int, Bytes&) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int CRSAMass0Base::RSA_Sign(CApduMass0Base* base, unsigned int bits, unsigned int fid,
                                     const unsigned char* hash, unsigned int len, Bytes& sig) {
  const unsigned int k = bits / 8;
  if (hash == nullptr || (k != 128 && k != 256)) return SAR_INVALIDPARAMERR;
  // The padding needs at least 11 bytes (00 01, eight or more FF, then 00), so for k = 128 the
  // hash may be up to 117 bytes.
  if (len + 11 > k) return SAR_INDATALENERR;
  // Example with k = 128 and len = 35: bytes 0 and 1 are 00 01, bytes 2..91 are FF, byte 92 is 00
  // and the hash fills 93..127; the block then goes through the private key operation.
  Bytes block(k, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[k - len - 1] = 0x00;
  std::memcpy(block.data() + k - len, hash, len);
  return k == 128 ? RSA_Decrypt_1024(base, fid, block.data(), k, sig)
                  : RSA_Decrypt_2048(base, fid, block.data(), k, sig);
}

unsigned int CRSAMass0Base::RSA_Verify(CApduMass0Base* base, unsigned int bits, unsigned int fid,
                                       const unsigned char* hash, unsigned int len,
                                       const unsigned char* sig, unsigned int sigLen) {
  const unsigned int k = bits / 8;
  if (hash == nullptr || sig == nullptr) return SAR_INVALIDPARAMERR;
  Bytes block;
  // The signature is processed with the key of file fid; Operate requires sigLen to equal the key
  // size in bytes.
  unsigned int rc = RSA_Encrypt(base, bits, fid, sig, sigLen, block);
  if (rc != 0) return rc;
  // The result must be 00 01, then FF bytes up to a 00 at index 10 or later (at least eight FF),
  // then exactly len bytes equal to hash; any mismatch gives SAR_FAIL rather than a card error.
  if (block.size() != k || len + 11 > k || block[0] != 0 || block[1] != 1) return SAR_FAIL;
  size_t i = 2;
  while (i < k && block[i] == 0xFF) ++i;
  if (i < 10 || i >= k || block[i] != 0) return SAR_FAIL;
  ++i;
  if (k - i != len || std::memcmp(block.data() + i, hash, len) != 0) return SAR_FAIL;
  return 0;
}

unsigned int CRSAMass0Base::EncodePublicFile(const Struct_RSAPUBLICKEYBLOB* pub, Bytes& file) {
  if (pub == nullptr) return SAR_INVALIDPARAMERR;
  if (pub->BitLen != 1024 && pub->BitLen != 2048) return SAR_INVALIDPARAMERR;
  const unsigned int e = Exponent(pub);
  // The exponent must be odd and at least 3.
  if (e < 3 || (e & 1) == 0) return SAR_INVALIDPARAMERR;
  const unsigned int k = pub->BitLen / 8;
  // Layout: the fixed header, three size bytes chosen by k, the k-byte modulus taken from the
  // right of its blob field, then C1 05 00 and the 4 exponent bytes; that is 146 bytes for 1024
  // bits and 274 for 2048.
  file.assign(kHeader, kHeader + sizeof kHeader);
  if (k == 128) file.insert(file.end(), {0xC1, 0x81, 0x00});
  else file.insert(file.end(), {0xC1, 0x01, 0x01});
  file.insert(file.end(), pub->Modulus + sizeof pub->Modulus - k, pub->Modulus + sizeof pub->Modulus);
  file.insert(file.end(), {0xC1, 0x05, 0x00});
  file.insert(file.end(), pub->PublicExponent, pub->PublicExponent + 4);
  return 0;
}

unsigned int CRSAMass0Base::DecodePublicFile(const Bytes& file, Struct_RSAPUBLICKEYBLOB* pub) {
  if (pub == nullptr) return SAR_INVALIDPARAMERR;
  const size_t h = sizeof kHeader;
  // The header and the C1 after it must be present; the next two bytes choose k, and any other
  // pair gives SAR_INDATAERR.
  if (file.size() < h + 3 || std::memcmp(file.data(), kHeader, h) != 0 || file[h] != 0xC1)
    return SAR_INDATAERR;
  unsigned int k = 0;
  if (file[h + 1] == 0x81 && file[h + 2] == 0x00) k = 128;
  else if (file[h + 1] == 0x01 && file[h + 2] == 0x01) k = 256;
  else return SAR_INDATAERR;
  const size_t at = h + 3 + k;  // the exponent record
  // The exponent record is C1, a length byte and that many bytes; a file written by
  // EncodePublicFile has length 5, a zero byte followed by the 4 exponent bytes.
  if (file.size() < at + 2 || file[at] != 0xC1) return SAR_INDATAERR;
  const size_t elen = file[at + 1];
  if (elen == 0 || file.size() < at + 2 + elen) return SAR_INDATAERR;
  // The exponent right-aligned in 4 bytes; leading zero bytes beyond them are allowed.
  const unsigned char* ev = file.data() + at + 2;
  size_t skip = 0;
  // Bytes beyond the last four must be zero, so with elen 5 one byte is skipped; an elen below 4
  // copies fewer bytes, right-aligned.
  while (elen - skip > 4) {
    if (ev[skip] != 0) return SAR_INDATAERR;
    ++skip;
  }
  Struct_RSAPUBLICKEYBLOB b;
  std::memset(&b, 0, sizeof b);
  b.AlgID = SGD_RSA;
  b.BitLen = k * 8;
  std::memcpy(b.Modulus + sizeof b.Modulus - k, file.data() + h + 3, k);
  // pub is written only when decoding succeeds.
  std::memcpy(b.PublicExponent + 4 - (elen - skip), ev + skip, elen - skip);
  *pub = b;
  return 0;
}

unsigned int CRSAMass0Base::RSA_Import(CApduMass0Base* base, unsigned int fid, unsigned char b,
                                       unsigned char c, const Struct_RSAPUBLICKEYBLOB* pub) {
  if (base == nullptr) return SAR_INVALIDPARAMERR;
  Bytes file;
  unsigned int rc = EncodePublicFile(pub, file);
  if (rc != 0) return rc;
  // Kind 10 is used for the public key file.
  return StoreFile(base, 10, fid, b, c, file);
}

unsigned int CRSAMass0Base::RSA_ImportPrivate(CApduMass0Base* base, unsigned int fid, unsigned char b,
                                              unsigned char c, const Struct_RSAPRIVATEKEYBLOB* prv) {
  if (base == nullptr || prv == nullptr) return SAR_INVALIDPARAMERR;
  if (prv->BitLen != 1024 && prv->BitLen != 2048) return SAR_INVALIDPARAMERR;
  const unsigned int k = prv->BitLen / 8;
  const size_t h = sizeof prv->Prime1;
  Bytes file;
  // Each field is a 2-byte big-endian length n, followed by the n rightmost bytes of the blob
  // field.
  auto field = [&](const unsigned char* value, size_t fieldSize, size_t n) {
    file.push_back(static_cast<unsigned char>(n >> 8));
    file.push_back(static_cast<unsigned char>(n));
    file.insert(file.end(), value + fieldSize - n, value + fieldSize);
  };
  // Fields in order: modulus k, exponent 4, private exponent k, then p, q, dp, dq and qinv of k/2
  // each; for 1024 bits that is 130 + 6 + 130 + 5 × 66 = 596 bytes.
  field(prv->Modulus, sizeof prv->Modulus, k);
  field(prv->PublicExponent, sizeof prv->PublicExponent, 4);
  field(prv->PrivateExponent, sizeof prv->PrivateExponent, k);
  field(prv->Prime1, h, k / 2);
  field(prv->Prime2, h, k / 2);
  field(prv->Prime1Exponent, h, k / 2);
  field(prv->Prime2Exponent, h, k / 2);
  field(prv->Coefficient, h, k / 2);
  // Stored as kind 11; the image holding the private parts is zeroed after StoreFile returns,
  // whatever its result.
  unsigned int rc = StoreFile(base, 11, fid, b, c, file);
  Wipe(file);
  return rc;
}

unsigned int CRSAMass0Base::RSA_Export(CApduMass0Base* base, unsigned int fid, Struct_RSAPUBLICKEYBLOB* pub) {
  if (base == nullptr || pub == nullptr) return SAR_INVALIDPARAMERR;
  unsigned int size = 0;
  // The file size from the selection sets how much is read, and the whole file then goes to
  // DecodePublicFile.
  unsigned int rc = base->SelectEF(fid, &size);
  Bytes file;
  if (rc == 0) rc = base->BinaryRead(size, file, kMass0Normal);
  if (rc == 0) rc = DecodePublicFile(file, pub);
  return rc;
}
