/*
 * Carries out the device-level operations of the family-1 card by calling the CApduMgrMass1
 * command classes, with m_pUKey passed as the ApduContext. Label and serial number come from the
 * token information record, which is always read whole, checked for size and, for a new label,
 * written back whole so its other fields stay as they were. Generated key pairs arrive from the
 * card as big-endian byte strings and are right-aligned into the fixed-width SKF blob fields. The
 * RSA private exponent is computed here with libtommath from p, q and e. Buffers that held key
 * material are wiped before returning.
 */
#include "CApduMass1.h"

#include <tommath.h>

#include <cstring>

#include "CApduMgrMass1.h"
#include "CApduMgrMass1App.h"
#include "CApduMgrMass1ECC.h"
#include "CApduMgrMass1RSA.h"
#include "CUKeyBase.h"
#include "DeviceText.h"
#include "Mass1Apdu.h"

using mass1::Bytes;

namespace {

// The label occupies the first 32 bytes of the token information record, and GetDeviceInfo reads
// it from the same place.
constexpr unsigned int kTokenLabelSize = 32;

// A big-endian number right-aligned in a field.
void RightAlign(const Bytes& v, BYTE* field, size_t size) {
  std::memset(field, 0, size);
  if (v.size() <= size) std::memcpy(field + size - v.size(), v.data(), v.size());
}

// d = e^-1 mod (p-1)(q-1), k bytes big-endian; false when it cannot be computed.
bool PrivateExponent(const Mass1RsaKey& key, size_t k, Bytes& d) {
  mp_int p, q, e, phi, r;
  if (mp_init_multi(&p, &q, &e, &phi, &r, nullptr) != MP_OKAY) return false;
  bool ok = mp_from_ubin(&p, key.p.data(), key.p.size()) == MP_OKAY &&
            mp_from_ubin(&q, key.q.data(), key.q.size()) == MP_OKAY &&
            mp_from_ubin(&e, key.e.data(), key.e.size()) == MP_OKAY &&
            mp_sub_d(&p, 1, &p) == MP_OKAY && mp_sub_d(&q, 1, &q) == MP_OKAY &&
            mp_mul(&p, &q, &phi) == MP_OKAY && mp_invmod(&e, &phi, &r) == MP_OKAY;
  if (ok) {
    const size_t n = mp_ubin_size(&r);
    ok = n <= k;
    if (ok) {
      d.assign(k, 0);
      size_t written = 0;
      // The leading k-n bytes keep the zeros from assign, so d always comes out exactly k bytes
      // wide.
      ok = mp_to_ubin(&r, d.data() + (k - n), n, &written) == MP_OKAY;
    }
  }
  // p, q and r are zeroed before they are freed because they held the primes and the private
  // exponent.
  mp_zero(&p);
  mp_zero(&q);
  mp_zero(&r);
  mp_clear_multi(&p, &q, &e, &phi, &r, nullptr);
  return ok;
}

}  // namespace

// The device object itself serves as the context for every card command sent from this class.
ApduContext* CApduMass1::Context() const { return m_pUKey; }

unsigned int CApduMass1::GetTokenInfo(Bytes& out) { return CApduMgrMass1App::GetTokenInfo(Context(), out); }

unsigned int CApduMass1::GenRandom(int len, Bytes& out) {
  // The upper bound is enforced further down by GetChallenge, which refuses requests above 4096
  // bytes.
  if (len <= 0) return SAR_INVALIDPARAMERR;
  return CApduMgrMass1::GetChallenge(Context(), static_cast<unsigned int>(len), out);
}

unsigned int CApduMass1::WriteLabel(const char* label) {
  if (label == nullptr) return SAR_INVALIDPARAMERR;
  const size_t n = std::strlen(label);
  // n counts bytes without the terminator, so a label of exactly 32 bytes fills the field with no
  // blank after it.
  if (n > kTokenLabelSize) return SAR_INDATALENERR;
  Bytes info;
  unsigned int rc = GetTokenInfo(info);
  if (rc != 0) return rc;
  // A record of any other size is treated as a card error rather than patched in place.
  if (info.size() != CApduMgrMass1App::kTokenInfoSize) return SAR_FAIL;
  // The whole field is blank-filled first, so an empty label leaves 32 blanks.
  std::memset(info.data(), ' ', kTokenLabelSize);
  std::memcpy(info.data(), label, n);
  return CApduMgrMass1App::SetTokenInfo(Context(), info);
}

