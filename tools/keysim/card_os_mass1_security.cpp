// Family 1: challenge, external (device) authentication, PINs and WRITE KEY.
#include <algorithm>

#include "card_os_mass1.h"
#include "qk_crypto.h"

namespace keysim {

namespace {

constexpr uint8_t kPinKind = 0x3A;
constexpr uint8_t kAuthKind = 0x39;
constexpr uint8_t kAdminPin = 0;
constexpr uint16_t kSwBadMac = 0x6988;  // secure messaging data objects incorrect
constexpr uint16_t kSwKeyNotFound = 0x6A88;

// WRITE KEY's transport key (two-key triple DES).
const uint8_t kTransportKey[16] = {0x5A, 0x3C, 0x0F, 0x19, 0xB7, 0xE2, 0xD4, 0x8C,
                                   0x61, 0xA0, 0xF3, 0xB9, 0x5D, 0x27, 0xE8, 0x4C};

Bytes Des3(bool encrypt, const uint8_t* key, const Bytes& in) {
  if (in.empty() || in.size() % 8) throw SwError(kSwWrongLength);
  Bytes out(in.size());
  if (!alg::EcbCrypt(alg::Cipher::DES_EDE, encrypt, key, in.data(), in.size(), out.data()))
    throw SwError(kSwNoDiagnosis);
  return out;
}

// ISO/IEC 9797-1 MAC algorithm 3 with padding method 2 (single DES under the first half of the
// key, the last block under both halves), the first 4 bytes.
Bytes RetailMac(const uint8_t* key, const Bytes& iv, const uint8_t* data, size_t len) {
  Bytes padded(data, data + len);
  padded.push_back(0x80);
  while (padded.size() % 8) padded.push_back(0);
  Bytes chain = iv;
  for (size_t i = 0; i < padded.size(); i += 8) {
    for (size_t j = 0; j < 8; ++j) chain[j] ^= padded[i + j];
    bool last = i + 8 == padded.size();
    if (!alg::EcbCrypt(last ? alg::Cipher::DES_EDE : alg::Cipher::DES, true, key, chain.data(), 8,
                       chain.data()))
      throw SwError(kSwNoDiagnosis);
  }
  chain.resize(4);
  return chain;
}

// A PIN as its key: padded with FF to 16 bytes.
Bytes PinKey(const uint8_t* pin, size_t n) {
  Bytes k(pin, pin + n);
  k.resize(16, 0xFF);
  return k;
}

}  // namespace

std::string CardOsMass1::KeyEntry(const std::string& df, uint8_t kind, uint8_t id) const {
  uint8_t b[2] = {kind, id};
  return "m1/key/" + df + "/" + HexOf(b, 2);
}

// Present once the PIN's holder changed it (a PIN no longer at its default).
std::string CardOsMass1::ChangedEntry(const std::string& df, uint8_t id) const {
  return KeyEntry(df, kPinKind, id) + "-changed";
}

bool CardOsMass1::GetKey(const std::string& df, uint8_t kind, uint8_t id, Key* k) const {
  Bytes v;
  if (!st_->Get(KeyEntry(df, kind, id), &v) || v.size() < 5) return false;
  k->value.assign(v.begin(), v.begin() + 5);
  k->key.assign(v.begin() + 5, v.end());
  return kind != kPinKind || k->key.size() == 16;
}

void CardOsMass1::PutKey(const std::string& df, uint8_t kind, uint8_t id, const Key& k) {
  Bytes v = k.value;
  v.insert(v.end(), k.key.begin(), k.key.end());
  Put(KeyEntry(df, kind, id), v);
}

void CardOsMass1::CheckNotLocked(const Key& k) const {
  if ((k.value[4] & 0x0F) == 0) throw SwError(kSwBlocked);
}

void CardOsMass1::Wrong(const std::string& df, uint8_t kind, uint8_t id, Key k) {
  uint8_t left = static_cast<uint8_t>((k.value[4] & 0x0F) - 1);
  k.value[4] = static_cast<uint8_t>((k.value[4] & 0xF0) | left);
  level_.erase(df);
  PutKey(df, kind, id, k);
  throw SwError(static_cast<uint16_t>(0x63C0 | left));
}

void CardOsMass1::Right(const std::string& df, uint8_t kind, uint8_t id, Key k) {
  k.value[4] = static_cast<uint8_t>((k.value[4] & 0xF0) | (k.value[4] >> 4));
  PutKey(df, kind, id, k);
}

// The challenge serves the one command that takes it; it must have been at least n bytes.
Bytes CardOsMass1::TakeChallenge(size_t n) {
  Bytes c;
  c.swap(challenge_);
  if (c.size() < n) throw SwError(kSwConditions);
  c.resize(n);
  return c;
}

// GET CHALLENGE 00 84 00 00 Le: 4, 8 or 16 bytes.
Response CardOsMass1::GetChallenge(const Apdu& a) {
  if (a.p1 || a.p2) throw SwError(kSwWrongP1P2);
  if (a.raw.size() != 5) throw SwError(kSwWrongLength);
  if (a.le != 4 && a.le != 8 && a.le != 16) throw SwError(kSwWrongLength, 16);
  Response r = RandomResponse(a.le, 16);
  challenge_ = r.data;
  return r;
}

// EXTERNAL AUTHENTICATE 00 82 00 ID, 16 bytes: SM4-ECB under the MF's authentication key ID of
// the last challenge (8 bytes) followed by 8 zero bytes. Right: the MF's state becomes the
// key's follow-up state.
Response CardOsMass1::ExternalAuth(const Apdu& a) {
  if (a.p1) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.extended || a.data.size() != 16 || a.has_le) throw SwError(kSwWrongLength);
  Bytes challenge = TakeChallenge(8);
  Key k;
  if (!GetKey("3F00", kAuthKind, a.p2, &k) || k.key.size() != 16) throw SwError(kSwKeyNotFound);
  CheckNotLocked(k);
  challenge.resize(16, 0);
  Bytes expect(16);
  if (!alg::EcbCrypt(alg::Cipher::SM4, true, k.key.data(), challenge.data(), 16, expect.data()))
    throw SwError(kSwNoDiagnosis);
  if (expect != a.data) Wrong("3F00", kAuthKind, a.p2, k);
  Right("3F00", kAuthKind, a.p2, k);
  level_["3F00"] = k.value[3] & 0x0F;
  return {};
}

