// Family 0: RSA and SM2 key pairs in files and their operations, the temporary RSA pair read
// back in parts, and the three-step block cipher on the F1 F2 commands.
#include <algorithm>

#include "card_os_mass0.h"

namespace keysim {

namespace {

const char kData[] = "m0/data/";
constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint8_t kKindRsaPublic = 10, kKindRsaPrivate = 11;
constexpr uint8_t kKindSm2Public = 12, kKindSm2Private = 13;
constexpr size_t kRsaPublicFile2048 = 8 + 3 + 256 + 7;
const uint8_t kRsaFileHead[8] = {0xC1, 0x06, 0xC0, 0x08, 0x13, 0x00, 0x00, 0x02};
const uint8_t kRsaExponentTlv[7] = {0xC1, 0x05, 0x00, 0x00, 0x01, 0x00, 0x01};

void Need(bool ok, uint16_t sw) {
  if (!ok) throw SwError(sw);
}

Bytes LeftPad(const Bytes& b, size_t n) {
  Bytes v = b;
  while (v.size() > n && v.front() == 0) v.erase(v.begin());
  if (v.size() > n) throw SwError(kSwNoDiagnosis);
  v.insert(v.begin(), n - v.size(), 0);
  return v;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The command data: Lc then the data (and an Le the card ignores), or 00 then 256 bytes (the
// 2048-bit RSA operand).
Bytes DataOf(const Apdu& a) {
  const Bytes& r = a.raw;
  if (r.size() < 6) throw SwError(kSwWrongLength);
  if (r[4] == 0) {
    if (r.size() != 5 + 256) throw SwError(kSwWrongLength);
    return Bytes(r.begin() + 5, r.end());
  }
  size_t lc = r[4];
  if (r.size() != 5 + lc && r.size() != 6 + lc) throw SwError(kSwWrongLength);
  return Bytes(r.begin() + 5, r.begin() + 5 + static_cast<long>(lc));
}

// The public key file: head, C1 81 00 (1024 bits) or C1 01 01 (2048), modulus, exponent TLV.
Bytes RsaPublicFile(const alg::RsaPublicKey& k) {
  size_t len = alg::RsaSize(k.n);
  Bytes f(kRsaFileHead, kRsaFileHead + 8);
  if (len == 128)
    f.insert(f.end(), {0xC1, 0x81, 0x00});
  else
    f.insert(f.end(), {0xC1, 0x01, 0x01});
  Bytes n = LeftPad(k.n, len);
  f.insert(f.end(), n.begin(), n.end());
  f.insert(f.end(), kRsaExponentTlv, kRsaExponentTlv + 7);
  return f;
}

// The private key file: n, e, d, p, q, dp, dq, qinv, each as a 2-byte big-endian length and
// its bytes.
// The private key file holds N and D in fields of the modulus size and the five CRT parts in
// fields of half of it (the exponent at its own length), so a key file of one size is always
// the same length, whatever leading zeros its numbers have.
Bytes RsaPrivateFile(const alg::RsaPrivateKey& k) {
  Bytes n = k.n;
  while (n.size() > 1 && n.front() == 0) n.erase(n.begin());
  const size_t full = n.size(), half = full / 2;
  Bytes e = k.e;
  while (e.size() > 1 && e.front() == 0) e.erase(e.begin());
  Bytes f;
  for (const Bytes& c : {n, e, LeftPad(k.d, full), LeftPad(k.p, half), LeftPad(k.q, half),
                         LeftPad(k.dp, half), LeftPad(k.dq, half), LeftPad(k.qinv, half)}) {
    PutBE16(&f, c.size());
    f.insert(f.end(), c.begin(), c.end());
  }
  return f;
}

// SM2 files: Struct_ECCPUBLICKEYBLOB (bit length 256 LE, X, Y in 64-byte fields) and
// Struct_ECCPRIVATEKEYBLOB (bit length, D in a 64-byte field).
Bytes Sm2PublicFile(const Bytes& xy) {
  Bytes f{0x00, 0x01, 0x00, 0x00};
  f.insert(f.end(), 32, 0);
  f.insert(f.end(), xy.begin(), xy.begin() + 32);
  f.insert(f.end(), 32, 0);
  f.insert(f.end(), xy.begin() + 32, xy.end());
  return f;
}

Bytes Sm2PrivateFile(const Bytes& d) {
  Bytes f{0x00, 0x01, 0x00, 0x00};
  f.insert(f.end(), 32, 0);
  f.insert(f.end(), d.begin(), d.end());
  return f;
}

// An SM2 ciphertext on the card's commands: X (32), Y (32), hash (32), cipher.
Bytes CipherBytes(const alg::Sm2Cipher& c) { return Cat({c.x, c.y, c.hash, c.cipher}); }

alg::Sm2Cipher ParseCipher(const uint8_t* p, size_t n) {
  if (n < 97) throw SwError(kSwWrongLength);
  alg::Sm2Cipher c;
  c.x.assign(p, p + 32);
  c.y.assign(p + 32, p + 64);
  c.hash.assign(p + 64, p + 96);
  c.cipher.assign(p + 96, p + n);
  return c;
}

}  // namespace

void CardOsMass0::RegisterKeyCommands() {
  auto bind = [this](Response (CardOsMass0::*h)(const Apdu&)) {
    return [this, h](const Apdu& a) { return (this->*h)(a); };
  };
  Register(0xB6, {0x80}, bind(&CardOsMass0::RsaGenerate), kSecretOut);
  Register(0xBA, {0x80}, bind(&CardOsMass0::RsaPublic));
  Register(0xB8, {0x80}, bind(&CardOsMass0::RsaPrivate));
  Register(0xF2, {0x80}, bind(&CardOsMass0::Sm2Generate));
  Register(0xF4, {0x80}, bind(&CardOsMass0::Sm2Encrypt));
  Register(0xF5, {0x80}, bind(&CardOsMass0::Sm2Decrypt), kSecretIn);
  Register(0xF6, {0x80}, bind(&CardOsMass0::Sm2Sign), kSecretIn);
  Register(0xF7, {0x80}, bind(&CardOsMass0::Sm2Verify));
  Register(0x1E, {0xA0}, bind(&CardOsMass0::KeyExchange), kSecretIn | kSecretOut);
}

// A key file of the current DF; the private part needs the file's use (read) right.
CardOsMass0::File CardOsMass0::KeyFileForUse(uint16_t fid, bool private_part) {
  File f;
  uint8_t b[2] = {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
  if (!Find(df_ + "-" + HexOf(b, 2), &f) || f.IsDf()) throw SwError(kSwFileNotFound);
  if (private_part) Check(f.Read());
  return f;
}

// The file a generated key goes to: an existing EF of the current DF (its write right; it
// takes the key's kind and size), else a new one (the DF's create right).
CardOsMass0::File CardOsMass0::MakeKeyFile(uint16_t fid, uint8_t kind, uint8_t read,
                                           uint8_t write, size_t size) {
  if (fid == 0 || fid == 0x3F00 || fid == 0xFFFF) throw SwError(kSwWrongData);
  uint8_t b[2] = {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
  File f;
  if (Find(df_ + "-" + HexOf(b, 2), &f)) {
    if (f.IsDf()) throw SwError(kSwConditions);
    Check(f.Write());
  } else {
    File holder;
    if (!Find(df_, &holder)) throw SwError(kSwFileNotFound);
    Check(holder.Kind());
    f.path = df_ + "-" + HexOf(b, 2);
    f.h = {2, kind, read, write, 0, 0, 0};
  }
  f.h[1] = kind;
  f.h[4] = static_cast<uint8_t>(size >> 8);
  f.h[5] = static_cast<uint8_t>(size);
  return f;
}

void CardOsMass0::WriteWhole(File f, const Bytes& content) {
  f.h[4] = static_cast<uint8_t>(content.size() >> 8);
  f.h[5] = static_cast<uint8_t>(content.size());
  Put(kData + f.path, content);
  PutFile(f);
}

alg::RsaPublicKey CardOsMass0::RsaPublicOf(const File& f) {
  if (f.Kind() == kKindRsaPrivate) return RsaPrivateOf(f).Public();
  Bytes c = Content(f);
  Need(c.size() >= 11 && std::equal(kRsaFileHead, kRsaFileHead + 8, c.begin()) && c[8] == 0xC1,
       kSwWrongData);
  size_t len = c[9] == 0x81 && c[10] == 0x00 ? 128 : c[9] == 0x01 && c[10] == 0x01 ? 256 : 0;
  Need(len && c.size() >= 11 + len + 2 && c[11 + len] == 0xC1, kSwWrongData);
  size_t elen = c[12 + len];
  Need(elen >= 1 && elen <= 8 && c.size() >= 13 + len + elen, kSwWrongData);
  alg::RsaPublicKey k;
  k.n.assign(c.begin() + 11, c.begin() + 11 + static_cast<long>(len));
  k.e.assign(c.begin() + 13 + static_cast<long>(len),
             c.begin() + 13 + static_cast<long>(len + elen));
  while (k.e.size() > 1 && k.e.front() == 0) k.e.erase(k.e.begin());
  return k;
}

alg::RsaPrivateKey CardOsMass0::RsaPrivateOf(const File& f) {
  Bytes c = Content(f);
  alg::RsaPrivateKey k;
  size_t pos = 0;
  for (Bytes* part : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv}) {
    Need(pos + 2 <= c.size(), kSwWrongData);
    size_t n = GetBE16(&c[pos]);
    pos += 2;
    Need(n > 0 && pos + n <= c.size(), kSwWrongData);
    part->assign(c.begin() + static_cast<long>(pos), c.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  return k;
}

Bytes CardOsMass0::Sm2PrivateOf(const File& f) {
  Bytes c = Content(f);
  Need(f.Kind() == kKindSm2Private && c.size() >= 68, kSwWrongData);
  return Bytes(c.begin() + 36, c.begin() + 68);
}

Bytes CardOsMass0::Sm2PublicOf(const File& f) {
  if (f.Kind() == kKindSm2Private) {
    Bytes xy;
    Bytes d = Sm2PrivateOf(f);
    Need(alg::Sm2PublicOf(d.data(), d.size(), xy), kSwWrongData);
    return xy;
  }
  Bytes c = Content(f);
  Need(c.size() >= 132, kSwWrongData);
  return Cat({Bytes(c.begin() + 36, c.begin() + 68), Bytes(c.begin() + 100, c.begin() + 132)});
}

// 80 B6 00 P2, 04, public FID, private FID: a pair into two files (P2 01: 2048 bits; 00:
// 2048 when the public file exists with room for a 2048-bit key, else 1024).
// 80 B6 P1 P2 (P1 01 to 05, P2 the size flag as above): the temporary pair, one part per
// command: 01 makes a new pair and answers n, 02 d, 03 p || q, 04 dp || dq, 05 qinv, each
// part left-padded to its full size (the exponent is 65537).
Response CardOsMass0::RsaGenerate(const Apdu& a) {
  if (a.p1 > 5 || a.p2 > 1) throw SwError(kSwWrongP1P2);
  unsigned bits = a.p2 == 1 ? 2048 : 1024;
  Response r;
  if (a.p1 == 0) {
    if (!a.iso || a.data.size() != 4 || a.has_le) throw SwError(kSwWrongLength);
    uint16_t pub = GetBE16(&a.data[0]), prv = GetBE16(&a.data[2]);
    if (pub == prv) throw SwError(kSwWrongData);
    File existing;
    uint8_t b[2] = {a.data[0], a.data[1]};
    if (a.p2 == 0 && Find(df_ + "-" + HexOf(b, 2), &existing) && !existing.IsDf() &&
        existing.Size() >= kRsaPublicFile2048)
      bits = 2048;
    File fpub = MakeKeyFile(pub, kKindRsaPublic, 0x0F, 0x0F, 0);
    File fprv = MakeKeyFile(prv, kKindRsaPrivate, 0x11, 0x11, 0);
    alg::RsaPrivateKey k;
    Need(alg::RsaGenerate(bits, k), kSwNoDiagnosis);
    WriteWhole(fpub, RsaPublicFile(k.Public()));
    WriteWhole(fprv, RsaPrivateFile(k));
    return r;
  }
  if (a.raw.size() > 5) throw SwError(kSwWrongLength);
  size_t k = bits / 8, h = k / 2;
  if (a.p1 == 1) {
    rsa_tmp_ = alg::RsaPrivateKey();
    Need(alg::RsaGenerate(bits, rsa_tmp_), kSwNoDiagnosis);
  }
  if (rsa_tmp_.n.empty() || alg::RsaSize(rsa_tmp_.n) != k) throw SwError(kSwConditions);
  const alg::RsaPrivateKey& t = rsa_tmp_;
  switch (a.p1) {
    case 1: r.data = LeftPad(t.n, k); break;
    case 2: r.data = LeftPad(t.d, k); break;
    case 3: r.data = Cat({LeftPad(t.p, h), LeftPad(t.q, h)}); break;
    case 4: r.data = Cat({LeftPad(t.dp, h), LeftPad(t.dq, h)}); break;
    default: r.data = LeftPad(t.qinv, h); break;
  }
  return r;
}

// 80 BA FID: the raw public operation with the key of the file (a public or private key file).
Response CardOsMass0::RsaPublic(const Apdu& a) {
  Bytes in = DataOf(a);
  File f = KeyFileForUse(static_cast<uint16_t>(a.p1 << 8 | a.p2), false);
  alg::RsaPublicKey k = RsaPublicOf(f);
  if (in.size() != alg::RsaSize(k.n)) throw SwError(kSwWrongLength);
  Response r;
  Need(alg::RsaPublicRaw(k, in.data(), in.size(), r.data), kSwWrongData);
  return r;
}

// 80 B8 FID: the raw private operation (80, 128 bytes or 00, 256 bytes).
Response CardOsMass0::RsaPrivate(const Apdu& a) {
  Bytes in = DataOf(a);
  File f = KeyFileForUse(static_cast<uint16_t>(a.p1 << 8 | a.p2), true);
  if (f.Kind() != kKindRsaPrivate) throw SwError(kSwWrongData);
  alg::RsaPrivateKey k = RsaPrivateOf(f);
  if (in.size() != alg::RsaSize(k.n)) throw SwError(kSwWrongLength);
  Response r;
  Need(alg::RsaPrivateRaw(k, in.data(), in.size(), r.data), kSwWrongData);
  return r;
}

// 80 F2 00 00, 04, public FID, private FID.
Response CardOsMass0::Sm2Generate(const Apdu& a) {
  if (a.p1 || a.p2) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.data.size() != 4 || a.has_le) throw SwError(kSwWrongLength);
  uint16_t pub = GetBE16(&a.data[0]), prv = GetBE16(&a.data[2]);
  if (pub == prv) throw SwError(kSwWrongData);
  File fpub = MakeKeyFile(pub, kKindSm2Public, 0x0F, 0x0F, 0);
  File fprv = MakeKeyFile(prv, kKindSm2Private, 0x11, 0x11, 0);
  Bytes d, xy;
  Need(alg::Sm2Generate(d, xy), kSwNoDiagnosis);
  WriteWhole(fpub, Sm2PublicFile(xy));
  WriteWhole(fprv, Sm2PrivateFile(d));
  return {};
}

// 80 F4 FID, data; 80 F4 00 00, X, Y, data. Answers the ciphertext.
Response CardOsMass0::Sm2Encrypt(const Apdu& a) {
  Bytes in = DataOf(a);
  uint16_t fid = static_cast<uint16_t>(a.p1 << 8 | a.p2);
  Bytes xy;
  if (fid == 0) {
    if (in.size() < 65) throw SwError(kSwWrongLength);
    xy.assign(in.begin(), in.begin() + 64);
    in.erase(in.begin(), in.begin() + 64);
    Need(alg::Sm2ValidPublic(xy.data(), xy.size()), kSwWrongData);
  } else {
    xy = Sm2PublicOf(KeyFileForUse(fid, false));
  }
  if (in.empty()) throw SwError(kSwWrongLength);
  alg::Sm2Cipher c;
  Need(alg::Sm2Encrypt(xy.data(), xy.size(), in.data(), in.size(), c), kSwWrongData);
  Response r;
  r.data = CipherBytes(c);
  return r;
}

// 80 F5 FID, ciphertext; 80 F5 00 00, D, ciphertext. Answers the plain data.
Response CardOsMass0::Sm2Decrypt(const Apdu& a) {
  Bytes in = DataOf(a);
  uint16_t fid = static_cast<uint16_t>(a.p1 << 8 | a.p2);
  Bytes d;
  size_t from = 0;
  if (fid == 0) {
    if (in.size() < 32) throw SwError(kSwWrongLength);
    d.assign(in.begin(), in.begin() + 32);
    from = 32;
  } else {
    d = Sm2PrivateOf(KeyFileForUse(fid, true));
  }
  alg::Sm2Cipher c = ParseCipher(in.data() + from, in.size() - from);
  Response r;
  Need(alg::Sm2Decrypt(d.data(), d.size(), c, r.data), kSwWrongData);
  return r;
}

// 80 F6 FID, digest; 80 F6 00 00, D, digest. Answers r || s.
Response CardOsMass0::Sm2Sign(const Apdu& a) {
  Bytes in = DataOf(a);
  uint16_t fid = static_cast<uint16_t>(a.p1 << 8 | a.p2);
  Bytes d;
  if (fid == 0) {
    if (in.size() != 64) throw SwError(kSwWrongLength);
    d.assign(in.begin(), in.begin() + 32);
    in.erase(in.begin(), in.begin() + 32);
  } else {
    if (in.size() != 32) throw SwError(kSwWrongLength);
    d = Sm2PrivateOf(KeyFileForUse(fid, true));
  }
  Response r;
  Need(alg::Sm2SignDigest(d.data(), d.size(), in.data(), in.size(), r.data), kSwWrongData);
  return r;
}

// 80 F7 FID, digest, r || s; 80 F7 00 00, X, Y, r || s, digest. A signature that doesn't
// verify answers 6A80.
Response CardOsMass0::Sm2Verify(const Apdu& a) {
  Bytes in = DataOf(a);
  uint16_t fid = static_cast<uint16_t>(a.p1 << 8 | a.p2);
  Bytes xy, e, rs;
  if (fid == 0) {
    if (in.size() != 160) throw SwError(kSwWrongLength);
    xy.assign(in.begin(), in.begin() + 64);
    rs.assign(in.begin() + 64, in.begin() + 128);
    e.assign(in.begin() + 128, in.end());
  } else {
    if (in.size() != 96) throw SwError(kSwWrongLength);
    xy = Sm2PublicOf(KeyFileForUse(fid, false));
    e.assign(in.begin(), in.begin() + 32);
    rs.assign(in.begin() + 32, in.end());
  }
  Need(alg::Sm2VerifyDigest(xy.data(), xy.size(), e.data(), e.size(), rs.data(), rs.size()),
       kSwWrongData);
  return {};
}

// SM2 key agreement in two commands. A0 1E 01 00, C0: the peer's public key (64), the peer's
// temporary public key (64), Z of the initiator (32), Z of the responder (32). A0 1E 02 00, 41:
// the own private key D (32), the own temporary private key r (32), the key length (1, 1 to
// 64); answers the agreed key. With a private key file instead of D: the first command starts
// with the file's FID (C2 bytes) and the second carries only r and the key length (21); the
// file's use right applies. The first command's values serve one second command.
Response CardOsMass0::KeyExchange(const Apdu& a) {
  if ((a.p1 != 1 && a.p1 != 2) || a.p2) throw SwError(kSwWrongP1P2);
  Bytes in = DataOf(a);
  if (a.p1 == 1) {
    if (in.size() != 192 && in.size() != 194) throw SwError(kSwWrongLength);
    const size_t at = in.size() - 192;
    Need(alg::Sm2ValidPublic(in.data() + at, 64) && alg::Sm2ValidPublic(in.data() + at + 64, 64),
         kSwWrongData);
    exchange_ = in;
    return {};
  }
  if (exchange_.empty()) throw SwError(kSwConditions);
  Bytes e;
  e.swap(exchange_);  // used up whatever the second command holds
  const bool by_file = e.size() == 194;
  if (in.size() != (by_file ? 33u : 65u)) throw SwError(kSwWrongLength);
  size_t klen = in.back();
  if (klen == 0 || klen > 64) throw SwError(kSwWrongData);
  alg::Sm2Agreement g;
  const size_t at = by_file ? 2 : 0;
  if (by_file) {
    g.d = Sm2PrivateOf(KeyFileForUse(static_cast<uint16_t>(e[0] << 8 | e[1]), true));
    g.r.assign(in.begin(), in.begin() + 32);
  } else {
    g.d.assign(in.begin(), in.begin() + 32);
    g.r.assign(in.begin() + 32, in.begin() + 64);
  }
  g.peer_xy.assign(e.begin() + at, e.begin() + at + 64);
  g.peer_r_xy.assign(e.begin() + at + 64, e.begin() + at + 128);
  g.z_initiator.assign(e.begin() + at + 128, e.begin() + at + 160);
  g.z_responder.assign(e.begin() + at + 160, e.end());
  Response r;
  Need(alg::Sm2AgreeKey(g, klen, r.data), kSwWrongData);
  return r;
}

// The block cipher on F1 F2 command blocks: load key (to device, byte 4 00, byte 5 01 SM1
// encrypt, 02 SM1 decrypt, 03 SSF33; the key and 16 zero bytes), send block (to device,
// bytes 4 5: 01 04 SM1, 01 05 SSF33 encrypt, 03 05 SSF33 decrypt; 16 bytes), read result (from
// device, byte 4 01 or 03; 16 bytes). The key stays loaded for further blocks. A step out of
// order is refused like an unknown command.
// The ciphers are substitutes: SM4 under SM3("SM1" || key)[0..15] and SM3("SSF33" || key)[0..15].
bool CardOsMass0::CipherStep(const uint8_t* cdb, bool to_device, const Bytes& data_out,
                             Bytes* data_in) {
  for (int i : {2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})
    if (cdb[i]) return false;
  uint8_t b4 = cdb[4], b5 = cdb[5];
  if (to_device && b4 == 0) {
    if (b5 < 1 || b5 > 3 || data_out.size() != 32) return false;
    cipher_alg_ = b5;
    cipher_key_.assign(data_out.begin(), data_out.begin() + 16);
    cipher_ready_ = false;
    return true;
  }
  if (to_device) {
    if (data_out.size() != 16 || cipher_key_.empty()) return false;
    bool encrypt;
    if (b4 == 1 && b5 == 4 && (cipher_alg_ == 1 || cipher_alg_ == 2))
      encrypt = cipher_alg_ == 1;
    else if ((b4 == 1 || b4 == 3) && b5 == 5 && cipher_alg_ == 3)
      encrypt = b4 == 1;
    else
      return false;
    std::string label = cipher_alg_ == 3 ? "SSF33" : "SM1";
    Bytes seed(label.begin(), label.end());
    seed.insert(seed.end(), cipher_key_.begin(), cipher_key_.end());
    Bytes digest;
    if (!alg::Hash(alg::Digest::SM3, seed.data(), seed.size(), digest)) return false;
    cipher_out_.assign(16, 0);
    if (!alg::EcbCrypt(alg::Cipher::SM4, encrypt, digest.data(), data_out.data(), 16,
                       cipher_out_.data()))
      return false;
    cipher_ready_ = true;
    return true;
  }
  if ((b4 != 1 && b4 != 3) || b5 != 0 || !cipher_ready_) return false;
  *data_in = cipher_out_;
  cipher_ready_ = false;
  return true;
}

}  // namespace keysim
