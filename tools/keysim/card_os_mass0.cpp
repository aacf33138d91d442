// Family 0: the file system, binary transfer, PINs and device authentication, the property
// records and the presets. RSA, SM2 and the block cipher are in card_os_mass0_keys.cpp.
#include "card_os_mass0.h"

#include <algorithm>

namespace keysim {

namespace {

const char kFs[] = "m0/fs/";      // m0/fs/PATH: the header of a file
const char kData[] = "m0/data/";  // m0/data/PATH: the content of an EF
const char kKey[] = "m0/key/";    // m0/key/DFPATH/SS: key record SS of a DF's key file
const char kSerial[] = "m0/serial";
const char kMf[] = "3F00";
constexpr size_t kCapacity = 60000;  // bytes of EF content the card holds
constexpr size_t kMaxPiece = 1024;   // largest binary transfer
constexpr uint8_t kKindKeyFile = 5;
constexpr uint16_t kSwNoCurrentEf = 0x6986;
constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint16_t kSwRefNotFound = 0x6A88;

const uint8_t kPropertyQuery[8] = {0xB5, 0xF0, 0xAA, 0x1D, 0x69, 0x10, 0x51, 0x61};
const char kDeviceKey[] = "1234567812345678";
const char kUserPin[] = "12345678";
const char kAdminPin[] = "88888888";

std::string FidText(uint16_t fid) {
  uint8_t b[2] = {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
  return HexOf(b, 2);
}

uint16_t FidOf(const std::string& path) {
  return static_cast<uint16_t>(std::stoul(path.substr(path.size() - 4), nullptr, 16));
}

// The tries byte: limit in the high nibble, tries left in the low one; a byte with no limit
// (a device key record's 05) takes the tries left as the limit.
uint8_t NormalTries(uint8_t e) {
  if ((e >> 4) == 0) e = static_cast<uint8_t>(e << 4 | e);
  return e;
}

constexpr size_t kRecordHead = 7;  // selector, 01, b, c, use, change, tries

}  // namespace

CardOsMass0::CardOsMass0(CardStore* store, Kind kind) : CardOs(store), st_(store), kind_(kind) {
  auto bind = [this](Response (CardOsMass0::*h)(const Apdu&)) {
    return [this, h](const Apdu& a) { return (this->*h)(a); };
  };
  Register(0xA4, {0x00}, bind(&CardOsMass0::Select));
  Register(0xE0, {0x80}, bind(&CardOsMass0::Create));
  Register(0xE4, {0x80}, bind(&CardOsMass0::Delete));
  Register(0x01, {0x84}, bind(&CardOsMass0::DeleteMf), kSecretIn);
  // Binary transfer: normal (00 B0/D6), without privilege (80 B9/DB), encrypted (80 C0/F0).
  Register(0xB0, {0x00}, bind(&CardOsMass0::ReadBinary));
  Register(0xB9, {0x80}, bind(&CardOsMass0::ReadBinary));
  Register(0xC0, {0x80}, bind(&CardOsMass0::ReadBinary));
  Register(0xD6, {0x00}, bind(&CardOsMass0::WriteBinary));
  Register(0xDB, {0x80}, bind(&CardOsMass0::WriteBinary));
  Register(0xF0, {0x80}, bind(&CardOsMass0::WriteBinary));
  Register(0x84, {0x00}, bind(&CardOsMass0::GetChallenge));
  Register(0x82, {0x00}, bind(&CardOsMass0::ExternalAuth), kSecretIn);
  Register(0x20, {0x00}, bind(&CardOsMass0::Verify), kSecretIn);
  Register(0x5E, {0x80}, bind(&CardOsMass0::Change), kSecretIn);
  Register(0xAC, {0x00}, bind(&CardOsMass0::RetryCount));
  Register(0xD4, {0x80}, bind(&CardOsMass0::KeyAddOrWrite), kSecretIn);
  Register(0xCA, {0x80}, bind(&CardOsMass0::GetData));
  if (kind_ == Kind::Pcie) Register(0xB2, {0x80}, bind(&CardOsMass0::Property));
  RegisterKeyCommands();
}

// ---- the file system ----------------------------------------------------------------------

bool CardOsMass0::Find(const std::string& path, File* f) const {
  Bytes h;
  if (path.empty() || !st_->Get(kFs + path, &h) || h.size() < 7) return false;
  f->path = path;
  f->h = h;
  return true;
}

std::vector<std::string> CardOsMass0::Children(const std::string& df) const {
  std::vector<std::string> out;
  std::string prefix = kFs + df + "-";
  for (const std::string& name : st_->List(prefix)) {
    std::string rest = name.substr(prefix.size());
    if (rest.find('-') == std::string::npos) out.push_back(df + "-" + rest);
  }
  return out;
}

// The MF, the current DF itself, its files, and the DFs of the MF.
bool CardOsMass0::Resolve(uint16_t fid, File* f) const {
  if (fid == 0x3F00) return Find(kMf, f);
  if (df_ != kMf && FidOf(df_) == fid && Find(df_, f)) return true;
  if (Find(df_ + "-" + FidText(fid), f)) return true;
  return Find(std::string(kMf) + "-" + FidText(fid), f) && f->IsDf();
}

void CardOsMass0::Put(const std::string& name, const Bytes& value) {
  if (!st_->Put(name, value)) throw SwError(kSwMemory);
}

void CardOsMass0::PutFile(const File& f) { Put(kFs + f.path, f.h); }

void CardOsMass0::RemoveTree(const std::string& path) {
  for (const char* prefix : {kFs, kData, kKey}) {
    st_->Remove(prefix + path);
    for (const std::string& name : st_->List(prefix + path + "-")) st_->Remove(name);
    for (const std::string& name : st_->List(prefix + path + "/")) st_->Remove(name);
  }
}

size_t CardOsMass0::UsedSpace() const {
  size_t used = 0;
  for (const std::string& name : st_->List(kFs)) {
    File f;
    if (Find(name.substr(sizeof kFs - 1), &f) && !f.IsDf()) used += f.Size();
  }
  return used;
}

// Until the MF is activated the card is being personalised and checks no rights.
bool CardOsMass0::Allowed(uint8_t access) const {
  File mf;
  if (!Find(kMf, &mf) || !mf.Active()) return true;
  return (access >> 4) <= level_ && level_ <= (access & 0x0F);
}

void CardOsMass0::Check(uint8_t access) const {
  if (!Allowed(access)) throw SwError(kSwNotAuthorised);
}

CardOsMass0::File CardOsMass0::CurrentEf() const {
  File f;
  if (ef_.empty() || !Find(ef_, &f)) throw SwError(kSwNoCurrentEf);
  return f;
}

Bytes CardOsMass0::Content(const File& f) const {
  Bytes c;
  st_->Get(kData + f.path, &c);
  c.resize(f.Size(), 0);
  return c;
}

// MF/DF: 6F L, 84 name, 83 FID, 82 type. EF: 62 L, 80 size, 82 kind, 83 FID, 86 access bytes.
Bytes CardOsMass0::Fci(const File& f) {
  uint16_t fid = FidOf(f.path);
  Bytes body;
  if (f.IsDf()) {
    std::string name = f.Name();
    body = {0x84, static_cast<uint8_t>(name.size())};
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), {0x83, 0x02, static_cast<uint8_t>(fid >> 8),
                             static_cast<uint8_t>(fid), 0x82, 0x01, f.Type()});
  } else {
    body = {0x80, 0x02, f.h[4], f.h[5], 0x82, 0x01, f.Kind(), 0x83, 0x02,
            static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid), 0x86, 0x02, f.Read(),
            f.Write()};
  }
  Bytes out{static_cast<uint8_t>(f.IsDf() ? 0x6F : 0x62), static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Response CardOsMass0::Select(const Apdu& a) {
  if (a.p1 || a.p2) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.data.size() != 2) throw SwError(kSwWrongLength);
  File f;
  if (!Resolve(GetBE16(a.data.data()), &f)) throw SwError(kSwFileNotFound);
  if (f.IsDf()) {
    df_ = f.path;
    ef_.clear();
  } else {
    ef_ = f.path;
  }
  Response r;
  r.data = Fci(f);
  return r;
}

