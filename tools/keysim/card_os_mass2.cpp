// Family 2: the dispatch table, security (challenge, PINs, device authentication), the device
// record, applications, files, containers and certificates. Keys, session keys and digests
// are in card_os_mass2_crypto.cpp, the presets in mass2_preset.cpp.
#include "card_os_mass2.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "mass2_wire.h"

namespace keysim {

using namespace mass2;

namespace {

// The largest GenRandom one command may ask for: the response, its status word and the
// reply frame's header stay within the 65536-byte reply buffer.
constexpr size_t kMaxRandom = 0xFF00;

constexpr uint8_t kAdminBit = 1, kUserBit = 2;
constexpr uint32_t kAnyone = 0xFF, kUserRight = 0x10, kAdminRight = 0x01;

const char kManufacturer[] = "Quirno Simulated Keys";
const char kIssuer[] = "Quirno";

// Compares in constant time through CRYPTO_memcmp, so how long a PIN, MAC or authentication check
// takes does not depend on where the first differing byte is.
bool Same(const uint8_t* a, const uint8_t* b, size_t n) { return CRYPTO_memcmp(a, b, n) == 0; }

// SecureMessage over n bytes: n (2 bytes, low byte first), the data, 80, zeros to a multiple of
// 16; SM4-ECB under key.
Bytes SecureMessage(const Bytes& key, const Bytes& data) {
  // Example: an 8-byte challenge gives 08 00, the 8 bytes and 80 (11 bytes), padded to 16, so one
  // block. A 16-byte PIN field gives 2 + 16 + 1 = 19 bytes, padded to 32, the size OpenCryptogram
  // expects.
  Bytes block{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
  Append(&block, data);
  block.push_back(0x80);
  while (block.size() % 16) block.push_back(0);
  Bytes out(block.size());
  // The true argument selects encryption, as OpenCryptogram passes false to decrypt. A cipher
  // failure is reported as kSwNoDiagnosis.
  if (!alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), block.data(), block.size(), out.data()))
    throw SwError(kSwNoDiagnosis);
  return out;
}

// The 16-byte field inside a 32-byte cryptogram made by SecureMessage; 6A80 when the
// decrypted block isn't one.
Bytes OpenCryptogram(const Bytes& key, const Bytes& cryptogram) {
  // The size is tested first, and the || stops there, so a cryptogram of any other length never
  // reaches the cipher.
  Bytes block(32);
  if (cryptogram.size() != 32 ||
      !alg::EcbCrypt(alg::Cipher::SM4, false, key.data(), cryptogram.data(), 32, block.data()))
    throw SwError(kSwWrongData);
  // The only layout accepted is the one SecureMessage builds for 16 bytes: length 10 00, the field
  // at 2..17, the 80 marker at 18 and zeros at 19..31.
  if (block[0] != 0x10 || block[1] != 0x00 || block[18] != 0x80) throw SwError(kSwWrongData);
  for (size_t i = 19; i < 32; ++i)
    if (block[i] != 0) throw SwError(kSwWrongData);
  return Bytes(block.begin() + 2, block.begin() + 18);
}

// The command MAC: the command less its last 4 bytes, 80 and zeros to a multiple of 16,
// SM4-CBC under key with the challenge padded to 16 bytes as the initial value; the first 4
// bytes of the last block must equal the command's last 4 bytes.
bool MacMatches(const Apdu& a, const Bytes& key, const Bytes& challenge) {
  // Commands shorter than 8 bytes are refused before any slicing.
  if (a.raw.size() < 8) return false;
  // The MAC covers the header and the whole body up to, but not including, the 4 MAC bytes. This
  // includes the cryptogram, so neither can be changed without the MAC failing.
  Bytes input(a.raw.begin(), a.raw.end() - 4);
  input.push_back(0x80);
  while (input.size() % 16) input.push_back(0);
  // The 8-byte challenge is zero-padded to the 16-byte block size. An empty challenge never gets
  // here, because TakeChallenge refuses it first.
  Bytes iv = challenge;
  iv.resize(16, 0);
  Bytes out(input.size());
  if (!alg::CbcCrypt(alg::Cipher::SM4, true, key.data(), iv.data(), input.data(), input.size(),
                     out.data()))
    return false;
  // In CBC the last 16 output bytes are the last block, and only its first 4 bytes are compared.
  return Same(&out[out.size() - 16], &a.raw[a.raw.size() - 4], 4);
}

// A text field of a record: the bytes up to the first NUL.
std::string Field(const Bytes& b, size_t at, size_t n) {
  // The caller must make sure b holds at least at + n bytes. The loop stops at the first NUL or
  // after n bytes, so an unterminated field yields all n bytes.
  const uint8_t* p = b.data() + at;
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(p, p + len);
}

uint32_t Be32(const Bytes& b, size_t at) {
  // Reads 4 bytes big-endian starting at 'at'; the caller guarantees they are in range.
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

void PutText(Bytes* rec, size_t at, size_t n, const std::string& text) {
  // Copies at most n bytes, so longer text is cut off. A text of exactly n bytes leaves no NUL
  // inside the field, and the rest of the field keeps whatever rec already held.
  std::memcpy(rec->data() + at, text.data(), std::min(n, text.size()));
}

Bytes NameList(const std::vector<std::string>& names) {
  // Example: {"a", "bc"} gives 61 00 62 63 00 00. An empty list gives no bytes at all, not a lone
  // 00.
  Bytes out;
  for (const std::string& n : names) {
    out.insert(out.end(), n.begin(), n.end());
    out.push_back(0);
  }
  if (!out.empty()) out.push_back(0);
  return out;
}

Response Data(Bytes b) {
  // Only the data is set; the status is left at Response's default.
  Response r;
  r.data = std::move(b);
  return r;
}

}  // namespace

// Used by DevAuth and ChangeDevAuthKey whenever the store has no "dev/auth-key".
const uint8_t CardOsMass2::kDefaultDevAuthKey[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                                     '1', '2', '3', '4', '5', '6', '7', '8'};

CardOsMass2::CardOsMass2(CardStore* store) : CardOs(store), st_(store) {
  // Commands registered with kIn pass kSecretIn to Register; all the others pass the default
  // flags. Class 80 is the plain form and 84 the form with a MAC.
  const unsigned kIn = kSecretIn;
  Add(0x00, {0x80}, &CardOsMass2::InitDev);
  Add(0x02, {0x80}, &CardOsMass2::SetLabel);
  Add(0x04, {0x80}, &CardOsMass2::GetDevInfo);
  Add(0x10, {0x80}, &CardOsMass2::DevAuth, kIn);
  // The only instruction taking both classes; the handler branches on a.cla.
  Add(0x12, {0x80, 0x84}, &CardOsMass2::ChangeDevAuthKey, kIn);
  Add(0x14, {0x80}, &CardOsMass2::GetPinInfo);
  Add(0x16, {0x84}, &CardOsMass2::ChangePin, kIn);
  Add(0x18, {0x84}, &CardOsMass2::VerifyPin, kIn);
  Add(0x1A, {0x84}, &CardOsMass2::UnblockPin, kIn);
  Add(0x1C, {0x80}, &CardOsMass2::ClearSecureState);
  Add(0x20, {0x80}, &CardOsMass2::CreateApplication, kIn);
  Add(0x22, {0x80}, &CardOsMass2::EnumApplication);
  Add(0x24, {0x80}, &CardOsMass2::DeleteApplication);
  Add(0x26, {0x80}, &CardOsMass2::OpenApplication);
  Add(0x28, {0x80}, &CardOsMass2::CloseApplication);
  Add(0x30, {0x80}, &CardOsMass2::CreateFile);
  Add(0x32, {0x80}, &CardOsMass2::DeleteFile);
  Add(0x34, {0x80}, &CardOsMass2::EnumFile);
  Add(0x36, {0x80}, &CardOsMass2::GetFileInfo);
  Add(0x38, {0x80}, &CardOsMass2::ReadFile);
  Add(0x3A, {0x80}, &CardOsMass2::WriteFile);
  Add(0x40, {0x80}, &CardOsMass2::CreateContainer);
  Add(0x42, {0x80}, &CardOsMass2::OpenContainer);
  Add(0x44, {0x80}, &CardOsMass2::CloseContainer);
  Add(0x46, {0x80}, &CardOsMass2::EnumContainer);
  Add(0x48, {0x80}, &CardOsMass2::DeleteContainer);
  Add(0x4A, {0x80}, &CardOsMass2::GetContainerInfo);
  Add(0x4C, {0x80}, &CardOsMass2::ImportCertificate);
  Add(0x4E, {0x80}, &CardOsMass2::ExportCertificate);
  Add(0x50, {0x80}, &CardOsMass2::GenRandom);
  Add(0x54, {0x80}, &CardOsMass2::GenRsaKeyPair);
  Add(0x56, {0x80}, &CardOsMass2::ImportRsaKeyPair, kIn);
  Add(0x58, {0x80}, &CardOsMass2::RsaSignData);
  Add(0x5A, {0x80}, &CardOsMass2::RsaExportSessionKey);
  Add(0x5C, {0x80}, &CardOsMass2::RsaExportSessionKeyEx);
  Add(0x5E, {0x80}, &CardOsMass2::RsaVerify);
  Add(0x60, {0x80}, &CardOsMass2::ExtRsaPubKeyOperation);
  Add(0x70, {0x80}, &CardOsMass2::GenEccKeyPair);
  Add(0x72, {0x80}, &CardOsMass2::ImportEccKeyPair, kIn);
  Add(0x74, {0x80}, &CardOsMass2::EccSignData);
  Add(0x76, {0x80}, &CardOsMass2::EccVerify);
  Add(0x78, {0x80}, &CardOsMass2::EccExportSessionKey);
  Add(0x7A, {0x80}, &CardOsMass2::ExtEccEncrypt);
  Add(0x7C, {0x80}, &CardOsMass2::ExtEccDecrypt, kIn);
  Add(0x7D, {0x80}, &CardOsMass2::EccDecrypt);
  Add(0x7E, {0x80}, &CardOsMass2::ExtEccSign, kIn);
  Add(0x80, {0x80}, &CardOsMass2::EccExportSessionKeyEx);
  Add(0x82, {0x80}, &CardOsMass2::AgreementData);
  Add(0x84, {0x80}, &CardOsMass2::AgreementDataAndKey);
  Add(0x86, {0x80}, &CardOsMass2::AgreementKey);
  Add(0x88, {0x80}, &CardOsMass2::ExportPublicKey);
  Add(0xA0, {0x80}, &CardOsMass2::ImportSessionKeyWrapped);
  Add(0xA3, {0x80}, &CardOsMass2::ImportSessionKey, kIn);
  // These instructions share one handler, so the instruction byte in the Apdu is all that tells
  // them apart.
  for (uint8_t ins : {0xA4, 0xAC, 0xBC}) Add(ins, {0x80}, &CardOsMass2::CipherInit);
  for (uint8_t ins : {0xA6, 0xA8, 0xAA, 0xAE, 0xB0, 0xB2, 0xBE, 0xC0, 0xC2})
    Add(ins, {0x80}, &CardOsMass2::CipherData);
  Add(0xB4, {0x80}, &CardOsMass2::DigestInit);
  for (uint8_t ins : {0xB6, 0xB8, 0xBA}) Add(ins, {0x80}, &CardOsMass2::DigestData);
  Add(0xC4, {0x80}, &CardOsMass2::DestroySessionKey);
  Add(0xC5, {0x80}, &CardOsMass2::DestroySessionKeyById);
}

CardOsMass2::~CardOsMass2() = default;

// Every command the table knows takes the outstanding challenge away: it is offered to this
// command alone, and GenRandom sets a new one afterwards.
void CardOsMass2::Add(uint8_t ins, std::vector<uint8_t> classes, Fn fn, unsigned flags) {
  Register(
      ins, std::move(classes),
      [this, fn](const Apdu& a) {
        // Moving the pending challenge into last_challenge_ at every dispatch means a GenRandom
        // challenge is seen only by the very next command. Any other command in between discards
        // it. The clear is needed because a moved-from vector is left in an unspecified state.
        last_challenge_ = std::move(challenge_);
        challenge_.clear();
        // The handler runs after the move, so GenRandom can store a fresh challenge_ that survives
        // until the next dispatch.
        return (this->*fn)(a);
      },
      flags);
}

// ---------------------------------------------------------------------------------------------
// Security

Bytes CardOsMass2::TakeChallenge() {
  // Only an 8-byte challenge counts. There is none when the previous command was not GenRandom, or
  // was one that answered fewer than 8 bytes.
  if (last_challenge_.size() != 8) throw SwError(kSwConditions);
  // Taking the challenge consumes it, so a second call in the same command fails with
  // kSwConditions.
  Bytes c = std::move(last_challenge_);
  last_challenge_.clear();
  return c;
}

bool CardOsMass2::LoggedIn(uint16_t app, uint8_t pin_type) const {
  // security_ maps an application ID to its login bits. An application with no entry has no one
  // logged in, and any type other than kAdminPin is checked against the user bit.
  auto it = security_.find(app);
  uint8_t bit = pin_type == kAdminPin ? kAdminBit : kUserBit;
  return it != security_.end() && (it->second & bit);
}

// File rights: 0xFF anyone; bit 0x10 the user, bit 0x01 the administrator; 0 nobody.
bool CardOsMass2::Allowed(uint16_t app, uint32_t rights) const {
  // Only a low byte of exactly FF means anyone. Otherwise only bits 10 and 01 count, so 11 admits
  // either login, 1F admits the same two, and 00 admits nobody.
  if ((rights & 0xFF) == kAnyone) return true;
  return ((rights & kUserRight) && LoggedIn(app, kUserPin)) ||
         ((rights & kAdminRight) && LoggedIn(app, kAdminPin));
}

void CardOsMass2::NeedUser(uint16_t app) const {
  if (!LoggedIn(app, kUserPin)) throw SwError(kSwNotAuthorised);
}

void CardOsMass2::NeedDevAuth() const {
  if (!dev_authed_) throw SwError(kSwNotAuthorised);
}

AppRecord CardOsMass2::App(uint16_t id) const {
  AppRecord app;
  // Often called only to check that the application exists, with the record thrown away.
  if (!st_.FindApp(id, &app)) throw SwError(kSwAppNotFound);
  return app;
}

ContainerRecord CardOsMass2::Container(uint16_t app, uint16_t con) const {
  // The application is checked first, so a missing application answers kSwAppNotFound rather than
  // kSwNotFound.
  App(app);
  ContainerRecord c;
  if (!st_.FindContainer(app, con, &c)) throw SwError(kSwNotFound);
  return c;
}

KeyPair CardOsMass2::Key(uint16_t app, uint16_t con, uint8_t slot) const {
  // Checks the application and container before the key slot, each giving its own not-found
  // status.
  Container(app, con);
  KeyPair k;
  if (!st_.GetKey(app, con, slot, &k)) throw SwError(kSwNotFound);
  return k;
}

void CardOsMass2::Reserve(size_t bytes) const {
  // Testing used > kTotalSpace first keeps the subtraction from wrapping. Example: with a total of
  // 1000 and 900 used, 100 bytes fits and 101 is refused. This only checks; nothing is set aside.
  size_t used = st_.Used();
  if (used > kTotalSpace || bytes > kTotalSpace - used) throw SwError(kSwNoSpace);
}

// ---------------------------------------------------------------------------------------------
// Device

// InitDev: 80 00 00 02, the new label. Needs device authentication; removes every application.
Response CardOsMass2::InitDev(const Apdu& a) {
  // Unlike SetLabel, P2 must be 02, and an empty label is accepted.
  NeedP1P2(a, 0x00, 0x02);
  const Bytes& d = Body(a);
  if (d.size() > 32) throw SwError(kSwWrongLength);
  // The length is checked before authentication, so a wrong length is reported even without device
  // authentication.
  NeedDevAuth();
  // Application data, login bits and key agreements are all dropped, so no state refers to a
  // removed application. The device key, its try counter and the serial stay.
  st_.RemoveTree("app/");
  security_.clear();
  agreements_.clear();
  st_.PutText("dev/label", std::string(d.begin(), d.end()));
  return {};
}

// SetLabel: 80 02 00 00, 1 to 32 bytes.
Response CardOsMass2::SetLabel(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  const Bytes& d = Body(a);
  if (d.empty() || d.size() > 32) throw SwError(kSwWrongLength);
  st_.PutText("dev/label", std::string(d.begin(), d.end()));
  return {};
}

// GetDevInfo: the 288-byte device record (README.md gives its layout).
Response CardOsMass2::GetDevInfo(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  if (!Body(a).empty()) throw SwError(kSwWrongLength);
  EnsureSerial();
  // Record layout: version at 2, manufacturer at 4..67, issuer at 68..131, label at 132..163,
  // serial at 164..195, hardware at 196, firmware at 198..199, and the capability words from 200.
  Bytes r(288, 0);
  r[2] = 1;  // version 1.0
  PutText(&r, 4, 64, kManufacturer);
  PutText(&r, 68, 64, kIssuer);
  PutText(&r, 132, 32, st_.Text("dev/label"));
  PutText(&r, 164, 32, st_.Text("dev/serial"));
  r[196] = 1;  // hardware 1.0
  r[198] = 2;  // firmware 2.1
  r[199] = 1;
  // Clamping Used to kTotalSpace keeps the free-space word from wrapping below zero.
  size_t used = std::min<size_t>(st_.Used(), kTotalSpace);
  const uint32_t words[] = {
      0x00000713,  // SM1, SSF33, SM4: ECB, CBC, MAC
      0x00030700,  // RSA, SM2 signature, key exchange, encryption
      0x00000007,  // SM3, SHA-1, SHA-256
      0x00000401,  // device authentication with SM4-ECB
      kTotalSpace, static_cast<uint32_t>(kTotalSpace - used)};
  // Six 32-bit words fill offsets 200..223, and five 16-bit values fill 224..233, all within the
  // 288 bytes.
  Bytes w;
  for (uint32_t v : words) Put32(&w, v);
  PutBE16(&w, kMaxBuffer);      // 224
  PutBE16(&w, kMaxApps);        // 226
  PutBE16(&w, kMaxContainers);  // 228
  PutBE16(&w, 0);               // 230
  PutBE16(&w, kMaxFiles);       // 232
  std::copy(w.begin(), w.end(), r.begin() + 200);
  return Data(r);
}

// DevAuth: 80 10 00 id (0), SM4-ECB of (challenge || 00 * 8) under the device key.
Response CardOsMass2::DevAuth(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  const Bytes& d = Body(a);
  // The answer is exactly one 16-byte block.
  if (d.size() != 16) throw SwError(kSwWrongLength);
  Bytes key = st_.Has("dev/auth-key") ? st_.Get("dev/auth-key")
                                      : Bytes(kDefaultDevAuthKey, kDefaultDevAuthKey + 16);
  Bytes left_b = st_.Get("dev/auth-left");
  // No stored counter means no failure has been recorded yet, so the full kDevAuthTries apply.
  uint8_t left = left_b.empty() ? kDevAuthTries : left_b[0];
  // A blocked key fails here. The pending challenge is already lost anyway, because the dispatch
  // wrapper moved it out.
  if (left == 0) throw SwError(kSwBlocked);
  Bytes block = TakeChallenge();
  // The 8-byte challenge plus 8 zero bytes forms the block that is encrypted and compared.
  block.resize(16, 0);
  uint8_t want[16];
  if (!alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), block.data(), 16, want))
    throw SwError(kSwNoDiagnosis);
  // A wrong answer also ends any earlier device authentication. Example: 3 tries left becomes 2,
  // answered as 63C2.
  if (!Same(want, d.data(), 16)) {
    dev_authed_ = false;
    --left;
    st_.Put("dev/auth-left", Bytes{left});
    throw SwError(static_cast<uint16_t>(0x63C0 | left));
  }
  // The counter is written back only when a failure had lowered it.
  if (left != kDevAuthTries) st_.Put("dev/auth-left", Bytes{kDevAuthTries});
  dev_authed_ = true;
  return {};
}

