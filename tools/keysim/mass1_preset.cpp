// Family 1 demo preset (README.md, family 1, "The demo preset"): the card as the middleware
// leaves it after a user made, through the SKF functions on a blank key, the application
// "Default", the containers "RSA-2048" and "SM2" (each: signature pair, exchange pair, then the
// signature, exchange and CA certificates) and the data file "demo.txt". Every file, attribute
// record and index byte is the one the middleware writes; only the key pairs are the demo
// material instead of pairs made on the card.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "card_os_mass1.h"
#include "demo_fixtures.h"
#include "preset_records.h"

namespace keysim {

namespace {

using namespace preset;

const char kFs[] = "m1/fs/";
const char kData[] = "m1/data/";
const char kDemoLabel[] = "Karvel Demo";
const char kDemoSerial[] = "QK1DEMO000000001";
const char kAppName[] = "Default";
const char kAdminPin[] = "88888888";
const char kUserPin[] = "12345678";
constexpr uint8_t kPinTries = 6;
const char kDemoFileName[] = "demo.txt";
const char kDemoFileText[] = "Karvel 演示数据文件 / Karvel demo data file\n";

constexpr uint8_t kAppNumber = 1;  // DF 1000
constexpr uint8_t kAnyone = 0xF0, kUser = 0x22, kAdmin = 0x33, kNobody = 0xEF;
constexpr size_t kIndexSize = 210;
constexpr uint8_t kKindObject = 4, kKindFile = 5;

// Object type codes of the index.
constexpr uint8_t kTypeContainer = 1, kTypeRsaPub = 2, kTypeRsaPrv = 3, kTypeCert = 4, kTypeFile = 7,
                  kTypeEccPub = 9, kTypeEccPrv = 10;

// Object classes of the records.
constexpr uint32_t kClassContainer = 0, kClassCert = 1, kClassPublic = 2, kClassPrivate = 3;

// The records: 32-bit attribute lengths, one class for public and one for private keys, SM2 keys
// of type 3.
constexpr RecordFormat kFormat{4, kClassContainer, kClassCert, kClassPublic, kClassPrivate, kClassPublic,
                               kClassPrivate, 3};

Bytes FileRecord(const std::string& name, uint32_t size, uint32_t readRight, uint32_t writeRight) {
  Record r(kFormat.len_bytes);
  r.Text(kFileName, name, true).Ulong(kFileLen, size).Ulong(kFileRead, readRight).Ulong(kFileWrite, writeRight);
  return r.Bool(kToken, true).bytes();
}

void PutBE32(Bytes* b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
}

// A demo key pair: the card's form of its key pair file and the middleware's stored public key.
struct DemoPair {
  Bytes pair_file;
  Bytes public_value;
};

DemoPair RsaPair(const std::string& fixture) {
  const alg::RsaPrivateKey k = DemoRsa2048(fixture);
  DemoPair p;
  // The card's RSA pair: 'R', then n, e, d, p, q, dP, dQ, qInv, each with a 16-bit length.
  p.pair_file = {'R'};
  for (const Bytes* f : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv}) {
    PutBE16(&p.pair_file, f->size());
    p.pair_file.insert(p.pair_file.end(), f->begin(), f->end());
  }
  // The stored public key: bits, modulus, exponent (4).
  PutBE32(&p.public_value, 2048);
  Bytes n = Fixed(k.n, 256), e = Fixed(k.e, 4);
  p.public_value.insert(p.public_value.end(), n.begin(), n.end());
  p.public_value.insert(p.public_value.end(), e.begin(), e.end());
  return p;
}

DemoPair Sm2Pair(const std::string& fixture) {
  Bytes d, xy;
  DemoSm2(fixture, &d, &xy);
  DemoPair p;
  // The card's SM2 pair: 'S', D, X, Y.
  p.pair_file = {'S'};
  d = Fixed(d, 32);
  p.pair_file.insert(p.pair_file.end(), d.begin(), d.end());
  p.pair_file.insert(p.pair_file.end(), xy.begin(), xy.end());
  // The stored public key: bits, X, Y.
  PutBE32(&p.public_value, 256);
  p.public_value.insert(p.public_value.end(), xy.begin(), xy.end());
  return p;
}

// One stored object: its record (piece 0) and value (piece 1) files, or a key pair file as
// its value.
struct Object {
  uint8_t type = 0;
  Bytes record;
  Bytes value;             // a stored file's data (2-byte length added when written)
  bool has_value = false;
  bool key_pair = false;   // value is the card's key pair file
  uint16_t pair_size = 0;  // its size
  uint8_t write = kAnyone;  // write access of its files (read: anyone)
};

// The object index of one kind as the middleware fills it: a save takes the lowest free slots
// (the private key before its public key, the container's new record last) and its commit
// frees the slot of the record it replaces.
class Index {
 public:
  uint8_t Take() {
    for (size_t s = 0; s < kIndexSize; ++s)
      if (used_.count(static_cast<uint8_t>(s)) == 0) {
        used_.insert(static_cast<uint8_t>(s));
        return static_cast<uint8_t>(s);
      }
    throw std::runtime_error("demo index full");
  }
  void Free(uint8_t slot) { used_.erase(slot); }