// CREATE 80 E0 P1 P2: P2 00 creates, 01 activates. P1 00 the MF (data: three access bytes
// and the name), 01 a DF of the MF (FID, three bytes, name), 02 an EF of the current DF (FID,
// kind, read right, write right, size). A new DF becomes the current DF, a new EF the current
// EF. Activating names the file: 02 and its FID.
Response CardOsMass0::Create(const Apdu& a) {
  if (a.p1 > 2 || a.p2 > 1) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.data.empty() || a.has_le) throw SwError(kSwWrongLength);
  const Bytes& d = a.data;
  File mf;
  bool has_mf = Find(kMf, &mf);
  if (a.p2 == 1) {
    if (d.size() != 2) throw SwError(kSwWrongLength);
    uint16_t fid = GetBE16(d.data());
    File f;
    bool found = a.p1 == 0   ? fid == 0x3F00 && Find(kMf, &f)
                 : a.p1 == 1 ? Find(std::string(kMf) + "-" + FidText(fid), &f) && f.IsDf()
                             : Find(df_ + "-" + FidText(fid), &f) && !f.IsDf();
    if (!found) throw SwError(kSwFileNotFound);
    f.h[6] = 1;
    PutFile(f);
    return {};
  }
  File f;
  if (a.p1 == 0) {
    if (d.size() < 4 || d.size() > 3 + 32) throw SwError(kSwWrongLength);
    if (has_mf) throw SwError(kSwExists);
    f.path = kMf;
    f.h = {0, d[0], d[1], d[2], 0, 0, 0};
    f.h.insert(f.h.end(), d.begin() + 3, d.end());
    PutFile(f);
    df_ = kMf;
    ef_.clear();
    return {};
  }
  if (!has_mf) throw SwError(kSwFileNotFound);
  if (d.size() < 2) throw SwError(kSwWrongLength);
  uint16_t fid = GetBE16(d.data());
  if (fid == 0x3F00 || fid == 0xFFFF) throw SwError(kSwWrongData);
  if (a.p1 == 1) {
    if (d.size() < 6 || d.size() > 5 + 32) throw SwError(kSwWrongLength);
    Check(mf.Kind());  // the MF's create right
    f.path = std::string(kMf) + "-" + FidText(fid);
    f.h = {1, d[2], d[3], d[4], 0, 0, 0};
    f.h.insert(f.h.end(), d.begin() + 5, d.end());
  } else {
    if (d.size() != 7) throw SwError(kSwWrongLength);
    File holder;
    if (!Find(df_, &holder)) throw SwError(kSwFileNotFound);
    Check(holder.Kind());
    size_t size = GetBE16(&d[5]);
    if (size == 0) throw SwError(kSwWrongData);
    if (UsedSpace() + size > kCapacity) throw SwError(kSwNoSpace);
    f.path = df_ + "-" + FidText(fid);
    f.h = {2, d[2], d[3], d[4], d[5], d[6], 0};
  }
  File existing;
  if (Find(f.path, &existing)) throw SwError(kSwExists);
  PutFile(f);
  if (f.IsDf()) {
    df_ = f.path;
    ef_.clear();
  } else {
    Put(kData + f.path, Bytes(f.Size(), 0));
    ef_ = f.path;
  }
  return {};
}

