// The card operating system of family 1: an ISO 7816-4 file system card with short Lc/Le.
//
// A master file 3F00 holds dedicated files (applications) and binary elementary files, each
// created with its control data and its access bytes. Keys (PINs, the device authentication
// key, other keys) are entries of a DF's key file written by WRITE KEY. Every DF has a security
// state (a level 0 to 15) raised by PIN verification or external authentication; an access
// byte XY is satisfied when Y <= level <= X. README.md, "Family 1 card operating system",
// describes the layout and the commands.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "card_os.h"
#include "qk_crypto.h"

namespace keysim {

class CardOsMass1 : public CardOs {
 public:
  explicit CardOsMass1(CardStore* store);
  ~CardOsMass1() override;

  // blank: MF, key file with the device authentication key, token information (empty label,
  // fresh serial), empty application index. demo: that card with the demo application
  // (README.md, family 1, "The demo preset").
  void ApplyPreset(const std::string& preset) override;
  // Revision "0.01" (hardware 0.0, firmware 0.1) is the first firmware: it verifies PINs in
  // clear (00 20 00 ID) instead of by cryptogram.
  void SetRevision(const std::string& revision) override { clear_pins_ = revision == "0.01"; }

 private:
  // The demo preset's label, serial number, application, containers and data file, on a
  // blank card (mass1_preset.cpp).
  void ApplyDemo();

  // File system: a file is named by the path of its FIDs from the MF ("3F00-1000-0004").
  struct File {
    std::string path;
    Bytes control;  // the control data of CREATE FILE
    bool IsDf() const { return !control.empty() && control[0] == 0x38; }
    uint8_t Type() const { return control.empty() ? 0 : control[0]; }
    size_t Size() const { return control.size() >= 3 ? GetBE16(&control[1]) : 0; }
  };
  bool Find(const std::string& path, File* f) const;
  std::string Parent(const std::string& path) const;
  std::vector<std::string> Children(const std::string& df) const;
  bool Resolve(uint16_t fid, File* f) const;  // SELECT's search from the current DF
  File CurrentEf(const Apdu& a, size_t* offset);
  void CheckAccess(const std::string& df, uint8_t access) const;
  size_t UsedSpace() const;
  void Put(const std::string& name, const Bytes& value);
  void CreateFile(const std::string& path, const Bytes& control);
  void RemoveTree(const std::string& path);
  static Bytes Fci(const File& f);

  Response Select(const Apdu& a);
  Response ReadBinary(const Apdu& a);
  Response UpdateBinary(const Apdu& a);
  Response Create(const Apdu& a);
  Response Delete(const Apdu& a);
  Response EraseMf(const Apdu& a);
  Response ResetOrClear(const Apdu& a);
  Response GetStatus(const Apdu& a);
  // A DF without its key file (EF 0000, type 3F) is being set up: creating files in it needs
  // no access.
  bool HasKeyFile(const std::string& df) const;

  // Keys of a DF's key file: value (kind, use access, change access, follow-up state, tries:
  // limit in the high nibble, left in the low) then the key bytes.
  struct Key {
    Bytes value, key;
  };
  std::string KeyEntry(const std::string& df, uint8_t kind, uint8_t id) const;
  std::string ChangedEntry(const std::string& df, uint8_t id) const;
  bool GetKey(const std::string& df, uint8_t kind, uint8_t id, Key* k) const;
  void PutKey(const std::string& df, uint8_t kind, uint8_t id, const Key& k);
  // The try of a key: wrong answers count down (63Cx), a locked key answers 6983.
  void CheckNotLocked(const Key& k) const;
  [[noreturn]] void Wrong(const std::string& df, uint8_t kind, uint8_t id, Key k);
  void Right(const std::string& df, uint8_t kind, uint8_t id, Key k);
  Bytes TakeChallenge(size_t n);

  Response GetChallenge(const Apdu& a);
  Response ExternalAuth(const Apdu& a);
  Response Verify(const Apdu& a);
  Response ChangeOrReload(const Apdu& a);
  Response Unblock(const Apdu& a);
  Response SetPinByAdmin(const Apdu& a, size_t block_len);
  Response WriteKey(const Apdu& a);

  // RSA and SM2 (card_os_mass1_keys.cpp): key pair files (type 2A), the temporary pairs.
  struct KeyWork {
    alg::RsaPrivateKey rsa_tmp;  // INS 04
    Bytes sm2_d, sm2_xy;         // INS 14 / 94 8x
    std::map<uint8_t, Bytes> rsa_import;  // tag -> value, for the file or temporary pair
    uint16_t import_fid = 0;
    Bytes chain;  // the parts of a 2048-bit operand
    uint32_t chain_owner = 0;  // INS and file of those parts
    uint16_t export_part = 0;
    Bytes exchange;  // INS 1E 01: the key pair file, the peer's public keys and the two Z
  };
  void RegisterKeyCommands();
  enum class KeyUse { kPublic, kPrivate, kWrite };
  File KeyFile(uint16_t fid, KeyUse use);
  std::unique_ptr<KeyWork> work_;

  CardStore* st_;

  // What lives only as long as a plug.
  std::string df_ = "3F00";  // current DF
  std::string ef_;           // current EF, or empty
  std::map<std::string, uint8_t> level_;  // security state per DF
  Bytes challenge_;
  bool clear_pins_ = false;
};

}  // namespace keysim
