/*
 * Lays family-2 key records over a string-keyed CardStore. Static prefix helpers build entry names
 * such as app/0001/con/0002/. Put and Remove turn store failures into SwError(kSwMemory). Each
 * record is packed by small big-endian writers and read back by In, which yields zeros past the
 * end of a short record. Apps, Files and Containers find IDs by scanning entry names for a
 * four-digit lowercase hex ID followed by a fixed leaf, then decode each record. The by-name
 * lookups scan those lists in order and return the first match.
 */
#include "mass2_store.h"

#include <cstdio>
#include <utility>

#include "card_os.h"

namespace keysim {
namespace mass2 {

namespace {

// Writes four zero-padded lowercase hex digits, so 0x2A becomes "002a". Ids parses only this
// lowercase form.
std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v);
  return buf;
}

// Little readers and writers for the records; a short record reads as zeros.
class In {
 public:
  explicit In(Bytes b) : b_(std::move(b)) {}
  // Past the end, U8 returns 0 but still advances pos_, so every later read of a short record also
  // yields zero.
  uint8_t U8() { return pos_ < b_.size() ? b_[pos_++] : (pos_++, 0); }
  // The high byte is read in its own statement so it is consumed first. The operands of a single |
  // expression have no fixed order of evaluation.
  uint16_t U16() {
    uint16_t hi = U8();
    return static_cast<uint16_t>(hi << 8 | U8());
  }
  uint32_t U32() {
    uint32_t hi = U16();
    return hi << 16 | U16();
  }
  // Returns fewer than n bytes when the record runs out, without padding. Callers that need a
  // fixed size check or resize the result.
  Bytes Take(size_t n) {
    Bytes out;
    for (size_t i = 0; i < n && pos_ < b_.size(); ++i) out.push_back(b_[pos_++]);
    return out;
  }
  // Reads a 2-byte length and then that many bytes, mirroring the Chunk writer below.
  Bytes Chunk() { return Take(U16()); }
  std::string Text() {
    Bytes b = Chunk();
    return std::string(b.begin(), b.end());
  }

