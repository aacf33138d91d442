/*
 * Builds and sends the key's RSA APDUs: generating and importing a container's key pair, signing,
 * exporting a session key under a given public key, verifying a signature and running a raw
 * public-key operation. Each method packs its fields into a Body, frames it with Make, sends it
 * with Transmit_Apdu and copies the reply out. The reply is checked only for length. Public-key
 * blobs go on the wire through PutRsaPub in one layout, whichever way the blob aligns its modulus.
 */
#include "CApduMgrMass2.h"

#include <cstring>

#include "CApduMgrMass2Internal.h"
#include "KeyBlob.h"

using namespace qk::mass2;

// ---------------------------------------------------------------------------------------------
// RSA

namespace {

// bits (4), modulus (bits / 8), exponent (4). The blob may hold the modulus right-aligned
// (zeros ahead of it) or from the start of its field (zeros after it).
unsigned int PutRsaPub(Body& b, const Struct_RSAPUBLICKEYBLOB* pub) {
  if (!pub) return SAR_INVALIDPARAMERR;
  bool clean = false;
  const unsigned char* start = RsaBlobModulus(*pub, &clean);
  // A null start, or a blob RsaBlobModulus does not mark clean, is rejected before anything is
  // written to b.
  if (!start || !clean) return SAR_INVALIDPARAMERR;
  // Exactly BitLen / 8 modulus bytes are taken from the located start (2048 bits → 256 bytes),
  // then the whole exponent field.
  b.U32(pub->BitLen).Raw(start, pub->BitLen / 8).Raw(pub->PublicExponent, sizeof pub->PublicExponent);
  return SAR_OK;
}

}  // namespace

unsigned int CApduMgrMass2::GenRSAKeyPair(unsigned short app, unsigned short con, unsigned int bits,
                                          Struct_RSAPUBLICKEYBLOB* pub) {
  if (!pub) return SAR_INVALIDPARAMERR;
  const size_t field = sizeof pub->Modulus;
  // bits must be a nonzero multiple of 8 that fits the blob's modulus field. For example, 2048
  // expects n = 256 modulus bytes back.
  if (bits == 0 || bits > 8 * field || bits % 8) return SAR_INVALIDPARAMERR;
  const size_t n = bits / 8;
  Body b;
  b.U16(app).U16(con).U16(bits);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x54, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // The reply is the modulus followed by a 4-byte exponent, and bytes past n + 4 are ignored.
  if (resp.size() < n + 4) return SAR_FAIL;
  // Zeroing the blob first leaves zeros after the modulus, the start-aligned layout PutRsaPub
  // accepts.
  std::memset(pub, 0, sizeof *pub);
  pub->AlgID = SGD_RSA;
  pub->BitLen = bits;
  std::memcpy(pub->Modulus, resp.data(), n);  // from the start of the field, zeros after it
  std::memcpy(pub->PublicExponent, resp.data() + n, 4);
  return SAR_OK;
}

unsigned int CApduMgrMass2::ImportRSAKeyPair(unsigned short app, unsigned short con, unsigned int alg,
                                             const unsigned char* wrapped, unsigned int wrappedLen,
                                             unsigned int value, const unsigned char* encrypted,
                                             unsigned int encryptedLen) {
  if (!wrapped || !wrappedLen || !encrypted || !encryptedLen) return SAR_INVALIDPARAMERR;
  Body b;
  // App, container and algorithm come first. Each blob is then sent as a 4-byte length plus its
  // bytes, with value between the two.
  b.U16(app).U16(con).U32(alg).U32(wrappedLen).Raw(wrapped, wrappedLen);
  b.U32(value).U32(encryptedLen).Raw(encrypted, encryptedLen);
  Bytes cmd;
  // The command carries the wrapped and encrypted key material, so its buffer is wiped on exit.
  WipeOnExit wipeCmd(cmd);
  unsigned int r = Make(cmd, kCla, 0x56, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::RSASignData(unsigned short app, unsigned short con, unsigned char p1,
                                        unsigned char p2, const unsigned char* data, unsigned int len,
                                        std::vector<unsigned char>& out) {
  if (!data || !len) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).Raw(data, len);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x58, p1, p2, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.empty()) return SAR_FAIL;
  // The signature is appended, so out is not cleared first; p1 and p2 pass through untouched.
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::RSAExportSessionKey(unsigned short app, unsigned short con, unsigned int alg,
                                                const Struct_RSAPUBLICKEYBLOB* pub, unsigned short* keyId,
                                                std::vector<unsigned char>& out) {
  if (!keyId) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app).U16(con).U32(alg);
  unsigned int r = PutRsaPub(b, pub);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x5A, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // The reply needs a 2-byte big-endian key identifier and at least one byte after it. Those
  // remaining bytes are appended to out.
  if (resp.size() < 3) return SAR_FAIL;
  *keyId = static_cast<unsigned short>(Be16(resp.data()));
  out.insert(out.end(), resp.begin() + 2, resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::RSAExportSessionKeyEx(unsigned short app, unsigned short con, unsigned short keyId,
                                                  const Struct_RSAPUBLICKEYBLOB* pub,
                                                  std::vector<unsigned char>& out) {
  Body b;
  // Here the session key is named by keyId instead of an algorithm, and the reply carries no
  // identifier.
  b.U16(app).U16(con).U16(keyId);
  unsigned int r = PutRsaPub(b, pub);
  if (r) return r;
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x5C, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  if (resp.empty()) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}

unsigned int CApduMgrMass2::RSAVerify(unsigned char p1, unsigned char p2, const Struct_RSAPUBLICKEYBLOB* pub,
                                      const unsigned char* data, unsigned int len, const unsigned char* sig,
                                      unsigned int sigLen) {
  // data may be null only with len 0.
  if ((!data && len) || !sig || !sigLen) return SAR_INVALIDPARAMERR;
  Body b;
  unsigned int r = PutRsaPub(b, pub);
  if (r) return r;
  // The data length is sent in 4 bytes and the signature length in 2. The card's status alone is
  // the verdict, so no reply data is read.
  b.U32(len).Raw(data, len).U16(sigLen).Raw(sig, sigLen);
  Bytes cmd;
  r = Make(cmd, kCla, 0x5E, p1, p2, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}

unsigned int CApduMgrMass2::ExtRSAPubKeyOperation(const Struct_RSAPUBLICKEYBLOB* pub, const unsigned char* data,
                                                  unsigned int len, std::vector<unsigned char>& out) {
  if (!data || !len) return SAR_INVALIDPARAMERR;
  Body b;
  unsigned int r = PutRsaPub(b, pub);
  if (r) return r;
  b.U32(len).Raw(data, len);
  Bytes cmd, resp;
  r = Make(cmd, kCla, 0x60, 0x00, 0x00, b, 0);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // The whole reply, at least one byte, is appended to out.
  if (resp.empty()) return SAR_FAIL;
  out.insert(out.end(), resp.begin(), resp.end());
  return SAR_OK;
}
