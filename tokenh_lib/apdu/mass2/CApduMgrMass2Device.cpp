/*
 * Builds and sends the device-level commands of this command set, which cover random numbers,
 * device info, label and initialisation, and device authentication, plus the secure-messaging
 * helpers they use. Each command is built into a body with Body, framed by Make and sent through
 * Transmit_Apdu, which hands it to the key object's transmitter. DevAuth1 authenticates with a
 * padded 16-byte key and, on success, stores that key in the key object. ChangeDevAuthKey1 needs
 * that stored key, so it only works after a successful DevAuth1 or an earlier key change. It
 * encrypts the new key under the current one with SecureMessage, appends a SecureMac over the
 * frame, and then stores the new key.
 */
#include "CApduMgrMass2.h"

#include <algorithm>
#include <cstring>

#include "CApduMgrMass2Internal.h"
#include "CApduTransmitBase.h"
#include "CUKeyMass2.h"
#include "qk_crypto.h"

using namespace qk::mass2;

// ---------------------------------------------------------------------------------------------
// Sending

unsigned int CApduMgrMass2::Transmit_Apdu(const std::vector<unsigned char>& cmd) {
  // For commands whose reply data is not needed; only the result code is returned.
  std::vector<unsigned char> dropped;
  return Transmit_Apdu(cmd, dropped);
}

unsigned int CApduMgrMass2::Transmit_Apdu(const std::vector<unsigned char>& cmd,
                                          std::vector<unsigned char>& resp) {
  // Without a key object there is no transmitter, so nothing is sent.
  if (!m_pUKey) return SAR_INVALIDPARAMERR;
  CApduTransmitBase* sender = m_pUKey->GetApduTransmit();
  if (!sender) return SAR_FAIL;
  // The transmitter's result is passed on unchanged, so callers that remap status words see them
  // as the sender reports them.
  return sender->Transmit_Apdu(cmd, resp);
}

// ---------------------------------------------------------------------------------------------
// Secure messaging

unsigned int CApduMgrMass2::SecureKey(const char* text, std::vector<unsigned char>& key) {
  if (!text) return SAR_INVALIDPARAMERR;
  Bytes digest;
  // The key is the first 16 bytes of the SHA-1 digest of the text, without its terminator; a
  // shorter digest is treated as a failure.
  if (!alg::Hash(alg::Digest::SHA1, reinterpret_cast<const uint8_t*>(text), std::strlen(text), digest) ||
      digest.size() < 16)
    return SAR_FAIL;
  key.assign(digest.begin(), digest.begin() + 16);
  Wipe(digest);
  return SAR_OK;
}

