/*
 * Builds and parses the ECC commands of this command set: key generation and import, signing and
 * verification, encryption and decryption with held or external keys, session-key export, key
 * agreement and public-key export. Public keys, private keys, signatures and ciphers leave as Body
 * fields through PutEccPub, PutEccPrv and PutEccCipher. They return through a Reader and the local
 * Read helpers. The API structures hold each coordinate right-aligned in a 64-byte field, while
 * the wire carries only n = bits/8 bytes, so every conversion offsets by kEccField - n. Commands
 * that carry a private key or key material wipe their frame, and some also wipe their body.
 */
#include "CApduMgrMass2.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "CApduMgrMass2Internal.h"

using namespace qk::mass2;

// ---------------------------------------------------------------------------------------------
// ECC

namespace {

// X (n), Y (n) into a public key blob, right-aligned.
bool ReadEccPoint(Reader& r, size_t n, unsigned long bits, Struct_ECCPUBLICKEYBLOB* pub) {
  // Both Take calls run before the check; a short reply latches the failure in the reader, and pub
  // is left untouched.
  const unsigned char* x = r.Take(n);
  const unsigned char* y = r.Take(n);
  if (!r.Ok()) return false;
  std::memset(pub, 0, sizeof *pub);
  pub->BitLen = static_cast<ULONG>(bits);
  // For 256 bits, n = 32 and each coordinate fills bytes 32 to 63; the leading bytes stay zero
  // from the memset.
  std::memcpy(pub->XCoordinate + kEccField - n, x, n);
  std::memcpy(pub->YCoordinate + kEccField - n, y, n);
  return true;
}

// A public key in wire form: bits (4), X, Y.
bool ReadEccPub(Reader& r, Struct_ECCPUBLICKEYBLOB* pub) {
  // The bit length comes big-endian on the wire and must pass EccBytes before any coordinate is
  // read.
  unsigned long bits = r.U32();
  size_t n = EccBytes(bits);
  return r.Ok() && n && ReadEccPoint(r, n, bits, pub);
}

// r (n), s (n) into a signature blob, right-aligned.
bool ReadEccRS(Reader& r, size_t n, Struct_ECCSIGNATUREBLOB* sig) {
  const unsigned char* pr = r.Take(n);
  const unsigned char* ps = r.Take(n);
  if (!r.Ok()) return false;
  std::memset(sig, 0, sizeof *sig);
  // Same right-alignment as the public key, with no bit length stored in the blob.
  std::memcpy(sig->r + kEccField - n, pr, n);
  std::memcpy(sig->s + kEccField - n, ps, n);
  return true;
}

// A cipher in wire form into the image of a cipher blob, appended to out.
bool ReadEccCipher(Reader& r, Bytes& out) {
  unsigned long bits = r.U32();
  size_t n = EccBytes(bits);
  if (!r.Ok() || !n) return false;
  const unsigned char* x = r.Take(n);
  const unsigned char* y = r.Take(n);
  const unsigned char* hash = r.Take(32);
  unsigned long len = r.U32();
  const unsigned char* cipher = r.Take(len);
  if (!r.Ok()) return false;
  // The image has the blob's fixed part followed by len cipher bytes. It is never smaller than the
  // structure itself, so callers can read it as a Struct_ECCCIPHERBLOB.
  Bytes blob(std::max(sizeof(Struct_ECCCIPHERBLOB), kCipherFixed + len), 0);
  std::memcpy(blob.data() + offsetof(Struct_ECCCIPHERBLOB, XCoordinate) + kEccField - n, x, n);
  std::memcpy(blob.data() + offsetof(Struct_ECCCIPHERBLOB, YCoordinate) + kEccField - n, y, n);
  std::memcpy(blob.data() + offsetof(Struct_ECCCIPHERBLOB, HASH), hash, 32);
  ULONG cipherLen = static_cast<ULONG>(len);
  // CipherLen is stored in host byte order, unlike the big-endian wire value it came from.
  std::memcpy(blob.data() + offsetof(Struct_ECCCIPHERBLOB, CipherLen), &cipherLen, sizeof cipherLen);
  if (len) std::memcpy(blob.data() + kCipherFixed, cipher, len);
  // Appended only after a complete parse, so a failed read leaves out unchanged.
  out.insert(out.end(), blob.begin(), blob.end());
  return true;
}

}  // namespace

unsigned int CApduMgrMass2::GenECCKeyPair(unsigned short app, unsigned short con, unsigned int bits,
                                          Struct_ECCPUBLICKEYBLOB* pub) {
  if (!pub) return SAR_INVALIDPARAMERR;
  // An unusable bit length, such as 0, a value not divisible by 8 or one above 512, is rejected
  // before anything is sent.
  const size_t n = EccBytes(bits);
  if (!n) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(bits);
  Bytes cmd, resp;
  // Le 2n asks for exactly X and Y; the reply has no bit-length prefix here.
  unsigned int r = Make(cmd, kCla, 0x70, 0x00, 0x00, b, static_cast<int>(2 * n));
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  if (!ReadEccPoint(rd, n, bits, pub)) return SAR_FAIL;
  // A new key pair asks for the PIN again.
  ClearSecureState(app);
  return SAR_OK;
}