unsigned int CApduMass1::GetDeviceInfo(Struct_DEVINFO* info) {
  if (info == nullptr) return SAR_INVALIDPARAMERR;
  Bytes token;
  unsigned int rc = GetTokenInfo(token);
  if (rc != 0) return rc;
  if (token.size() != CApduMgrMass1App::kTokenInfoSize) return SAR_FAIL;
  unsigned int total = 0, freeSpace = 0;
  // When the space query fails the device info is still returned, with total and free space both
  // 0.
  if (CApduMgrMass1::GetSpace(Context(), &total, &freeSpace) != 0) total = freeSpace = 0;

  Struct_DEVINFO d;
  std::memset(&d, 0, sizeof d);
  device_text::SetMakerFields(&d);
  // Label and serial without their trailing blanks.
  auto field = [&](size_t at, size_t n, CHAR* to) {
    size_t len = n;
    while (len > 0 && (token[at + len - 1] == ' ' || token[at + len - 1] == 0)) --len;
    std::memcpy(to, token.data() + at, len);
  };
  field(0, kTokenLabelSize, d.Label);
  // The serial number is the 16 bytes at offsets 80..95 of the record.
  field(80, 16, d.SerialNumber);
  // The four version bytes are taken in order as hardware major and minor, then firmware major and
  // minor.
  const unsigned char* v = m_pUKey->GetVersion();
  d.HWVersion.major = v[0];
  d.HWVersion.minor = v[1];
  d.FirmwareVersion.major = v[2];
  d.FirmwareVersion.minor = v[3];
  d.AlgSymCap = SGD_SM4_ECB | SGD_SM4_CBC | SGD_SM4_MAC;
  d.AlgAsymCap = SGD_RSA | SGD_SM2_1 | SGD_SM2_3;
  d.AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
  d.DevAuthAlgId = SGD_SM4_ECB;
  d.TotalSpace = total;
  d.FreeSpace = freeSpace;
  d.MaxECCBufferSize = 127;
  d.MaxBufferSize = CApduMgrMass1::kPiece;
  *info = d;
  return 0;
}

unsigned int CApduMass1::DevAuth(const unsigned char* data, unsigned int len) {
  if (data == nullptr || len != 16) return SAR_INVALIDPARAMERR;
  // The MF is selected first so that key 0 in the EXTERNAL AUTHENTICATE refers to the MF's key.
  unsigned int rc = CApduMgrMass1::SelectFile(Context(), CApduMgrMass1::kMF);
  if (rc != 0) return rc;
  return CApduMgrMass1::ExternalAuthenticationEx(Context(), 0, data, len);
}

unsigned int CApduMass1::ChangeDevAuthKey(const unsigned char* key, unsigned int len) {
  if (key == nullptr || len != 16) return SAR_INVALIDPARAMERR;
  unsigned int rc = CApduMgrMass1::SelectFile(Context(), CApduMgrMass1::kMF);
  if (rc != 0) return rc;
  const unsigned char value[5] = {0x39, 0xF0, 0x11, 0x01, 0xAA};
  // The key goes to KeyWrite as hex text in the protected 0x84 mode, and that text is wiped as
  // soon as the call returns.
  std::string text = mass1::HexText(key, len);
  rc = CApduMgrMass1::KeyWrite(Context(), 0x84, 0x39, 0, value, sizeof value, text.c_str());
  mass1::Wipe(text);
  return rc;
}

unsigned int CApduMass1::CreateApp(const char* name, const char* adminPin, unsigned int adminRetry,
                                   const char* userPin, unsigned int userRetry, unsigned int createRight) {
  return CApduMgrMass1Device::CreateApp(Context(), name, adminPin, adminRetry, userPin, userRetry, createRight);
}

unsigned int CApduMass1::EnumApp(char* names, unsigned int* len) {
  return CApduMgrMass1Device::EnumApp(Context(), names, len);
}

unsigned int CApduMass1::DeleteApp(const char* name) { return CApduMgrMass1Device::DeleteApp(Context(), name); }

unsigned int CApduMass1::SymmetricBlock(unsigned char p1, const unsigned char* key, unsigned int keyLen,
                                        const unsigned char* in, unsigned int inLen, unsigned char* out) {
  if (key == nullptr || in == nullptr || out == nullptr) return SAR_INVALIDPARAMERR;
  if (keyLen != 16 || inLen != 16) return SAR_INDATALENERR;
  // The command data is the key, zero-padded to 32 bytes for P1 08, 09, 0C and 0D, followed by the
  // block. That makes Lc 48 for SM1 and 32 for SSF33.
  Bytes data(key, key + keyLen);
  if (p1 == 0x08 || p1 == 0x09 || p1 == 0x0C || p1 == 0x0D) data.resize(32, 0);
  data.insert(data.end(), in, in + inLen);
  Bytes cmd = mass1::Cmd(0x00, 0x88, p1, 0x00, data);
  mass1::Wipe(data);
  Bytes r;
  unsigned int rc = CApduMgrMass1::Transmit_Apdu(Context(), cmd, r);
  mass1::Wipe(cmd);
  // A reply shorter than one block is a failure. Only the first 16 bytes of a longer reply are
  // copied.
  if (rc == 0 && r.size() < 16) rc = SAR_FAIL;
  if (rc == 0) std::memcpy(out, r.data(), 16);
  mass1::Wipe(r);
  return rc;
}