// DELETE 80 E4 01 00 (a DF of the MF, with everything in it; the MF's delete right) and
// 80 E4 02 00 (an EF of the current DF; its write right), Lc 02, FID.
Response CardOsMass0::Delete(const Apdu& a) {
  if ((a.p1 != 1 && a.p1 != 2) || a.p2) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.data.size() != 2 || a.has_le) throw SwError(kSwWrongLength);
  uint16_t fid = GetBE16(a.data.data());
  File f, mf;
  if (!Find(kMf, &mf)) throw SwError(kSwFileNotFound);
  if (a.p1 == 1) {
    if (!Find(std::string(kMf) + "-" + FidText(fid), &f) || !f.IsDf())
      throw SwError(kSwFileNotFound);
    Check(mf.Read());
  } else {
    if (!Find(df_ + "-" + FidText(fid), &f) || f.IsDf()) throw SwError(kSwFileNotFound);
    Check(f.Write());
  }
  RemoveTree(f.path);
  if (!Find(df_, &mf)) df_ = kMf;
  if (!ef_.empty() && !Find(ef_, &mf)) ef_.clear();
  return {};
}

// DELETE MF 84 01 00 00 (08, device key bytes 0..7), then 84 01 00 01 (08, bytes 2..9): the
// second erases the whole card when the first matched and leaves level 2 (device
// authenticated). A card without an MF takes any key.
Response CardOsMass0::DeleteMf(const Apdu& a) {
  if (a.p1 || a.p2 > 1) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.data.size() != 8 || a.has_le) throw SwError(kSwWrongLength);
  File mf;
  if (Find(kMf, &mf)) {
    std::string name;
    Bytes rec;
    Bytes key = DeviceKey(&name, &rec);
    if (!name.empty()) {
      if (a.p2 == 1 && !erase_armed_) throw SwError(kSwConditions);
      size_t from = a.p2 == 0 ? 0 : 2;
      erase_armed_ = false;
      CheckKey(name, rec, Bytes(key.begin() + static_cast<long>(from),
                                key.begin() + static_cast<long>(from + 8)) == a.data);
    }
  }
  if (a.p2 == 0) {
    erase_armed_ = true;
    return {};
  }
  erase_armed_ = false;
  for (const char* prefix : {kFs, kData, kKey})
    for (const std::string& name : st_->List(prefix)) st_->Remove(name);
  // The host has shown the device key: it stays device-authenticated while it sets the card up.
  level_ = 2;
  df_ = kMf;
  ef_.clear();
  return {};
}