unsigned int CApduMgrMass2::ImportECCKeyPair(unsigned short app, unsigned short con,
                                             const Struct_ENVELOPEDKEYBLOB* blob) {
  if (!blob) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(blob->Version).U32(blob->ulSymmAlgID).U32(blob->ulBits);
  // The whole encrypted private-key array is sent, whatever part of it is in use.
  b.Raw(blob->cbEncryptedPriKey, sizeof blob->cbEncryptedPriKey);
  unsigned int r = PutEccPub(b, &blob->PubKey);
  // The cipher's coordinate width follows the public key's bit length.
  if (!r) r = PutEccCipher(b, blob->PubKey.BitLen, &blob->ECCCipherBlob);
  if (r) return r;
  Bytes cmd;
  // The frame carries the wrapped key material and is wiped on every return path.
  WipeOnExit wipeCmd(cmd);
  r = Make(cmd, kCla, 0x72, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::ECCSignData(unsigned short app, unsigned short con, unsigned char p1,
                                        const unsigned char* id, unsigned int idLen, const unsigned char* data,
                                        unsigned int len, Struct_ECCSIGNATUREBLOB* sig) {
  if (!sig || !data || !len || (p1 == 1 && !id && idLen)) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con);
  // With P1 1, the id's length and bytes go before the data; for any other P1 only the data
  // follows the container ids.
  if (p1 == 1) b.U32(idLen).Raw(id, idLen);
  b.Raw(data, len);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x74, p1, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  // The reply begins with its own bit length, which sets the size of r and s.
  size_t n = EccBytes(rd.U32());
  if (!rd.Ok() || !n || !ReadEccRS(rd, n, sig)) return SAR_FAIL;
  return SAR_OK;
}

unsigned int CApduMgrMass2::ECCVerify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* data,
                                      unsigned int len, const Struct_ECCSIGNATUREBLOB* sig) {
  if (!sig || !data || !len) return SAR_INVALIDPARAMERR;
  Body b;
  // PutEccPub rejects a null or unusable key before pub->BitLen is read below, so n is nonzero
  // there.
  unsigned int r = PutEccPub(b, pub);
  if (r) return r;
  const size_t n = EccBytes(pub->BitLen);
  // Body layout: public key, data length, data, then r and s cut to n bytes from their
  // right-aligned fields.
  b.U32(len).Raw(data, len).Raw(sig->r + kEccField - n, n).Raw(sig->s + kEccField - n, n);
  Bytes cmd;
  r = Make(cmd, kCla, 0x76, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::ECCExportSessionKey(unsigned short app, unsigned short con,
                                                const Struct_ECCPUBLICKEYBLOB* pub, unsigned int alg,
                                                unsigned short* keyId, std::vector<unsigned char>& cipher) {
  if (!keyId) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg);
  unsigned int r = PutEccPub(b, pub);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x78, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  Bytes blob;
  // The reply is a cipher, followed by a 2-byte key id.
  if (!ReadEccCipher(rd, blob)) return SAR_FAIL;
  unsigned int id = rd.U16();
  if (!rd.Ok()) return SAR_FAIL;
  *keyId = static_cast<unsigned short>(id);
  cipher.insert(cipher.end(), blob.begin(), blob.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::ECCExportSessionKeyEx(unsigned short app, unsigned short con,
                                                  const Struct_ECCPUBLICKEYBLOB* pub, unsigned short keyId,
                                                  std::vector<unsigned char>& cipher) {
  Body b;
  // The session key is named by an existing key id rather than by an algorithm.
  b.U16(app).U16(con).U16(keyId);
  unsigned int r = PutEccPub(b, pub);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x80, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  return ReadEccCipher(rd, cipher) ? SAR_OK : SAR_FAIL;
}

unsigned int CApduMgrMass2::ExtECCEncrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* data,
                                          unsigned int len, std::vector<unsigned char>& cipher) {
  if (!data || !len) return SAR_INVALIDPARAMERR;
  Body b;
  // A null or unusable public key fails here, before anything is sent.
  unsigned int r = PutEccPub(b, pub);
  if (r) return r;
  b.U32(len).Raw(data, len);
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x7A, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  return ReadEccCipher(rd, cipher) ? SAR_OK : SAR_FAIL;
}

unsigned int CApduMgrMass2::ExtECCDecrypt(const Struct_ECCPRIVATEKEYBLOB* prv, const Struct_ECCCIPHERBLOB* cipher,
                                          std::vector<unsigned char>& out) {
  if (!prv) return SAR_INVALIDPARAMERR;
  Body b;
  unsigned int r = PutEccPrv(b, prv);
  // The cipher's coordinate width follows the private key's bit length.
  if (!r) r = PutEccCipher(b, prv->BitLen, cipher);
  if (r) return r;
  Bytes cmd, resp;
  WipeOnExit wipeCmd(cmd);
  r = Make(cmd, kCla, 0x7C, 0x00, 0x00, b, 0);
  // Make has already copied the body into cmd, so the body's copy of the private key is cleared at
  // once; cmd itself is wiped on exit.
  b.Wipe();
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // The plaintext reply is appended as it stands, with no length check.
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::ECCDecrypt(unsigned short app, unsigned short con, const Struct_ECCCIPHERBLOB* cipher,
                                       std::vector<unsigned char>& out) {
  Body b;
  b.U16(app).U16(con);
  // The held key's size is not passed in, so the cipher is always framed with 256-bit coordinates.
  unsigned int r = PutEccCipher(b, kSm2Bits, cipher);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x7D, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::ExtECCSign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* data,
                                       unsigned int len, Struct_ECCSIGNATUREBLOB* sig) {
  if (!sig || !data || !len) return SAR_INVALIDPARAMERR;
  Body b;
  unsigned int r = PutEccPrv(b, prv);
  if (r) return r;
  b.U32(len).Raw(data, len);
  Bytes cmd, resp;
  WipeOnExit wipeCmd(cmd);
  r = Make(cmd, kCla, 0x7E, 0x00, 0x00, b, 0);
  b.Wipe();
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  // Unlike ECCSignData, this reply has no bit-length prefix; r and s are sized from the private
  // key, whose bit length PutEccPrv already accepted.
  return ReadEccRS(rd, EccBytes(prv->BitLen), sig) ? SAR_OK : SAR_FAIL;
}

unsigned int CApduMgrMass2::GenerateAgreementDataWithECC(unsigned short app, unsigned short con, unsigned int alg,
                                                         const unsigned char* id, unsigned int idLen,
                                                         Struct_ECCPUBLICKEYBLOB* tempPub, unsigned int* handle) {
  if ((!id && idLen) || !tempPub || !handle) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg).U32(idLen).Raw(id, idLen);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x82, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  Struct_ECCPUBLICKEYBLOB key;
  // The reply is the temporary public key, followed by a 4-byte handle for
  // GenerateAgreementKeyWithECC.
  if (!ReadEccPub(rd, &key)) return SAR_FAIL;
  unsigned int h = rd.U32();
  if (!rd.Ok()) return SAR_FAIL;
  *tempPub = key;
  *handle = h;
  return SAR_OK;
}

unsigned int CApduMgrMass2::GenerateAgreementDataAndKeyWithECC(
    unsigned short app, unsigned short con, unsigned int alg, const Struct_ECCPUBLICKEYBLOB* sponsorPub,
    const Struct_ECCPUBLICKEYBLOB* sponsorTempPub, const unsigned char* id, unsigned int idLen,
    const unsigned char* sponsorId, unsigned int sponsorIdLen, Struct_ECCPUBLICKEYBLOB* tempPub,
    unsigned short* keyId) {
  if ((!id && idLen) || (!sponsorId && sponsorIdLen) || !tempPub || !keyId) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg);
  unsigned int r = PutEccPub(b, sponsorPub);
  // The sponsor's key and then its temporary key, in that order, ahead of both ids.
  if (!r) r = PutEccPub(b, sponsorTempPub);
  if (r) return r;
  b.U32(idLen).Raw(id, idLen).U32(sponsorIdLen).Raw(sponsorId, sponsorIdLen);
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x84, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  Reader rd(resp);
  Struct_ECCPUBLICKEYBLOB key;
  if (!ReadEccPub(rd, &key)) return SAR_FAIL;
  // Here the key id is 2 bytes, whereas GenerateAgreementKeyWithECC reads a 4-byte one.
  unsigned int k = rd.U16();
  if (!rd.Ok()) return SAR_FAIL;
  *tempPub = key;
  *keyId = static_cast<unsigned short>(k);
  return SAR_OK;
}

unsigned int CApduMgrMass2::GenerateAgreementKeyWithECC(unsigned short app, unsigned short con,
                                                        unsigned int handle,
                                                        const Struct_ECCPUBLICKEYBLOB* responderPub,
                                                        const Struct_ECCPUBLICKEYBLOB* responderTempPub,
                                                        const unsigned char* responderId,
                                                        unsigned int responderIdLen, unsigned int* keyId) {
  if ((!responderId && responderIdLen) || !keyId) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(handle);
  unsigned int r = PutEccPub(b, responderPub);
  if (!r) r = PutEccPub(b, responderTempPub);
  if (r) return r;
  b.U32(responderIdLen).Raw(responderId, responderIdLen);
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x86, 0x00, 0x00, b, 4);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // Le 4 asks for the 4-byte big-endian key id; a shorter reply fails.
  if (resp.size() < 4) return SAR_FAIL;
  *keyId = Be32(resp.data());
  return SAR_OK;
}

unsigned int CApduMgrMass2::ExportPublicKey(unsigned short app, unsigned short con, unsigned int signFlag,
                                            std::vector<unsigned char>& out) {
  Body b;
  b.U16(app).U16(con);
  Bytes cmd, resp;
  // P1 is 1 for any nonzero signFlag and 0 otherwise.
  unsigned int r = Make(cmd, kCla, 0x88, signFlag ? 1 : 0, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // An empty reply counts as failure; otherwise it is appended unparsed.
  if (resp.empty()) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}
