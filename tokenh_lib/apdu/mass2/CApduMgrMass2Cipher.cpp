/*
 * Builds the session-key, block-cipher, MAC and digest commands. Each method packs its fields
 * big-endian into a Body, has Make wrap it with CLA, INS and Le, and sends it through
 * Transmit_Apdu. Key imports read back a 2-byte session key ID through KeyIdOut, and the Init
 * commands send the key ID and cipher parameters with no reply. The data commands share CipherData
 * or DigestCommand, which differ only in INS and in whether a reply is asked for and appended.
 * Nothing is kept between calls: the application, container and key IDs are sent again with every
 * command.
 */
#include "CApduMgrMass2.h"

#include "CApduMgrMass2Internal.h"

using namespace qk::mass2;

// ---------------------------------------------------------------------------------------------
// Session keys

namespace {
// Reads the session key ID from the first 2 reply bytes, big-endian, so a reply of 00 07 gives ID
// 7. Extra bytes are ignored, and fewer than 2 give SAR_FAIL and leave keyId unchanged.
unsigned int KeyIdOut(const Bytes& resp, unsigned short* keyId) {
  if (resp.size() < 2) return SAR_FAIL;
  *keyId = static_cast<unsigned short>(Be16(resp.data()));
  return SAR_OK;
}
}  // namespace

unsigned int CApduMgrMass2::ImportSessionKeyRSA(unsigned short app, unsigned short con, unsigned int alg,
                                                const unsigned char* wrapped, unsigned int len,
                                                unsigned short* keyId) {
  if (!wrapped || !len || !keyId) return SAR_INVALIDPARAMERR;
  Body b;
  // The data is app (2), con (2), alg (4), len (4), then the wrapped key, so a 256-byte wrapped
  // key makes 268 bytes. Le of 2 asks for the key ID. ImportSessionKeyECC sends the same INS A0
  // with a different body.
  b.U16(app).U16(con).U32(alg).U32(len).Raw(wrapped, len);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0xA0, 0x00, 0x00, b, 2);
  if (!r) r = Transmit_Apdu(cmd, resp);
  return r ? r : KeyIdOut(resp, keyId);
}

unsigned int CApduMgrMass2::ImportSessionKeyECC(unsigned short app, unsigned short con, unsigned int alg,
                                                const Struct_ECCCIPHERBLOB* cipher, unsigned short* keyId) {
  // keyId is checked before the cipher is laid out, and PutEccCipher's own error is returned
  // before Make is reached.
  if (!keyId) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg);
  unsigned int r = PutEccCipher(b, kSm2Bits, cipher);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0xA0, 0x00, 0x00, b, 2);
  if (!r) r = Transmit_Apdu(cmd, resp);
  return r ? r : KeyIdOut(resp, keyId);
}

unsigned int CApduMgrMass2::ImportSessionKey(unsigned int alg, const unsigned char* key, unsigned int len,
                                             unsigned short* keyId) {
  if (!key || !len || !keyId) return SAR_INVALIDPARAMERR;
  Body b;
  // Here the key length is a 2-byte field, unlike the 4-byte field of the RSA import.
  b.U32(alg).U16(len).Raw(key, len);
  Bytes cmd, resp;
  // The plain key is copied into cmd, and wipeCmd clears cmd on every return, including a failed
  // send.
  WipeOnExit wipeCmd(cmd);
  unsigned int r = Make(cmd, kCla, 0xA3, 0x00, 0x00, b, 2);
  // The body's copy of the key is no longer needed once Make has copied it into cmd.
  b.Wipe();
  if (!r) r = Transmit_Apdu(cmd, resp);
  return r ? r : KeyIdOut(resp, keyId);
}