// Binary transfer: CLA INS offset (2), length (2) and, for a write, the data.
Response CardOsMass0::ReadBinary(const Apdu& a) {
  if (a.raw.size() != 6) throw SwError(kSwWrongLength);
  size_t n = GetBE16(&a.raw[4]);
  if (n == 0 || n > kMaxPiece) throw SwError(kSwWrongLength);
  File f = CurrentEf();
  // Key files and private key files are never read out.
  if (f.Kind() == kKindKeyFile || f.Kind() == 11 || f.Kind() == 13)
    throw SwError(kSwNotAuthorised);
  Check(f.Read());
  size_t offset = static_cast<size_t>(a.p1) << 8 | a.p2;
  if (offset + n > f.Size()) throw SwError(kSwOutOfRange);
  Bytes c = Content(f);
  Response r;
  r.data.assign(c.begin() + static_cast<long>(offset), c.begin() + static_cast<long>(offset + n));
  return r;
}

Response CardOsMass0::WriteBinary(const Apdu& a) {
  if (a.raw.size() < 7) throw SwError(kSwWrongLength);
  size_t n = GetBE16(&a.raw[4]);
  if (n == 0 || n > kMaxPiece || a.raw.size() != 6 + n) throw SwError(kSwWrongLength);
  File f = CurrentEf();
  if (f.Kind() == kKindKeyFile) throw SwError(kSwConditions);
  Check(f.Write());
  size_t offset = static_cast<size_t>(a.p1) << 8 | a.p2;
  if (offset + n > f.Size()) throw SwError(kSwOutOfRange);
  Bytes c = Content(f);
  std::copy(a.raw.begin() + 6, a.raw.end(), c.begin() + static_cast<long>(offset));
  Put(kData + f.path, c);
  return {};
}

// GET DATA 80 CA 00 00 04: total and free EF space, 2 bytes each, big-endian.
Response CardOsMass0::GetData(const Apdu& a) {
  if (a.p1 || a.p2) throw SwError(kSwWrongP1P2);
  if (!a.iso || !a.data.empty() || !a.has_le || a.le != 4) throw SwError(kSwWrongLength, 4);
  size_t used = UsedSpace();
  Response r;
  PutBE16(&r.data, kCapacity);
  PutBE16(&r.data, used < kCapacity ? kCapacity - used : 0);
  return r;
}

