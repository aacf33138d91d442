// Family 2: key pairs (RSA, SM2) generated, imported and used on the key, session keys and
// their ciphers, digests and the SM2 key agreement.
#include <algorithm>
#include <cstring>

#include "card_os_mass2.h"
#include "mass2_wire.h"

namespace keysim {

using namespace mass2;

namespace {

Response Data(Bytes b) {
  Response r;
  r.data = std::move(b);
  return r;
}

// The key pair a command names in its selector byte: 0 the command's usual pair, 1 the
// signature pair, 2 the exchange pair.
uint8_t Slot(uint8_t selector, uint8_t usual) {
  switch (selector) {
    case 0: return usual;
    case 1: return kSignatureKey;
    case 2: return kExchangeKey;
  }
  throw SwError(kSwWrongP1P2);
}

Bytes RandomKey() {
  Bytes k(16);
  if (!alg::RandomBytes(k.data(), k.size())) throw SwError(kSwNoDiagnosis);
  return k;
}

// A big number from a fixed-width blob field holding want bytes: right-aligned as the
// standard lays it out, or left-aligned (then the bytes after it are zero).
Bytes BlobNumber(const Bytes& blob, size_t at, size_t width, size_t want) {
  const uint8_t* p = blob.data() + at;
  size_t lead = 0;
  while (lead < width && p[lead] == 0) ++lead;
  if (width - lead <= want) return Bytes(p + lead, p + width);
  for (size_t i = want; i < width; ++i)
    if (p[i] != 0) throw SwError(kSwWrongData);
  return Bytes(p, p + want);
}

// SM3(Z || message) with Z from the public key and the ID (the default ID when empty).
Bytes Sm2E(const Bytes& xy, const Bytes& id, const Bytes& message) {
  Bytes z;
  const uint8_t* idp = id.empty() ? alg::kSm2DefaultId : id.data();
  size_t idn = id.empty() ? sizeof alg::kSm2DefaultId : id.size();
  if (!alg::Sm2Z(xy.data(), xy.size(), idp, idn, z)) throw SwError(kSwWrongData);
  Append(&z, message);
  Bytes e;
  if (!alg::Hash(alg::Digest::SM3, z.data(), z.size(), e)) throw SwError(kSwNoDiagnosis);
  return e;
}

// The container's key pair in a slot, which must be of the given type.
void NeedType(const KeyPair& k, uint8_t type) {
  if (k.type != type) throw SwError(kSwNotFound);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RSA

// GenRSAKeyPair: 80 54 selector 00, app con, bits (2: 1024 or 2048); answers the modulus and
// the public exponent (4). The usual pair is the signature pair.
Response CardOsMass2::GenRsaKeyPair(const Apdu& a) {
  if (a.p2 != 0) throw SwError(kSwWrongP1P2);
  uint8_t slot = Slot(a.p1, kSignatureKey);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16(), bits = r.U16();
  r.End();
  ContainerRecord c = Container(app, con);
  NeedUser(app);
  if (bits != 1024 && bits != 2048) throw SwError(kSwWrongData);
  if (c.type == kConEcc) throw SwError(kSwConditions);
  Reserve(1400);
  KeyPair k;
  k.type = kConRsa;
  bool made = rsa_source_ ? rsa_source_(bits, k.rsa) : alg::RsaGenerate(bits, k.rsa);
  if (!made) throw SwError(kSwNoDiagnosis);
  st_.PutKey(app, con, slot, k);
  c.type = kConRsa;
  st_.PutContainer(app, c);
  Bytes out;
  PutRsaPublic(&out, k.rsa.Public());
  out.erase(out.begin(), out.begin() + 4);  // no bit length here
  return Data(out);
}

// ImportRSAKeyPair: app con, symmetric algorithm (4, ECB), wrapped key length (4) and the
// session key wrapped (PKCS#1 v1.5) under the container's signature public key, key bits (4),
// encrypted length (4) and the RSAPRIVATEKEYBLOB encrypted under the session key. Goes into the
// exchange slot.
Response CardOsMass2::ImportRsaKeyPair(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  uint32_t sym = r.U32();
  Bytes wrapped = r.Sized32(512);
  uint32_t bits = r.U32();
  Bytes enc = r.Sized32(4096);
  r.End();
  ContainerRecord c = Container(app, con);
  NeedUser(app);
  if (c.type == kConEcc) throw SwError(kSwConditions);
  KeyPair sign = Key(app, con, kSignatureKey);
  NeedType(sign, kConRsa);
  Bytes session;
  if (!alg::RsaDecryptPkcs1(sign.rsa, wrapped.data(), wrapped.size(), session) ||
      session.size() != 16 || !KnownCipher(sym) || ModeByte(sym) != 0x01 ||
      (bits != 1024 && bits != 2048) || enc.size() % 16 != 0)
    throw SwError(kSwWrongData);
  Bytes blob = SessionEcb(sym, session, false, enc);
  if (blob.size() < 1164) throw SwError(kSwWrongData);
  // AlgID (4), BitLen (4), Modulus[256], PublicExponent[4], PrivateExponent[256], Prime1[128],
  // Prime2[128], Prime1Exponent[128], Prime2Exponent[128], Coefficient[128].
  size_t k = bits / 8, h = bits / 16;
  KeyPair kp;
  kp.type = kConRsa;
  kp.rsa.n = BlobNumber(blob, 8, 256, k);
  kp.rsa.e = BlobNumber(blob, 264, 4, 4);
  kp.rsa.d = BlobNumber(blob, 268, 256, k);
  kp.rsa.p = BlobNumber(blob, 524, 128, h);
  kp.rsa.q = BlobNumber(blob, 652, 128, h);
  kp.rsa.dp = BlobNumber(blob, 780, 128, h);
  kp.rsa.dq = BlobNumber(blob, 908, 128, h);
  kp.rsa.qinv = BlobNumber(blob, 1036, 128, h);
  if (alg::RsaSize(kp.rsa.n) != k || !alg::RsaCheck(kp.rsa)) throw SwError(kSwWrongData);
  Reserve(1400);
  st_.PutKey(app, con, kExchangeKey, kp);
  c.type = kConRsa;
  st_.PutContainer(app, c);
  return {};
}

// RSASignData: 80 58 op selector, app con, data. op 2: PKCS#1 v1.5 block type 1 over the data
// as given (at most k - 11 bytes); op 1: the raw private-key operation over exactly k bytes (how
// the exchange pair decrypts). The usual pair: signature for op 2, exchange for op 1.
Response CardOsMass2::RsaSignData(const Apdu& a) {
  if (a.p1 != 1 && a.p1 != 2) throw SwError(kSwWrongP1P2);
  uint8_t slot = Slot(a.p2, a.p1 == 2 ? kSignatureKey : kExchangeKey);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  Bytes data = r.Rest();
  KeyPair k = Key(app, con, slot);
  NeedUser(app);
  NeedType(k, kConRsa);
  Bytes out;
  if (a.p1 == 2) {
    if (!alg::RsaSignPkcs1(k.rsa, data.data(), data.size(), out)) throw SwError(kSwWrongData);
  } else {
    if (data.size() != alg::RsaSize(k.rsa.n)) throw SwError(kSwWrongLength);
    if (!alg::RsaPrivateRaw(k.rsa, data.data(), data.size(), out)) throw SwError(kSwWrongData);
  }
  return Data(out);
}

// RSAExportSessionKey: app con, algorithm (4), RSA public key; a new session key wrapped
// (PKCS#1 v1.5) under the public key; answers the session key ID (2) and the wrapped key.
Response CardOsMass2::RsaExportSessionKey(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  uint32_t alg_id = r.U32();
  alg::RsaPublicKey pub = ReadRsaPublic(r);
  r.End();
  Container(app, con);
  if (!KnownCipher(alg_id)) throw SwError(kSwWrongData);
  Bytes key = RandomKey(), wrapped;
  if (!alg::RsaEncryptPkcs1(pub, key.data(), key.size(), wrapped)) throw SwError(kSwWrongData);
  Bytes out;
  PutBE16(&out, NewSessionKey(alg_id, key));
  Append(&out, wrapped);
  return Data(out);
}

// RSAExportSessionKeyEx: app con, session key ID (2), RSA public key; the wrapped key.
Response CardOsMass2::RsaExportSessionKeyEx(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16(), id = r.U16();
  alg::RsaPublicKey pub = ReadRsaPublic(r);
  r.End();
  Container(app, con);
  const SessionKey& s = Session(id);
  Bytes wrapped;
  if (!alg::RsaEncryptPkcs1(pub, s.key.data(), s.key.size(), wrapped))
    throw SwError(kSwWrongData);
  return Data(wrapped);
}

// RSAVerify: 80 5E op P2, RSA public key, data length (4), data, signature length (2),
// signature. op 2: PKCS#1 v1.5 type 1 over the data; op 1: the raw public operation of the
// signature equals the data (k bytes). A signature that doesn't verify is 6A80.
Response CardOsMass2::RsaVerify(const Apdu& a) {
  if (a.p1 != 1 && a.p1 != 2) throw SwError(kSwWrongP1P2);
  Reader r(Body(a));
  alg::RsaPublicKey pub = ReadRsaPublic(r);
  Bytes data = r.Sized32(0xFFFF);
  Bytes sig = r.Take(r.U16());
  r.End();
  bool ok;
  if (a.p1 == 2) {
    ok = alg::RsaVerifyPkcs1(pub, data.data(), data.size(), sig.data(), sig.size());
  } else {
    Bytes out;
    ok = alg::RsaPublicRaw(pub, sig.data(), sig.size(), out) && out == data;
  }
  if (!ok) throw SwError(kSwWrongData);
  return {};
}

// ExtRSAPubKeyOperation: RSA public key, data length (4), data (at most k bytes, taken as a
// number below n); the k-byte result.
Response CardOsMass2::ExtRsaPubKeyOperation(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  alg::RsaPublicKey pub = ReadRsaPublic(r);
  Bytes data = r.Sized32(0xFFFF);
  r.End();
  size_t k = alg::RsaSize(pub.n);
  if (data.empty() || data.size() > k) throw SwError(kSwWrongLength);
  data.insert(data.begin(), k - data.size(), 0);
  Bytes out;
  if (!alg::RsaPublicRaw(pub, data.data(), data.size(), out)) throw SwError(kSwWrongData);
  return Data(out);
}

// ---------------------------------------------------------------------------------------------
// ECC (SM2)

// GenECCKeyPair: 80 70 selector 00, app con, bits (4: 256); answers X and Y.
Response CardOsMass2::GenEccKeyPair(const Apdu& a) {
  if (a.p2 != 0) throw SwError(kSwWrongP1P2);
  uint8_t slot = Slot(a.p1, kSignatureKey);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  uint32_t bits = r.U32();
  r.End();
  ContainerRecord c = Container(app, con);
  NeedUser(app);
  if (bits != 256) throw SwError(kSwWrongData);
  if (c.type == kConRsa) throw SwError(kSwConditions);
  Reserve(200);
  KeyPair k;
  k.type = kConEcc;
  if (!alg::Sm2Generate(k.d, k.xy)) throw SwError(kSwNoDiagnosis);
  st_.PutKey(app, con, slot, k);
  c.type = kConEcc;
  st_.PutContainer(app, c);
  return Data(k.xy);
}

// ImportECCKeyPair: app con, version (4), symmetric algorithm (4, ECB), bits (4: 256), the
// encrypted private key (64), the ECC public key, the ECC cipher of the symmetric key under
// the container's signature public key. Goes into the exchange slot.
Response CardOsMass2::ImportEccKeyPair(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  r.U32();  // version
  uint32_t sym = r.U32(), bits = r.U32();
  Bytes enc = r.Take(64);
  Bytes xy = ReadEccPublic(r);
  alg::Sm2Cipher wrapped = ReadEccCipher(r);
  r.End();
  ContainerRecord c = Container(app, con);
  NeedUser(app);
  if (c.type == kConRsa) throw SwError(kSwConditions);
  KeyPair sign = Key(app, con, kSignatureKey);
  NeedType(sign, kConEcc);
  Bytes session;
  if (bits != 256 || !KnownCipher(sym) || ModeByte(sym) != 0x01 ||
      !alg::Sm2Decrypt(sign.d.data(), sign.d.size(), wrapped, session) || session.size() != 16)
    throw SwError(kSwWrongData);
  // The private key field: 32 zero bytes and D encrypted (32), or the 64-byte field holding D
  // right-aligned, encrypted whole.
  bool leading_zero = std::all_of(enc.begin(), enc.begin() + 32, [](uint8_t b) { return !b; });
  Bytes plain = leading_zero ? SessionEcb(sym, session, false, Bytes(enc.begin() + 32, enc.end()))
                             : SessionEcb(sym, session, false, enc);
  if (plain.size() == 64) {
    if (!std::all_of(plain.begin(), plain.begin() + 32, [](uint8_t b) { return !b; }))
      throw SwError(kSwWrongData);
    plain.erase(plain.begin(), plain.begin() + 32);
  }
  KeyPair k;
  k.type = kConEcc;
  k.d = plain;
  if (!alg::Sm2PublicOf(k.d.data(), k.d.size(), k.xy) || k.xy != xy) throw SwError(kSwWrongData);
  Reserve(200);
  st_.PutKey(app, con, kExchangeKey, k);
  c.type = kConEcc;
  st_.PutContainer(app, c);
  return {};
}

// ECCSignData: 80 74 p1 selector, app con, then with p1 = 1 the signer ID length (4) and ID and
// the message (e = SM3(Z || message); an empty ID is the default one), with p1 = 2 the 32-byte
// e itself. Answers the ECC signature: bits (4), r, s.
Response CardOsMass2::EccSignData(const Apdu& a) {
  if (a.p1 != 1 && a.p1 != 2) throw SwError(kSwWrongP1P2);
  uint8_t slot = Slot(a.p2, kSignatureKey);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  Bytes id = a.p1 == 1 ? r.Sized32(8191) : Bytes();
  Bytes data = r.Rest();
  KeyPair k = Key(app, con, slot);
  NeedUser(app);
  NeedType(k, kConEcc);
  Bytes e = a.p1 == 1 ? Sm2E(k.xy, id, data) : data;
  if (e.size() != 32) throw SwError(kSwWrongLength);
  Bytes rs;
  if (!alg::Sm2SignDigest(k.d.data(), k.d.size(), e.data(), e.size(), rs))
    throw SwError(kSwNoDiagnosis);
  Bytes out;
  Put32(&out, 256);
  Append(&out, rs);
  return Data(out);
}

// ECCVerify: ECC public key, data length (4), e (32), r and s (32 each). 6A80 when it fails.
Response CardOsMass2::EccVerify(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  Bytes xy = ReadEccPublic(r);
  Bytes e = r.Sized32(0xFFFF);
  Bytes rs = r.Take(64);
  r.End();
  if (e.size() != 32) throw SwError(kSwWrongLength);
  if (!alg::Sm2VerifyDigest(xy.data(), xy.size(), e.data(), e.size(), rs.data(), rs.size()))
    throw SwError(kSwWrongData);
  return {};
}

// ECCExportSessionKey: app con, algorithm (4), ECC public key; answers the ECC cipher of a new
// session key under that key, then its ID (2).
Response CardOsMass2::EccExportSessionKey(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  uint32_t alg_id = r.U32();
  Bytes xy = ReadEccPublic(r);
  r.End();
  Container(app, con);
  if (!KnownCipher(alg_id)) throw SwError(kSwWrongData);
  Bytes key = RandomKey();
  alg::Sm2Cipher c;
  if (!alg::Sm2Encrypt(xy.data(), xy.size(), key.data(), key.size(), c))
    throw SwError(kSwWrongData);
  Bytes out;
  PutEccCipher(&out, c);
  PutBE16(&out, NewSessionKey(alg_id, key));
  return Data(out);
}

// ECCExportSessionKeyEx: app con, session key ID (2), ECC public key; the ECC cipher.
Response CardOsMass2::EccExportSessionKeyEx(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16(), id = r.U16();
  Bytes xy = ReadEccPublic(r);
  r.End();
  Container(app, con);
  const SessionKey& s = Session(id);
  alg::Sm2Cipher c;
  if (!alg::Sm2Encrypt(xy.data(), xy.size(), s.key.data(), s.key.size(), c))
    throw SwError(kSwWrongData);
  Bytes out;
  PutEccCipher(&out, c);
  return Data(out);
}

// ExtECCEncrypt: ECC public key, data length (4), data; the ECC cipher.
Response CardOsMass2::ExtEccEncrypt(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  Bytes xy = ReadEccPublic(r);
  Bytes data = r.Sized32(0xFFFF);
  r.End();
  alg::Sm2Cipher c;
  if (data.empty() || !alg::Sm2Encrypt(xy.data(), xy.size(), data.data(), data.size(), c))
    throw SwError(kSwWrongData);
  Bytes out;
  PutEccCipher(&out, c);
  return Data(out);
}

// ExtECCDecrypt: ECC private key, ECC cipher; the plain data.
Response CardOsMass2::ExtEccDecrypt(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  Bytes d = ReadEccPrivate(r);
  alg::Sm2Cipher c = ReadEccCipher(r);
  r.End();
  Bytes out;
  if (!alg::Sm2Decrypt(d.data(), d.size(), c, out)) throw SwError(kSwWrongData);
  return Data(out);
}

// ECCDecrypt: 80 7D 00 selector, app con, ECC cipher; with the exchange pair unless selected.
Response CardOsMass2::EccDecrypt(const Apdu& a) {
  if (a.p1 != 0) throw SwError(kSwWrongP1P2);
  uint8_t slot = Slot(a.p2, kExchangeKey);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  alg::Sm2Cipher c = ReadEccCipher(r);
  r.End();
  KeyPair k = Key(app, con, slot);
  NeedUser(app);
  NeedType(k, kConEcc);
  Bytes out;
  if (!alg::Sm2Decrypt(k.d.data(), k.d.size(), c, out)) throw SwError(kSwWrongData);
  return Data(out);
}

// ExtECCSign: ECC private key, data length (4), e (32); answers r and s (no bit length).
Response CardOsMass2::ExtEccSign(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  Bytes d = ReadEccPrivate(r);
  Bytes e = r.Sized32(0xFFFF);
  r.End();
  if (e.size() != 32) throw SwError(kSwWrongLength);
  Bytes rs;
  if (!alg::Sm2SignDigest(d.data(), d.size(), e.data(), e.size(), rs))
    throw SwError(kSwWrongData);
  return Data(rs);
}

// GenerateAgreementDataWithECC (sponsor, step 1): app con, algorithm (4), own ID length (4)
// and ID; answers the temporary ECC public key and the agreement handle (4).
Response CardOsMass2::AgreementData(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  uint32_t alg_id = r.U32();
  Bytes id = r.Sized32(8191);
  r.End();
  KeyPair k = Key(app, con, kExchangeKey);
  NeedUser(app);
  NeedType(k, kConEcc);
  if (!KnownCipher(alg_id)) throw SwError(kSwWrongData);
  if (agreements_.size() >= kMaxAgreements) agreements_.erase(agreements_.begin());
  Agreement ag;
  ag.app = app;
  ag.con = con;
  ag.alg = alg_id;
  ag.id = id;
  Bytes r_xy;
  if (!alg::Sm2Generate(ag.r, r_xy)) throw SwError(kSwNoDiagnosis);
  uint32_t handle = next_agreement_++;
  if (next_agreement_ == 0) next_agreement_ = 1;
  agreements_[handle] = ag;
  Bytes out;
  PutEccPublic(&out, r_xy);
  Put32(&out, handle);
  return Data(out);
}

// GenerateAgreementDataAndKeyWithECC (responder): app con, algorithm (4), sponsor's public key,
// sponsor's temporary public key, own ID length (4) and ID, sponsor's ID length (4) and ID;
// answers the own temporary public key and the new session key's ID (2).
Response CardOsMass2::AgreementDataAndKey(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  uint32_t alg_id = r.U32();
  Bytes peer = ReadEccPublic(r), peer_r = ReadEccPublic(r);
  Bytes own_id = r.Sized32(8191), peer_id = r.Sized32(8191);
  r.End();
  KeyPair k = Key(app, con, kExchangeKey);
  NeedUser(app);
  NeedType(k, kConEcc);
  if (!KnownCipher(alg_id)) throw SwError(kSwWrongData);
  alg::Sm2Agreement ag;
  Bytes r_xy;
  if (!alg::Sm2Generate(ag.r, r_xy)) throw SwError(kSwNoDiagnosis);
  ag.d = k.d;
  ag.peer_xy = peer;
  ag.peer_r_xy = peer_r;
  if (!alg::Sm2Z(peer.data(), peer.size(), peer_id.data(), peer_id.size(), ag.z_initiator) ||
      !alg::Sm2Z(k.xy.data(), k.xy.size(), own_id.data(), own_id.size(), ag.z_responder))
    throw SwError(kSwWrongData);
  Bytes key;
  if (!alg::Sm2AgreeKey(ag, 16, key)) throw SwError(kSwWrongData);
  Bytes out;
  PutEccPublic(&out, r_xy);
  PutBE16(&out, NewSessionKey(alg_id, key));
  return Data(out);
}

// GenerateAgreementKeyWithECC (sponsor, step 2): app con, agreement handle (4), responder's
// public key, responder's temporary public key, responder's ID length (4) and ID; answers the
// new session key's ID (4). The handle is used up.
Response CardOsMass2::AgreementKey(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  uint32_t handle = r.U32();
  Bytes peer = ReadEccPublic(r), peer_r = ReadEccPublic(r);
  Bytes peer_id = r.Sized32(8191);
  r.End();
  KeyPair k = Key(app, con, kExchangeKey);
  NeedUser(app);
  NeedType(k, kConEcc);
  auto it = agreements_.find(handle);
  if (it == agreements_.end() || it->second.app != app || it->second.con != con)
    throw SwError(kSwNotFound);
  Agreement own = it->second;
  agreements_.erase(it);
  alg::Sm2Agreement ag;
  ag.d = k.d;
  ag.r = own.r;
  ag.peer_xy = peer;
  ag.peer_r_xy = peer_r;
  if (!alg::Sm2Z(k.xy.data(), k.xy.size(), own.id.data(), own.id.size(), ag.z_initiator) ||
      !alg::Sm2Z(peer.data(), peer.size(), peer_id.data(), peer_id.size(), ag.z_responder))
    throw SwError(kSwWrongData);
  Bytes key;
  if (!alg::Sm2AgreeKey(ag, 16, key)) throw SwError(kSwWrongData);
  Bytes out;
  Put32(&out, NewSessionKey(own.alg, key));
  return Data(out);
}

// ExportPublicKey: 80 88 kind 00 (1 signature, 0 exchange), app con; the RSA or ECC public key
// in its wire form.
Response CardOsMass2::ExportPublicKey(const Apdu& a) {
  if (a.p1 > 1 || a.p2 != 0) throw SwError(kSwWrongP1P2);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  r.End();
  KeyPair k = Key(app, con, a.p1 == 1 ? kSignatureKey : kExchangeKey);
  Bytes out;
  if (k.type == kConRsa)
    PutRsaPublic(&out, k.rsa.Public());
  else
    PutEccPublic(&out, k.xy);
  return Data(out);
}

// ---------------------------------------------------------------------------------------------
// Session keys

uint16_t CardOsMass2::NewSessionKey(uint32_t alg_id, const Bytes& key) {
  if (sessions_.size() >= kMaxSessionKeys) throw SwError(kSwNoSpace);
  uint16_t id = 1;
  while (sessions_.count(id)) ++id;
  SessionKey& s = sessions_[id];
  s.alg = alg_id;
  s.key = key;
  return id;
}

CardOsMass2::SessionKey& CardOsMass2::Session(uint16_t id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) throw SwError(kSwNotFound);
  return it->second;
}

// ImportSessionKey (wrapped): app con, algorithm (4), then for an RSA container the wrapped
// key's length (4) and bytes (PKCS#1 v1.5), for an ECC container the ECC cipher; unwrapped
// with the exchange pair. Answers the session key ID (2).
Response CardOsMass2::ImportSessionKeyWrapped(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  uint32_t alg_id = r.U32();
  KeyPair k = Key(app, con, kExchangeKey);
  Bytes key;
  bool ok;
  if (k.type == kConRsa) {
    Bytes wrapped = r.Sized32(512);
    r.End();
    NeedUser(app);
    ok = alg::RsaDecryptPkcs1(k.rsa, wrapped.data(), wrapped.size(), key);
  } else {
    alg::Sm2Cipher wrapped = ReadEccCipher(r);
    r.End();
    NeedUser(app);
    ok = alg::Sm2Decrypt(k.d.data(), k.d.size(), wrapped, key);
  }
  if (!ok || key.size() != 16 || !KnownCipher(alg_id)) throw SwError(kSwWrongData);
  Bytes out;
  PutBE16(&out, NewSessionKey(alg_id, key));
  return Data(out);
}

// ImportSessionKey (plain): algorithm (4), key length (2), key (16); the session key ID (2).
Response CardOsMass2::ImportSessionKey(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint32_t alg_id = r.U32();
  Bytes key = r.Take(r.U16());
  r.End();
  if (!KnownCipher(alg_id) || key.size() != 16) throw SwError(kSwWrongData);
  Bytes out;
  PutBE16(&out, NewSessionKey(alg_id, key));
  return Data(out);
}

// EncryptInit (A4), DecryptInit (AC), MacInit (BC): app con, key ID (2), algorithm (4), IV
// length (2), IV, padding type (4), feedback bits (4). The algorithm's cipher must be the key's;
// modes ECB and CBC (a MAC always runs as CBC). The app and con IDs are not checked.
Response CardOsMass2::CipherInit(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  r.U16();
  r.U16();
  uint16_t id = r.U16();
  uint32_t alg_id = r.U32();
  Bytes iv = r.Take(r.U16());
  uint32_t padding = r.U32();
  r.U32();  // feedback bits: no stream modes here
  r.End();
  SessionKey& s = Session(id);
  if (CipherByte(alg_id) != CipherByte(s.alg) || (alg_id >> 16) || iv.size() > 32)
    throw SwError(kSwWrongData);
  uint8_t mode = a.ins == 0xBC ? 0x02 : ModeByte(alg_id);
  if (mode == 0x10) mode = 0x02;
  if (mode != 0x01 && mode != 0x02) throw SwError(kSwFuncNotSupported);
  CipherOp op;
  op.active = true;
  op.mode = mode;
  op.padding = padding != 0;
  if (mode == 0x02) {
    if (iv.empty()) iv.assign(16, 0);
    if (iv.size() != 16) throw SwError(kSwWrongData);
    op.chain = iv;
  }
  (a.ins == 0xA4 ? s.enc : a.ins == 0xAC ? s.dec : s.mac) = op;
  return {};
}

// Runs whole blocks through the operation's mode, carrying the CBC chain.
Bytes CardOsMass2::RunCipher(SessionKey& k, CipherOp& op, bool encrypt, const Bytes& data) {
  if (data.empty()) return {};
  if (op.mode == 0x01) return SessionEcb(k.alg, k.key, encrypt, data);
  if (data.size() % 16) throw SwError(kSwWrongLength);
  Bytes wk = WorkKey(k.alg, k.key), out(data.size());
  if (!alg::CbcCrypt(alg::Cipher::SM4, encrypt, wk.data(), op.chain.data(), data.data(),
                     data.size(), out.data()))
    throw SwError(kSwNoDiagnosis);
  const Bytes& cipher = encrypt ? out : data;
  op.chain.assign(cipher.end() - 16, cipher.end());
  return out;
}

// The data commands: app con, key ID (2), data.
//   A6 Encrypt, AE Decrypt, BE Mac: whole blocks, no padding; the chain goes on.
//   A8 EncryptUpdate, B0 DecryptUpdate, C0 MacUpdate: whole blocks out, the rest held (with
//      padding on, decryption holds back the last block for the final step).
//   AA EncryptFinal, B2 DecryptFinal, C2 MacFinal: held bytes and data; PKCS#5 padding added
//      or removed when the init asked for it; the operation ends.
// Mac and MacFinal answer the last cipher block (16 bytes).
Response CardOsMass2::CipherData(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  r.U16();
  r.U16();
  uint16_t id = r.U16();
  Bytes data = r.Rest();
  SessionKey& s = Session(id);
  const uint8_t ins = a.ins;
  const bool mac = ins >= 0xBE;
  const bool encrypt = ins <= 0xAA || mac;
  CipherOp& op = mac ? s.mac : encrypt ? s.enc : s.dec;
  if (!op.active) throw SwError(kSwConditions);
  const bool one_shot = ins == 0xA6 || ins == 0xAE || ins == 0xBE;
  const bool final = ins == 0xAA || ins == 0xB2 || ins == 0xC2;
  Bytes out;
  if (one_shot) {
    if (data.size() % 16 || (mac && data.empty())) throw SwError(kSwWrongLength);
    out = RunCipher(s, op, encrypt, data);
    if (mac) {
      op.blocks += data.size() / 16;
      out.erase(out.begin(), out.end() - 16);
    }
    return Data(out);
  }
  Bytes buf = op.pending;
  Append(&buf, data);
  if (!final) {
    size_t w = buf.size() / 16 * 16;
    if (!encrypt && op.padding && w == buf.size() && w > 0) w -= 16;
    Bytes run(buf.begin(), buf.begin() + static_cast<long>(w));
    out = RunCipher(s, op, encrypt, run);
    op.pending.assign(buf.begin() + static_cast<long>(w), buf.end());
    if (mac) {
      op.blocks += w / 16;
      out.clear();
    }
    return Data(out);
  }
  if (encrypt && op.padding) {
    uint8_t pad = static_cast<uint8_t>(16 - buf.size() % 16);
    buf.insert(buf.end(), pad, pad);
  }
  if (buf.size() % 16) throw SwError(kSwWrongLength);
  if (mac && buf.empty() && op.blocks == 0) throw SwError(kSwWrongLength);
  out = RunCipher(s, op, encrypt, buf);
  if (!encrypt && op.padding) {
    uint8_t pad = out.empty() ? 0 : out.back();
    if (pad < 1 || pad > 16 || pad > out.size() ||
        !std::all_of(out.end() - pad, out.end(), [pad](uint8_t b) { return b == pad; }))
      throw SwError(kSwWrongData);
    out.resize(out.size() - pad);
  }
  if (mac) out = op.chain;
  op = CipherOp();
  return Data(out);
}

// DestroySessionKey: app con, key ID (2).
Response CardOsMass2::DestroySessionKey(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  r.U16();
  r.U16();
  uint16_t id = r.U16();
  r.End();
  Session(id);
  sessions_.erase(id);
  return {};
}

// DestroySessionKey by ID alone: key ID (2).
Response CardOsMass2::DestroySessionKeyById(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t id = r.U16();
  r.End();
  Session(id);
  sessions_.erase(id);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Digest (one at a time for the whole key)

// DigestInit: 80 B4 00 algorithm (01 SM3, 02 SHA-1, 04 SHA-256); for SM3 optionally an ECC
// public key and an ID length (4) and ID, which start the digest with Z.
Response CardOsMass2::DigestInit(const Apdu& a) {
  if (a.p1 != 0 || (a.p2 != 1 && a.p2 != 2 && a.p2 != 4)) throw SwError(kSwWrongP1P2);
  Reader r(Body(a));
  Bytes z;
  if (r.Left()) {
    Bytes xy = ReadEccPublic(r);
    Bytes id = r.Sized32(8191);
    r.End();
    if (a.p2 != 1 || !alg::Sm2Z(xy.data(), xy.size(), id.data(), id.size(), z))
      throw SwError(kSwWrongData);
  }
  alg::Digest d = a.p2 == 1 ? alg::Digest::SM3 : a.p2 == 2 ? alg::Digest::SHA1
                                                            : alg::Digest::SHA256;
  auto h = std::make_unique<alg::Hasher>(d);
  if (!h->Ok() || !h->Update(z.data(), z.size())) throw SwError(kSwNoDiagnosis);
  hasher_ = std::move(h);
  digest_alg_ = a.p2;
  return {};
}

// Digest (B6): data, the hash, the digest ends. DigestUpdate (B8): data. DigestFinal (BA):
// data (may be empty), the hash, the digest ends.
Response CardOsMass2::DigestData(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  const Bytes& data = Body(a);
  if (!hasher_) throw SwError(kSwConditions);
  if (!hasher_->Update(data.data(), data.size())) throw SwError(kSwNoDiagnosis);
  if (a.ins == 0xB8) return {};
  Bytes out;
  bool ok = hasher_->Final(out);
  hasher_.reset();
  if (!ok) throw SwError(kSwNoDiagnosis);
  return Data(out);
}

}  // namespace keysim