// ChangeDevAuthKey, two forms, both after device authentication:
//   80 12 00 id (0), the new 16-byte key in clear;
//   84 12 00 id (0), SecureMessage(current key, new key) (32) and the MAC (4).
Response CardOsMass2::ChangeDevAuthKey(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  const Bytes& d = Body(a);
  if (a.cla == 0x80) {
    // The plain form takes exactly the 16 key bytes and no Le.
    if (d.size() != 16 || a.has_le) throw SwError(kSwWrongLength);
    NeedDevAuth();
    st_.Put("dev/auth-key", d);
    // A new key starts with a full try counter.
    st_.Put("dev/auth-left", Bytes{kDevAuthTries});
    return {};
  }
  // The secure form is 32 bytes of cryptogram plus 4 MAC bytes.
  if (d.size() != 36 || a.has_le) throw SwError(kSwWrongLength);
  NeedDevAuth();
  Bytes key = st_.Has("dev/auth-key") ? st_.Get("dev/auth-key")
                                      : Bytes(kDefaultDevAuthKey, kDefaultDevAuthKey + 16);
  Bytes left_b = st_.Get("dev/auth-left");
  uint8_t left = left_b.empty() ? kDevAuthTries : left_b[0];
  if (left == 0) throw SwError(kSwBlocked);
  Bytes challenge = TakeChallenge();
  // The MAC is keyed with the current device key and uses the challenge as its initial value. A
  // failed MAC costs a device-authentication try but leaves dev_authed_ as it is.
  if (!MacMatches(a, key, challenge)) {
    --left;
    st_.Put("dev/auth-left", Bytes{left});
    throw SwError(static_cast<uint16_t>(0x63C0 | left));
  }
  // Decryption follows only a good MAC. A malformed block then fails with kSwWrongData without
  // costing a try, and the key is not changed.
  Bytes fresh = OpenCryptogram(key, Bytes(d.begin(), d.begin() + 32));
  st_.Put("dev/auth-key", fresh);
  st_.Put("dev/auth-left", Bytes{kDevAuthTries});
  return {};
}