namespace {
std::string SerialOf(CardStore* st) {
  Bytes s;
  if (st->Get(kSerial, &s) && !s.empty()) return std::string(s.begin(), s.end());
  uint8_t r[14];
  std::string text;
  if (!alg::RandomBytes(r, sizeof r)) throw SwError(kSwNoDiagnosis);
  for (uint8_t b : r) text.push_back(static_cast<char>('0' + b % 10));
  st->Put(kSerial, text);
  return text;
}
}  // namespace

// 64 bytes: "QK0" at 0, hardware 1.0 in bytes 11..12, the generation (firmware major) in the
// high nibble of byte 13, the serial number text from byte 15, NUL-terminated.
Bytes CardOsMass0::PropertyRecord() {
  Bytes rec(64, 0);
  rec[0] = 'Q';
  rec[1] = 'K';
  rec[2] = '0';
  rec[11] = 0x01;
  rec[13] = kind_ == Kind::Mass0Gen1 ? 0x10 : 0x20;
  std::string serial = SerialOf(st_);
  std::copy(serial.begin(), serial.end(), rec.begin() + 15);
  return rec;
}

// The PCIe card's property APDU 80 B2 00 00 02 02 00: 32 bytes, the serial number text from
// byte 8, NUL-terminated.
Response CardOsMass0::Property(const Apdu& a) {
  if (a.p1 || a.p2) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.data != Bytes{0x02, 0x00}) throw SwError(kSwWrongData);
  Response r;
  r.data.assign(32, 0);
  r.data[0] = 0x01;
  std::string serial = SerialOf(st_);
  std::copy(serial.begin(), serial.end(), r.data.begin() + 8);
  return r;
}

bool CardOsMass0::RawCommand(const uint8_t* cdb, unsigned cdb_len, bool to_device,
                             const Bytes& data_out, Bytes* data_in, bool* secret) {
  bool pending = property_pending_;
  property_pending_ = false;
  if (cdb_len != 16 || cdb[0] != 0xF1) return false;
  if (cdb[1] == 0xF2) {
    *secret = to_device && cdb[4] == 0;
    return CipherStep(cdb, to_device, data_out, data_in);
  }
  // The PCIe card has no property query on this pair: it answers 80 B2 instead.
  if (cdb[1] != 0xF1 || kind_ == Kind::Pcie) return false;
  // The property query: the 8 fixed bytes on the F1 F1 pair, in clear whatever the generation.
  if (to_device && cdb[6] == 0x02 && data_out.size() == sizeof kPropertyQuery &&
      std::equal(data_out.begin(), data_out.end(), kPropertyQuery)) {
    property_pending_ = true;
    return true;
  }
  if (!to_device && cdb[6] == 0x01 && pending) {
    try {
      *data_in = PropertyRecord();
    } catch (...) {
      return false;  // no random source for a first serial number: the read transfers nothing
    }
    return true;
  }
  return false;
}

// ---- keys and PINs ------------------------------------------------------------------------

std::string CardOsMass0::KeyName(const std::string& df, uint8_t sel) const {
  return kKey + df + "/" + HexOf(&sel, 1);
}

// The record of the current DF's key file, else the MF's.
bool CardOsMass0::FindKey(uint8_t sel, std::string* name, Bytes* rec) const {
  for (const std::string& df : {df_, std::string(kMf)}) {
    *name = KeyName(df, sel);
    if (st_->Get(*name, rec) && rec->size() > kRecordHead) return true;
  }
  name->clear();
  return false;
}

// The 16-byte device key (record 4; an 8-byte key counts twice).
Bytes CardOsMass0::DeviceKey(std::string* name, Bytes* rec) const {
  if (!FindKey(4, name, rec)) return {};
  Bytes k = KeyOf(*rec);
  if (k.size() == 8) k.insert(k.end(), k.begin(), k.end());
  k.resize(16, 0);
  return k;
}

uint16_t CardOsMass0::WrongTry(const std::string& name, Bytes rec) {
  uint8_t left = rec[6] & 0x0F;
  if (left) --left;
  rec[6] = static_cast<uint8_t>((rec[6] & 0xF0) | left);
  Put(name, rec);
  return left ? static_cast<uint16_t>(0x63C0 | left) : static_cast<uint16_t>(kSwBlocked);
}

