// Family 1: on-card RSA and SM2 (CLA A0). A key pair lives in a key pair file (EF type 2A) of
// the current DF: using the private key needs the file's read access, generating or importing
// its write access; the public operations need nothing. The temporary pairs (INS 04 and 14)
// live only as long as a plug.
#include <openssl/bn.h>

#include <algorithm>

#include "card_os_mass1.h"
#include "qk_crypto.h"

namespace keysim {

namespace {

constexpr uint8_t kKeyFileType = 0x2A;
constexpr uint8_t kRsaTag = 'R', kSm2Tag = 'S';
constexpr size_t kRsa2048Size = 0x0300;  // key files this large or larger hold RSA-2048

void AppendField(Bytes* out, const Bytes& v) {
  PutBE16(out, v.size());
  out->insert(out->end(), v.begin(), v.end());
}

bool TakeField(const Bytes& in, size_t* at, Bytes* v) {
  if (*at + 2 > in.size()) return false;
  size_t n = GetBE16(&in[*at]);
  if (*at + 2 + n > in.size()) return false;
  v->assign(in.begin() + *at + 2, in.begin() + *at + 2 + n);
  *at += 2 + n;
  return true;
}

// Big-endian number left-padded (or its leading zeros cut) to n bytes.
Bytes Fixed(Bytes v, size_t n) {
  while (v.size() > n && v.front() == 0) v.erase(v.begin());
  if (v.size() < n) v.insert(v.begin(), n - v.size(), 0);
  return v;
}

Bytes RsaBytes(const alg::RsaPrivateKey& k) {
  Bytes out{kRsaTag};
  for (const Bytes* f : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv})
    AppendField(&out, *f);
  return out;
}

bool RsaFrom(const Bytes& in, alg::RsaPrivateKey* k) {
  if (in.empty() || in[0] != kRsaTag) return false;
  size_t at = 1;
  for (Bytes* f : {&k->n, &k->e, &k->d, &k->p, &k->q, &k->dp, &k->dq, &k->qinv})
    if (!TakeField(in, &at, f)) return false;
  return true;
}

Bytes Sm2Bytes(const Bytes& d, const Bytes& xy) {
  Bytes out{kSm2Tag};
  out.insert(out.end(), d.begin(), d.end());
  out.insert(out.end(), xy.begin(), xy.end());
  return out;
}

// d = e^-1 mod (p-1)(q-1) for an imported key; then the whole key is checked (n = pq, CRT).
bool CompleteRsa(alg::RsaPrivateKey* k) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *p = BN_bin2bn(k->p.data(), static_cast<int>(k->p.size()), nullptr),
         *q = BN_bin2bn(k->q.data(), static_cast<int>(k->q.size()), nullptr),
         *e = BN_bin2bn(k->e.data(), static_cast<int>(k->e.size()), nullptr), *phi = BN_new(),
         *p1 = BN_new(), *q1 = BN_new(), *d = nullptr;
  bool ok = ctx && p && q && e && phi && p1 && q1 && BN_sub(p1, p, BN_value_one()) &&
            BN_sub(q1, q, BN_value_one()) && BN_mul(phi, p1, q1, ctx) &&
            (d = BN_mod_inverse(nullptr, e, phi, ctx)) != nullptr;
  if (ok) {
    k->d.resize(static_cast<size_t>(BN_num_bytes(d)));
    BN_bn2bin(d, k->d.data());
  }
  BN_clear_free(d);
  BN_free(p);
  BN_free(q);
  BN_free(e);
  BN_free(phi);
  BN_free(p1);
  BN_free(q1);
  BN_CTX_free(ctx);
  return ok && alg::RsaCheck(*k);
}

void Need(bool ok, uint16_t sw) {
  if (!ok) throw SwError(sw);
}

}  // namespace


CardOsMass1::~CardOsMass1() = default;