// GenRandom: 80 50 00 00, Le; 1 to 65280 bytes. The first 8 become the challenge of the next
// command (a shorter answer leaves none).
Response CardOsMass2::GenRandom(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  // A body, or a missing Le, is refused before any random bytes are drawn.
  if (!Body(a).empty() || !a.has_le) throw SwError(kSwWrongLength);
  Response r = RandomResponse(a.le, kMaxRandom);
  // Only the first 8 bytes become the challenge. Later dispatch moves it to last_challenge_ for
  // the next command.
  if (r.data.size() >= 8) challenge_.assign(r.data.begin(), r.data.begin() + 8);
  return r;
}

// ---------------------------------------------------------------------------------------------
// PINs

// GetPinInfo: 80 14 00 type, app; answers limit, tries left, default flag.
Response CardOsMass2::GetPinInfo(const Apdu& a) {
  // P2 is passed straight to the store as the PIN type, so only types 0 and 1 are accepted.
  if (a.p1 != 0 || a.p2 > 1) throw SwError(kSwWrongP1P2);
  Reader r(Body(a));
  uint16_t app = r.U16();
  r.End();
  App(app);
  PinRecord pin = st_.Pin(app, a.p2);
  // Three bytes: limit, tries left, default flag.
  return Data({pin.limit, pin.left, pin.is_default});
}

