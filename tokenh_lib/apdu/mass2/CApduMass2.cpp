/*
 * Carries this key family's device operations over to CApduMgrMass2: each method checks its
 * arguments, builds a short-lived CApduMgrMass2 on the shared m_pUKeyMass2 and converts between
 * the caller's structures and the manager's. SM2 encryption, decryption, signing and verification
 * with caller-supplied keys go to the key through the manager. RSA key pairs are instead generated
 * on the host with libtommath and returned as SKF key blobs. Records holding PINs or private key
 * numbers are zeroed through a volatile pointer before returning.
 */
#include "CApduMass2.h"

#include <tommath.h>

#include <cstddef>
#include <cstring>

#include "CApduMgrMass2.h"
#include "CUKeyMass2.h"

// The same object serves both as the base's device and as m_pUKeyMass2, which every method hands
// to a new CApduMgrMass2.
CApduMass2::CApduMass2(CUKeyMass2* ukey) : CApduBase(ukey), m_pUKeyMass2(ukey) {}

unsigned int CApduMass2::InitDev(const char* arg) {
  CApduMgrMass2 mgr(m_pUKeyMass2);
  return mgr.InitDev(arg);
}

unsigned int CApduMass2::CreateApp(const char* name, const char* adminPin, unsigned int adminRetry,
                                   const char* userPin, unsigned int userRetry, unsigned int createRight) {
  // Lengths are checked before anything is written: the name must be 1 to sizeof AppName bytes and
  // each PIN at most its field's size, so a name or PIN that fills its field is stored without a
  // terminating zero.
  if (!name || !adminPin || !userPin) return SAR_INVALIDPARAMERR;
  Struct_cosAPPLICATIONINFO rec;
  const size_t nameLen = std::strlen(name);
  if (nameLen == 0 || nameLen > sizeof rec.AppName) return SAR_APPLICATION_NAME_INVALID;
  const size_t adminLen = std::strlen(adminPin), userLen = std::strlen(userPin);
  if (adminLen > sizeof rec.AdminPin || userLen > sizeof rec.UserPin) return SAR_PIN_LEN_RANGE;
  // Zeroing the whole record first leaves unused name and PIN bytes and any padding at zero.
  std::memset(&rec, 0, sizeof rec);
  std::memcpy(rec.AppName, name, nameLen);
  std::memcpy(rec.AdminPin, adminPin, adminLen);
  rec.AdminPinRetryCount = adminRetry;
  std::memcpy(rec.UserPin, userPin, userLen);
  rec.UserPinRetryCount = userRetry;
  rec.CreateFileRights = createRight;
  rec.Byte76 = 0x01;
  rec.Byte77 = 0x03;
  rec.Word78 = 0x0005;
  CApduMgrMass2 mgr(m_pUKeyMass2);
  unsigned int r = mgr.CreateApplication(&rec);
  // The record holds both PINs in clear; writing through a volatile pointer keeps the clearing
  // from being dropped as a dead store, and it runs whether creation succeeded or not.
  volatile unsigned char* p = reinterpret_cast<unsigned char*>(&rec);
  for (size_t i = 0; i < sizeof rec; ++i) p[i] = 0;
  return r;
}

unsigned int CApduMass2::GenRandom(int len, std::vector<unsigned char>& out) {
  // A zero or negative length is refused before the cast, which would otherwise turn it into a
  // huge unsigned count.
  if (len <= 0) return SAR_INVALIDPARAMERR;
  CApduMgrMass2 mgr(m_pUKeyMass2);
  return mgr.GenRandom(static_cast<unsigned int>(len), out);
}

unsigned int CApduMass2::WriteLabel(const char* label) {
  if (!label) return SAR_INVALIDPARAMERR;
  CApduMgrMass2 mgr(m_pUKeyMass2);
  // The label is sent without its terminating zero, its length taken from strlen.
  return mgr.SetLabel(reinterpret_cast<const unsigned char*>(label),
                      static_cast<unsigned int>(std::strlen(label)));
}

