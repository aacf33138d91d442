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
#include "preset_records.h"

namespace keysim {

namespace {

using namespace preset;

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

// The records: 16-bit attribute lengths, the entry kinds as classes, SM2 keys of type 0x100.
constexpr RecordFormat kFormat{2, kContainer, kCert, kRsaPub, kRsaPrv, kEccPub, kEccPrv, 0x100};

// A key pair's two card files: public and private, in the card's forms.
struct PairFiles {
  Bytes pub, prv;
};

PairFiles RsaFiles(const std::string& fixture) {
  const alg::RsaPrivateKey k = DemoRsa2048(fixture);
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
  Bytes d, xy;
  DemoSm2(fixture, &d, &xy);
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
      *prv = stored(c.rsa ? kRsaPrv : kEccPrv,
                    c.rsa ? RsaPrivateRecord(kFormat, 2048) : EccPrivateRecord(kFormat), prvFid, keyBytes, !c.rsa);
      *pub = stored(c.rsa ? kRsaPub : kEccPub,
                    c.rsa ? RsaPublicRecord(kFormat, 2048) : EccPublicRecord(kFormat), pubFid, keyBytes, false);
      recommit();
    };
    auto cert = [&](uint8_t* slot, const std::string& fixture) {
      // The attribute file is taken before the value file.
      IndexEntry e;
      e.kind = kCert;
      e.attr = take.Fid();
      e.value = take.Fid();
      files[e.attr] = Ef{kKindBinary, kAnyone, kAnyone, CertRecord(kFormat)};
      files[e.value] = Ef{kKindBinary, kAnyone, kAnyone, NeededDemoFixture(fixture)};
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
    files[conFid] = Ef{kKindBinary, kAnyone, kAnyone, ContainerRecord(kFormat, c.name, s)};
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