// VerifyPin: 84 18 00 type, app, SecureMessage(SecureKey(PIN), challenge).
Response CardOsMass2::VerifyPin(const Apdu& a) {
  if (a.p1 != 0 || a.p2 > 1) throw SwError(kSwWrongP1P2);
  Reader r(Body(a));
  uint16_t app = r.U16();
  // The body is exactly a 2-byte application ID and a 16-byte cryptogram.
  Bytes cryptogram = r.Take(16);
  r.End();
  App(app);
  uint8_t type = a.p2;
  PinRecord pin = st_.Pin(app, type);
  // A blocked PIN fails before the challenge is read.
  if (pin.left == 0) throw SwError(kSwBlocked);
  // pin.key holds the SecureKey derivation, not the PIN text. The expected value is one 16-byte
  // block, since an 8-byte challenge pads to 16.
  Bytes want = SecureMessage(pin.key, TakeChallenge());
  uint8_t bit = type == kAdminPin ? kAdminBit : kUserBit;
  if (!Same(want.data(), cryptogram.data(), 16)) {
    // A failure removes this PIN type's login. operator[] creates a zero entry for an application
    // that had none.
    security_[app] &= static_cast<uint8_t>(~bit);
    --pin.left;
    st_.PutPin(app, type, pin);
    // Example: 5 tries left becomes 4 and answers 63C4. At 0 the next attempt meets kSwBlocked.
    throw SwError(static_cast<uint16_t>(0x63C0 | pin.left));
  }
  // A success restores the full count, written only if it had dropped.
  if (pin.left != pin.limit) {
    pin.left = pin.limit;
    st_.PutPin(app, type, pin);
  }
  security_[app] |= bit;
  return {};
}