// The key's 288-byte record into the 294-byte DEVINFO: the texts, versions and 32-bit values
// in place (shifted by two bytes), the one 16-bit buffer size widened into both buffer-size
// fields, record bytes 234..287 into the first 54 reserved bytes, the rest zero.
unsigned int CApduMass2::GetDeviceInfo(Struct_DEVINFO* info) {
  // The result is built in a local and copied to info only after GetDevInfo succeeds, so on error
  // info is left as it was.
  if (!info) return SAR_INVALIDPARAMERR;
  Struct_cosDEVINFO rec;
  std::memset(&rec, 0, sizeof rec);
  CApduMgrMass2 mgr(m_pUKeyMass2);
  unsigned int r = mgr.GetDevInfo(&rec);
  if (r) return r;
  Struct_DEVINFO d;
  std::memset(&d, 0, sizeof d);
  d.Version = rec.Version;
  std::memcpy(d.Manufacturer, rec.Manufacturer, sizeof d.Manufacturer);
  std::memcpy(d.Issuer, rec.Issuer, sizeof d.Issuer);
  std::memcpy(d.Label, rec.Label, sizeof d.Label);
  std::memcpy(d.SerialNumber, rec.SerialNumber, sizeof d.SerialNumber);
  d.HWVersion = rec.HWVersion;
  d.FirmwareVersion = rec.FirmwareVersion;
  d.AlgSymCap = rec.AlgSymCap;
  d.AlgAsymCap = rec.AlgAsymCap;
  d.AlgHashCap = rec.AlgHashCap;
  d.DevAuthAlgId = rec.DevAuthAlgId;
  d.TotalSpace = rec.TotalSpace;
  d.FreeSpace = rec.FreeSpace;
  d.MaxECCBufferSize = rec.MaxBufferSize;
  d.MaxBufferSize = rec.MaxBufferSize;
  // Fails the build if the record's reserved area is larger than the one it is copied into.
  static_assert(sizeof rec.Reserved <= sizeof d.Reserved, "reserved bytes fit");
  std::memcpy(d.Reserved, rec.Reserved, sizeof rec.Reserved);
  *info = d;
  return SAR_OK;
}

unsigned int CApduMass2::DevAuth(const unsigned char* data, unsigned int len) {
  CApduMgrMass2 mgr(m_pUKeyMass2);
  return mgr.DevAuth(0, data, len);
}

unsigned int CApduMass2::ChangeDevAuthKey(const unsigned char* key, unsigned int len) {
  CApduMgrMass2 mgr(m_pUKeyMass2);
  return mgr.ChangeDevAuthKey(0, key, len);
}

unsigned int CApduMass2::EnumApp(char* names, unsigned int* len) {
  CApduMgrMass2 mgr(m_pUKeyMass2);
  return mgr.EnumApplication(names, len);
}

unsigned int CApduMass2::DeleteApp(const char* name) {
  CApduMgrMass2 mgr(m_pUKeyMass2);
  return mgr.DeleteApplication(name);
}

// ---- SM2 with external keys, computed by the key

namespace {
// Bytes of the cipher blob before its variable Cipher array, so a blob with c cipher bytes
// occupies kCipherFixed + c bytes.
constexpr size_t kCipherFixed = offsetof(Struct_ECCCIPHERBLOB, Cipher);
}

// The caller's blob has room for len cipher bytes (an SM2 cipher is as long as the plain data).
unsigned int CApduMass2::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in, int len,
                                     Struct_ECCCIPHERBLOB* out) {
  if (!pub || !in || len <= 0 || !out) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> blob;
  CApduMgrMass2 mgr(m_pUKeyMass2);
  unsigned int r = mgr.ExtECCEncrypt(pub, in, static_cast<unsigned int>(len), blob);
  if (r) return r;
  ULONG cipherLen = 0;
  // CipherLen is read with memcpy from its offset in the returned bytes; a length above len would
  // not fit the caller's blob and gives SAR_FAIL, otherwise the fixed part and cipherLen cipher
  // bytes are copied out.
  std::memcpy(&cipherLen, blob.data() + offsetof(Struct_ECCCIPHERBLOB, CipherLen), sizeof cipherLen);
  if (cipherLen > static_cast<unsigned int>(len)) return SAR_FAIL;
  std::memcpy(out, blob.data(), kCipherFixed + cipherLen);
  return SAR_OK;
}

