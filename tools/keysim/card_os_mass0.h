// The card operating system of family 0: the USB keys of every hardware generation and the PCIe
// card (short Lc/Le; binary transfer with a 2-byte length).
//
// A master file "DEVAPI_MF" (3F00) holds dedicated files "DEVAPI_DF%X" and elementary files
// with a kind and two access bytes (read/use, write). PINs and the device key are key records
// of a key file (an EF of kind 5) of the MF or of a DF. The card has one security level:
// 0 nothing, 1 user PIN verified, 2 administrator PIN verified or device authenticated; an
// access byte XY is satisfied when X <= level <= Y. README.md, "Family 0 card operating
// system", describes the layout and the commands.
#pragma once
#include <string>

#include "card_os.h"
#include "keysim.h"
#include "qk_crypto.h"

namespace keysim {

class CardOsMass0 : public CardOs {
 public:
  CardOsMass0(CardStore* store, Kind kind);

  // blank: MF, key file 0x1C with the device key and the default PINs, device record 0x4D01,
  // label record 0x2D02, application directory 0x4D00, DF 0x4F01. demo: the same, then
  // ApplyDemo.
  void ApplyPreset(const std::string& preset) override;

  // The vendor commands outside the APDU frames: the property query of the USB keys (the
  // F1 F1 pair carrying 8 fixed bytes) and the three-step block cipher (F1 F2).
  bool RawCommand(const uint8_t* cdb, unsigned cdb_len, bool to_device, const Bytes& data_out,
                  Bytes* data_in, bool* secret) override;

  // The property record the USB key answers to the vendor query (generation in byte 13).
  Bytes PropertyRecord();

 private:
  // ---- file system (card_os_mass0.cpp) ----
  // A file is named by the path of its FIDs from the MF ("3F00-4F01-5000"). Its header:
  // type (0 MF, 1 DF, 2 EF), kind, b, c (for MF/DF the three bytes of CREATE), size (2),
  // active, then the name of a MF/DF.
  struct File {
    std::string path;
    Bytes h;
    uint8_t Type() const { return h[0]; }
    bool IsDf() const { return h[0] != 2; }
    uint8_t Kind() const { return h[1]; }
    uint8_t Read() const { return h[2]; }
    uint8_t Write() const { return h[3]; }
    size_t Size() const { return GetBE16(&h[4]); }
    bool Active() const { return h[6] != 0; }
    std::string Name() const { return std::string(h.begin() + 7, h.end()); }
  };
  bool Find(const std::string& path, File* f) const;
  bool Resolve(uint16_t fid, File* f) const;
  std::vector<std::string> Children(const std::string& df) const;
  void Put(const std::string& name, const Bytes& value);
  void PutFile(const File& f);
  void RemoveTree(const std::string& path);
  size_t UsedSpace() const;
  bool Allowed(uint8_t access) const;
  void Check(uint8_t access) const;
  File CurrentEf() const;
  static Bytes Fci(const File& f);
  Bytes Content(const File& f) const;

  Response Select(const Apdu& a);
  Response Create(const Apdu& a);
  Response Delete(const Apdu& a);
  Response DeleteMf(const Apdu& a);
  Response ReadBinary(const Apdu& a);
  Response WriteBinary(const Apdu& a);
  Response GetData(const Apdu& a);
  Response Property(const Apdu& a);
  // The demo key (mass0_preset.cpp): label, serial, the containers of "Default".
  void ApplyDemo();

  // ---- keys and PINs (card_os_mass0.cpp) ----
  // A key record: selector, 01, b, c (low nibble: the level a verification gives), use right,
  // change right d, tries (limit high nibble, left low nibble), then the PIN or key.
  std::string KeyName(const std::string& df, uint8_t sel) const;
  bool FindKey(uint8_t sel, std::string* name, Bytes* rec) const;
  Bytes DeviceKey(std::string* name, Bytes* rec) const;
  uint16_t WrongTry(const std::string& name, Bytes rec);
  void RightTry(const std::string& name, Bytes rec);
  Bytes KeyOf(const Bytes& rec) const { return Bytes(rec.begin() + 7, rec.end()); }
  void CheckKey(const std::string& name, const Bytes& rec, bool right);

  Response GetChallenge(const Apdu& a);
  Response ExternalAuth(const Apdu& a);
  Response Verify(const Apdu& a);
  Response Change(const Apdu& a);
  Response RetryCount(const Apdu& a);
  Response KeyAddOrWrite(const Apdu& a);

  // ---- RSA, SM2, the block cipher (card_os_mass0_keys.cpp) ----
  void RegisterKeyCommands();
  File KeyFileForUse(uint16_t fid, bool private_part);
  File MakeKeyFile(uint16_t fid, uint8_t kind, uint8_t read, uint8_t write, size_t size);
  void WriteWhole(File f, const Bytes& content);
  Response RsaGenerate(const Apdu& a);
  Response RsaPublic(const Apdu& a);
  Response RsaPrivate(const Apdu& a);
  Response Sm2Generate(const Apdu& a);
  Response Sm2Encrypt(const Apdu& a);
  Response Sm2Decrypt(const Apdu& a);
  Response Sm2Sign(const Apdu& a);
  Response Sm2Verify(const Apdu& a);
  Response KeyExchange(const Apdu& a);
  alg::RsaPrivateKey RsaPrivateOf(const File& f);
  alg::RsaPublicKey RsaPublicOf(const File& f);
  Bytes Sm2PublicOf(const File& f);
  Bytes Sm2PrivateOf(const File& f);
  bool CipherStep(const uint8_t* cdb, bool to_device, const Bytes& data_out, Bytes* data_in);

  CardStore* st_;
  Kind kind_;

  // What lives only as long as a plug.
  std::string df_ = "3F00";
  std::string ef_;
  uint8_t level_ = 0;
  Bytes challenge_;
  bool erase_armed_ = false;     // the first DeleteMF command came with the right key bytes
  bool property_pending_ = false;
  alg::RsaPrivateKey rsa_tmp_;   // the temporary pair read back in parts
  Bytes exchange_;               // ECC key exchange: the peer's keys and the two Z
  // The block cipher: the loaded key and its algorithm (01 SM1 encrypt, 02 SM1 decrypt,
  // 03 SSF33), the result waiting for step 3.
  uint8_t cipher_alg_ = 0;
  Bytes cipher_key_;
  bool cipher_ready_ = false;
  Bytes cipher_out_;
};

}  // namespace keysim