namespace {
// The new PIN inside an opened cryptogram: 1 to 16 bytes, zero bytes after it.
std::string NewPin(const Bytes& field) {
  // Example: "1234" followed by 12 zero bytes gives "1234". A zero byte followed by a non-zero
  // byte, or an all-zero field, is kSwWrongData.
  size_t n = 0;
  while (n < field.size() && field[n]) ++n;
  for (size_t i = n; i < field.size(); ++i)
    if (field[i]) throw SwError(kSwWrongData);
  if (n == 0) throw SwError(kSwWrongData);
  return std::string(field.begin(), field.begin() + static_cast<long>(n));
}
}  // namespace

// ChangePin: 84 16 00 type, app, SecureMessage(SecureKey(old), new PIN field) (32), MAC (4).
Response CardOsMass2::ChangePin(const Apdu& a) {
  if (a.p1 != 0 || a.p2 > 1) throw SwError(kSwWrongP1P2);
  Reader r(Body(a));
  uint16_t app = r.U16();
  Bytes cryptogram = r.Take(32);
  // The MAC bytes are only skipped here, because MacMatches reads them from a.raw.
  r.Take(4);
  r.End();
  if (a.has_le) throw SwError(kSwWrongLength);
  App(app);
  uint8_t type = a.p2;
  PinRecord pin = st_.Pin(app, type);
  if (pin.left == 0) throw SwError(kSwBlocked);
  Bytes challenge = TakeChallenge();
  // The MAC is keyed with the current PIN's key, so a sender has to know the old PIN.
  if (!MacMatches(a, pin.key, challenge)) {
    security_[app] &= static_cast<uint8_t>(~(type == kAdminPin ? kAdminBit : kUserBit));
    --pin.left;
    st_.PutPin(app, type, pin);
    throw SwError(static_cast<uint16_t>(0x63C0 | pin.left));
  }
  // The MAC is checked before decryption. A well-MACed but malformed cryptogram leaves the PIN
  // unchanged and costs no try. The login bits are not changed on success either.
  std::string fresh = NewPin(OpenCryptogram(pin.key, cryptogram));
  pin.key = SecureKey(fresh);
  pin.left = pin.limit;
  // A changed PIN is no longer reported as the default.
  pin.is_default = 0;
  st_.PutPin(app, type, pin);
  return {};
}