// 00 20 01 ID 02: the PIN's state: 00 while it holds the value it was given by WRITE KEY or by
// the administrator (a default PIN), 01 once its holder changed it; then its tries, limit in
// the high nibble and tries left in the low one. 04 20 00 ID, 8 bytes: 3DES-ECB of the last
// challenge (8 bytes) under the PIN padded with FF to 16 bytes. The PIN in clear (00 20 00 ID,
// 1 to 16 bytes) is taken by the first firmware only, which takes no cryptogram (6985 for the
// form the other one does not take).
Response CardOsMass1::Verify(const Apdu& a) {
  if (!a.iso || a.extended) throw SwError(kSwWrongLength);
  Key k;
  if (a.cla == 0x00 && a.p1 == 0x01) {
    if (!a.data.empty() || !a.has_le || a.le != 2) throw SwError(kSwWrongLength, 2);
    if (!GetKey(df_, kPinKind, a.p2, &k)) throw SwError(kSwKeyNotFound);
    Response r;
    r.data = {static_cast<uint8_t>(st_->Has(ChangedEntry(df_, a.p2)) ? 1 : 0), k.value[4]};
    return r;
  }
  if (a.p1) throw SwError(kSwWrongP1P2);
  if ((a.cla == 0x00) != clear_pins_) throw SwError(kSwConditions);
  if (clear_pins_) {
    if (a.data.empty() || a.data.size() > 16 || a.has_le) throw SwError(kSwWrongLength);
    if (!GetKey(df_, kPinKind, a.p2, &k)) throw SwError(kSwKeyNotFound);
    CheckNotLocked(k);
    if (PinKey(a.data.data(), a.data.size()) != k.key) Wrong(df_, kPinKind, a.p2, k);
    Right(df_, kPinKind, a.p2, k);
    level_[df_] = k.value[3] & 0x0F;
    return {};
  }
  if (a.data.size() != 8 || a.has_le) throw SwError(kSwWrongLength);
  Bytes challenge = TakeChallenge(8);
  if (!GetKey(df_, kPinKind, a.p2, &k)) throw SwError(kSwKeyNotFound);
  CheckNotLocked(k);
  if (Des3(true, k.key.data(), challenge) != a.data) Wrong(df_, kPinKind, a.p2, k);
  Right(df_, kPinKind, a.p2, k);
  level_[df_] = k.value[3] & 0x0F;
  return {};
}

// 84 5E 01 ID, 24 bytes: the challenge (8) and the new PIN's key (16), each 3DES-ECB under the
// old PIN's key (change). 84 5E 00 ID, 28 bytes: length, new PIN, FF padding (24) 3DES-ECB
// under the administrator PIN's key, then the MAC under that key (reload).
Response CardOsMass1::ChangeOrReload(const Apdu& a) {
  if (a.p1 > 1) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.extended || a.has_le) throw SwError(kSwWrongLength);
  Key k;
  if (a.p1 == 1) {
    if (a.data.size() != 24) throw SwError(kSwWrongLength);
    Bytes challenge = TakeChallenge(8);
    if (!GetKey(df_, kPinKind, a.p2, &k)) throw SwError(kSwKeyNotFound);
    CheckNotLocked(k);
    if (Des3(true, k.key.data(), challenge) != Bytes(a.data.begin(), a.data.begin() + 8))
      Wrong(df_, kPinKind, a.p2, k);
    k.key = Des3(false, k.key.data(), Bytes(a.data.begin() + 8, a.data.end()));
    Right(df_, kPinKind, a.p2, k);
    Put(ChangedEntry(df_, a.p2), Bytes{1});
    return {};
  }
  if (a.data.size() != 28) throw SwError(kSwWrongLength);
  return SetPinByAdmin(a, 24);
}