unsigned int CApduMgrMass2::SecureMessage(const std::vector<unsigned char>& key, const unsigned char* data,
                                          unsigned int n, std::vector<unsigned char>& out) {
  // The length goes into a two-byte prefix, so n above 0xFFFF cannot be represented and is
  // rejected.
  if (key.size() != 16 || (!data && n) || n > 0xFFFF) return SAR_INVALIDPARAMERR;
  // The prefix holds the low byte first. For example, n = 16 gives the bytes 10 00, then 16 data
  // bytes and 80, which is 19 bytes, zero-padded to 32.
  Bytes block{static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
  WipeOnExit wipeBlock(block);
  if (n) block.insert(block.end(), data, data + n);
  block.push_back(0x80);
  while (block.size() % 16) block.push_back(0);
  Bytes enc(block.size());
  // SM4 in ECB mode with the 16-byte key; the cryptogram is appended to out, and out is not
  // cleared first.
  if (!alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), block.data(), block.size(), enc.data()))
    return SAR_FAIL;
  out.insert(out.end(), enc.begin(), enc.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::GetChallenge(std::vector<unsigned char>& challenge) {
  challenge.clear();
  // Eight random bytes are requested from the device through GenRandom.
  return GenRandom(8, challenge);
}

unsigned int CApduMgrMass2::SecureMac(const std::vector<unsigned char>& key,
                                      const std::vector<unsigned char>& command,
                                      std::vector<unsigned char>& out) {
  if (key.size() != 16 || command.empty()) return SAR_INVALIDPARAMERR;
  Bytes chain;
  // The MAC's initial chain value is a fresh 8-byte challenge from the device, zero-extended to 16
  // bytes.
  unsigned int r = GetChallenge(chain);
  if (r) return r;
  chain.resize(16, 0);
  Bytes input(command);
  // The MAC covers the command with the low nibble of CLA set to 4, so a 0x80 frame is MACed as
  // 0x84.
  input[0] = static_cast<unsigned char>((input[0] & 0xF0) | 0x04);
  input.push_back(0x80);
  while (input.size() % 16) input.push_back(0);
  for (size_t at = 0; at < input.size(); at += 16) {
    // Each block is XORed into the chain and the chain is encrypted in place, giving a CBC-MAC
    // built from single-block ECB calls.
    for (size_t i = 0; i < 16; ++i) chain[i] ^= input[at + i];
    if (!alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), chain.data(), 16, chain.data())) return SAR_FAIL;
  }
  // Only the first 4 bytes of the last chain value are appended as the MAC.
  out.insert(out.end(), chain.begin(), chain.begin() + 4);
  return SAR_OK;
}

// ---------------------------------------------------------------------------------------------
// Device