// UnblockPin: 84 1A 00 00, app, SecureMessage(SecureKey(admin PIN), new user PIN field), MAC.
Response CardOsMass2::UnblockPin(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16();
  Bytes cryptogram = r.Take(32);
  r.Take(4);
  r.End();
  if (a.has_le) throw SwError(kSwWrongLength);
  App(app);
  // The administrator PIN authorises the unblock, and a failure costs an administrator try.
  PinRecord admin = st_.Pin(app, kAdminPin);
  if (admin.left == 0) throw SwError(kSwBlocked);
  Bytes challenge = TakeChallenge();
  if (!MacMatches(a, admin.key, challenge)) {
    security_[app] &= static_cast<uint8_t>(~kAdminBit);
    --admin.left;
    st_.PutPin(app, kAdminPin, admin);
    throw SwError(static_cast<uint16_t>(0x63C0 | admin.left));
  }
  std::string fresh = NewPin(OpenCryptogram(admin.key, cryptogram));
  // Only the user PIN's key, counter and default flag are replaced. The user's login bit is not
  // touched.
  PinRecord user = st_.Pin(app, kUserPin);
  user.key = SecureKey(fresh);
  user.left = user.limit;
  user.is_default = 0;
  st_.PutPin(app, kUserPin, user);
  // A success also restores the administrator's full count.
  if (admin.left != admin.limit) {
    admin.left = admin.limit;
    st_.PutPin(app, kAdminPin, admin);
  }
  return {};
}