// The PIN P2 set from block_len bytes (length, PIN, FF padding) 3DES-ECB under the
// administrator PIN's key and a MAC under that key; its tries reset, the administrator's too.
Response CardOsMass1::SetPinByAdmin(const Apdu& a, size_t block_len) {
  Bytes iv = TakeChallenge(4);
  iv.resize(8, 0);
  Key k, admin;
  if (!GetKey(df_, kPinKind, a.p2, &k) || !GetKey(df_, kPinKind, kAdminPin, &admin))
    throw SwError(kSwKeyNotFound);
  CheckNotLocked(admin);
  if (RetailMac(admin.key.data(), iv, a.raw.data(), a.raw.size() - 4) !=
      Bytes(a.raw.end() - 4, a.raw.end()))
    Wrong(df_, kPinKind, kAdminPin, admin);
  Bytes block = Des3(false, admin.key.data(), Bytes(a.data.begin(), a.data.begin() + block_len));
  if (block[0] < 1 || block[0] > std::min<size_t>(16, block_len - 1)) throw SwError(kSwWrongData);
  k.key = PinKey(&block[1], block[0]);
  Right(df_, kPinKind, a.p2, k);
  st_->Remove(ChangedEntry(df_, a.p2));
  if (a.p2 != kAdminPin) Right(df_, kPinKind, kAdminPin, admin);
  return {};
}

// 84 24 00 ID, 12 bytes: length, new PIN, FF padding (8) 3DES-ECB under the administrator
// PIN's key, then the MAC under that key. Sets the PIN and its tries.
Response CardOsMass1::Unblock(const Apdu& a) {
  if (a.p1) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.extended || a.has_le || a.data.size() != 12) throw SwError(kSwWrongLength);
  return SetPinByAdmin(a, 8);
}

// WRITE KEY 80 D4 type ID: value (5) and key in clear, needing the key file's write access.
// 84 D4 type ID: length (of value and key), value, key, padding (80 00.. or FF..) 3DES-ECB under
// the transport key, then the MAC under the transport key (initial value: 4 challenge bytes and
// 4 zero bytes). The key is filed under its kind (value byte 0) and ID in the current DF's key
// file; a PIN (kind 3A) shorter than 16 bytes is padded with FF.
Response CardOsMass1::WriteKey(const Apdu& a) {
  if (!a.iso || a.extended || a.has_le || a.data.empty()) throw SwError(kSwWrongLength);
  File kf;
  if (!Find(df_ + "-0000", &kf) || kf.Type() != 0x3F) throw SwError(0x6A82);
  Bytes plain;
  if (a.cla == 0x84) {
    if (a.data.size() < 12 || (a.data.size() - 4) % 8) throw SwError(kSwWrongLength);
    Bytes iv = TakeChallenge(4);
    iv.resize(8, 0);
    if (RetailMac(kTransportKey, iv, a.raw.data(), a.raw.size() - 4) !=
        Bytes(a.raw.end() - 4, a.raw.end()))
      throw SwError(kSwBadMac);
    Bytes block = Des3(false, kTransportKey, Bytes(a.data.begin(), a.data.end() - 4));
    if (block[0] < 6 || block[0] > block.size() - 1) throw SwError(kSwWrongData);
    plain.assign(block.begin() + 1, block.begin() + 1 + block[0]);
  } else {
    CheckAccess(df_, kf.control[4]);
    if (a.data.size() < 6) throw SwError(kSwWrongLength);
    plain = a.data;
  }
  Key k;
  k.value.assign(plain.begin(), plain.begin() + 5);
  k.key.assign(plain.begin() + 5, plain.end());
  if (k.key.size() > 32) throw SwError(kSwWrongData);
  if (k.value[0] == kPinKind) {
    if (k.key.size() > 16) throw SwError(kSwWrongData);
    k.key.resize(16, 0xFF);
  }
  if ((k.value[4] >> 4) == 0) throw SwError(kSwWrongData);  // no tries at all
  PutKey(df_, k.value[0], a.p2, k);
  if (k.value[0] == kPinKind) st_->Remove(ChangedEntry(df_, a.p2));
  return {};
}

}  // namespace keysim