// The plain data is as long as the cipher: out has room for in->CipherLen bytes.
unsigned int CApduMass2::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* prv, Struct_ECCCIPHERBLOB* in,
                                     unsigned char* out) {
  if (!prv || !in || !out) return SAR_INVALIDPARAMERR;
  std::vector<unsigned char> plain;
  CApduMgrMass2 mgr(m_pUKeyMass2);
  unsigned int r = mgr.ExtECCDecrypt(prv, in, plain);
  if (r) return r;
  // The decrypted length must equal in->CipherLen, the room the caller provides; an empty result
  // copies nothing and succeeds only when CipherLen is zero.
  if (plain.size() != in->CipherLen) return SAR_FAIL;
  if (!plain.empty()) std::memcpy(out, plain.data(), plain.size());
  return SAR_OK;
}

unsigned int CApduMass2::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* in, int len,
                                  Struct_ECCSIGNATUREBLOB* sig) {
  // Only the length is checked here, so a positive int can be passed on as unsigned; the pointers
  // go to the manager as given.
  if (len <= 0) return SAR_INVALIDPARAMERR;
  CApduMgrMass2 mgr(m_pUKeyMass2);
  return mgr.ExtECCSign(prv, in, static_cast<unsigned int>(len), sig);
}

unsigned int CApduMass2::SM2_Verify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in, int len,
                                    Struct_ECCSIGNATUREBLOB* sig) {
  // As in SM2_Sign, a non-positive length is refused before the cast to unsigned.
  if (len <= 0) return SAR_INVALIDPARAMERR;
  CApduMgrMass2 mgr(m_pUKeyMass2);
  return mgr.ECCVerify(pub, in, static_cast<unsigned int>(len), sig);
}

// ---- RSA key pairs in software

namespace {

// The mp_ints of one key generation, cleared (and their digits zeroed) on exit.
struct RsaNumbers {
  // p1 and q1 hold p − 1 and q − 1, phi their product, and g the gcd result RandomPrime tests.
  mp_int p, q, n, e, d, dp, dq, qinv, p1, q1, phi, g;
  bool ok = false;
  // ok records whether all twelve were initialised; the destructor clears them only then, and
  // RSA_GenKeyPair answers SAR_MEMORYERR when it is false.
  RsaNumbers() {
    ok = mp_init_multi(&p, &q, &n, &e, &d, &dp, &dq, &qinv, &p1, &q1, &phi, &g, nullptr) == MP_OKAY;
  }
  ~RsaNumbers() {
    if (ok) mp_clear_multi(&p, &q, &n, &e, &d, &dp, &dq, &qinv, &p1, &q1, &phi, &g, nullptr);
  }
  RsaNumbers(const RsaNumbers&) = delete;
  RsaNumbers& operator=(const RsaNumbers&) = delete;
};

// A prime of the given bits with its top two bits set (so that two of them make a modulus of
// exactly twice the bits), Miller-Rabin tested, and prime to e (p - 1 left in pm1).
bool RandomPrime(mp_int* p, mp_int* pm1, const mp_int* e, mp_int* g, int bits) {
  // Up to 64 primes are drawn; a library failure returns false at once, while a prime whose p − 1
  // shares a factor with e is discarded, since d = e^-1 mod (p − 1)(q − 1) would then not exist.
  const int trials = mp_prime_rabin_miller_trials(bits);
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (mp_prime_rand(p, trials, bits, MP_PRIME_2MSB_ON) != MP_OKAY) return false;
    if (mp_sub_d(p, 1, pm1) != MP_OKAY || mp_gcd(e, pm1, g) != MP_OKAY) return false;
    if (mp_cmp_d(g, 1) == MP_EQ) return true;
  }
  return false;
}

// A number right-aligned in a big-endian field of width bytes.
bool PutNumber(const mp_int* a, unsigned char* field, size_t width) {
  // Fails when the number needs more than width bytes; otherwise the field is zeroed and the
  // number written at its end, so 65537 into a 4-byte field gives 00 01 00 01.
  size_t size = mp_ubin_size(a);
  if (size > width) return false;
  std::memset(field, 0, width);
  size_t written = 0;
  return mp_to_ubin(a, field + width - size, size, &written) == MP_OKAY && written == size;
}

}  // namespace

