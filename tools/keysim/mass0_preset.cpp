// Family 0 demo preset (README.md, "Family 0 card operating system", "The demo preset"): the
// card as the middleware leaves it after a user made, through the SKF functions on a blank
// key, the containers "RSA-2048" and "SM2" in the application "Default" (each: signature pair,
// exchange pair, then the signature, exchange and CA certificates). Every index entry,
// attribute record and file (kind, access bytes, identifier) is the one the middleware
// writes; only the key pairs are the demo material instead of pairs made on the card.
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "card_os_mass0.h"
#include "demo_fixtures.h"

namespace keysim {

namespace {

const char kData[] = "m0/data/";
const char kDemoLabel[] = "Karvel Demo";
const char kDemoSerial[] = "20260000000001";  // 14 digits, as the card's own serials
const char kDf[] = "3F00-4F01";               // "Default"

constexpr uint8_t kAnyone = 0x0F, kUser = 0x11;
constexpr size_t kIndexEntries = 32, kEntrySize = 18;
constexpr uint16_t kIndexFid = 0x4E02, kFirstFid = 0x5000;
constexpr uint8_t kKindBinary = 0, kKindRsaPublic = 10, kKindRsaPrivate = 11, kKindSm2Public = 12,
                  kKindSm2Private = 13;

// Entry kinds of the index (the objects' CKA_CLASS values).
constexpr uint8_t kContainer = 0, kCert = 1, kRsaPub = 2, kRsaPrv = 3, kEccPub = 18, kEccPrv = 19;

// Attribute types of the records.
enum : uint32_t {
  kClass = 0x000, kToken = 0x001, kPrivate = 0x002, kLabel = 0x003, kCertType = 0x080, kIssuer = 0x081,
  kSerial = 0x082, kKeyType = 0x100, kSubject = 0x101, kSensitive = 0x103, kEncrypt = 0x104, kUnwrap = 0x107,
  kSign = 0x108, kSignRecover = 0x109, kVerify = 0x10A, kVerifyRecover = 0x10B, kDerive = 0x10C,
  kStartDate = 0x110, kEndDate = 0x111, kModulus = 0x120, kModulusBits = 0x121, kPublicExponent = 0x122,
  kPrivateExponent = 0x123, kPrime1 = 0x124, kPrime2 = 0x125, kExponent1 = 0x126, kExponent2 = 0x127,
  kCoefficient = 0x128, kExtractable = 0x162, kLocal = 0x163, kNeverExtractable = 0x164,
  kAlwaysSensitive = 0x165, kModifiable = 0x170, kSecondaryAuth = 0x200, kAuthPinFlags = 0x201,
  kConName = 0x80001001, kConSignPub = 0x80001002, kConSignPrv = 0x80001003, kConSignCert = 0x80001004,
  kConExchPub = 0x80001005, kConExchPrv = 0x80001006, kConExchCert = 0x80001007, kConCaCert = 0x8000100A,
  kConType = 0x80001010, kEccBits = 0x80004000,
};

// An attribute record in the family-0 encoding: per attribute its type (32-bit) and length
// (16-bit), little-endian, then the value, in the order the middleware keeps them.
class Record {
 public:
  Record& Add(uint32_t type, const Bytes& value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(type >> (8 * i)));
    PutLE16(&bytes_, value.size());
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  Record& Bool(uint32_t type, bool v) { return Add(type, Bytes{static_cast<uint8_t>(v ? 1 : 0)}); }
  Record& Ulong(uint32_t type, uint32_t v) {
    return Add(type, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  Record& Empty(uint32_t type) { return Add(type, {}); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

Record Head(uint32_t cls, bool isPrivate) {
  Record r;
  r.Ulong(kClass, cls).Bool(kToken, true).Bool(kPrivate, isPrivate).Bool(kModifiable, true);
  return r;
}

Bytes RsaPrivateRecord() {
  Record r = Head(kRsaPrv, false);
  r.Ulong(kKeyType, 0).Bool(kDerive, false).Bool(kLocal, true).Bool(kSensitive, true)
      .Bool(kSecondaryAuth, false).Ulong(kAuthPinFlags, 0).Bool(kSign, true).Bool(kSignRecover, true)
      .Bool(kUnwrap, true).Bool(kExtractable, true).Bool(kAlwaysSensitive, false)
      .Bool(kNeverExtractable, false).Empty(kStartDate).Empty(kEndDate);
  for (uint32_t t : {kModulus, kPublicExponent, kPrivateExponent, kPrime1, kPrime2, kExponent1, kExponent2,
                     kCoefficient})
    r.Empty(t);
  return r.Ulong(kModulusBits, 2048).bytes();
}

Bytes RsaPublicRecord() {
  return Head(kRsaPub, false)
      .Ulong(kKeyType, 0).Bool(kDerive, false).Bool(kLocal, false).Empty(kSubject).Empty(kStartDate)
      .Empty(kEndDate).Empty(kExtractable).Bool(kVerify, true).Bool(kEncrypt, true).Bool(kVerifyRecover, true)
      .Bool(kSensitive, true).Ulong(kModulusBits, 2048).bytes();
}

Bytes EccPrivateRecord() {
  return Head(kEccPrv, true)
      .Ulong(kKeyType, 0x100).Bool(kDerive, false).Bool(kLocal, true).Bool(kSensitive, true)
      .Bool(kSecondaryAuth, false).Ulong(kAuthPinFlags, 0).Bool(kSign, true).Bool(kSignRecover, true)
      .Bool(kUnwrap, true).Bool(kExtractable, false).Bool(kAlwaysSensitive, false)
      .Bool(kNeverExtractable, false).Empty(kStartDate).Empty(kEndDate).Ulong(kModulusBits, 256).bytes();
}

Bytes EccPublicRecord() {
  return Head(kEccPub, false)
      .Ulong(kKeyType, 0x100).Bool(kDerive, false).Bool(kLocal, true).Empty(kSubject).Empty(kStartDate)
      .Empty(kEndDate).Bool(kExtractable, false).Bool(kVerify, true).Bool(kEncrypt, true)
      .Bool(kVerifyRecover, true).Bool(kSensitive, true).Ulong(kModulusBits, 256).Ulong(kEccBits, 256).bytes();
}

Bytes CertRecord() {
  return Head(kCert, false)
      .Ulong(kCertType, 0).Empty(kStartDate).Empty(kEndDate).Empty(kSubject).Empty(kIssuer).Empty(kSerial)
      .bytes();
}

// The index slots a container's record names (0xFF: none).
struct ConSlots {
  uint8_t type = 0;  // 0 none, 1 RSA, 2 ECC
  uint8_t exch_pub = 0xFF, sign_pub = 0xFF, exch_prv = 0xFF, sign_prv = 0xFF;
  uint8_t exch_cert = 0xFF, sign_cert = 0xFF, ca_cert = 0xFF;
};

Bytes ContainerRecord(const std::string& name, const ConSlots& s) {
  Record r = Head(kContainer, false);
  r.Add(kLabel, Bytes{'C', 'O', 'N', 'T', 'A', 'I', 'N', 'E', 'R'}).Ulong(kConType, s.type);
  r.Ulong(kConExchPub, s.exch_pub).Ulong(kConSignPub, s.sign_pub);
  r.Ulong(kConExchPrv, s.exch_prv).Ulong(kConSignPrv, s.sign_prv);
  r.Ulong(kConExchCert, s.exch_cert).Ulong(kConSignCert, s.sign_cert).Ulong(kConCaCert, s.ca_cert);
  Bytes n(name.begin(), name.end());
  n.push_back(0);
  return r.Add(kConName, n).bytes();
}

// Big-endian number left-padded (or its leading zeros cut) to n bytes.
Bytes Fixed(Bytes v, size_t n) {
  while (v.size() > n && v.front() == 0) v.erase(v.begin());
  if (v.size() < n) v.insert(v.begin(), n - v.size(), 0);
  return v;
}

Bytes Fixture(const std::string& name) {
  Bytes b = DemoFixture(name);
  if (b.empty()) throw std::runtime_error("demo fixture " + name + " missing");
  return b;
}

// A key pair's two card files: public and private, in the card's forms.
struct PairFiles {
  Bytes pub, prv;
};

PairFiles RsaFiles(const std::string& fixture) {
  Bytes der = Fixture(fixture);
  alg::RsaPrivateKey k;
  if (!alg::RsaPrivateFromDer(der.data(), der.size(), k) || alg::RsaSize(k.n) != 256)
    throw std::runtime_error("bad demo key " + fixture);
  PairFiles f;
  f.pub = {0xC1, 0x06, 0xC0, 0x08, 0x13, 0x00, 0x00, 0x02, 0xC1, 0x01, 0x01};
  Bytes n = Fixed(k.n, 256), e = Fixed(k.e, 4);
  f.pub.insert(f.pub.end(), n.begin(), n.end());
  f.pub.insert(f.pub.end(), {0xC1, 0x05, 0x00});
  f.pub.insert(f.pub.end(), e.begin(), e.end());
  const Bytes parts[] = {n, Fixed(k.e, 1), Fixed(k.d, 256), Fixed(k.p, 128), Fixed(k.q, 128),
                         Fixed(k.dp, 128), Fixed(k.dq, 128), Fixed(k.qinv, 128)};
  for (const Bytes& part : parts) {
    PutBE16(&f.prv, part.size());
    f.prv.insert(f.prv.end(), part.begin(), part.end());
  }
  return f;
}

PairFiles Sm2Files(const std::string& fixture) {
  Bytes der = Fixture(fixture), d, xy;
  if (!alg::Sm2PrivateFromDer(der.data(), der.size(), d, xy) || xy.size() != 64)
    throw std::runtime_error("bad demo key " + fixture);
  // The key blobs as bytes: bit length 256 (little-endian), each number right-aligned in 64.
  PairFiles f;
  f.pub = {0x00, 0x01, 0x00, 0x00};
  f.pub.insert(f.pub.end(), 32, 0);
  f.pub.insert(f.pub.end(), xy.begin(), xy.begin() + 32);
  f.pub.insert(f.pub.end(), 32, 0);
  f.pub.insert(f.pub.end(), xy.begin() + 32, xy.end());
  f.prv = {0x00, 0x01, 0x00, 0x00};
  f.prv.insert(f.prv.end(), 32, 0);
  d = Fixed(d, 32);
  f.prv.insert(f.prv.end(), d.begin(), d.end());
  return f;
}

// An EF as the card keeps it: kind, read and write access, content.
struct Ef {
  uint8_t kind = kKindBinary;
  uint8_t read = kAnyone, write = kAnyone;
  Bytes content;
};

// One entry of the index and the files it names.
struct IndexEntry {
  uint8_t kind = 0;
  uint16_t attr = 0, value = 0;
  uint32_t key_bytes = 0;
};

// File identifiers and slots as the middleware takes them: the lowest free ones; a file is
// free again once the save that replaced it has committed.
class Allocator {
 public:
  uint16_t Fid() {
    uint16_t fid = kFirstFid;
    while (fids_.count(fid)) ++fid;
    fids_.insert(fid);
    return fid;
  }
  void FreeFid(uint16_t fid) { fids_.erase(fid); }
  uint8_t Slot() {
    uint8_t slot = 0;
    while (slots_.count(slot)) ++slot;
    if (slot >= kIndexEntries) throw std::runtime_error("demo index full");
    slots_.insert(slot);
    return slot;
  }

 private:
  std::set<uint16_t> fids_;
  std::set<uint8_t> slots_;
};

}  // namespace

void CardOsMass0::ApplyDemo() {
  // The label record ("USBKEY" and the label) and a fixed serial number.
  Bytes label{'U', 'S', 'B', 'K', 'E', 'Y'};
  label.insert(label.end(), kDemoLabel, kDemoLabel + sizeof kDemoLabel - 1);
  label.resize(64, 0);
  Put(std::string(kData) + "3F00-2D02", label);
  Put("m0/serial", Bytes(kDemoSerial, kDemoSerial + sizeof kDemoSerial - 1));

  // The containers, step by step as a user makes them in "Default" (the blank key's DF 4F01,
  // whose PINs are the MF's).
  Allocator take;
  std::map<uint16_t, Ef> files;
  std::map<uint8_t, IndexEntry> index;
  struct Con {
    const char* name;
    bool rsa;
    const char* prefix;  // fixture names: PREFIX-sign, PREFIX-enc, ca-PREFIX
  } cons[] = {{"RSA-2048", true, "rsa"}, {"SM2", false, "sm2"}};
  for (const Con& c : cons) {
    ConSlots s;
    // SKF_CreateContainer: a slot and an attribute file; each later step stores its objects,
    // then the container's record anew under a fresh identifier, then drops the old one.
    const uint8_t conSlot = take.Slot();
    uint16_t conFid = take.Fid();
    auto recommit = [&] {
      const uint16_t now = take.Fid();
      take.FreeFid(conFid);
      conFid = now;
    };
    auto stored = [&](uint8_t kind, const Bytes& record, uint16_t value, uint32_t keyBytes, bool isPrivate) {
      IndexEntry e;
      e.kind = kind;
      e.attr = take.Fid();
      e.value = value;
      e.key_bytes = keyBytes;
      files[e.attr] = Ef{kKindBinary, kAnyone, isPrivate ? kUser : kAnyone, record};
      const uint8_t slot = take.Slot();
      index[slot] = e;
      return slot;
    };
    auto pair = [&](uint8_t* prv, uint8_t* pub, const std::string& fixture) {
      s.type = c.rsa ? 1 : 2;
      const PairFiles p = c.rsa ? RsaFiles(fixture) : Sm2Files(fixture);
      // The two key files first (the card makes the pair into them), then the private key's
      // and the public key's objects.
      const uint16_t pubFid = take.Fid(), prvFid = take.Fid();
      files[pubFid] = Ef{c.rsa ? kKindRsaPublic : kKindSm2Public, kAnyone, kAnyone, p.pub};
      files[prvFid] = Ef{c.rsa ? kKindRsaPrivate : kKindSm2Private, kUser, kUser, p.prv};
      const uint32_t keyBytes = c.rsa ? 256 : 0;
      *prv = stored(c.rsa ? kRsaPrv : kEccPrv, c.rsa ? RsaPrivateRecord() : EccPrivateRecord(), prvFid, keyBytes,
                    !c.rsa);
      *pub = stored(c.rsa ? kRsaPub : kEccPub, c.rsa ? RsaPublicRecord() : EccPublicRecord(), pubFid, keyBytes,
                    false);
      recommit();
    };
    auto cert = [&](uint8_t* slot, const std::string& fixture) {
      // The attribute file is taken before the value file.
      IndexEntry e;
      e.kind = kCert;
      e.attr = take.Fid();
      e.value = take.Fid();
      files[e.attr] = Ef{kKindBinary, kAnyone, kAnyone, CertRecord()};
      files[e.value] = Ef{kKindBinary, kAnyone, kAnyone, Fixture(fixture)};
      *slot = take.Slot();
      index[*slot] = e;
      recommit();
    };
    const std::string p = c.prefix;
    pair(&s.sign_prv, &s.sign_pub, p + "-sign.key.der");
    pair(&s.exch_prv, &s.exch_pub, p + "-enc.key.der");
    cert(&s.sign_cert, p + "-sign.der");
    cert(&s.exch_cert, p + "-enc.der");
    cert(&s.ca_cert, "ca-" + p + ".der");
    IndexEntry e;
    e.kind = kContainer;
    e.attr = conFid;
    files[conFid] = Ef{kKindBinary, kAnyone, kAnyone, ContainerRecord(c.name, s)};
    index[conSlot] = e;
  }

  // The index: 18-byte entries (kind, in use, 4 zero bytes, attribute and value file, the
  // record's length, 2 zero bytes, the RSA key's length in bytes), free ones all FF.
  Bytes entries(kIndexEntries * kEntrySize, 0xFF);
  for (const auto& [slot, e] : index) {
    Bytes b{e.kind, 1, 0, 0, 0, 0};
    PutLE16(&b, e.attr);
    PutLE16(&b, e.value);
    PutLE16(&b, files.at(e.attr).content.size());
    b.insert(b.end(), {0, 0});
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(e.key_bytes >> (8 * i)));
    std::copy(b.begin(), b.end(), entries.begin() + slot * kEntrySize);
  }
  files[kIndexFid] = Ef{kKindBinary, kAnyone, kAnyone, entries};

  // The files the middleware and the card create are left in their creation state.
  for (const auto& [fid, ef] : files) {
    const std::string path = std::string(kDf) + "-" + HexOf(Bytes{uint8_t(fid >> 8), uint8_t(fid)});
    File f{path, {2, ef.kind, ef.read, ef.write, 0, 0, 0}};
    f.h[4] = static_cast<uint8_t>(ef.content.size() >> 8);
    f.h[5] = static_cast<uint8_t>(ef.content.size());
    PutFile(f);
    Put(kData + path, ef.content);
  }
}

}  // namespace keysim