unsigned int CApduMgrMass2::CipherInit(unsigned char ins, unsigned short app, unsigned short con,
                                       unsigned short keyId, unsigned int alg, const Struct_BLOCKCIPHERPARAM* param) {
  // An IVLen above the size of the IV array is refused, so the copy below never reads past the
  // array. An IVLen of 0 sends no IV bytes.
  if (!param || param->IVLen > sizeof param->IV) return SAR_INVALIDPARAMERR;
  Body b;
  // The data is app, con and keyId (2 bytes each), alg (4), IVLen (2), the IV, PaddingType (4) and
  // FeedBitLen (4), so a 16-byte IV makes 36 bytes.
  b.U16(app).U16(con).U16(keyId).U32(alg).U16(param->IVLen).Raw(param->IV, param->IVLen);
  b.U32(param->PaddingType).U32(param->FeedBitLen);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, ins, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::EncryptInit(unsigned short app, unsigned short con, unsigned short keyId,
                                        unsigned int alg, const Struct_BLOCKCIPHERPARAM* param) {
  // The three Init commands differ only in INS: A4 for encrypt, AC for decrypt and BC for MAC.
  return CipherInit(0xA4, app, con, keyId, alg, param);
}
unsigned int CApduMgrMass2::DecryptInit(unsigned short app, unsigned short con, unsigned short keyId,
                                        unsigned int alg, const Struct_BLOCKCIPHERPARAM* param) {
  return CipherInit(0xAC, app, con, keyId, alg, param);
}
unsigned int CApduMgrMass2::MacInit(unsigned short app, unsigned short con, unsigned short keyId, unsigned int alg,
                                    const Struct_BLOCKCIPHERPARAM* param) {
  return CipherInit(0xBC, app, con, keyId, alg, param);
}

unsigned int CApduMgrMass2::CipherData(unsigned char ins, bool withLe, unsigned short app, unsigned short con,
                                       unsigned short keyId, const unsigned char* data, unsigned int len,
                                       std::vector<unsigned char>* out) {
  // A null data pointer is accepted only with len 0, which sends just the 6 bytes of IDs.
  if (!data && len) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U16(keyId).Raw(data, len);
  Bytes cmd, resp;
  // When withLe is true the command asks with Le 0 for a reply of any length; when false it sends
  // no Le.
  unsigned int r = Make(cmd, kCla, ins, 0x00, 0x00, b, withLe ? 0 : kNoLe);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // The reply is appended as received; an empty reply appends nothing and still gives SAR_OK.
  if (out) out->insert(out->end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::Encrypt(unsigned short app, unsigned short con, unsigned short keyId,
                                    const unsigned char* data, unsigned int len, std::vector<unsigned char>& out) {
  return CipherData(0xA6, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::EncryptUpdate(unsigned short app, unsigned short con, unsigned short keyId,
                                          const unsigned char* data, unsigned int len,
                                          std::vector<unsigned char>& out) {
  return CipherData(0xA8, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::EncryptFinal(unsigned short app, unsigned short con, unsigned short keyId,
                                         const unsigned char* data, unsigned int len,
                                         std::vector<unsigned char>& out) {
  return CipherData(0xAA, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::Decrypt(unsigned short app, unsigned short con, unsigned short keyId,
                                    const unsigned char* data, unsigned int len, std::vector<unsigned char>& out) {
  return CipherData(0xAE, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::DecryptUpdate(unsigned short app, unsigned short con, unsigned short keyId,
                                          const unsigned char* data, unsigned int len,
                                          std::vector<unsigned char>& out) {
  return CipherData(0xB0, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::DecryptFinal(unsigned short app, unsigned short con, unsigned short keyId,
                                         const unsigned char* data, unsigned int len,
                                         std::vector<unsigned char>& out) {
  return CipherData(0xB2, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::Mac(unsigned short app, unsigned short con, unsigned short keyId,
                                const unsigned char* data, unsigned int len, std::vector<unsigned char>& out) {
  return CipherData(0xBE, true, app, con, keyId, data, len, &out);
}
unsigned int CApduMgrMass2::MacUpdate(unsigned short app, unsigned short con, unsigned short keyId,
                                      const unsigned char* data, unsigned int len) {
  // MacUpdate is the only data command here that asks for no reply and passes no output, so any
  // reply data is dropped.
  return CipherData(0xC0, false, app, con, keyId, data, len, nullptr);
}
unsigned int CApduMgrMass2::MacFinal(unsigned short app, unsigned short con, unsigned short keyId,
                                     const unsigned char* data, unsigned int len, std::vector<unsigned char>& out) {
  return CipherData(0xC2, true, app, con, keyId, data, len, &out);
}

unsigned int CApduMgrMass2::DestroySessionKey(unsigned short app, unsigned short con, unsigned short keyId) {
  Body b;
  b.U16(app).U16(con).U16(keyId);
  Bytes cmd;
  // This form names the session key by application, container and key ID, and asks for no reply.
  unsigned int r = Make(cmd, kCla, 0xC4, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::DestroySessionKey(unsigned short keyId) {
  Body b;
  b.U16(keyId);
  Bytes cmd;
  // The form that takes only a key ID uses INS C5 and sends Le 0, but the one-argument
  // Transmit_Apdu keeps no reply.
  unsigned int r = Make(cmd, kCla, 0xC5, 0x00, 0x00, b, 0);
  return r ? r : Transmit_Apdu(cmd);
}

// ---------------------------------------------------------------------------------------------
// Digests

unsigned int CApduMgrMass2::DigestInit(unsigned int alg, const unsigned char* id, unsigned int idLen,
                                       const Struct_ECCPUBLICKEYBLOB* pub) {
  // alg must fit one byte because it travels in P2, so SM3 (1) gives P2 01. id is checked even
  // when no public key is given, in which case it is not sent.
  if (alg > 0xFF || (!id && idLen)) return SAR_INVALIDPARAMERR;
  Body b;
  if (pub) {
    unsigned int r = PutEccPub(b, pub);
    if (r) return r;
    // The ID length goes as 4 bytes, then the ID itself; with idLen 0 only the zero length follows
    // the key.
    b.U32(idLen).Raw(id, idLen);
  }
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0xB4, 0x00, static_cast<unsigned char>(alg), b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

namespace {
// Shared by the three digest commands, this reaches the sender through the public Transmit_Apdu
// and, like CipherData, appends the reply only when out is given.
unsigned int DigestCommand(CApduMgrMass2& mgr, unsigned char ins, bool withLe, const unsigned char* data,
                           unsigned int len, Bytes* out) {
  if (!data && len) return SAR_INVALIDPARAMERR;
  Body b;
  b.Raw(data, len);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, ins, 0x00, 0x00, b, withLe ? 0 : kNoLe);
  if (!r) r = mgr.Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (out) out->insert(out->end(), resp.begin(), resp.end());
  return SAR_OK;
}
}  // namespace

unsigned int CApduMgrMass2::Digest(const unsigned char* data, unsigned int len, std::vector<unsigned char>& out) {
  return DigestCommand(*this, 0xB6, true, data, len, &out);
}
unsigned int CApduMgrMass2::DigestUpdate(const unsigned char* data, unsigned int len) {
  // The update step sends no Le and discards any reply.
  return DigestCommand(*this, 0xB8, false, data, len, nullptr);
}
unsigned int CApduMgrMass2::DigestFinal(const unsigned char* data, unsigned int len,
                                        std::vector<unsigned char>& out) {
  return DigestCommand(*this, 0xBA, true, data, len, &out);
}
