// Family 1: the file system (SELECT, READ/UPDATE BINARY, CREATE/DELETE FILE, erase, reset) and
// the presets. The security commands are in card_os_mass1_security.cpp.
#include "card_os_mass1.h"

#include "qk_crypto.h"

namespace keysim {

namespace {

const char kFs[] = "m1/fs/";      // m1/fs/PATH: the control data of a file
const char kData[] = "m1/data/";  // m1/data/PATH: the content of a binary EF
const char kMf[] = "3F00";
constexpr size_t kCapacity = 65536;  // bytes of EF content the card holds
constexpr size_t kMaxPiece = 224;    // largest READ/UPDATE BINARY transfer
constexpr uint16_t kSwNoCurrentEf = 0x6986;
constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint16_t kSwIncompatible = 0x6981;  // command incompatible with the file structure

std::string FidText(uint16_t fid) {
  uint8_t b[2] = {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
  return HexOf(b, 2);
}

uint16_t FidOf(const std::string& path) {
  return static_cast<uint16_t>(std::stoul(path.substr(path.size() - 4), nullptr, 16));
}

bool Satisfied(uint8_t access, uint8_t level) {
  return (access & 0x0F) <= level && level <= (access >> 4);
}

}  // namespace

CardOsMass1::CardOsMass1(CardStore* store) : CardOs(store), st_(store) {
  auto bind = [this](Response (CardOsMass1::*h)(const Apdu&)) {
    return [this, h](const Apdu& a) { return (this->*h)(a); };
  };
  Register(0xA4, {0x00}, bind(&CardOsMass1::Select));
  Register(0xB0, {0x00}, bind(&CardOsMass1::ReadBinary));
  Register(0xD6, {0x00}, bind(&CardOsMass1::UpdateBinary));
  Register(0xE0, {0x80}, bind(&CardOsMass1::Create));
  Register(0xEE, {0x80}, bind(&CardOsMass1::Delete));
  Register(0x0E, {0x80}, bind(&CardOsMass1::EraseMf));
  Register(0x00, {0x00}, bind(&CardOsMass1::ResetOrClear));
  Register(0xF2, {0x80}, bind(&CardOsMass1::GetStatus));
  Register(0x82, {0x00}, bind(&CardOsMass1::ExternalAuth), kSecretIn);
  Register(0x20, {0x00, 0x04}, bind(&CardOsMass1::Verify), kSecretIn);
  Register(0x5E, {0x84}, bind(&CardOsMass1::ChangeOrReload), kSecretIn);
  Register(0x24, {0x84}, bind(&CardOsMass1::Unblock), kSecretIn);
  Register(0xD4, {0x80, 0x84}, bind(&CardOsMass1::WriteKey), kSecretIn);
  RegisterKeyCommands();  // with GET CHALLENGE, which shares its INS with an RSA command
}

// ---- the file system ----------------------------------------------------------------------

bool CardOsMass1::Find(const std::string& path, File* f) const {
  Bytes control;
  if (path.empty() || !st_->Get(kFs + path, &control) || control.size() < 7) return false;
  f->path = path;
  f->control = control;
  return true;
}

std::string CardOsMass1::Parent(const std::string& path) const {
  size_t dash = path.rfind('-');
  return dash == std::string::npos ? std::string() : path.substr(0, dash);
}

std::vector<std::string> CardOsMass1::Children(const std::string& df) const {
  std::vector<std::string> out;
  std::string prefix = kFs + df + "-";
  for (const std::string& name : st_->List(prefix)) {
    std::string rest = name.substr(prefix.size());
    if (rest.find('-') == std::string::npos) out.push_back(df + "-" + rest);
  }
  return out;
}

// As an ISO card searches: the MF, the current DF, its children, its parent and the parent's
// other DFs.
bool CardOsMass1::Resolve(uint16_t fid, File* f) const {
  std::string id = FidText(fid);
  if (fid == 0x3F00) return Find(kMf, f);
  if (FidOf(df_) == fid && Find(df_, f)) return true;
  if (Find(df_ + "-" + id, f)) return true;
  std::string parent = Parent(df_);
  if (parent.empty()) return false;
  if (FidOf(parent) == fid && Find(parent, f)) return true;
  return Find(parent + "-" + id, f) && f->IsDf();
}

// The EF a READ/UPDATE BINARY works on and the offset: with bit 8 of P1 set, the EF of the
// current DF whose FID is the short file identifier (P1 bits 1-5), which becomes the current EF,
// and the offset P2; otherwise the current EF and the 15-bit offset P1 P2.
CardOsMass1::File CardOsMass1::CurrentEf(const Apdu& a, size_t* offset) {
  File f;
  if (a.p1 & 0x80) {
    if (a.p1 & 0x60) throw SwError(kSwWrongP1P2);
    if (!Find(df_ + "-" + FidText(a.p1 & 0x1F), &f) || f.IsDf()) throw SwError(kSwFileNotFound);
    ef_ = f.path;
    *offset = a.p2;
  } else {
    if (!Find(ef_, &f)) throw SwError(kSwNoCurrentEf);
    *offset = static_cast<size_t>(a.p1) << 8 | a.p2;
  }
  if (f.Type() != 0x28) throw SwError(kSwIncompatible);
  return f;
}

void CardOsMass1::CheckAccess(const std::string& df, uint8_t access) const {
  auto it = level_.find(df);
  if (!Satisfied(access, it == level_.end() ? 0 : it->second)) throw SwError(kSwNotAuthorised);
}

size_t CardOsMass1::UsedSpace() const {
  size_t used = 0;
  for (const std::string& name : st_->List(kFs)) {
    File f;
    if (Find(name.substr(sizeof kFs - 1), &f) && !f.IsDf()) used += f.Size();
  }
  return used;
}

void CardOsMass1::Put(const std::string& name, const Bytes& value) {
  if (!st_->Put(name, value)) throw SwError(kSwMemory);
}

void CardOsMass1::CreateFile(const std::string& path, const Bytes& control) {
  File f{path, control};
  if (!f.IsDf()) {
    if (UsedSpace() + f.Size() > kCapacity) throw SwError(kSwNoSpace);
    if (f.Type() == 0x28) Put(kData + path, Bytes(f.Size(), 0));
  }
  Put(kFs + path, control);
}

void CardOsMass1::RemoveTree(const std::string& path) {
  for (const std::string& prefix : {std::string(kFs), std::string(kData), std::string("m1/key/")}) {
    st_->Remove(prefix + path);
    for (const std::string& name : st_->List(prefix + path + "-")) st_->Remove(name);
    for (const std::string& name : st_->List(prefix + path + "/")) st_->Remove(name);
  }
  for (auto it = level_.begin(); it != level_.end();)
    it = it->first == path || it->first.compare(0, path.size() + 1, path + "-") == 0
             ? level_.erase(it)
             : std::next(it);
}

// The FCI of SELECT: 62 (EF) or 6F (DF), then 83 FID, 82 type, 80 size (EF) or 86 access
// bytes (read/write of an EF, create/delete of a DF), and for a DF with a name 84 name.
Bytes CardOsMass1::Fci(const File& f) {
  uint16_t fid = FidOf(f.path);
  Bytes body{0x83, 0x02, static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid), 0x82, 0x01,
             f.Type()};
  if (!f.IsDf()) {
    body.insert(body.end(), {0x80, 0x02, f.control[1], f.control[2]});
  }
  body.insert(body.end(), {0x86, 0x02, f.control[3], f.control[4]});
  if (f.IsDf() && f.control.size() > 7) {
    Bytes name(f.control.begin() + 7, f.control.end());
    while (!name.empty() && (name.back() == 0xFF || name.back() == 0x00)) name.pop_back();
    if (!name.empty()) {
      body.insert(body.end(), {0x84, static_cast<uint8_t>(name.size())});
      body.insert(body.end(), name.begin(), name.end());
    }
  }
  Bytes out{static_cast<uint8_t>(f.IsDf() ? 0x6F : 0x62), static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Response CardOsMass1::Select(const Apdu& a) {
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

Response CardOsMass1::ReadBinary(const Apdu& a) {
  if (!a.iso || a.extended || !a.data.empty() || !a.has_le) throw SwError(kSwWrongLength);
  size_t offset = 0;
  File f = CurrentEf(a, &offset);
  CheckAccess(Parent(f.path), f.control[3]);
  // Transfers are at most 224 bytes; lengths 59, 123, 187 (low six bits 3B) the card refuses.
  if (a.le > kMaxPiece || (a.le & 0x3F) == 0x3B) throw SwError(kSwWrongLength);
  if (offset >= f.Size()) throw SwError(kSwOutOfRange);
  size_t left = f.Size() - offset;
  if (a.le > left) throw SwError(static_cast<uint16_t>(0x6C00 | left));
  Bytes content;
  st_->Get(kData + f.path, &content);
  content.resize(f.Size(), 0);
  Response r;
  r.data.assign(content.begin() + offset, content.begin() + offset + a.le);
  return r;
}

Response CardOsMass1::UpdateBinary(const Apdu& a) {
  if (!a.iso || a.extended || a.data.empty() || a.has_le || a.data.size() > kMaxPiece)
    throw SwError(kSwWrongLength);
  size_t offset = 0;
  File f = CurrentEf(a, &offset);
  CheckAccess(Parent(f.path), f.control[4]);
  if (offset + a.data.size() > f.Size()) throw SwError(kSwOutOfRange);
  Bytes content;
  st_->Get(kData + f.path, &content);
  content.resize(f.Size(), 0);
  std::copy(a.data.begin(), a.data.end(), content.begin() + offset);
  Put(kData + f.path, content);
  return {};
}

// CREATE FILE 80 E0 FID, control data: type, size (2), access bytes (2; read/write for an EF,
// create/delete for a DF), 00 00, and for a DF six (MF) or sixteen (name) more bytes. A DF is
// created in the current DF (the MF only when there is none) and becomes the current DF; an
// EF becomes the current EF.
Response CardOsMass1::Create(const Apdu& a) {
  if (!a.iso || a.extended || a.has_le) throw SwError(kSwWrongLength);
  uint16_t fid = static_cast<uint16_t>(a.p1 << 8 | a.p2);
  const Bytes& c = a.data;
  if (c.empty()) throw SwError(kSwWrongLength);
  uint8_t type = c[0];
  bool df = type == 0x38;
  if (df ? c.size() != (fid == 0x3F00 ? 13u : 23u) : c.size() != 7) throw SwError(kSwWrongLength);
  if (!df && !(type >= 0x28 && type <= 0x2A) && type != 0x3F) throw SwError(kSwWrongData);
  if (!df && GetBE16(&c[1]) == 0) throw SwError(kSwWrongData);
  File mf;
  bool has_mf = Find(kMf, &mf);
  if (fid == 0x3F00) {
    if (!df) throw SwError(kSwWrongData);
    if (has_mf) throw SwError(kSwExists);
    level_.clear();
    CreateFile(kMf, c);
    df_ = kMf;
    ef_.clear();
    return {};
  }
  if (fid == 0xFFFF || fid == 0x3FFF) throw SwError(kSwWrongP1P2);
  File parent;
  if (!Find(df_, &parent)) throw SwError(kSwFileNotFound);
  if (HasKeyFile(parent.path)) CheckAccess(parent.path, parent.control[3]);
  std::string path = df_ + "-" + FidText(fid);
  File existing;
  if (Find(path, &existing)) throw SwError(kSwExists);
  CreateFile(path, c);
  if (df) {
    df_ = path;
    ef_.clear();
  } else {
    ef_ = path;
  }
  return {};
}

// DELETE FILE 80 EE 00 01 (an EF of the current DF) / 80 EE 00 00 (a DF: the current one or a
// child, with everything in it), Lc 02, FID; needs the delete access of the DF holding it.
// Deleting 3F00 this way is refused: the MF goes with 80 0E.
Response CardOsMass1::Delete(const Apdu& a) {
  if (a.p1 || a.p2 > 1) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.data.size() != 2 || a.has_le) throw SwError(kSwWrongLength);
  uint16_t fid = GetBE16(a.data.data());
  File f;
  if (a.p2 == 1) {
    if (!Find(df_ + "-" + FidText(fid), &f) || f.IsDf()) throw SwError(kSwFileNotFound);
  } else {
    if (fid == 0x3F00) throw SwError(kSwConditions);
    bool current = FidOf(df_) == fid && df_ != kMf;
    if (!Find(current ? df_ : df_ + "-" + FidText(fid), &f) || !f.IsDf())
      throw SwError(kSwFileNotFound);
  }
  File holder;
  if (!Find(Parent(f.path), &holder)) throw SwError(kSwFileNotFound);
  CheckAccess(holder.path, holder.control[4]);
  RemoveTree(f.path);
  if (!Find(df_, &holder)) df_ = Parent(f.path);
  if (!Find(ef_, &holder)) ef_.clear();
  return {};
}

// ERASE 80 0E 00 00 00: the whole card, given the MF's delete access (anyone when no MF).
Response CardOsMass1::EraseMf(const Apdu& a) {
  if (a.p1 || a.p2) throw SwError(kSwWrongP1P2);
  if (!a.iso || !a.data.empty()) throw SwError(kSwWrongLength);
  File mf;
  if (Find(kMf, &mf)) CheckAccess(kMf, mf.control[4]);
  RemoveTree(kMf);
  level_.clear();
  df_ = kMf;
  ef_.clear();
  return {};
}

// 00 00 00 00 (reset: MF selected, security states and challenge gone) and 00 00 00 03
// (security states cleared).
Response CardOsMass1::ResetOrClear(const Apdu& a) {
  if (a.p1 || (a.p2 != 0 && a.p2 != 3)) throw SwError(kSwWrongP1P2);
  if (!a.iso || !a.data.empty()) throw SwError(kSwWrongLength);
  level_.clear();
  if (a.p2 == 0) {
    df_ = kMf;
    ef_.clear();
    challenge_.clear();
  }
  return {};
}

bool CardOsMass1::HasKeyFile(const std::string& df) const {
  File f;
  return Find(df + "-0000", &f) && f.Type() == 0x3F;
}

// GET STATUS 80 F2 00 P2 Le: 01 the security state of the current DF (its level times 0x11, one
// byte); 02 the EF space, total then free (4 bytes each, big-endian).
Response CardOsMass1::GetStatus(const Apdu& a) {
  if (a.p1 != 0 || (a.p2 != 1 && a.p2 != 2)) throw SwError(kSwWrongP1P2);
  if (!a.iso || a.extended || !a.data.empty() || !a.has_le) throw SwError(kSwWrongLength);
  Response r;
  if (a.p2 == 1) {
    auto it = level_.find(df_);
    const uint8_t level = it == level_.end() ? 0 : it->second;
    r.data = {static_cast<uint8_t>(level * 0x11)};
  } else {
    const size_t used = UsedSpace();
    const size_t left = used < kCapacity ? kCapacity - used : 0;
    for (size_t v : {kCapacity, left})
      for (int shift = 24; shift >= 0; shift -= 8) r.data.push_back(static_cast<uint8_t>(v >> shift));
  }
  if (a.le != r.data.size()) throw SwError(kSwWrongLength, static_cast<uint16_t>(r.data.size()));
  return r;
}

// ---- presets ------------------------------------------------------------------------------

namespace {
constexpr size_t kTokenInfoSize = 128;  // label 0..31, serial 80..95
constexpr size_t kAppIndexSize = 240;   // 6 records of 40 bytes
}  // namespace

void CardOsMass1::ApplyPreset(const std::string& preset) {
  // MF: create and delete need the device authentication (level 1).
  CreateFile(kMf, {0x38, 0xFF, 0xFF, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0, 0});
  CreateFile("3F00-0000", {0x3F, 0x01, 0x00, 0xEF, 0x11, 0, 0});  // key file
  Key auth;
  auth.value = {0x39, 0xF0, 0x11, 0x01, 0xAA};  // 10 tries
  std::string k = "1234567812345678";
  auth.key.assign(k.begin(), k.end());
  PutKey(kMf, 0x39, 0, auth);
  CreateFile("3F00-0001", {0x28, 0x00, kTokenInfoSize, 0xF0, 0xF0, 0, 0});
  CreateFile("3F00-0002", {0x28, 0x00, kAppIndexSize, 0xF0, 0x11, 0, 0});
  Bytes info(kTokenInfoSize, 0);
  std::fill(info.begin(), info.begin() + 32, ' ');
  uint8_t r[7];
  if (!alg::RandomBytes(r, sizeof r)) throw SwError(kSwNoDiagnosis);
  std::string serial = ("QK1" + HexOf(r, sizeof r)).substr(0, 16);
  std::copy(serial.begin(), serial.end(), info.begin() + 80);
  Put(std::string(kData) + "3F00-0001", info);
  if (preset == "demo") ApplyDemo();
}

}  // namespace keysim