 private:
  Bytes b_;
  size_t pos_ = 0;
};

void U8(Bytes& b, uint8_t v) { b.push_back(v); }
void U16(Bytes& b, uint16_t v) { PutBE16(&b, v); }
void U32(Bytes& b, uint32_t v) {
  PutBE16(&b, v >> 16);
  PutBE16(&b, v & 0xFFFF);
}
void Chunk(Bytes& b, const Bytes& v) {
  U16(b, static_cast<uint16_t>(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}
void PutName(Bytes& b, const std::string& v) { Chunk(b, Bytes(v.begin(), v.end())); }

}  // namespace

unsigned KeyPair::Bits() const {
  // RSA size is RsaSize of the modulus times 8, so a 256-byte modulus gives 2048. ECC is always
  // 256, and any other type gives 0.
  if (type == kConRsa) return static_cast<unsigned>(alg::RsaSize(rsa.n) * 8);
  return type == kConEcc ? 256 : 0;
}

// Checks each candidate against every held ID in turn. The uint32_t counter lets the loop end
// after 0xFFFF without wrapping. For example, ids {1, 2, 4} gives 3.
uint16_t FreeId(const std::vector<uint16_t>& ids) {
  for (uint32_t id = 1; id <= 0xFFFF; ++id) {
    bool taken = false;
    for (uint16_t i : ids) taken = taken || i == id;
    if (!taken) return static_cast<uint16_t>(id);
  }
  return 0;
}

std::string Store::AppPrefix(uint16_t app) { return "app/" + Hex4(app) + "/"; }
std::string Store::FilePrefix(uint16_t app, uint16_t file) {
  return AppPrefix(app) + "file/" + Hex4(file) + "/";
}
std::string Store::ConPrefix(uint16_t app, uint16_t con) {
  return AppPrefix(app) + "con/" + Hex4(con) + "/";
}

std::string Store::Text(const std::string& entry) const {
  Bytes b = Get(entry);
  return std::string(b.begin(), b.end());
}

void Store::PutText(const std::string& entry, const std::string& value) {
  Put(entry, Bytes(value.begin(), value.end()));
}

Bytes Store::Get(const std::string& entry) const {
  Bytes b;
  s_->Get(entry, &b);
  return b;
}

void Store::Put(const std::string& entry, const Bytes& value) {
  if (!s_->Put(entry, value)) throw SwError(kSwMemory);
}

void Store::Remove(const std::string& entry) {
  // Removing an entry that is absent does nothing; only a failed removal throws.
  if (s_->Has(entry) && !s_->Remove(entry)) throw SwError(kSwMemory);
}

// Each entry goes through Remove, so a failure throws partway and leaves the earlier entries
// removed.
void Store::RemoveTree(const std::string& prefix) {
  for (const std::string& e : s_->List(prefix)) Remove(e);
}

size_t Store::Used() const {
  size_t used = 0;
  Bytes b;
  // Only entries under "app/" count, so dev/ entries never add to the total. Each entry adds its
  // size plus 32; a 10-byte entry counts 42.
  for (const std::string& e : s_->List("app/")) {
    s_->Get(e, &b);
    used += b.size() + 32;  // a little bookkeeping per entry
  }
  return used;
}

std::vector<uint16_t> Store::Ids(const std::string& prefix, const std::string& leaf) const {
  std::vector<uint16_t> ids;
  for (const std::string& e : s_->List(prefix)) {
    // The entry must be exactly prefix, four characters, '/', leaf. With prefix "app/" and leaf
    // "info", "app/0001/info" passes, while "app/0001/pin0" and "app/0001/con/0002/info" are
    // skipped.
    if (e.size() != prefix.size() + 5 + leaf.size() || e[prefix.size() + 4] != '/' ||
        e.compare(prefix.size() + 5, std::string::npos, leaf) != 0)
      continue;
    unsigned v = 0;
    bool ok = true;
    for (size_t i = prefix.size(); i < prefix.size() + 4; ++i) {
      char c = e[i];
      // Only 0-9 and a-f are accepted, matching Hex4. An uppercase digit clears ok and drops the
      // entry.
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      ok = ok && d >= 0;
      v = v << 4 | static_cast<unsigned>(d < 0 ? 0 : d);
    }
    // ID 0 is dropped, because FindApp and FindContainer reject it as well.
    if (ok && v != 0) ids.push_back(static_cast<uint16_t>(v));
  }
  return ids;
}

// ---- Applications: info = name, create rights (4), b76, b77, w78 (2).

std::vector<AppRecord> Store::Apps() const {
  std::vector<AppRecord> apps;
  for (uint16_t id : Ids("app/", "info")) {
    AppRecord a;
    if (FindApp(id, &a)) apps.push_back(a);
  }
  return apps;
}

bool Store::FindApp(uint16_t id, AppRecord* app) const {
  Bytes b;
  // Returns false for ID 0 or a missing info entry. Otherwise it decodes the record, and fields
  // beyond a short record read as zero.
  if (id == 0 || !s_->Get(AppPrefix(id) + "info", &b)) return false;
  In in(b);
  app->id = id;
  app->name = in.Text();
  app->create_rights = in.U32();
  app->b76 = in.U8();
  app->b77 = in.U8();
  app->w78 = in.U16();
  return true;
}

bool Store::FindAppByName(const std::string& name, AppRecord* app) const {
  for (const AppRecord& a : Apps()) {
    if (a.name == name) {
      *app = a;
      return true;
    }
  }
  return false;
}

void Store::PutApp(const AppRecord& app) {
  Bytes b;
  PutName(b, app.name);
  U32(b, app.create_rights);
  U8(b, app.b76);
  U8(b, app.b77);
  U16(b, app.w78);
  Put(AppPrefix(app.id) + "info", b);
}

// ---- PINs: key (16), limit, left, default flag.

PinRecord Store::Pin(uint16_t app, uint8_t type) const {
  // Any type other than kAdminPin maps to pin1. A missing entry gives a zeroed 16-byte key and
  // zero counters, is_default included.
  Bytes b = Get(AppPrefix(app) + (type == kAdminPin ? "pin0" : "pin1"));
  In in(b);
  PinRecord p;
  p.key = in.Take(16);
  p.key.resize(16);
  p.limit = in.U8();
  p.left = in.U8();
  p.is_default = in.U8();
  return p;
}

void Store::PutPin(uint16_t app, uint8_t type, const PinRecord& pin) {
  Bytes b = pin.key;
  // The key is cut or zero-padded to exactly 16 bytes, so the three counters always sit at offsets
  // 16, 17 and 18, where Pin reads them.
  b.resize(16);
  U8(b, pin.limit);
  U8(b, pin.left);
  U8(b, pin.is_default);
  Put(AppPrefix(app) + (type == kAdminPin ? "pin0" : "pin1"), b);
}

// ---- Files: attr = name, size, read rights, write rights (4 each).

std::vector<FileRecord> Store::Files(uint16_t app) const {
  std::vector<FileRecord> files;
  // Decodes each attr record in place. Short records give zero sizes and rights rather than
  // failing.
  for (uint16_t id : Ids(AppPrefix(app) + "file/", "attr")) {
    In in(Get(FilePrefix(app, id) + "attr"));
    FileRecord f;
    f.id = id;
    f.name = in.Text();
    f.size = in.U32();
    f.read_rights = in.U32();
    f.write_rights = in.U32();
    files.push_back(f);
  }
  return files;
}

bool Store::FindFile(uint16_t app, const std::string& name, FileRecord* file) const {
  for (const FileRecord& f : Files(app)) {
    if (f.name == name) {
      *file = f;
      return true;
    }
  }
  return false;
}

void Store::PutFile(uint16_t app, const FileRecord& file) {
  Bytes b;
  PutName(b, file.name);
  U32(b, file.size);
  U32(b, file.read_rights);
  U32(b, file.write_rights);
  Put(FilePrefix(app, file.id) + "attr", b);
}

Bytes Store::FileData(uint16_t app, uint16_t file) const {
  return Get(FilePrefix(app, file) + "data");
}

void Store::PutFileData(uint16_t app, uint16_t file, const Bytes& data) {
  Put(FilePrefix(app, file) + "data", data);
}

// ---- Containers: info = name, type.

std::vector<ContainerRecord> Store::Containers(uint16_t app) const {
  std::vector<ContainerRecord> cons;
  for (uint16_t id : Ids(AppPrefix(app) + "con/", "info")) {
    ContainerRecord c;
    if (FindContainer(app, id, &c)) cons.push_back(c);
  }
  return cons;
}

bool Store::FindContainer(uint16_t app, uint16_t id, ContainerRecord* con) const {
  Bytes b;
  // Same rules as FindApp: ID 0 or a missing info entry gives false.
  if (id == 0 || !s_->Get(ConPrefix(app, id) + "info", &b)) return false;
  In in(b);
  con->id = id;
  con->name = in.Text();
  con->type = in.U8();
  return true;
}

bool Store::FindContainerByName(uint16_t app, const std::string& name,
                                ContainerRecord* con) const {
  for (const ContainerRecord& c : Containers(app)) {
    if (c.name == name) {
      *con = c;
      return true;
    }
  }
  return false;
}

void Store::PutContainer(uint16_t app, const ContainerRecord& con) {
  Bytes b;
  PutName(b, con.name);
  U8(b, con.type);
  Put(ConPrefix(app, con.id) + "info", b);
}

// ---- Keys: type, then RSA: n e d p q dp dq qinv as chunks; SM2: D (32) X || Y (64).

bool Store::GetKey(uint16_t app, uint16_t con, uint8_t slot, KeyPair* key) const {
  Bytes b;
  // kExchangeKey maps to key0 and any other slot to key1, the same mapping PutKey uses.
  if (!s_->Get(ConPrefix(app, con) + (slot == kExchangeKey ? "key0" : "key1"), &b)) return false;
  In in(b);
  key->type = in.U8();
  if (key->type == kConRsa) {
    alg::RsaPrivateKey& k = key->rsa;
    // The eight components are read in the fixed order PutKey writes them.
    for (Bytes* part : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv}) *part = in.Chunk();
    // An RSA key counts as present only when its modulus is non-empty.
    return !k.n.empty();
  }
  if (key->type == kConEcc) {
    key->d = in.Take(32);
    key->xy = in.Take(64);
    // SM2 parts are stored without lengths, so a short record fails this size check.
    return key->d.size() == 32 && key->xy.size() == 64;
  }
  // An unknown type byte, kConEmpty included, reads as no key.
  return false;
}

void Store::PutKey(uint16_t app, uint16_t con, uint8_t slot, const KeyPair& key) {
  Bytes b;
  U8(b, key.type);
  if (key.type == kConRsa) {
    const alg::RsaPrivateKey& k = key.rsa;
    for (const Bytes* part : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv})
      Chunk(b, *part);
  } else {
    // Every non-RSA type writes d and xy raw, with no length prefixes. GetKey depends on them
    // being exactly 32 and 64 bytes.
    b.insert(b.end(), key.d.begin(), key.d.end());
    b.insert(b.end(), key.xy.begin(), key.xy.end());
  }
  Put(ConPrefix(app, con) + (slot == kExchangeKey ? "key0" : "key1"), b);
}

bool Store::GetCert(uint16_t app, uint16_t con, uint8_t kind, Bytes* cert) const {
  // The kind is appended as a decimal number ("cert0", "cert2"). A missing or empty certificate
  // returns false.
  return s_->Get(ConPrefix(app, con) + "cert" + std::to_string(kind), cert) && !cert->empty();
}

void Store::PutCert(uint16_t app, uint16_t con, uint8_t kind, const Bytes& cert) {
  Put(ConPrefix(app, con) + "cert" + std::to_string(kind), cert);
}

}  // namespace mass2
}  // namespace keysim