void CardOsMass0::RightTry(const std::string& name, Bytes rec) {
  if ((rec[6] & 0x0F) != rec[6] >> 4) {
    rec[6] = static_cast<uint8_t>((rec[6] & 0xF0) | rec[6] >> 4);
    Put(name, rec);
  }
}

// One try of a key: a locked key answers 6983 whatever was given.
void CardOsMass0::CheckKey(const std::string& name, const Bytes& rec, bool right) {
  if ((rec[6] & 0x0F) == 0) throw SwError(kSwBlocked);
  if (!right) throw SwError(WrongTry(name, rec));
  RightTry(name, rec);
}

Response CardOsMass0::GetChallenge(const Apdu& a) {
  if (a.p1 || a.p2) throw SwError(kSwWrongP1P2);
  if (a.raw.size() != 5) throw SwError(kSwWrongLength);
  Response r = RandomResponse(a.le, 16);
  challenge_ = r.data;
  return r;
}

// EXTERNAL AUTHENTICATE 00 82 00 00 10: SM4-ECB under the device key of the last challenge's
// first 8 bytes and 8 zero bytes. Success gives level 2.
Response CardOsMass0::ExternalAuth(const Apdu& a) {
  if (a.p1 || a.p2) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.data.size() != 16 || a.has_le) throw SwError(kSwWrongLength);
  std::string name;
  Bytes rec;
  Bytes key = DeviceKey(&name, &rec);
  if (name.empty()) throw SwError(kSwRefNotFound);
  if (challenge_.size() < 8) throw SwError(kSwConditions);
  Bytes block(challenge_.begin(), challenge_.begin() + 8);
  block.resize(16, 0);
  challenge_.clear();
  Bytes want(16);
  if (!alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), block.data(), 16, want.data()))
    throw SwError(kSwNoDiagnosis);
  CheckKey(name, rec, want == a.data);
  level_ = static_cast<uint8_t>(rec[3] & 0x0F);
  return {};
}

// VERIFY 00 20 00 selector, PIN. Without data: 63Cx with the tries left. 00 20 FF selector
// without data logs out: the level goes back to 0.
Response CardOsMass0::Verify(const Apdu& a) {
  if (a.p1 != 0 && a.p1 != 0xFF) throw SwError(kSwWrongP1P2);
  // The reset (P1 FF, no data) may carry a P3 of 00: early keys take no APDU under 5 bytes.
  const bool reset_p3 = a.p1 == 0xFF && a.raw.size() == 5 && a.raw[4] == 0;
  if (!a.iso || (a.has_le && !reset_p3) || (a.p1 == 0xFF && !a.data.empty()))
    throw SwError(kSwWrongLength);
  if (a.p1 == 0xFF) {
    level_ = 0;
    return {};
  }
  std::string name;
  Bytes rec;
  if (!FindKey(a.p2, &name, &rec)) throw SwError(kSwRefNotFound);
  if (a.data.empty()) {
    uint8_t left = rec[6] & 0x0F;
    throw SwError(left ? static_cast<uint16_t>(0x63C0 | left) : static_cast<uint16_t>(kSwBlocked));
  }
  CheckKey(name, rec, a.data == KeyOf(rec));
  level_ = static_cast<uint8_t>(rec[3] & 0x0F);
  return {};
}

// CHANGE 80 5E 01 selector: old PIN, FF, new PIN.
Response CardOsMass0::Change(const Apdu& a) {
  if (a.p1 != 1) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.has_le) throw SwError(kSwWrongLength);
  auto ff = std::find(a.data.begin(), a.data.end(), 0xFF);
  if (ff == a.data.begin() || ff == a.data.end() || ff + 1 == a.data.end() ||
      a.data.end() - (ff + 1) > 32)
    throw SwError(kSwWrongData);
  std::string name;
  Bytes rec;
  if (!FindKey(a.p2, &name, &rec)) throw SwError(kSwRefNotFound);
  Bytes old(a.data.begin(), ff);
  CheckKey(name, rec, old == KeyOf(rec));
  st_->Get(name, &rec);  // tries restored
  rec.resize(kRecordHead);
  rec.insert(rec.end(), ff + 1, a.data.end());
  Put(name, rec);
  level_ = static_cast<uint8_t>(rec[3] & 0x0F);
  return {};
}

