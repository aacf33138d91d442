// What a family-2 key keeps in its memory, laid out over the key's CardStore:
//
//   dev/label, dev/serial           the label and serial number (text)
//   dev/auth-key, dev/auth-left     the 16-byte device authentication key, its tries left (1 byte)
//   app/AAAA/info                   an application (AAAA: its ID in hexadecimal)
//   app/AAAA/pin0, app/AAAA/pin1    its administrator and user PIN
//   app/AAAA/file/FFFF/attr, /data  a data file: attributes, contents
//   app/AAAA/con/CCCC/info          a container
//   app/AAAA/con/CCCC/key0, /key1   its exchange and signature key pair
//   app/AAAA/con/CCCC/cert0..2      its exchange, signature and CA certificate
//
// Records are small binary layouts (below); names are kept inside the records, so any bytes
// may name an application, file or container. A write that fails raises 6581.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "card_store.h"
#include "qk_crypto.h"

namespace keysim {
namespace mass2 {

constexpr uint8_t kAdminPin = 0, kUserPin = 1;
constexpr uint8_t kExchangeKey = 0, kSignatureKey = 1;
constexpr uint8_t kConEmpty = 0, kConRsa = 1, kConEcc = 2;

struct AppRecord {
  uint16_t id = 0;
  std::string name;
  uint32_t create_rights = 0;  // file creation rights
  uint8_t b76 = 0, b77 = 0;    // the creation record's bytes 76 and 77, kept as given
  uint16_t w78 = 0;            // and its 16-bit field at 78
};

struct PinRecord {
  Bytes key;                // SHA-1(PIN)[0..15]: the key of the PIN's cryptograms
  uint8_t limit = 0, left = 0;
  uint8_t is_default = 1;   // the PIN set at creation, never changed since
};

struct FileRecord {
  uint16_t id = 0;
  std::string name;
  uint32_t size = 0, read_rights = 0, write_rights = 0;
};

struct ContainerRecord {
  uint16_t id = 0;
  std::string name;
  uint8_t type = kConEmpty;
};

// A key pair in a container: RSA (its components) or SM2 (D and X || Y).
struct KeyPair {
  uint8_t type = kConEmpty;  // kConRsa or kConEcc
  alg::RsaPrivateKey rsa;
  Bytes d, xy;
  unsigned Bits() const;
};

class Store {
 public:
  explicit Store(CardStore* store) : s_(store) {}

  // Device.
  std::string Text(const std::string& entry) const;
  void PutText(const std::string& entry, const std::string& value);
  Bytes Get(const std::string& entry) const;  // empty when missing
  bool Has(const std::string& entry) const { return s_->Has(entry); }
  void Put(const std::string& entry, const Bytes& value);
  void Remove(const std::string& entry);
  // Removes every entry under prefix ("app/0001/").
  void RemoveTree(const std::string& prefix);

  // Bytes used by applications and everything in them (records, files, keys, certificates).
  size_t Used() const;

  // Applications.
  std::vector<AppRecord> Apps() const;
  bool FindApp(uint16_t id, AppRecord* app) const;
  bool FindAppByName(const std::string& name, AppRecord* app) const;
  void PutApp(const AppRecord& app);
  PinRecord Pin(uint16_t app, uint8_t type) const;
  void PutPin(uint16_t app, uint8_t type, const PinRecord& pin);

  // Files.
  std::vector<FileRecord> Files(uint16_t app) const;
  bool FindFile(uint16_t app, const std::string& name, FileRecord* file) const;
  void PutFile(uint16_t app, const FileRecord& file);
  Bytes FileData(uint16_t app, uint16_t file) const;
  void PutFileData(uint16_t app, uint16_t file, const Bytes& data);

  // Containers.
  std::vector<ContainerRecord> Containers(uint16_t app) const;
  bool FindContainer(uint16_t app, uint16_t id, ContainerRecord* con) const;
  bool FindContainerByName(uint16_t app, const std::string& name, ContainerRecord* con) const;
  void PutContainer(uint16_t app, const ContainerRecord& con);
  bool GetKey(uint16_t app, uint16_t con, uint8_t slot, KeyPair* key) const;
  void PutKey(uint16_t app, uint16_t con, uint8_t slot, const KeyPair& key);
  bool GetCert(uint16_t app, uint16_t con, uint8_t kind, Bytes* cert) const;
  void PutCert(uint16_t app, uint16_t con, uint8_t kind, const Bytes& cert);

  static std::string AppPrefix(uint16_t app);
  static std::string FilePrefix(uint16_t app, uint16_t file);
  static std::string ConPrefix(uint16_t app, uint16_t con);

 private:
  // IDs of the records named prefix + "XXXX/" + leaf.
  std::vector<uint16_t> Ids(const std::string& prefix, const std::string& leaf) const;

  CardStore* s_;
};

// The lowest ID from 1 that ids doesn't hold; 0 when all 65535 are taken.
uint16_t FreeId(const std::vector<uint16_t>& ids);

}  // namespace mass2
}  // namespace keysim