// The key pair file fid of the current DF, with its read (use) or write access checked.
CardOsMass1::File CardOsMass1::KeyFile(uint16_t fid, KeyUse use) {
  File f;
  uint8_t b[2] = {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
  if (!Find(df_ + "-" + HexOf(b, 2), &f)) throw SwError(0x6A82);
  if (f.Type() != kKeyFileType) throw SwError(0x6981);
  if (use != KeyUse::kPublic) CheckAccess(df_, f.control[use == KeyUse::kPrivate ? 3 : 4]);
  return f;
}

void CardOsMass1::RegisterKeyCommands() {
  work_ = std::make_unique<KeyWork>();
  const std::vector<uint8_t> a0{0xA0};
  auto fid_of = [](const Apdu& a) { return static_cast<uint16_t>(a.p1 << 8 | a.p2); };
  auto body = [](const Apdu& a) {
    if (!a.iso || a.extended) throw SwError(kSwWrongLength);
  };
  auto load_rsa = [this](const File& f) {
    Bytes v;
    alg::RsaPrivateKey k;
    if (!st_->Get("m1/data/" + f.path, &v) || !RsaFrom(v, &k)) throw SwError(0x6A88);
    return k;
  };
  auto load_sm2 = [this](const File& f, Bytes* d, Bytes* xy) {
    Bytes v;
    if (!st_->Get("m1/data/" + f.path, &v) || v.size() != 97 || v[0] != kSm2Tag)
      throw SwError(0x6A88);
    d->assign(v.begin() + 1, v.begin() + 33);
    xy->assign(v.begin() + 33, v.end());
  };
  // An operand of k bytes: 1024-bit in one command, 2048-bit in parts gathered until k bytes
  // have come (the parts before answer 9000 and nothing). A part for another INS or file
  // starts over.
  auto operand = [this](const Apdu& a, size_t k, Bytes* out) {
    uint32_t owner = static_cast<uint32_t>(a.ins) << 16 | static_cast<uint32_t>(a.p1 << 8 | a.p2);
    if (work_->chain_owner != owner) work_->chain.clear();
    work_->chain_owner = owner;
    work_->chain.insert(work_->chain.end(), a.data.begin(), a.data.end());
    if (work_->chain.size() < k) return false;
    Bytes all;
    all.swap(work_->chain);
    if (all.size() != k) throw SwError(kSwWrongLength);
    *out = all;
    return true;
  };

  // Generate an RSA pair in a key pair file; answers the modulus.
  Register(0x02, a0, [=](const Apdu& a) {
    body(a);
    File f = KeyFile(fid_of(a), KeyUse::kWrite);
    alg::RsaPrivateKey k;
    Need(alg::RsaGenerate(f.Size() >= kRsa2048Size ? 2048 : 1024, k), kSwNoDiagnosis);
    Put("m1/data/" + f.path, RsaBytes(k));
    Response r;
    r.data = Fixed(k.n, alg::RsaSize(k.n));
    return r;
  });
  // Temporary pair: 00 00 generates 1024 bits, 80 00 2048 (answers the modulus); 00 02..06
  // (1024) and 00 84..88 (2048) export P, Q, DP, DQ, QInv.
  Register(0x04, a0, [=](const Apdu& a) {
    body(a);
    Response r;
    if (a.p2 == 0 && (a.p1 == 0 || a.p1 == 0x80)) {
      Need(alg::RsaGenerate(a.p1 ? 2048 : 1024, work_->rsa_tmp), kSwNoDiagnosis);
      r.data = work_->rsa_tmp.n;
      return r;
    }
    if (a.p1 != 0) throw SwError(kSwWrongP1P2);
    bool big = a.p2 >= 0x84 && a.p2 <= 0x88;
    if (!big && (a.p2 < 0x02 || a.p2 > 0x06)) throw SwError(kSwWrongP1P2);
    size_t half = big ? 0x80 : 0x40;
    const alg::RsaPrivateKey& k = work_->rsa_tmp;
    if (k.n.empty() || alg::RsaSize(k.n) != 2 * half) throw SwError(kSwConditions);
    const Bytes* parts[] = {&k.p, &k.q, &k.dp, &k.dq, &k.qinv};
    r.data = Fixed(*parts[a.p2 - (big ? 0x84 : 0x02)], half);
    return r;
  }, kSecretOut);
  // Import: tag-length-value fields into the key pair file P1 P2 (0000: the temporary pair):
  // 6E (or 6F twice) the modulus, 70/72 P, 71/73 Q, 50/53 DP, 51/54 DQ, 49/52 QInv. When every
  // field has come the key (exponent 65537) is checked and stored.
  // INS 84 is GET CHALLENGE under CLA 00 (card_os_mass1_security.cpp).
  Register(0x84, {0x00, 0xA0}, [=](const Apdu& a) {
    if (a.cla == 0x00) return GetChallenge(a);
    body(a);
    uint16_t fid = fid_of(a);
    File f;
    if (fid) f = KeyFile(fid, KeyUse::kWrite);
    KeyWork& w = *work_;
    if (w.import_fid != fid) w.rsa_import.clear();
    w.import_fid = fid;
    for (size_t at = 0; at < a.data.size();) {
      if (at + 2 > a.data.size() || at + 2 + a.data[at + 1] > a.data.size())
        throw SwError(kSwWrongData);
      uint8_t tag = a.data[at];
      Bytes v(a.data.begin() + at + 2, a.data.begin() + at + 2 + a.data[at + 1]);
      static const uint8_t known[] = {0x6E, 0x6F, 0x70, 0x72, 0x71, 0x73, 0x50, 0x53, 0x51, 0x54,
                                      0x49, 0x52};
      if (std::find(std::begin(known), std::end(known), tag) == std::end(known))
        throw SwError(kSwWrongData);
      Bytes& slot = w.rsa_import[tag == 0x6F ? 0x6E : tag];
      if (tag == 0x6F) slot.insert(slot.end(), v.begin(), v.end()); else slot = v;
      at += 2 + a.data[at + 1];
    }
    auto field = [&](uint8_t t1, uint8_t t2) {
      auto it = w.rsa_import.find(t1);
      if (it == w.rsa_import.end()) it = w.rsa_import.find(t2);
      return it == w.rsa_import.end() ? Bytes() : it->second;
    };
    alg::RsaPrivateKey k;
    k.n = field(0x6E, 0x6E);
    k.p = field(0x70, 0x72);
    k.q = field(0x71, 0x73);
    k.dp = field(0x50, 0x53);
    k.dq = field(0x51, 0x54);
    k.qinv = field(0x49, 0x52);
    for (const Bytes* v : {&k.n, &k.p, &k.q, &k.dp, &k.dq, &k.qinv})
      if (v->empty() || (v == &k.n && v->size() != 128 && v->size() != 256)) return Response{};
    w.rsa_import.clear();
    k.e = {0x01, 0x00, 0x01};
    Need(CompleteRsa(&k), kSwWrongData);
    if (fid) Put("m1/data/" + f.path, RsaBytes(k)); else w.rsa_tmp = k;
    return Response{};
  }, kSecretIn);
  // The modulus: 6E 80 N (1024); 2048: 6F 80 and each half in turn.
  Register(0x06, a0, [=](const Apdu& a) {
    body(a);
    File f = KeyFile(fid_of(a), KeyUse::kPublic);
    alg::RsaPrivateKey k = load_rsa(f);
    Bytes n = Fixed(k.n, alg::RsaSize(k.n));
    Response r;
    if (n.size() == 128) {
      r.data = Bytes{0x6E, 0x80};
      r.data.insert(r.data.end(), n.begin(), n.end());
    } else {
      size_t at = work_->export_part++ % 2 ? 128 : 0;
      r.data = Bytes{0x6F, 0x80};
      r.data.insert(r.data.end(), n.begin() + at, n.begin() + at + 128);
    }
    return r;
  });
  // Raw public (08) and private (88) operations on k bytes.
  for (uint8_t ins : {uint8_t(0x08), uint8_t(0x88)}) {
    Register(ins, a0, [=](const Apdu& a) {
      body(a);
      bool priv = ins == 0x88;
      File f = KeyFile(fid_of(a), priv ? KeyUse::kPrivate : KeyUse::kPublic);
      alg::RsaPrivateKey k = load_rsa(f);
      Bytes in, out;
      if (!operand(a, alg::RsaSize(k.n), &in)) return Response{};
      bool ok = priv ? alg::RsaPrivateRaw(k, in.data(), in.size(), out)
                     : alg::RsaPublicRaw(k.Public(), in.data(), in.size(), out);
      Need(ok, kSwWrongData);
      Response r;
      r.data = out;
      return r;
    }, ins == 0x88 ? unsigned{kSecretOut} : 0u);  // a decryption's result may be a key
  }

  // SM2. Generate in a file (answers X || Y); 14: the temporary pair (00 generate, 01 X, 02 Y,
  // 03 D).
  Register(0x12, a0, [=](const Apdu& a) {
    body(a);
    File f = KeyFile(fid_of(a), KeyUse::kWrite);
    Bytes d, xy;
    Need(alg::Sm2Generate(d, xy), kSwNoDiagnosis);
    Put("m1/data/" + f.path, Sm2Bytes(d, xy));
    Response r;
    r.data = xy;
    return r;
  });
  Register(0x14, a0, [=](const Apdu& a) {
    body(a);
    if (a.p2 || a.p1 > 3) throw SwError(kSwWrongP1P2);
    KeyWork& w = *work_;
    Response r;
    if (a.p1 == 0) {
      Need(alg::Sm2Generate(w.sm2_d, w.sm2_xy), kSwNoDiagnosis);
      return r;
    }
    if (w.sm2_d.empty()) throw SwError(kSwConditions);
    if (a.p1 == 3) r.data = w.sm2_d;
    else r.data.assign(w.sm2_xy.begin() + (a.p1 - 1) * 32, w.sm2_xy.begin() + a.p1 * 32);
    return r;
  }, kSecretOut);
  // Public key: 58 20 X 59 20 Y.
  Register(0x16, a0, [=](const Apdu& a) {
    body(a);
    File f = KeyFile(fid_of(a), KeyUse::kPublic);
    Bytes d, xy;
    load_sm2(f, &d, &xy);
    Response r;
    r.data = Bytes{0x58, 0x20};
    r.data.insert(r.data.end(), xy.begin(), xy.begin() + 32);
    r.data.insert(r.data.end(), {0x59, 0x20});
    r.data.insert(r.data.end(), xy.begin() + 32, xy.end());
    return r;
  });
  // Import into the current EF (a key pair file; 01 X, 02 Y, 03 D) or the temporary pair (81,
  // 82, 83): 58/59/45, 20, the value. A file's pair is stored once D and X, Y match.
  Register(0x94, a0, [=](const Apdu& a) {
    body(a);
    static const uint8_t tags[] = {0x58, 0x59, 0x45};
    uint8_t part = a.p1 & 0x7F;
    if (a.p2 || part < 1 || part > 3) throw SwError(kSwWrongP1P2);
    if (a.data.size() != 34) throw SwError(kSwWrongLength);
    if (a.data[0] != tags[part - 1] || a.data[1] != 0x20) throw SwError(kSwWrongData);
    Bytes v(a.data.begin() + 2, a.data.end());
    KeyWork& w = *work_;
    File f;
    Bytes d, xy;
    if (a.p1 & 0x80) {
      d = w.sm2_d;
      xy = w.sm2_xy;
    } else {
      if (!Find(ef_, &f) || f.Type() != kKeyFileType) throw SwError(0x6986);
      CheckAccess(df_, f.control[4]);
      Bytes stored;
      if (st_->Get("m1/data/" + f.path, &stored) && stored.size() == 97) {
        d.assign(stored.begin() + 1, stored.begin() + 33);
        xy.assign(stored.begin() + 33, stored.end());
      }
    }
    d.resize(32, 0);
    xy.resize(64, 0);
    std::copy(v.begin(), v.end(), part == 3 ? d.begin() : xy.begin() + (part - 1) * 32);
    if (part == 3) {
      Bytes pub;
      if (!alg::Sm2PublicOf(d.data(), d.size(), pub)) throw SwError(kSwWrongData);
    }
    if (a.p1 & 0x80) {
      w.sm2_d = d;
      w.sm2_xy = xy;
    } else {
      Put("m1/data/" + f.path, Sm2Bytes(d, xy));
    }
    return Response{};
  }, kSecretIn);
  // Sign a 32-byte digest: r || s.
  Register(0x98, a0, [=](const Apdu& a) {
    body(a);
    if (a.data.size() != 32) throw SwError(kSwWrongLength);
    Bytes d, xy;
    load_sm2(KeyFile(fid_of(a), KeyUse::kPrivate), &d, &xy);
    Response r;
    Need(alg::Sm2SignDigest(d.data(), d.size(), a.data.data(), 32, r.data), kSwWrongData);
    return r;
  });
  // Verify digest (32) || r || s (64); 6A80 when it fails.
  Register(0x18, a0, [=](const Apdu& a) {
    body(a);
    if (a.data.size() != 96) throw SwError(kSwWrongLength);
    Bytes d, xy;
    load_sm2(KeyFile(fid_of(a), KeyUse::kPublic), &d, &xy);
    Need(alg::Sm2VerifyDigest(xy.data(), xy.size(), a.data.data(), 32, a.data.data() + 32, 64),
         kSwWrongData);
    return Response{};
  });
  // Encrypt: the cipher in the card's order X || Y || C2 || C3; decrypt takes that order.
  Register(0x1C, a0, [=](const Apdu& a) {
    body(a);
    if (a.data.empty() || a.data.size() > 255 - 128) throw SwError(kSwWrongLength);
    Bytes d, xy;
    load_sm2(KeyFile(fid_of(a), KeyUse::kPublic), &d, &xy);
    alg::Sm2Cipher c;
    Need(alg::Sm2Encrypt(xy.data(), xy.size(), a.data.data(), a.data.size(), c), kSwWrongData);
    Response r;
    for (const Bytes* part : {&c.x, &c.y, &c.cipher, &c.hash})
      r.data.insert(r.data.end(), part->begin(), part->end());
    return r;
  });
  Register(0x9C, a0, [=](const Apdu& a) {
    body(a);
    if (a.data.size() < 97) throw SwError(kSwWrongLength);
    Bytes d, xy;
    load_sm2(KeyFile(fid_of(a), KeyUse::kPrivate), &d, &xy);
    alg::Sm2Cipher c;
    const Bytes& in = a.data;
    c.x.assign(in.begin(), in.begin() + 32);
    c.y.assign(in.begin() + 32, in.begin() + 64);
    c.cipher.assign(in.begin() + 64, in.end() - 32);
    c.hash.assign(in.end() - 32, in.end());
    Response r;
    Need(alg::Sm2Decrypt(d.data(), d.size(), c, r.data), kSwWrongData);
    return r;
  }, kSecretOut);
  // SM2 key exchange with the key pair of a file. 01 00: the file (2), the peer's public key
  // and temporary public key (X || Y each), Z of the initiator and of the responder (32 each).
  // 02 00: the own temporary private key (32) and the key length (1 to 64); answers the shared
  // key. The second command uses up the first.
  Register(0x1E, a0, [=](const Apdu& a) {
    body(a);
    KeyWork& w = *work_;
    if (a.p2 || (a.p1 != 1 && a.p1 != 2)) throw SwError(kSwWrongP1P2);
    if (a.p1 == 1) {
      w.exchange.clear();
      if (a.data.size() != 2 + 4 * 32 + 2 * 32) throw SwError(kSwWrongLength);
      if (!alg::Sm2ValidPublic(&a.data[2], 64) || !alg::Sm2ValidPublic(&a.data[66], 64))
        throw SwError(kSwWrongData);
      w.exchange = a.data;
      return Response{};
    }
    Bytes in;
    in.swap(w.exchange);
    if (in.empty()) throw SwError(kSwConditions);
    if (a.data.size() != 33 || a.data[32] == 0 || a.data[32] > 64) throw SwError(kSwWrongLength);
    alg::Sm2Agreement ag;
    Bytes xy;
    load_sm2(KeyFile(GetBE16(&in[0]), KeyUse::kPrivate), &ag.d, &xy);
    ag.r.assign(a.data.begin(), a.data.begin() + 32);
    ag.peer_xy.assign(in.begin() + 2, in.begin() + 66);
    ag.peer_r_xy.assign(in.begin() + 66, in.begin() + 130);
    ag.z_initiator.assign(in.begin() + 130, in.begin() + 162);
    ag.z_responder.assign(in.begin() + 162, in.end());
    Response r;
    Need(alg::Sm2AgreeKey(ag, a.data[32], r.data), kSwWrongData);
    return r;
  }, kSecretIn | kSecretOut);
}

}  // namespace keysim