unsigned int CApduMass2::RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                                        Struct_RSAPRIVATEKEYBLOB* prv) {
  if (!pub || !prv) return SAR_INVALIDPARAMERR;
  // bits must be a multiple of 16 so each prime is a whole number of bytes (2048 gives two
  // 1024-bit primes), at least 512, and within the blob's MAX_RSA_MODULUS_LEN-byte modulus field.
  if (bits < 512 || bits > 8 * MAX_RSA_MODULUS_LEN || bits % 16) return SAR_INVALIDPARAMERR;
  RsaNumbers k;
  if (!k.ok) return SAR_MEMORYERR;
  mp_set_u32(&k.e, 65537);
  const int half = static_cast<int>(bits / 2);
  bool done = false;
  // Up to eight pairs are tried: equal primes are skipped, a product whose bit count is not
  // exactly bits is redrawn, and a RandomPrime failure ends the call with SAR_FAIL.
  for (int attempt = 0; attempt < 8 && !done; ++attempt) {
    if (!RandomPrime(&k.p, &k.p1, &k.e, &k.g, half) || !RandomPrime(&k.q, &k.q1, &k.e, &k.g, half))
      return SAR_FAIL;
    if (mp_cmp(&k.p, &k.q) == MP_EQ) continue;
    // Swapping the primes together with their p − 1 values makes p the larger, the order qinv =
    // q^-1 mod p and the Prime1/Prime2 fields follow.
    if (mp_cmp(&k.p, &k.q) == MP_LT) {
      mp_exch(&k.p, &k.q);
      mp_exch(&k.p1, &k.q1);
    }
    if (mp_mul(&k.p, &k.q, &k.n) != MP_OKAY) return SAR_FAIL;
    done = mp_count_bits(&k.n) == static_cast<int>(bits);
  }
  if (!done) return SAR_FAIL;
  // d = e^-1 mod (p-1)(q-1); the CRT values; qinv = q^-1 mod p.
  if (mp_mul(&k.p1, &k.q1, &k.phi) != MP_OKAY || mp_invmod(&k.e, &k.phi, &k.d) != MP_OKAY ||
      mp_mod(&k.d, &k.p1, &k.dp) != MP_OKAY || mp_mod(&k.d, &k.q1, &k.dq) != MP_OKAY ||
      mp_invmod(&k.q, &k.p, &k.qinv) != MP_OKAY)
    return SAR_FAIL;

  // The private blob is filled in a local; pub and prv are written only when every number fits its
  // field, so on SAR_FAIL both outputs are untouched.
  Struct_RSAPRIVATEKEYBLOB key;
  std::memset(&key, 0, sizeof key);
  key.AlgID = SGD_RSA;
  key.BitLen = bits;
  bool ok = PutNumber(&k.n, key.Modulus, sizeof key.Modulus) &&
            PutNumber(&k.e, key.PublicExponent, sizeof key.PublicExponent) &&
            PutNumber(&k.d, key.PrivateExponent, sizeof key.PrivateExponent) &&
            PutNumber(&k.p, key.Prime1, sizeof key.Prime1) && PutNumber(&k.q, key.Prime2, sizeof key.Prime2) &&
            PutNumber(&k.dp, key.Prime1Exponent, sizeof key.Prime1Exponent) &&
            PutNumber(&k.dq, key.Prime2Exponent, sizeof key.Prime2Exponent) &&
            PutNumber(&k.qinv, key.Coefficient, sizeof key.Coefficient);
  if (ok) {
    // The public blob copies its algorithm, bit length, modulus and exponent from the encoded
    // private blob, so both hold the same big-endian bytes.
    std::memset(pub, 0, sizeof *pub);
    pub->AlgID = key.AlgID;
    pub->BitLen = key.BitLen;
    std::memcpy(pub->Modulus, key.Modulus, sizeof pub->Modulus);
    std::memcpy(pub->PublicExponent, key.PublicExponent, sizeof pub->PublicExponent);
    *prv = key;
  }
  // The local blob still holds the private exponent and primes; it is zeroed on success and
  // failure alike, while RsaNumbers' destructor clears the mp_ints.
  volatile unsigned char* v = reinterpret_cast<unsigned char*>(&key);
  for (size_t i = 0; i < sizeof key; ++i) v[i] = 0;
  return ok ? SAR_OK : SAR_FAIL;
}

// ---- Not provided by this family

unsigned int CApduMass2::ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*) {
  throw "no implement";
}
unsigned int CApduMass2::ECC_KeyExchange() { throw "no implement"; }
unsigned int CApduMass2::ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int,
                                        std::vector<unsigned char>&) {
  throw "no implement";
}
unsigned int CApduMass2::Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) {
  throw "no implement";
}
unsigned int CApduMass2::Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) {
  throw "no implement";
}
unsigned int CApduMass2::Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) {
  throw "no implement";
}
unsigned int CApduMass2::Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) {
  throw "no implement";
}
