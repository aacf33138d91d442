// The card operating system of family 2 (CLA 80; CLA 84 for the commands protected by secure
// messaging; ISO 7816-4 bodies, Lc and Le in extended or short form, integers big-endian).
//
// What it keeps and checks is described command by command in README.md ("Family 2 card
// operating system"); the persistent part lives in the key's CardStore (mass2_store.h), the
// volatile part (security states, challenge, session keys, digest, agreements) in this object,
// so it is lost when the key is unplugged, as on a real key.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "card_os.h"
#include "mass2_store.h"
#include "qk_crypto.h"

namespace keysim {

class CardOsMass2 : public CardOs {
 public:
  explicit CardOsMass2(CardStore* store);
  ~CardOsMass2() override;

  // "blank": an empty key with a fresh serial number; "demo": see README.md.
  void ApplyPreset(const std::string& preset) override;

  // Where GenRSAKeyPair takes its key pairs from; unset: fresh ones from alg::RsaGenerate. A
  // caller that runs many short-lived cards (a fuzz target) hands out pairs made once.
  using RsaKeySource = std::function<bool(unsigned bits, alg::RsaPrivateKey& key)>;
  void SetRsaKeySource(RsaKeySource source) { rsa_source_ = std::move(source); }

  // Defaults and limits (README.md documents them).
  static const uint8_t kDefaultDevAuthKey[16];  // "1234567812345678"
  static constexpr uint8_t kDevAuthTries = 10;
  static constexpr uint32_t kTotalSpace = 131072;
  static constexpr size_t kMaxApps = 8, kMaxFiles = 32, kMaxContainers = 16;
  static constexpr size_t kMaxSessionKeys = 32, kMaxAgreements = 8;
  static constexpr uint16_t kMaxBuffer = 2048;  // device record bytes 224-225

 private:
  using Fn = Response (CardOsMass2::*)(const Apdu&);
  void Add(uint8_t ins, std::vector<uint8_t> classes, Fn fn, unsigned flags = 0);

  // A serial number for a key that has none yet.
  void EnsureSerial();

  // Security.
  Bytes TakeChallenge();
  bool LoggedIn(uint16_t app, uint8_t pin_type) const;
  bool Allowed(uint16_t app, uint32_t rights) const;
  void NeedUser(uint16_t app) const;
  void NeedDevAuth() const;

  // Lookups that raise the family's status words.
  mass2::AppRecord App(uint16_t id) const;
  mass2::ContainerRecord Container(uint16_t app, uint16_t con) const;
  mass2::KeyPair Key(uint16_t app, uint16_t con, uint8_t slot) const;
  void Reserve(size_t bytes) const;

  // Device, device authentication.
  Response InitDev(const Apdu& a);
  Response SetLabel(const Apdu& a);
  Response GetDevInfo(const Apdu& a);
  Response DevAuth(const Apdu& a);
  Response ChangeDevAuthKey(const Apdu& a);
  Response GenRandom(const Apdu& a);
  // PINs and applications.
  Response GetPinInfo(const Apdu& a);
  Response ChangePin(const Apdu& a);
  Response VerifyPin(const Apdu& a);
  Response UnblockPin(const Apdu& a);
  Response ClearSecureState(const Apdu& a);
  Response CreateApplication(const Apdu& a);
  Response EnumApplication(const Apdu& a);
  Response DeleteApplication(const Apdu& a);
  Response OpenApplication(const Apdu& a);
  Response CloseApplication(const Apdu& a);
  // Files.
  Response CreateFile(const Apdu& a);
  Response DeleteFile(const Apdu& a);
  Response EnumFile(const Apdu& a);
  Response GetFileInfo(const Apdu& a);
  Response ReadFile(const Apdu& a);
  Response WriteFile(const Apdu& a);
  // Containers and certificates.
  Response CreateContainer(const Apdu& a);
  Response OpenContainer(const Apdu& a);
  Response CloseContainer(const Apdu& a);
  Response EnumContainer(const Apdu& a);
  Response DeleteContainer(const Apdu& a);
  Response GetContainerInfo(const Apdu& a);
  Response ImportCertificate(const Apdu& a);
  Response ExportCertificate(const Apdu& a);
  // RSA.
  Response GenRsaKeyPair(const Apdu& a);
  Response ImportRsaKeyPair(const Apdu& a);
  Response RsaSignData(const Apdu& a);
  Response RsaExportSessionKey(const Apdu& a);
  Response RsaExportSessionKeyEx(const Apdu& a);
  Response RsaVerify(const Apdu& a);
  Response ExtRsaPubKeyOperation(const Apdu& a);
  // ECC.
  Response GenEccKeyPair(const Apdu& a);
  Response ImportEccKeyPair(const Apdu& a);
  Response EccSignData(const Apdu& a);
  Response EccVerify(const Apdu& a);
  Response EccExportSessionKey(const Apdu& a);
  Response ExtEccEncrypt(const Apdu& a);
  Response ExtEccDecrypt(const Apdu& a);
  Response EccDecrypt(const Apdu& a);
  Response ExtEccSign(const Apdu& a);
  Response EccExportSessionKeyEx(const Apdu& a);
  Response AgreementData(const Apdu& a);
  Response AgreementDataAndKey(const Apdu& a);
  Response AgreementKey(const Apdu& a);
  Response ExportPublicKey(const Apdu& a);
  // Session keys.
  Response ImportSessionKeyWrapped(const Apdu& a);
  Response ImportSessionKey(const Apdu& a);
  Response CipherInit(const Apdu& a);
  Response CipherData(const Apdu& a);
  Response DestroySessionKey(const Apdu& a);
  Response DestroySessionKeyById(const Apdu& a);
  // Digest.
  Response DigestInit(const Apdu& a);
  Response DigestData(const Apdu& a);

  struct CipherOp {
    bool active = false;
    uint8_t mode = 0;      // 0x01 ECB, 0x02 CBC (0x10 MAC runs as CBC)
    bool padding = false;  // PKCS#5 padding at the final step
    Bytes chain;           // CBC chaining value
    Bytes pending;         // bytes held for the next Update or Final
    size_t blocks = 0;     // blocks run through a MAC
  };
  struct SessionKey {
    uint32_t alg = 0;
    Bytes key;  // 16 bytes
    CipherOp enc, dec, mac;
  };
  struct Agreement {
    uint16_t app = 0, con = 0;
    uint32_t alg = 0;
    Bytes r, id;  // temporary private key, own ID
  };
  uint16_t NewSessionKey(uint32_t alg, const Bytes& key);
  SessionKey& Session(uint16_t id);
  Bytes RunCipher(SessionKey& k, CipherOp& op, bool encrypt, const Bytes& data);

  mass2::Store st_;
  RsaKeySource rsa_source_;
  // Volatile state.
  Bytes challenge_;       // the last GenRandom's first 8 bytes, for the next command only
  Bytes last_challenge_;  // the challenge offered to the command being carried out
  bool dev_authed_ = false;
  std::map<uint16_t, uint8_t> security_;  // application ID -> bits (1 admin, 2 user)
  std::map<uint16_t, SessionKey> sessions_;
  std::unique_ptr<alg::Hasher> hasher_;
  uint8_t digest_alg_ = 0;
  std::map<uint32_t, Agreement> agreements_;
  uint32_t next_agreement_ = 1;
};

}  // namespace keysim