unsigned int CApduMgrMass2::InitDev(const char* text) {
  if (!text) return SAR_INVALIDPARAMERR;
  Body b;
  b.Raw(text, std::strlen(text));
  Bytes cmd;
  // INS 00 with P2 02; the text is sent without its terminator and no reply data is expected.
  unsigned int r = Make(cmd, kCla, 0x00, 0x00, 0x02, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::SetLabel(const unsigned char* label, unsigned int len) {
  if (!label) return SAR_INVALIDPARAMERR;
  Body b;
  // A zero length adds no data, so the command is then sent without an Lc field.
  b.Raw(label, len);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x02, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::GetDevInfo(Struct_cosDEVINFO* info) {
  if (!info) return SAR_INVALIDPARAMERR;
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x04, 0x00, 0x00, Body(), 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // A reply shorter than the record is rejected.
  if (resp.size() < sizeof(Struct_cosDEVINFO)) return SAR_FAIL;
  const unsigned char* p = resp.data();
  Struct_cosDEVINFO rec;
  // The whole record is first copied as raw bytes. The multi-byte fields at the fixed offsets
  // below are then re-read from the reply in big-endian order.
  std::memcpy(&rec, p, sizeof rec);
  rec.AlgSymCap = Be32(p + 200);
  rec.AlgAsymCap = Be32(p + 204);
  rec.AlgHashCap = Be32(p + 208);
  rec.DevAuthAlgId = Be32(p + 212);
  rec.TotalSpace = Be32(p + 216);
  rec.FreeSpace = Be32(p + 220);
  rec.MaxBufferSize = static_cast<USHORT>(Be16(p + 224));
  rec.Word226 = static_cast<USHORT>(Be16(p + 226));
  rec.Word228 = static_cast<USHORT>(Be16(p + 228));
  rec.Word232 = static_cast<USHORT>(Be16(p + 232));
  *info = rec;
  return SAR_OK;
}

unsigned int CApduMgrMass2::GenRandom(unsigned int len, std::vector<unsigned char>& out) {
  if (len == 0 || len > 0xFFFF) return SAR_INVALIDPARAMERR;
  Bytes cmd, resp;
  // Le asks for exactly len bytes.
  unsigned int r = Make(cmd, kCla, 0x50, 0x00, 0x00, Body(), static_cast<int>(len));
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // A short reply fails, and bytes beyond len are ignored; the result is appended to out.
  if (resp.size() < len) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.begin() + len);
  return SAR_OK;
}

unsigned int CApduMgrMass2::DevAuth(unsigned int id, const unsigned char* data, unsigned int len) {
  if (!data || len == 0 || id > 0xFF) return SAR_INVALIDPARAMERR;
  Body b;
  b.Raw(data, len);
  Bytes cmd;
  // The key id travels in P2, which is why ids above 0xFF are rejected.
  unsigned int r = Make(cmd, kCla, 0x10, 0x00, static_cast<unsigned char>(id), b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

namespace {
// 16 bytes of FF overwritten from the start by the first min(n, 16) key bytes.
Bytes AuthKey(const unsigned char* key, unsigned int n) {
  Bytes k(16, 0xFF);
  if (key) std::memcpy(k.data(), key, std::min<unsigned int>(n, 16));
  return k;
}
}  // namespace

unsigned int CApduMgrMass2::DevAuth1(unsigned int id, const unsigned char* key, unsigned int len) {
  // Only key id 0 is handled.
  if (id != 0) return SAR_NOTSUPPORTYETERR;
  if (!key && len) return SAR_INVALIDPARAMERR;
  Bytes authKey = AuthKey(key, len);
  WipeOnExit wipeKey(authKey);
  Bytes block;
  // The cryptogram sent is the 8-byte device challenge, zero-extended to one block and encrypted
  // under the padded key.
  unsigned int r = GetChallenge(block);
  if (r) return r;
  block.resize(16, 0);
  Bytes enc(16);
  if (!alg::EcbCrypt(alg::Cipher::SM4, true, authKey.data(), block.data(), 16, enc.data())) return SAR_FAIL;
  Body b;
  b.Raw(enc);
  Bytes cmd;
  r = Make(cmd, kCla, 0x10, 0x00, static_cast<unsigned char>(id), b, kNoLe);
  if (!r) r = Transmit_Apdu(cmd);
  if (r) return r;
  // This is reached only after Transmit_Apdu succeeded, which rules out a null key object. The key
  // is kept for ChangeDevAuthKey1.
  m_pUKey->SetDevAuthKey(authKey);
  return SAR_OK;
}

unsigned int CApduMgrMass2::ChangeDevAuthKey(unsigned int id, const unsigned char* data, unsigned int len) {
  if (!data || len == 0 || id > 0xFF) return SAR_INVALIDPARAMERR;
  Body b;
  b.Raw(data, len);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x12, 0x00, static_cast<unsigned char>(id), b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::ChangeDevAuthKey1(unsigned int id, const unsigned char* key, unsigned int len) {
  if (id != 0) return SAR_NOTSUPPORTYETERR;
  if (!key && len) return SAR_INVALIDPARAMERR;
  if (!m_pUKey) return SAR_INVALIDPARAMERR;
  Bytes fresh = AuthKey(key, len);
  WipeOnExit wipeFresh(fresh);
  Bytes current(m_pUKey->GetDevAuthKey());
  WipeOnExit wipeCurrent(current);
  if (current.size() != 16) return SAR_FAIL;  // no device authentication with a key yet
  Bytes cryptogram;
  // The 16-byte new key with its prefix and padding becomes a 32-byte cryptogram under the current
  // key.
  unsigned int r = SecureMessage(current, fresh.data(), 16, cryptogram);
  if (r) return r;
  Body b;
  b.Raw(cryptogram);
  Bytes cmd, mac;
  // lcExtra 4 makes Lc count the MAC appended below: 32 + 4 = 36.
  r = Make(cmd, kClaSm, 0x12, 0x00, static_cast<unsigned char>(id), b, kNoLe, 4);
  if (!r) r = SecureMac(current, cmd, mac);
  if (r) return r;
  cmd.insert(cmd.end(), mac.begin(), mac.end());
  r = Transmit_Apdu(cmd);
  if (r) return r;
  // Stored only after the device accepted the change, so the stored key stays in step with the
  // device.
  m_pUKey->SetDevAuthKey(fresh);
  return SAR_OK;
}