// ClearSecureState: 80 1C 00 00, app.
Response CardOsMass2::ClearSecureState(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16();
  r.End();
  App(app);
  // Erasing the entry drops both the administrator and the user login.
  security_.erase(app);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Applications

// CreateApplication: 80 20 00 00, the 80-byte creation record. Needs device authentication.
Response CardOsMass2::CreateApplication(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  const Bytes& d = Body(a);
  // Layout: name at 0..31, admin PIN at 32..47, admin limit at 48..51, user PIN at 52..67, user
  // limit at 68..71, file creation rights at 72..75, then bytes 76 and 77 and a big-endian word at
  // 78.
  if (d.size() != 80) throw SwError(kSwWrongLength);
  NeedDevAuth();
  AppRecord app;
  // The name is cut at its first NUL before Name takes it.
  app.name = Name(Bytes(d.begin(), d.begin() + static_cast<long>(Field(d, 0, 32).size())), 32);
  std::string admin_pin = Field(d, 32, 16), user_pin = Field(d, 52, 16);
  uint32_t admin_limit = Be32(d, 48), user_limit = Be32(d, 68);
  // A limit of 15 is the most the low nibble of a 63Cx answer can report, so both limits are held
  // to 1..15.
  if (admin_pin.empty() || user_pin.empty() || admin_limit < 1 || admin_limit > 15 ||
      user_limit < 1 || user_limit > 15)
    throw SwError(kSwWrongData);
  app.create_rights = Be32(d, 72);
  app.b76 = d[76];
  app.b77 = d[77];
  app.w78 = GetBE16(&d[78]);
  AppRecord existing;
  // Names must be unique. Duplicates, the application count and space are checked in that order.
  if (st_.FindAppByName(app.name, &existing)) throw SwError(kSwExists);
  std::vector<uint16_t> ids;
  for (const AppRecord& x : st_.Apps()) ids.push_back(x.id);
  if (ids.size() >= kMaxApps) throw SwError(kSwNoSpace);
  // Each application is checked against a fixed 1024-byte allowance.
  Reserve(1024);
  app.id = FreeId(ids);
  // Clears any login bits left over under an ID that is now being reused.
  security_.erase(app.id);
  // Both counters start at the limit, and the default flag is 1.
  PinRecord admin{SecureKey(admin_pin), static_cast<uint8_t>(admin_limit),
                  static_cast<uint8_t>(admin_limit), 1};
  PinRecord user{SecureKey(user_pin), static_cast<uint8_t>(user_limit),
                 static_cast<uint8_t>(user_limit), 1};
  st_.PutPin(app.id, kAdminPin, admin);
  st_.PutPin(app.id, kUserPin, user);
  st_.PutApp(app);
  return {};
}

// EnumApplication: 80 22 00 00; names, each followed by 00, then 00 (nothing when none).
Response CardOsMass2::EnumApplication(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  if (!Body(a).empty()) throw SwError(kSwWrongLength);
  std::vector<std::string> names;
  for (const AppRecord& app : st_.Apps()) names.push_back(app.name);
  return Data(NameList(names));
}

// DeleteApplication: 80 24 00 00, name. Needs device authentication.
Response CardOsMass2::DeleteApplication(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  // No body check is made before authentication, but the name is parsed first.
  std::string name = Name(Body(a), 32);
  NeedDevAuth();
  AppRecord app;
  if (!st_.FindAppByName(name, &app)) throw SwError(kSwAppNotFound);
  st_.RemoveTree(Store::AppPrefix(app.id));
  security_.erase(app.id);
  // erase returns the next iterator, so entries can be removed while walking the map.
  for (auto it = agreements_.begin(); it != agreements_.end();)
    it = it->second.app == app.id ? agreements_.erase(it) : std::next(it);
  return {};
}

// OpenApplication: 80 26 00 00, name; answers the 10-byte application status: file creation
// rights (4), the creation record's bytes 76 and 77, its 16-bit field 78, the application ID.
Response CardOsMass2::OpenApplication(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  std::string name = Name(Body(a), 32);
  AppRecord app;
  // Opening needs no login and changes no security state.
  if (!st_.FindAppByName(name, &app)) throw SwError(kSwAppNotFound);
  Bytes out;
  Put32(&out, app.create_rights);
  out.push_back(app.b76);
  out.push_back(app.b77);
  PutBE16(&out, app.w78);
  // 4 + 1 + 1 + 2 + 2 = 10 bytes, with the ID last.
  PutBE16(&out, app.id);
  return Data(out);
}

// CloseApplication: 80 28 00 00, app. Clears the application's security state.
Response CardOsMass2::CloseApplication(const Apdu& a) {
  // The body format is the same, 2 bytes of application ID, so the handler is reused.
  return ClearSecureState(a);
}

// ---------------------------------------------------------------------------------------------
// Files (P1 P2 = application ID for create, delete, enumerate, information)

Response CardOsMass2::CreateFile(const Apdu& a) {
  // Example: P1 P2 = 00 01 selects application 1.
  uint16_t app = static_cast<uint16_t>(a.p1 << 8 | a.p2);
  const Bytes& d = Body(a);
  // The body is 32 bytes of name, then size, read rights and write rights at 4 bytes each.
  if (d.size() != 44) throw SwError(kSwWrongLength);
  AppRecord rec = App(app);
  FileRecord f;
  f.name = Name(Bytes(d.begin(), d.begin() + static_cast<long>(Field(d, 0, 32).size())), 32);
  f.size = Be32(d, 32);
  f.read_rights = Be32(d, 36);
  f.write_rights = Be32(d, 40);
  // Rights are checked against the application's file creation rights, from its creation record.
  if (!Allowed(app, rec.create_rights)) throw SwError(kSwNotAuthorised);
  // The 0xFFFF cap matches the 16-bit offsets and lengths that ReadFile and WriteFile carry.
  if (f.size > 0xFFFF) throw SwError(kSwWrongData);
  std::vector<FileRecord> files = st_.Files(app);
  FileRecord existing;
  if (st_.FindFile(app, f.name, &existing)) throw SwError(kSwExists);
  if (files.size() >= kMaxFiles) throw SwError(kSwNoSpace);
  // Each file is checked against its size plus 128 bytes.
  Reserve(f.size + 128);
  std::vector<uint16_t> ids;
  for (const FileRecord& x : files) ids.push_back(x.id);
  f.id = FreeId(ids);
  // New file contents start as f.size zero bytes.
  st_.PutFileData(app, f.id, Bytes(f.size, 0));
  st_.PutFile(app, f);
  return {};
}

// DeleteFile: the application's file creation rights are needed.
Response CardOsMass2::DeleteFile(const Apdu& a) {
  uint16_t app = static_cast<uint16_t>(a.p1 << 8 | a.p2);
  std::string name = Name(Body(a), 32);
  AppRecord rec = App(app);
  FileRecord f;
  // Lookup comes before the rights check, so a missing file answers kSwNotFound even without
  // rights.
  if (!st_.FindFile(app, name, &f)) throw SwError(kSwNotFound);
  if (!Allowed(app, rec.create_rights)) throw SwError(kSwNotAuthorised);
  // Removes everything stored under that file's prefix.
  st_.RemoveTree(Store::FilePrefix(app, f.id));
  return {};
}

Response CardOsMass2::EnumFile(const Apdu& a) {
  // The application comes from P1 P2, and the body must be empty.
  uint16_t app = static_cast<uint16_t>(a.p1 << 8 | a.p2);
  if (!Body(a).empty()) throw SwError(kSwWrongLength);
  App(app);
  std::vector<std::string> names;
  for (const FileRecord& f : st_.Files(app)) names.push_back(f.name);
  return Data(NameList(names));
}

Response CardOsMass2::GetFileInfo(const Apdu& a) {
  uint16_t app = static_cast<uint16_t>(a.p1 << 8 | a.p2);
  std::string name = Name(Body(a), 32);
  App(app);
  FileRecord f;
  if (!st_.FindFile(app, name, &f)) throw SwError(kSwNotFound);
  // Answers 12 bytes: size, read rights, write rights.
  Bytes out;
  Put32(&out, f.size);
  Put32(&out, f.read_rights);
  Put32(&out, f.write_rights);
  return Data(out);
}

// ReadFile: 80 38 00 00, app, offset (2), length (2), name length (2), name. Answers up to
// length bytes from offset (fewer at the end of the file); an offset past the end is 6B00.
Response CardOsMass2::ReadFile(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), offset = r.U16(), length = r.U16();
  // The name is given its own 2-byte length, and Take takes that many bytes.
  std::string name = Name(r.Take(r.U16()), 32);
  r.End();
  App(app);
  FileRecord f;
  if (!st_.FindFile(app, name, &f)) throw SwError(kSwNotFound);
  if (!Allowed(app, f.read_rights)) throw SwError(kSwNotAuthorised);
  // Example: for a 100-byte file, offset 90 with length 20 answers 10 bytes. Offset 100 answers
  // nothing, and offset 101 is kSwOutOfRange.
  if (offset > f.size) throw SwError(kSwOutOfRange);
  Bytes data = st_.FileData(app, f.id);
  // Stored contents shorter than the recorded size read as trailing zeros.
  data.resize(f.size, 0);
  size_t n = std::min<size_t>(length, f.size - offset);
  return Data(Bytes(data.begin() + offset, data.begin() + static_cast<long>(offset + n)));
}

// WriteFile: 80 3A 00 00, app, offset (2), name length (2), name, data length (2), data.
// Writing past the end of the file is 6B00.
Response CardOsMass2::WriteFile(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), offset = r.U16();
  std::string name = Name(r.Take(r.U16()), 32);
  Bytes chunk = r.Take(r.U16());
  r.End();
  App(app);
  FileRecord f;
  if (!st_.FindFile(app, name, &f)) throw SwError(kSwNotFound);
  if (!Allowed(app, f.write_rights)) throw SwError(kSwNotAuthorised);
  // Example: for a 100-byte file, offset 90 with 10 bytes fits, and 11 bytes is refused. Nothing
  // is written on refusal.
  if (static_cast<size_t>(offset) + chunk.size() > f.size) throw SwError(kSwOutOfRange);
  Bytes data = st_.FileData(app, f.id);
  data.resize(f.size, 0);
  std::copy(chunk.begin(), chunk.end(), data.begin() + offset);
  st_.PutFileData(app, f.id, data);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Containers