unsigned int CApduMass1::Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  return SymmetricBlock(0x06, key, 16, in, 16, out);
}
unsigned int CApduMass1::Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  return SymmetricBlock(0x07, key, 16, in, 16, out);
}
unsigned int CApduMass1::Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  return SymmetricBlock(0x08, key, 16, in, 16, out);
}
unsigned int CApduMass1::Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) {
  return SymmetricBlock(0x09, key, 16, in, 16, out);
}

unsigned int CApduMass1::InitDev(const char* arg) {
  // A null argument is passed on as an empty string, so the card is initialised with an empty
  // label.
  return CApduMgrMass1Device::InitDev(Context(), arg == nullptr ? "" : arg);
}

unsigned int CApduMass1::ECCGenerate(unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub, Struct_ECCPRIVATEKEYBLOB* prv) {
  if (pub == nullptr || prv == nullptr) return SAR_INVALIDPARAMERR;
  // alg 0 is accepted as SGD_SM2_1. Every other algorithm is refused before anything is sent.
  if (alg != 0 && alg != SGD_SM2_1) return SAR_NOTSUPPORTYETERR;
  Bytes xy, d;
  // The pair is generated first, then the public and private parts are exported. The first failure
  // skips every later step.
  unsigned int rc = CApduMgrMass1ECC::ECC_TMP_GenerateKeyPair(Context());
  if (rc == 0) rc = CApduMgrMass1ECC::ECC_TMP_ExportPub(Context(), xy);
  if (rc == 0) rc = CApduMgrMass1ECC::ECC_TMP_ExportPrv(Context(), d);
  // X is the first 32 bytes of the 64-byte public answer and Y is the last 32.
  if (rc == 0 && (xy.size() != 64 || d.size() != 32)) rc = SAR_FAIL;
  if (rc == 0) {
    std::memset(pub, 0, sizeof *pub);
    std::memset(prv, 0, sizeof *prv);
    pub->BitLen = 256;
    RightAlign(Bytes(xy.begin(), xy.begin() + 32), pub->XCoordinate, sizeof pub->XCoordinate);
    RightAlign(Bytes(xy.begin() + 32, xy.end()), pub->YCoordinate, sizeof pub->YCoordinate);
    prv->BitLen = 256;
    RightAlign(d, prv->PrivateKey, sizeof prv->PrivateKey);
  }
  mass1::Wipe(d);
  return rc;
}

unsigned int CApduMass1::RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                                        Struct_RSAPRIVATEKEYBLOB* prv) {
  // Unlike the family 0 version, a null private blob is refused here.
  if (pub == nullptr || prv == nullptr) return SAR_INVALIDPARAMERR;
  Mass1RsaKey key;
  // bits is not checked here; it is passed straight to the card command, which generates the pair.
  unsigned int rc = CApduMgrMass1RSA::RSA_TMP_GenerateKeyPair(Context(), bits, key);
  if (rc != 0) return rc;
  std::memset(pub, 0, sizeof *pub);
  std::memset(prv, 0, sizeof *prv);
  pub->AlgID = prv->AlgID = SGD_RSA;
  pub->BitLen = prv->BitLen = bits;
  RightAlign(key.n, pub->Modulus, sizeof pub->Modulus);
  RightAlign(key.e, pub->PublicExponent, sizeof pub->PublicExponent);
  RightAlign(key.n, prv->Modulus, sizeof prv->Modulus);
  RightAlign(key.e, prv->PublicExponent, sizeof prv->PublicExponent);
  // The card gives the CRT components; d is worked out from P, Q and e.
  Bytes d;
  // d is bits/8 bytes wide, for example 256 bytes for 2048 bits, which is the width of the
  // modulus.
  if (!PrivateExponent(key, bits / 8, d)) {
    key.Wipe();
    return SAR_FAIL;
  }
  RightAlign(d, prv->PrivateExponent, sizeof prv->PrivateExponent);
  mass1::Wipe(d);
  RightAlign(key.p, prv->Prime1, sizeof prv->Prime1);
  RightAlign(key.q, prv->Prime2, sizeof prv->Prime2);
  RightAlign(key.dp, prv->Prime1Exponent, sizeof prv->Prime1Exponent);
  RightAlign(key.dq, prv->Prime2Exponent, sizeof prv->Prime2Exponent);
  RightAlign(key.qinv, prv->Coefficient, sizeof prv->Coefficient);
  // The key is wiped both on success and when d cannot be computed.
  key.Wipe();
  return 0;
}