// RETRY COUNT 00 AC 00 selector 01: the tries byte (limit high nibble, left low nibble).
Response CardOsMass0::RetryCount(const Apdu& a) {
  if (a.p1) throw SwError(kSwWrongP1P2);
  if (a.raw.size() != 5 || a.le != 1) throw SwError(kSwWrongLength, 1);
  std::string name;
  Bytes rec;
  if (!FindKey(a.p2, &name, &rec)) throw SwError(kSwRefNotFound);
  Response r;
  r.data = {rec[6]};
  return r;
}

// KEY 80 D4 00 00 adds a record to the current DF's key file (its write right), 80 D4 01 00
// rewrites an existing record (its change right). Data: selector, 01, b, c, use right, change
// right, tries, PIN or key.
Response CardOsMass0::KeyAddOrWrite(const Apdu& a) {
  if (a.p1 > 1 || a.p2) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.has_le || a.data.size() <= kRecordHead || a.data.size() > kRecordHead + 32)
    throw SwError(kSwWrongLength);
  Bytes rec = a.data;
  rec[6] = NormalTries(rec[6]);
  if (rec[6] == 0) throw SwError(kSwWrongData);
  std::string name;
  Bytes old;
  if (a.p1 == 0) {
    File keyfile;
    bool found = false;
    for (const std::string& path : Children(df_))
      if (Find(path, &keyfile) && !keyfile.IsDf() && keyfile.Kind() == kKindKeyFile) {
        found = true;
        break;
      }
    if (!found) throw SwError(kSwFileNotFound);
    Check(keyfile.Write());
    name = KeyName(df_, rec[0]);
    if (st_->Has(name)) throw SwError(kSwExists);
  } else {
    if (!FindKey(rec[0], &name, &old)) throw SwError(kSwRefNotFound);
    Check(old[5]);
  }
  Put(name, rec);
  return {};
}

// ---- presets ------------------------------------------------------------------------------

void CardOsMass0::ApplyPreset(const std::string& preset) {
  auto file = [this](const std::string& path, Bytes h, const std::string& name = "") {
    File f{path, std::move(h)};
    f.h.insert(f.h.end(), name.begin(), name.end());
    PutFile(f);
    if (!f.IsDf()) Put(kData + path, Bytes(f.Size(), 0));
  };
  file(kMf, {0, 0x0F, 0x0F, 0x0F, 0, 0, 1}, "DEVAPI_MF");
  file("3F00-001C", {2, kKindKeyFile, 0x12, 0x12, 0x10, 0x00, 1});
  auto key = [this](uint8_t sel, uint8_t b, uint8_t c, uint8_t tries, const char* value) {
    Bytes rec{sel, 0x01, b, c, 0x0F, 0x22, tries};
    rec.insert(rec.end(), value, value + std::char_traits<char>::length(value));
    Put(KeyName(kMf, sel), rec);
  };
  key(4, 0x8B, 0x12, 0x55, kDeviceKey);
  key(1, 0x0B, 0x11, 0x66, kUserPin);
  key(2, 0x0B, 0x12, 0xFF, kAdminPin);
  const Bytes usbkey = {'U', 'S', 'B', 'K', 'E', 'Y'};
  file("3F00-4D01", {2, 0, 0x0F, 0x0F, 0x00, 32, 1});
  Bytes record = usbkey;
  record.resize(32, 0);
  Put(std::string(kData) + "3F00-4D01", record);
  file("3F00-2D02", {2, 0, 0x0F, 0x0F, 0x00, 64, 1});
  record.resize(64, 0);
  Put(std::string(kData) + "3F00-2D02", record);
  file("3F00-4D00", {2, 0, 0x0F, 0x22, 0x00, 176, 1});
  file("3F00-4F01", {1, 0x0F, 0x0F, 0x0F, 0, 0, 1}, "DEVAPI_DF4F01");
  if (preset == "demo") ApplyDemo();
  SerialOf(st_);
}

}  // namespace keysim