Response CardOsMass2::CreateContainer(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16();
  // The rest of the body, up to 64 bytes, is the container name.
  std::string name = Name(r.Rest(), 64);
  App(app);
  // Creating or deleting a container needs the user login; opening, closing and enumerating do
  // not.
  NeedUser(app);
  std::vector<ContainerRecord> cons = st_.Containers(app);
  ContainerRecord c;
  if (st_.FindContainerByName(app, name, &c)) throw SwError(kSwExists);
  if (cons.size() >= kMaxContainers) throw SwError(kSwNoSpace);
  // Each container is checked against a fixed 512-byte allowance.
  Reserve(512);
  std::vector<uint16_t> ids;
  for (const ContainerRecord& x : cons) ids.push_back(x.id);
  // c is reset because the failed lookup may have written to it, so the new record starts from
  // defaults.
  c = ContainerRecord();
  c.id = FreeId(ids);
  c.name = name;
  st_.PutContainer(app, c);
  Bytes out;
  PutBE16(&out, c.id);
  return Data(out);
}

Response CardOsMass2::OpenContainer(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16();
  std::string name = Name(r.Rest(), 64);
  App(app);
  ContainerRecord c;
  if (!st_.FindContainerByName(app, name, &c)) throw SwError(kSwNotFound);
  Bytes out;
  PutBE16(&out, c.id);
  return Data(out);
}

Response CardOsMass2::CloseContainer(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  r.End();
  // Closing only checks that the container exists; no state changes.
  Container(app, con);
  return {};
}

Response CardOsMass2::EnumContainer(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16();
  r.End();
  App(app);
  std::vector<std::string> names;
  for (const ContainerRecord& c : st_.Containers(app)) names.push_back(c.name);
  return Data(NameList(names));
}

Response CardOsMass2::DeleteContainer(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16();
  std::string name = Name(r.Rest(), 64);
  App(app);
  NeedUser(app);
  ContainerRecord c;
  if (!st_.FindContainerByName(app, name, &c)) throw SwError(kSwNotFound);
  // Removes everything under the container's prefix and drops the agreements tied to that
  // container.
  st_.RemoveTree(Store::ConPrefix(app, c.id));
  for (auto it = agreements_.begin(); it != agreements_.end();)
    it = it->second.app == app && it->second.con == c.id ? agreements_.erase(it) : std::next(it);
  return {};
}

// GetContainerInfo: the 11-byte container status: type (0 empty, 1 RSA, 2 ECC), signature
// key pair, exchange key pair, signature, exchange and CA certificate present (1/0 each),
// signature and exchange key bits (2 each), 0.
Response CardOsMass2::GetContainerInfo(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16();
  std::string name = Name(r.Rest(), 64);
  App(app);
  ContainerRecord c;
  if (!st_.FindContainerByName(app, name, &c)) throw SwError(kSwNotFound);
  KeyPair sign, exch;
  bool has_sign = st_.GetKey(app, c.id, kSignatureKey, &sign);
  bool has_exch = st_.GetKey(app, c.id, kExchangeKey, &exch);
  Bytes cert;
  // Order: type, signature key, exchange key, then certificates of kind 1 (signature), 0
  // (exchange) and 2 (CA). Each bool becomes 1 or 0, and cert is only scratch space.
  Bytes out{c.type, has_sign, has_exch, st_.GetCert(app, c.id, 1, &cert),
            st_.GetCert(app, c.id, 0, &cert), st_.GetCert(app, c.id, 2, &cert)};
  // A missing key reports 0 bits. Six flag bytes, two 16-bit sizes and a final 0 make 11 bytes.
  PutBE16(&out, has_sign ? sign.Bits() : 0);
  PutBE16(&out, has_exch ? exch.Bits() : 0);
  out.push_back(0);
  return Data(out);
}

// ImportCertificate: app con, kind (0 exchange, 1 signature, 2 CA), length (4), certificate.
Response CardOsMass2::ImportCertificate(const Apdu& a) {
  NeedP1P2(a, 0, 0);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  uint8_t kind = r.U8();
  // A 4-byte length followed by that many bytes, at most 0xFFFF.
  Bytes cert = r.Sized32(0xFFFF);
  r.End();
  Container(app, con);
  NeedUser(app);
  // The kind and emptiness are checked only after the container and login checks.
  if (kind > 2 || cert.empty()) throw SwError(kSwWrongData);
  // Space is checked for the certificate bytes alone.
  Reserve(cert.size());
  st_.PutCert(app, con, kind, cert);
  return {};
}

// ExportCertificate: 80 4E kind 00, app con; answers length (4) and the certificate.
Response CardOsMass2::ExportCertificate(const Apdu& a) {
  // P1 carries the certificate kind.
  if (a.p1 > 2 || a.p2 != 0) throw SwError(kSwWrongP1P2);
  Reader r(Body(a));
  uint16_t app = r.U16(), con = r.U16();
  r.End();
  Container(app, con);
  Bytes cert;
  if (!st_.GetCert(app, con, a.p1, &cert)) throw SwError(kSwNotFound);
  Bytes out;
  Put32(&out, static_cast<uint32_t>(cert.size()));
  Append(&out, cert);
  return Data(out);
}

}  // namespace keysim