 private:
  std::set<uint8_t> used_;
};

}  // namespace

void CardOsMass1::ApplyDemo() {
  // Token information: the label, blank-filled, and a fixed serial number.
  Bytes info;
  st_->Get(std::string(kData) + "3F00-0001", &info);
  info.resize(128, 0);
  std::fill(info.begin(), info.begin() + 32, ' ');
  std::copy(kDemoLabel, kDemoLabel + sizeof kDemoLabel - 1, info.begin());
  std::copy(kDemoSerial, kDemoSerial + 16, info.begin() + 80);
  Put(std::string(kData) + "3F00-0001", info);

  // The application's record in the index: name, in use, number, create access, tries, the
  // SKF create right (anyone).
  Bytes index;
  st_->Get(std::string(kData) + "3F00-0002", &index);
  index.resize(240, 0);
  Bytes rec(40, 0);
  std::copy(kAppName, kAppName + sizeof kAppName - 1, rec.begin());
  rec[16] = 1;
  rec[17] = kAppNumber;
  rec[18] = kAnyone;
  rec[19] = rec[20] = kPinTries;
  rec[35] = 0xFF;
  std::copy(rec.begin(), rec.end(), index.begin());
  Put(std::string(kData) + "3F00-0002", index);

  // Its DF, the two object indexes, the key file with the PINs and the administrator key.
  const std::string df = "3F00-1000";
  Bytes control{0x38, 0x20, 0x00, kAnyone, kAnyone, 0, 0};
  control.resize(7 + 16, 0);
  std::copy(kAppName, kAppName + sizeof kAppName - 1, control.begin() + 7);
  CreateFile(df, control);
  CreateFile(df + "-0004", {0x28, 0x00, kIndexSize, kAnyone, kAnyone, 0, 0});
  CreateFile(df + "-0005", {0x28, 0x00, kIndexSize, kAnyone, kAnyone, 0, 0});
  CreateFile(df + "-0000", {0x3F, 0x01, 0x00, kNobody, kAdmin, 0, 0});
  auto pinKey = [](const char* pin) {
    Bytes k(pin, pin + std::char_traits<char>::length(pin));
    k.resize(16, 0xFF);
    return k;
  };
  const uint8_t tries = static_cast<uint8_t>(kPinTries << 4 | kPinTries);
  PutKey(df, 0x3A, 0, Key{{0x3A, kAnyone, kAdmin, 0x03, tries}, pinKey(kAdminPin)});
  PutKey(df, 0x3A, 1, Key{{0x3A, kAnyone, kUser, 0x02, tries}, pinKey(kUserPin)});
  PutKey(df, 0x38, 1, Key{{0x38, kAnyone, kAdmin, 0x03, 0xFF}, pinKey(kAdminPin)});

  // The containers, step by step as a user makes them, so that every object lands in the slot
  // the middleware gives it.
  std::map<uint8_t, Object> objects;  // slot -> object, kind 4
  Index slots;
  struct Con {
    const char* name;
    bool rsa;
    const char* prefix;  // fixture names: PREFIX-sign, PREFIX-enc, ca-PREFIX
  } cons[] = {{"RSA-2048", true, "rsa"}, {"SM2", false, "sm2"}};
  for (const Con& c : cons) {
    ConSlots s;
    uint8_t con = slots.Take();  // SKF_CreateContainer
    // A step saves new objects together with the container's new record.
    auto step = [&](std::vector<std::pair<uint8_t*, Object>> added) {
      for (auto& a : added) {
        *a.first = slots.Take();
        objects[*a.first] = a.second;
      }
      const uint8_t now = slots.Take();
      slots.Free(con);
      objects.erase(con);
      con = now;
    };
    auto pair = [&](uint8_t* prv, uint8_t* pub, const std::string& fixture) {
      s.type = c.rsa ? 1 : 2;
      const DemoPair p = c.rsa ? RsaPair(fixture) : Sm2Pair(fixture);
      Object k;
      k.type = c.rsa ? kTypeRsaPrv : kTypeEccPrv;
      k.record = c.rsa ? RsaPrivateRecord(kFormat, 2048) : EccPrivateRecord(kFormat);
      if (!c.rsa) k.write = kUser;  // a private object
      k.value = p.pair_file;
      k.key_pair = k.has_value = true;
      k.pair_size = c.rsa ? 0x0300 : 0x0080;
      Object pk;
      pk.type = c.rsa ? kTypeRsaPub : kTypeEccPub;
      pk.record = c.rsa ? RsaPublicRecord(kFormat, 2048) : EccPublicRecord(kFormat);
      pk.value = p.public_value;
      pk.has_value = true;
      step({{prv, k}, {pub, pk}});
    };
    auto cert = [&](uint8_t* slot, const std::string& fixture) {
      Object o;
      o.type = kTypeCert;
      o.record = CertRecord(kFormat);
      o.value = NeededDemoFixture(fixture);
      o.has_value = true;
      step({{slot, o}});
    };
    const std::string p = c.prefix;
    pair(&s.sign_prv, &s.sign_pub, p + "-sign.key.der");
    pair(&s.exch_prv, &s.exch_pub, p + "-enc.key.der");
    cert(&s.sign_cert, p + "-sign.der");
    cert(&s.exch_cert, p + "-enc.der");
    cert(&s.ca_cert, "ca-" + p + ".der");
    Object o;
    o.type = kTypeContainer;
    o.record = ContainerRecord(kFormat, c.name, s);
    objects[con] = o;
  }

  // The data file: created empty in slot 0 of the file index, then written, which saves it
  // anew into slot 1.
  std::map<uint8_t, Object> files;
  {
    const std::string text = kDemoFileText;
    Object f;
    f.type = kTypeFile;
    f.record = FileRecord(kDemoFileName, static_cast<uint32_t>(text.size()), 0xFF, 0x10);
    f.value.assign(text.begin(), text.end());
    f.has_value = true;
    f.write = kUser;  // write right: the user
    files[1] = f;
  }

  auto write = [&](uint8_t kind, const std::map<uint8_t, Object>& all) {
    Bytes types(kIndexSize, 0);
    for (const auto& e : all) {
      const uint8_t slot = e.first;
      const Object& o = e.second;
      types[slot] = o.type;
      const uint16_t base = static_cast<uint16_t>((kind == kKindFile ? 0x201 : 0x101) + 3 * slot) |
                            static_cast<uint16_t>(kAppNumber << 12);
      auto stored = [&](uint16_t fid, const Bytes& data, uint8_t read) {
        Bytes content;
        PutBE16(&content, data.size());
        content.insert(content.end(), data.begin(), data.end());
        Bytes ctl{0x28};
        PutBE16(&ctl, content.size());
        ctl.insert(ctl.end(), {read, o.write, 0, 0});
        const std::string path = df + "-" + HexOf(Bytes{uint8_t(fid >> 8), uint8_t(fid)});
        CreateFile(path, ctl);
        Put(kData + path, content);
      };
      stored(base, o.record, kAnyone);
      if (!o.has_value) continue;
      const uint16_t fid = static_cast<uint16_t>(base + 1);
      if (o.key_pair) {
        // Made on the card for the user alone.
        const std::string path = df + "-" + HexOf(Bytes{uint8_t(fid >> 8), uint8_t(fid)});
        Bytes ctl{0x2A};
        PutBE16(&ctl, o.pair_size);
        ctl.insert(ctl.end(), {kUser, kUser, 0, 0});
        CreateFile(path, ctl);
        Put(kData + path, o.value);
      } else {
        // A data file's content is read with the file's read right (anyone here).
        stored(fid, o.value, kAnyone);
      }
    }
    Put(kData + df + "-000" + static_cast<char>('0' + kind), types);
  };
  write(kKindObject, objects);
  write(kKindFile, files);
}

}  // namespace keysim
