/*
 * Wraps libcrypto's EVP and provider interfaces behind functions that take and return byte
 * vectors: digests, unpadded block ciphers, RSA, SM2 and reading PKCS#12 files. PKCS#1 v1.5
 * padding is built and checked here on top of libcrypto's unpadded RSA operation. RSA and SM2 keys
 * are rebuilt as libcrypto objects from their components on every call, so nothing is cached
 * between calls. SM2 signatures and ciphertexts are converted between libcrypto's DER forms and
 * the fixed-width r || s and Sm2Cipher parts, while the SM2 key agreement is computed directly
 * with curve arithmetic and an SM3 KDF. The only shared state is the pair of provider handles,
 * loaded on the first DES, RC2 or PKCS#12 use; every other libcrypto object sits in a Ptr whose
 * deleter frees it on each return path.
 */
#include "qk_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/err.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace alg {
namespace {

// Maps the enum to libcrypto's digest object; the nullptr fallback becomes 0 in DigestSize and
// false in Hash.
const EVP_MD* MdOf(Digest d) {
  switch (d) {
    case Digest::SM3: return EVP_sm3();
    case Digest::SHA1: return EVP_sha1();
    case Digest::SHA256: return EVP_sha256();
    case Digest::SHA384: return EVP_sha384();
    case Digest::SHA512: return EVP_sha512();
    case Digest::MD5: return EVP_md5();
  }
  // Reached only when d holds a value that no case names, such as one cast from an out-of-range
  // integer.
  return nullptr;
}

// Single DES and RC2 live in libcrypto's legacy provider. Loading a provider by hand stops the
// default one from loading by itself, so both are loaded, once, before the first use.
// They are unloaded again at exit, before libcrypto's own clean-up runs.
OSSL_PROVIDER* g_legacy = nullptr;
OSSL_PROVIDER* g_default = nullptr;

// C++ runs the initializer of a function-local static once, and concurrent first callers wait for
// it, so the two loads and the exit handler happen a single time per process; later calls only
// touch the flag.
void LoadLegacyProvider() {
  static const bool loaded = [] {
    // A failed load leaves the handle null, which the exit handler then skips.
    g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    g_default = OSSL_PROVIDER_load(nullptr, "default");
    std::atexit([] {
      if (g_legacy) OSSL_PROVIDER_unload(g_legacy);
      if (g_default) OSSL_PROVIDER_unload(g_default);
    });
    return true;
  }();
  (void)loaded;
}

// Only single DES needs the legacy provider, so it is loaded just before that cipher is returned;
// DES_EDE and SM4 are taken as they are.
const EVP_CIPHER* EcbOf(Cipher c) {
  switch (c) {
    case Cipher::DES: LoadLegacyProvider(); return EVP_des_ecb();
    case Cipher::DES_EDE: return EVP_des_ede_ecb();
    case Cipher::SM4: return EVP_sm4_ecb();
  }
  return nullptr;
}

// The CBC counterpart of EcbOf, with the same provider rule for single DES.
const EVP_CIPHER* CbcOf(Cipher c) {
  switch (c) {
    case Cipher::DES: LoadLegacyProvider(); return EVP_des_cbc();
    case Cipher::DES_EDE: return EVP_des_ede_cbc();
    case Cipher::SM4: return EVP_sm4_cbc();
  }
  return nullptr;
}

// One deleter type with an overload per libcrypto type, so Ptr<T> picks the matching free function
// by overload resolution; numbers and points use the clearing variants, which zero key material
// before release.
struct Free {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
// A Ptr owns one libcrypto object, so the many early returns below release whatever was made up to
// that point.
template <class T>
using Ptr = std::unique_ptr<T, Free>;

// One pass of a cipher without padding. A cipher of variable key length gets key_len (0: its
// default), and RC2 its effective key bits (0: left alone); both are set before the key, whose
// schedule depends on them.
bool CipherRun(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv,
               const uint8_t* in, size_t len, uint8_t* out, size_t key_len = 0,
               unsigned rc2_bits = 0) {
  // The 0x7FFFFFFF bounds keep every size within int, the type the EVP calls take, before the
  // static_casts below.
  if (!cipher || len > 0x7FFFFFFF || key_len > 0x7FFFFFFF || rc2_bits > 0x7FFFFFFF) return false;
  // An empty input succeeds at once with nothing written and no context made.
  if (len == 0) return true;
  Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  const int enc = encrypt ? 1 : 0;
  int n1 = 0, n2 = 0;
  // The first init chooses the cipher without a key; the key length and RC2 bits can only be
  // changed after that and before the second init installs the key and IV.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, enc) != 1 ||
      (key_len && EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key_len)) != 1) ||
      (rc2_bits && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS,
                                       static_cast<int>(rc2_bits), nullptr) != 1) ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, iv, enc) != 1)
    return false;
  // With padding off, Final adds no block and fails on a partial one; the callers have already
  // required whole blocks.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  if (EVP_CipherUpdate(ctx.get(), out, &n1, in, static_cast<int>(len)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out + n1, &n2) != 1)
    return false;
  // Without padding the output is exactly as long as the input, so any other total counts as
  // failure.
  return static_cast<size_t>(n1 + n2) == len;
}

// ---- Big numbers

Ptr<BIGNUM> Bn(const Bytes& b) {
  // Reads a big-endian magnitude; an empty vector gives the number zero, and null comes back only
  // when allocation fails.
  return Ptr<BIGNUM>(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}
// The same from a pointer and length.
Ptr<BIGNUM> Bn(const uint8_t* p, size_t n) {
  return Ptr<BIGNUM>(BN_bin2bn(p, static_cast<int>(n), nullptr));
}
// Minimal big-endian bytes with no leading zeros; the number zero gives an empty vector.
Bytes BytesOf(const BIGNUM* b) {
  Bytes out(static_cast<size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  return out;
}
// Left-pads with zeros to exactly n bytes; BN_bn2binpad returns -1 when the number needs more
// room, so a 33-byte value with n = 32 gives false.
bool Padded(const BIGNUM* b, size_t n, uint8_t* out) {
  return BN_bn2binpad(b, out, static_cast<int>(n)) == static_cast<int>(n);
}

// ---- RSA keys as libcrypto objects

Ptr<EVP_PKEY> FromParams(const char* type, int selection, OSSL_PARAM_BLD* bld) {
  // The pushed values are read when the builder is turned into parameters here, so the BIGNUMs
  // behind them have to live until this call returns.
  Ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld));
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, selection, params.get()) != 1)
    return nullptr;
  return Ptr<EVP_PKEY>(pkey);
}

// Uses prv when it is given (its n and e, plus all six private parts) and otherwise pub; the
// 1024-byte cap bounds each component at 8192 bits.
Ptr<EVP_PKEY> RsaPkey(const RsaPublicKey* pub, const RsaPrivateKey* prv) {
  const RsaPublicKey p = prv ? prv->Public() : *pub;
  if (p.n.empty() || p.e.empty() || p.n.size() > 1024 || p.e.size() > 1024) return nullptr;
  // keep owns each pushed BIGNUM, because the builder refers to it rather than copying it until
  // FromParams converts the builder.
  std::vector<Ptr<BIGNUM>> keep;
  Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  auto push = [&](const char* name, const Bytes& v) {
    // An empty component is refused, so a private key without, for example, its CRT values is
    // rejected instead of being built without them.
    if (v.empty() || v.size() > 1024) return false;
    keep.push_back(Bn(v));
    return keep.back() && OSSL_PARAM_BLD_push_BN(bld.get(), name, keep.back().get()) == 1;
  };
  if (!push(OSSL_PKEY_PARAM_RSA_N, p.n) || !push(OSSL_PKEY_PARAM_RSA_E, p.e)) return nullptr;
  if (prv && (!push(OSSL_PKEY_PARAM_RSA_D, prv->d) ||
              !push(OSSL_PKEY_PARAM_RSA_FACTOR1, prv->p) ||
              !push(OSSL_PKEY_PARAM_RSA_FACTOR2, prv->q) ||
              !push(OSSL_PKEY_PARAM_RSA_EXPONENT1, prv->dp) ||
              !push(OSSL_PKEY_PARAM_RSA_EXPONENT2, prv->dq) ||
              !push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, prv->qinv)))
    return nullptr;
  return FromParams("RSA", prv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, bld.get());
}

// Copies all eight numbers out of a libcrypto RSA key; a key lacking any of them (a public-only
// key, or one without CRT values) gives false with some fields of key already overwritten.
bool RsaComponents(const EVP_PKEY* pkey, RsaPrivateKey& key) {
  struct {
    const char* name;
    Bytes* out;
  } parts[] = {
      {OSSL_PKEY_PARAM_RSA_N, &key.n},           {OSSL_PKEY_PARAM_RSA_E, &key.e},
      {OSSL_PKEY_PARAM_RSA_D, &key.d},           {OSSL_PKEY_PARAM_RSA_FACTOR1, &key.p},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, &key.q},     {OSSL_PKEY_PARAM_RSA_EXPONENT1, &key.dp},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, &key.dq},  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &key.qinv},
  };
  for (auto& part : parts) {
    BIGNUM* bn = nullptr;
    // EVP_PKEY_get_bn_param allocates a fresh BIGNUM, which owned clears and frees once its bytes
    // are copied.
    if (EVP_PKEY_get_bn_param(pkey, part.name, &bn) != 1) return false;
    Ptr<BIGNUM> owned(bn);
    *part.out = BytesOf(bn);
  }
  return true;
}

// in must be k bytes; the operation with no padding.
bool RsaRaw(EVP_PKEY* pkey, bool private_op, const uint8_t* in, size_t len, Bytes& out) {
  // len has to equal the modulus size in bytes, which is what EVP_PKEY_get_size gives for RSA: 256
  // for a 2048-bit key.
  if (!pkey || len != static_cast<size_t>(EVP_PKEY_get_size(pkey))) return false;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  if (!ctx) return false;
  // The public operation runs as encrypt and the private one as decrypt, both with RSA_NO_PADDING,
  // so each is a bare modular exponentiation over k bytes.
  int ok = private_op ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get());
  if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1) return false;
  size_t n = len;
  out.assign(len, 0);
  ok = private_op ? EVP_PKEY_decrypt(ctx.get(), out.data(), &n, in, len)
                  : EVP_PKEY_encrypt(ctx.get(), out.data(), &n, in, len);
  if (ok != 1 || n > len) return false;
  if (n < len) {  // left-align never happens with no padding, but keep k bytes
    // Shifts a short result right by prepending zeros; resize then drops the trailing bytes that
    // were never written. With len 256 and n 255: one zero is inserted, the size becomes 257, and
    // the last byte goes.
    out.insert(out.begin(), len - n, 0);
    out.resize(len);
  }
  return true;
}

// ---- SM2

Ptr<EC_GROUP> Sm2Group() { return Ptr<EC_GROUP>(EC_GROUP_new_by_curve_name(NID_sm2)); }

// The point of X || Y, or null when it is not on the curve.
Ptr<EC_POINT> PointOf(const EC_GROUP* g, const uint8_t* xy, size_t len, BN_CTX* bctx) {
  // Builds the uncompressed SEC 1 encoding 0x04 || X || Y that EC_POINT_oct2point parses; only 64
  // bytes of X || Y are accepted.
  if (!xy || len != 2 * kSm2Size) return nullptr;
  uint8_t oct[1 + 2 * kSm2Size];
  oct[0] = 0x04;
  std::memcpy(oct + 1, xy, len);
  Ptr<EC_POINT> p(EC_POINT_new(g));
  // A decoding failure, the point at infinity or a point off the curve all give null.
  if (!p || EC_POINT_oct2point(g, p.get(), oct, sizeof oct, bctx) != 1 ||
      EC_POINT_is_at_infinity(g, p.get()) || EC_POINT_is_on_curve(g, p.get(), bctx) != 1)
    return nullptr;
  return p;
}

bool XyOf(const EC_GROUP* g, const EC_POINT* p, BN_CTX* bctx, Bytes& xy) {
  // An uncompressed point on this curve encodes to 65 bytes; the point at infinity encodes shorter
  // and fails the size check. Dropping the 0x04 prefix leaves X || Y.
  uint8_t oct[1 + 2 * kSm2Size];
  if (EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, oct, sizeof oct, bctx) !=
      sizeof oct)
    return false;
  xy.assign(oct + 1, oct + sizeof oct);
  return true;
}

// D as a number with 0 < D < n - 1.
Ptr<BIGNUM> PrivateBn(const EC_GROUP* g, const uint8_t* d, size_t len) {
  // Only exactly 32 bytes are accepted.
  if (!d || len != kSm2Size) return nullptr;
  Ptr<BIGNUM> bn = Bn(d, len);
  // limit = n - 1, so D ranges over 1 to n - 2; SM2 signing inverts 1 + D mod n, which needs D !=
  // n - 1.
  Ptr<BIGNUM> limit(BN_dup(EC_GROUP_get0_order(g)));
  if (!bn || !limit || BN_sub_word(limit.get(), 1) != 1 || BN_is_zero(bn.get()) ||
      BN_cmp(bn.get(), limit.get()) >= 0)
    return nullptr;
  return bn;
}

// With d, xy is ignored and the public point is recomputed from d; without d, xy has to be a valid
// curve point. Both paths hand libcrypto the public key as 0x04 || X || Y.
Ptr<EVP_PKEY> Sm2Pkey(const uint8_t* d, const uint8_t* xy) {
  Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  Bytes pub;
  Ptr<BIGNUM> priv;
  if (d) {
    Ptr<EC_GROUP> g = Sm2Group();
    if (!g || !(priv = PrivateBn(g.get(), d, kSm2Size)) || !Sm2PublicOf(d, kSm2Size, pub))
      return nullptr;
    // priv stays in scope until FromParams has read it.
    if (OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1)
      return nullptr;
  } else {
    if (!Sm2ValidPublic(xy, 2 * kSm2Size)) return nullptr;
    pub.assign(xy, xy + 2 * kSm2Size);
  }
  pub.insert(pub.begin(), 0x04);
  // The "SM2" group name selects the curve, and the "SM2" key type in FromParams makes sign,
  // verify, encrypt and decrypt use the SM2 schemes.
  if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(),
                                       pub.size()) != 1)
    return nullptr;
  return FromParams("SM2", d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, bld.get());
}

// ---- The DER of an SM2 ciphertext: SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash,
// OCTET STRING cipher }.

void DerLength(Bytes& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
    return;
  }
  uint8_t tmp[8];
  int k = 0;
  // tmp collects the bytes least significant first; the loop below writes them in reverse.
  for (size_t v = n; v; v >>= 8) tmp[k++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<uint8_t>(0x80 | k));
  while (k) out.push_back(tmp[--k]);
}

void DerTlv(Bytes& out, uint8_t tag, const uint8_t* p, size_t n) {
  out.push_back(tag);
  DerLength(out, n);
  out.insert(out.end(), p, p + n);
}

// Strips leading zeros but keeps one byte, turns an empty magnitude into 0, and prefixes 0x00 when
// the top bit is set so the INTEGER stays positive: {00, 00, 9A} becomes 02 02 00 9A.
void DerInteger(Bytes& out, const Bytes& magnitude) {
  size_t i = 0;
  while (i + 1 < magnitude.size() && magnitude[i] == 0) ++i;
  Bytes v(magnitude.begin() + static_cast<long>(i), magnitude.end());
  if (v.empty()) v.push_back(0);
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  DerTlv(out, 0x02, v.data(), v.size());
}

// Reads one TLV with the expected tag at *p; its contents in [*c, *c + *n); advances *p.
bool DerRead(const uint8_t** p, const uint8_t* end, uint8_t tag, const uint8_t** c, size_t* n) {
  // Accepts the short form and long forms of 1 to 4 length bytes; the contents have to fit before
  // end.
  const uint8_t* q = *p;
  if (end - q < 2 || q[0] != tag) return false;
  size_t len = q[1];
  q += 2;
  if (len & 0x80) {
    size_t k = len & 0x7F;
    // A count of 0 is the indefinite form, which DER does not allow; more than 4 length bytes are
    // refused, so len stays below 2^32.
    if (k == 0 || k > 4 || static_cast<size_t>(end - q) < k) return false;
    len = 0;
    for (size_t i = 0; i < k; ++i) len = len << 8 | *q++;
  }
  if (static_cast<size_t>(end - q) < len) return false;
  *c = q;
  *n = len;
  *p = q + len;
  return true;
}

// An unsigned INTEGER's magnitude as exactly n bytes.
bool IntegerTo(const uint8_t* c, size_t len, size_t n, Bytes& out) {
  // Leading zeros, including DER's sign byte, are dropped and the rest is left-padded to n; a
  // 33-byte INTEGER 00 || 32 bytes becomes those 32 bytes.
  while (len > 0 && *c == 0) {
    ++c;
    --len;
  }
  if (len > n) return false;
  out.assign(n - len, 0);
  out.insert(out.end(), c, c + len);
  return true;
}

// SM3-based key derivation of GB/T 32918.
Bytes Sm2Kdf(const Bytes& z, size_t klen) {
  // Appends a big-endian 32-bit counter, starting at 1, to z, hashes each result with SM3, then
  // concatenates and cuts the output to klen: klen 40 takes two 32-byte blocks and keeps 40 bytes.
  // A hash failure gives an empty result, which Sm2AgreeKey catches by comparing sizes.
  Bytes out;
  for (uint32_t ct = 1; out.size() < klen; ++ct) {
    Bytes in = z;
    for (int s = 24; s >= 0; s -= 8) in.push_back(static_cast<uint8_t>(ct >> s));
    Bytes h;
    if (!Hash(Digest::SM3, in.data(), in.size(), h)) return {};
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(klen);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Digests

size_t DigestSize(Digest d) {
  // An unknown enum value gives 0.
  const EVP_MD* md = MdOf(d);
  return md ? static_cast<size_t>(EVP_MD_get_size(md)) : 0;
}

// buf of EVP_MAX_MD_SIZE fits every digest here, and out gets exactly the n bytes written.
bool Hash(Digest d, const uint8_t* data, size_t len, Bytes& out) {
  const EVP_MD* md = MdOf(d);
  if (!md) return false;
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data, len) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), buf, &n) != 1)
    return false;
  out.assign(buf, buf + n);
  return true;
}

// A null ctx means the digest never started; done records that Final has run, after which the
// context cannot take more data.
struct Hasher::Impl {
  Ptr<EVP_MD_CTX> ctx;
  bool done = false;
};

// Any failure resets ctx to null, so Ok reports false and every later Update or Final fails
// instead of using an unset context.
Hasher::Hasher(Digest d) : impl_(std::make_unique<Impl>()) {
  const EVP_MD* md = MdOf(d);
  impl_->ctx.reset(EVP_MD_CTX_new());
  if (!md || !impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), md, nullptr) != 1)
    impl_->ctx.reset();
}

Hasher::~Hasher() = default;

bool Hasher::Ok() const { return impl_->ctx && !impl_->done; }

bool Hasher::Update(const uint8_t* data, size_t len) {
  // A zero length skips libcrypto, so null data with len 0 is accepted.
  return Ok() && (len == 0 || EVP_DigestUpdate(impl_->ctx.get(), data, len) == 1);
}

bool Hasher::Final(Bytes& out) {
  if (!Ok()) return false;
  // done is set before the final call, so even a failed Final ends the Hasher and any later call
  // returns false.
  impl_->done = true;
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), buf, &n) != 1) return false;
  out.assign(buf, buf + n);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Block ciphers

size_t BlockSize(Cipher c) { return c == Cipher::SM4 ? 16 : 8; }

// DES takes an 8-byte key and the other two 16 bytes; BlockSize gives 16 only for SM4 and 8
// otherwise.
size_t KeySize(Cipher c) { return c == Cipher::DES ? 8 : 16; }

bool EcbCrypt(Cipher c, bool encrypt, const uint8_t* key, const uint8_t* in, size_t len,
              uint8_t* out) {
  // Partial blocks are refused before any libcrypto call; a zero length passes and CipherRun then
  // returns true without writing out.
  if (len % BlockSize(c) != 0) return false;
  return CipherRun(EcbOf(c), encrypt, key, nullptr, in, len, out);
}

bool CbcCrypt(Cipher c, bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
              size_t len, uint8_t* out) {
  // CBC also requires an IV.
  if (len % BlockSize(c) != 0 || !iv) return false;
  return CipherRun(CbcOf(c), encrypt, key, iv, in, len, out);
}

bool Rc2Crypt(bool cbc, bool encrypt, const uint8_t* key, size_t key_len, unsigned effective_bits,
              const uint8_t* iv, const uint8_t* in, size_t len, uint8_t* out) {
  // Bounds: a key of 1 to 128 bytes, 1 to 1024 effective bits, whole 8-byte blocks, and an IV in
  // CBC mode.
  if (!key || key_len == 0 || key_len > 128 || effective_bits == 0 || effective_bits > 1024 ||
      len % kRc2BlockSize != 0 || (cbc && !iv))
    return false;
  LoadLegacyProvider();
  // key_len and effective_bits reach CipherRun's step before the key; PKCS#12's 40-bit RC2 passes
  // 5 and 40.
  return CipherRun(cbc ? EVP_rc2_cbc() : EVP_rc2_ecb(), encrypt, key, cbc ? iv : nullptr, in, len,
                   out, key_len, effective_bits);
}

bool RandomBytes(uint8_t* out, size_t len) {
  // A zero length succeeds without calling RAND_bytes; lengths beyond int range fail.
  return len == 0 || (len <= 0x7FFFFFFF && RAND_bytes(out, static_cast<int>(len)) == 1);
}

// ---------------------------------------------------------------------------------------------
// RSA

size_t RsaSize(const Bytes& n) {
  // Counts the bytes after leading zeros, so a 257-byte n beginning with 0x00 (as a DER INTEGER
  // may be) gives 256; an empty or all-zero n gives 0, which the PKCS#1 functions refuse through k
  // < 11.
  size_t i = 0;
  while (i < n.size() && n[i] == 0) ++i;
  return n.size() - i;
}

bool RsaGenerate(unsigned bits, RsaPrivateKey& key) {
  if (bits < 512 || bits > 4096 || bits % 8) return false;
  // No exponent is set, so libcrypto uses its default of 65537.
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_generate(ctx.get(), &pkey) != 1)
    return false;
  Ptr<EVP_PKEY> owned(pkey);
  // owned frees the generated key once its components are copied out.
  return RsaComponents(pkey, key);
}

bool RsaPrivateFromDer(const uint8_t* der, size_t len, RsaPrivateKey& key) {
  if (!der || len == 0 || len > 0x100000) return false;
  const unsigned char* p = der;
  // d2i_AutoPrivateKey works out the DER form itself; keys of any other type are refused by
  // EVP_PKEY_is_a.
  Ptr<EVP_PKEY> pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(len)));
  return pkey && EVP_PKEY_is_a(pkey.get(), "RSA") && RsaComponents(pkey.get(), key);
}

bool RsaCheck(const RsaPrivateKey& key) {
  // The key is built from all eight components, and EVP_PKEY_check then tests them against each
  // other.
  Ptr<EVP_PKEY> pkey = RsaPkey(nullptr, &key);
  if (!pkey) return false;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  return ctx && EVP_PKEY_check(ctx.get()) == 1;
}

bool RsaPublicRaw(const RsaPublicKey& key, const uint8_t* in, size_t len, Bytes& out) {
  // Each raw call rebuilds the libcrypto key from the components.
  Ptr<EVP_PKEY> pkey = RsaPkey(&key, nullptr);
  return pkey && RsaRaw(pkey.get(), false, in, len, out);
}

bool RsaPrivateRaw(const RsaPrivateKey& key, const uint8_t* in, size_t len, Bytes& out) {
  Ptr<EVP_PKEY> pkey = RsaPkey(nullptr, &key);
  return pkey && RsaRaw(pkey.get(), true, in, len, out);
}

bool RsaSignPkcs1(const RsaPrivateKey& key, const uint8_t* data, size_t len, Bytes& sig) {
  // Block 00 01 FF..FF 00 data: with k = 128 and len = 35, bytes 2 to 91 are FF, block[92] is the
  // separator, and data fills 93 to 127. The k - 11 limit leaves at least 8 FF bytes.
  size_t k = RsaSize(key.n);
  if (k < 11 || len > k - 11 || (len && !data)) return false;
  Bytes block(k, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[k - len - 1] = 0x00;
  if (len) std::memcpy(&block[k - len], data, len);
  return RsaPrivateRaw(key, block.data(), k, sig);
}

bool RsaVerifyPkcs1(const RsaPublicKey& key, const uint8_t* data, size_t len, const uint8_t* sig,
                    size_t sig_len) {
  size_t k = RsaSize(key.n);
  Bytes block;
  // sig has to be exactly k bytes; the recovered block is then checked whole: header, separator at
  // the place len fixes, all-FF fill between them, then the data.
  if (k < 11 || len > k - 11 || sig_len != k || !RsaPublicRaw(key, sig, sig_len, block))
    return false;
  if (block[0] != 0x00 || block[1] != 0x01 || block[k - len - 1] != 0x00) return false;
  for (size_t i = 2; i < k - len - 1; ++i)
    if (block[i] != 0xFF) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return len == 0 || CRYPTO_memcmp(&block[k - len], data, len) == 0;
}

bool RsaEncryptPkcs1(const RsaPublicKey& key, const uint8_t* data, size_t len, Bytes& out) {
  // Block 00 02 PS 00 data with pad = k - len - 3, at least 8: with k = 256 and len = 100, PS is
  // bytes 2 to 154, block[155] stays zero as the separator, and data fills 156 to 255.
  size_t k = RsaSize(key.n);
  if (k < 11 || len > k - 11 || (len && !data)) return false;
  Bytes block(k, 0);
  block[1] = 0x02;
  size_t pad = k - len - 3;
  if (!RandomBytes(&block[2], pad)) return false;
  // Zero bytes in the padding are redrawn one at a time until non-zero, since the decryptor reads
  // the first zero after the header as the separator.
  for (size_t i = 2; i < 2 + pad; ++i)
    while (block[i] == 0)
      if (!RandomBytes(&block[i], 1)) return false;
  if (len) std::memcpy(&block[k - len], data, len);
  return RsaPublicRaw(key, block.data(), k, out);
}

bool RsaDecryptPkcs1(const RsaPrivateKey& key, const uint8_t* in, size_t len, Bytes& out) {
  Bytes block;
  // The raw private operation yields k bytes, which have to start with 00 02.
  if (!RsaPrivateRaw(key, in, len, block) || block.size() < 11 || block[0] != 0x00 ||
      block[1] != 0x02)
    return false;
  size_t i = 2;
  while (i < block.size() && block[i] != 0) ++i;
  if (i < 10 || i >= block.size()) return false;  // at least 8 padding bytes, then 00
  // The message starts right after the separator; a separator in the last byte gives an empty
  // message.
  out.assign(block.begin() + static_cast<long>(i + 1), block.end());
  return true;
}

// ---------------------------------------------------------------------------------------------
// SM2

const uint8_t kSm2DefaultId[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                   '1', '2', '3', '4', '5', '6', '7', '8'};

// Computes Q = D·G by passing D as the generator scalar; PrivateBn applies the range check on D
// first.
bool Sm2PublicOf(const uint8_t* d, size_t len, Bytes& xy) {
  Ptr<EC_GROUP> g = Sm2Group();
  Ptr<BN_CTX> bctx(BN_CTX_new());
  if (!g || !bctx) return false;
  Ptr<BIGNUM> bn = PrivateBn(g.get(), d, len);
  Ptr<EC_POINT> p(EC_POINT_new(g.get()));
  return bn && p && EC_POINT_mul(g.get(), p.get(), bn.get(), nullptr, nullptr, bctx.get()) == 1 &&
         XyOf(g.get(), p.get(), bctx.get(), xy);
}

bool Sm2Generate(Bytes& d, Bytes& xy) {
  Ptr<EC_GROUP> g = Sm2Group();
  if (!g) return false;
  // A random 32-byte value is redrawn when it falls outside 1 to n - 2, up to 16 times; since n is
  // close to 2^256, nearly every draw is in range. On failure d and xy hold the last attempt.
  for (int tries = 0; tries < 16; ++tries) {
    d.assign(kSm2Size, 0);
    if (!RandomBytes(d.data(), d.size())) return false;
    if (PrivateBn(g.get(), d.data(), d.size()) && Sm2PublicOf(d.data(), d.size(), xy)) return true;
  }
  return false;
}

bool Sm2ValidPublic(const uint8_t* xy, size_t len) {
  Ptr<EC_GROUP> g = Sm2Group();
  Ptr<BN_CTX> bctx(BN_CTX_new());
  return g && bctx && PointOf(g.get(), xy, len, bctx.get()) != nullptr;
}

bool Sm2PrivateFromDer(const uint8_t* der, size_t len, Bytes& d, Bytes& xy) {
  if (!der || len == 0 || len > 0x10000) return false;
  const unsigned char* p = der;
  Ptr<EVP_PKEY> pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(len)));
  if (!pkey) return false;
  // A group name longer than the buffer makes the read fail; keys without a group name, being not
  // EC, fail there too.
  char group[64] = {0};
  size_t glen = 0;
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_utf8_string_param(pkey.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                     sizeof group, &glen) != 1 ||
      std::strcmp(group, "SM2") != 0 ||
      EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &bn) != 1)
    return false;
  Ptr<BIGNUM> owned(bn);
  d.assign(kSm2Size, 0);
  // D is padded to 32 bytes and the public key recomputed from it, which also applies PrivateBn's
  // range check; the public point stored in the DER is not used.
  return Padded(bn, kSm2Size, d.data()) && Sm2PublicOf(d.data(), d.size(), xy);
}

bool Sm2Z(const uint8_t* xy, size_t xy_len, const uint8_t* id, size_t id_len, Bytes& z) {
  // ENTL is the ID length in bits as two bytes, hence the 8191-byte cap: 8191 × 8 = 65528 still
  // fits. The public key has to be a valid point.
  if (id_len > 8191 || (id_len && !id) || !Sm2ValidPublic(xy, xy_len)) return false;
  Ptr<EC_GROUP> g = Sm2Group();
  Ptr<BN_CTX> bctx(BN_CTX_new());
  Ptr<BIGNUM> p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
  if (!g || !bctx || !p || !a || !b || !gx || !gy ||
      EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), bctx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), gx.get(),
                                      gy.get(), bctx.get()) != 1)
    return false;
  Bytes in;
  // The 16-byte default ID gives bits = 128, so ENTL is 00 80.
  size_t bits = id_len * 8;
  in.push_back(static_cast<uint8_t>(bits >> 8));
  in.push_back(static_cast<uint8_t>(bits));
  if (id_len) in.insert(in.end(), id, id + id_len);
  // The curve's a and b and the generator's x and y follow, each padded to 32 bytes; with the key,
  // the hash input is 2 + id_len + 128 + 64 bytes.
  for (const BIGNUM* v : {a.get(), b.get(), gx.get(), gy.get()}) {
    size_t at = in.size();
    in.resize(at + kSm2Size);
    if (!Padded(v, kSm2Size, &in[at])) return false;
  }
  in.insert(in.end(), xy, xy + xy_len);
  return Hash(Digest::SM3, in.data(), in.size(), z);
}

// libcrypto's SM2 sign operation takes e as the digest to sign and returns a DER ECDSA-Sig-Value;
// the first call, with no buffer, only reports the maximum size.
bool Sm2SignDigest(const uint8_t* d, size_t d_len, const uint8_t* e, size_t e_len, Bytes& rs) {
  if (d_len != kSm2Size || !e || e_len != kSm2Size) return false;
  Ptr<EVP_PKEY> pkey = Sm2Pkey(d, nullptr);
  if (!pkey) return false;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  size_t n = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &n, e, e_len) != 1)
    return false;
  Bytes der(n);
  if (EVP_PKEY_sign(ctx.get(), der.data(), &n, e, e_len) != 1) return false;
  const unsigned char* p = der.data();
  // The DER signature is split into r and s, each padded to 32 bytes, so DER's sign byte or short
  // values never change the width of rs.
  Ptr<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n)));
  if (!sig) return false;
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  rs.assign(2 * kSm2Size, 0);
  return Padded(r, kSm2Size, rs.data()) && Padded(s, kSm2Size, rs.data() + kSm2Size);
}

bool Sm2VerifyDigest(const uint8_t* xy, size_t xy_len, const uint8_t* e, size_t e_len,
                     const uint8_t* rs, size_t rs_len) {
  if (xy_len != 2 * kSm2Size || !e || e_len != kSm2Size || !rs || rs_len != 2 * kSm2Size)
    return false;
  Ptr<EVP_PKEY> pkey = Sm2Pkey(nullptr, xy);
  Ptr<ECDSA_SIG> sig(ECDSA_SIG_new());
  if (!pkey || !sig) return false;
  // r and s are read as the two raw 32-byte halves; sig owns them only once ECDSA_SIG_set0
  // succeeds, so the failure path frees them itself.
  BIGNUM* r = BN_bin2bn(rs, kSm2Size, nullptr);
  BIGNUM* s = BN_bin2bn(rs + kSm2Size, kSm2Size, nullptr);
  if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  // libcrypto verifies the DER form; the buffer i2d_ECDSA_SIG allocates is copied and released at
  // once, so no later return leaves it behind.
  int n = i2d_ECDSA_SIG(sig.get(), &der);
  if (n <= 0) return false;
  Bytes owned(der, der + n);
  OPENSSL_free(der);
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), owned.data(), owned.size(), e, e_len) == 1;
}

bool Sm2Encrypt(const uint8_t* xy, size_t xy_len, const uint8_t* data, size_t len,
                Sm2Cipher& out) {
  // The plaintext is 1 byte to 1 MiB.
  if (xy_len != 2 * kSm2Size || !data || len == 0 || len > 0x100000) return false;
  Ptr<EVP_PKEY> pkey = Sm2Pkey(nullptr, xy);
  if (!pkey) return false;
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  // Sets SM3 as the digest libcrypto's SM2 encryption uses.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_DIGEST, const_cast<char*>("SM3"), 0),
      OSSL_PARAM_construct_end()};
  size_t n = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &n, data, len) != 1)
    return false;
  // The first call gave the maximum size; this one writes the DER and sets n to its actual length.
  Bytes der(n);
  if (EVP_PKEY_encrypt(ctx.get(), der.data(), &n, data, len) != 1) return false;
  const uint8_t* p = der.data();
  const uint8_t* end = der.data() + n;
  const uint8_t *seq, *c;
  size_t seq_len, c_len;
  // The output is SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }, read
  // field by field, with x and y brought to exactly 32 bytes.
  if (!DerRead(&p, end, 0x30, &seq, &seq_len)) return false;
  p = seq;
  end = seq + seq_len;
  if (!DerRead(&p, end, 0x02, &c, &c_len) || !IntegerTo(c, c_len, kSm2Size, out.x) ||
      !DerRead(&p, end, 0x02, &c, &c_len) || !IntegerTo(c, c_len, kSm2Size, out.y) ||
      !DerRead(&p, end, 0x04, &c, &c_len))
    return false;
  out.hash.assign(c, c + c_len);
  if (!DerRead(&p, end, 0x04, &c, &c_len)) return false;
  out.cipher.assign(c, c + c_len);
  // C3 has to be 32 bytes and C2 as long as the plaintext, since SM2 masks the message with KDF
  // output of its own length.
  return out.hash.size() == kSm2Size && out.cipher.size() == len;
}

// x and y may be up to 32 bytes (leading zeros dropped or not); the parts are re-encoded as the
// DER SEQUENCE that libcrypto's SM2 decryption reads.
bool Sm2Decrypt(const uint8_t* d, size_t d_len, const Sm2Cipher& in, Bytes& out) {
  if (d_len != kSm2Size || in.x.size() > kSm2Size || in.y.size() > kSm2Size ||
      in.hash.size() != kSm2Size || in.cipher.empty() || in.cipher.size() > 0x100000)
    return false;
  Ptr<EVP_PKEY> pkey = Sm2Pkey(d, nullptr);
  if (!pkey) return false;
  Bytes body;
  DerInteger(body, in.x);
  DerInteger(body, in.y);
  DerTlv(body, 0x04, in.hash.data(), in.hash.size());
  DerTlv(body, 0x04, in.cipher.data(), in.cipher.size());
  Bytes der;
  DerTlv(der, 0x30, body.data(), body.size());
  Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_DIGEST, const_cast<char*>("SM3"), 0),
      OSSL_PARAM_construct_end()};
  size_t n = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &n, der.data(), der.size()) != 1)
    return false;
  // out is sized by the first call's maximum, then trimmed to the length actually written.
  out.assign(n, 0);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, der.data(), der.size()) != 1) return false;
  out.resize(n);
  return true;
}

// klen is 1 to 65536 bytes, and both Z values have to be 32 bytes, the SM3 output size.
bool Sm2AgreeKey(const Sm2Agreement& a, size_t klen, Bytes& key) {
  if (klen == 0 || klen > 0x10000 || a.z_initiator.size() != kSm2Size ||
      a.z_responder.size() != kSm2Size)
    return false;
  Ptr<EC_GROUP> g = Sm2Group();
  Ptr<BN_CTX> bctx(BN_CTX_new());
  if (!g || !bctx) return false;
  const BIGNUM* n = EC_GROUP_get0_order(g.get());
  // Both private scalars go through PrivateBn and both peer points through PointOf; the own
  // temporary public point R is recomputed from r for x1.
  Ptr<BIGNUM> d = PrivateBn(g.get(), a.d.data(), a.d.size());
  Ptr<BIGNUM> r = PrivateBn(g.get(), a.r.data(), a.r.size());
  Ptr<EC_POINT> peer = PointOf(g.get(), a.peer_xy.data(), a.peer_xy.size(), bctx.get());
  Ptr<EC_POINT> peer_r = PointOf(g.get(), a.peer_r_xy.data(), a.peer_r_xy.size(), bctx.get());
  Bytes own_r_xy;
  if (!d || !r || !peer || !peer_r || !Sm2PublicOf(a.r.data(), a.r.size(), own_r_xy))
    return false;
  // x' = 2^w + (x mod 2^w), w = 127 for a 256-bit order.
  const int w = (BN_num_bits(n) + 1) / 2 - 1;
  // Keeps the low w bits of the 32-byte x coordinate and sets bit w, so the result lies in [2^w,
  // 2^(w+1)); an empty pointer signals failure.
  auto bar = [w](const uint8_t* x) {
    Ptr<BIGNUM> v = Bn(x, kSm2Size);
    if (!v || BN_mask_bits(v.get(), w) != 1 || BN_set_bit(v.get(), w) != 1) return Ptr<BIGNUM>();
    return v;
  };
  // x1 comes from the own temporary point and x2 from the peer's.
  Ptr<BIGNUM> x1 = bar(own_r_xy.data());
  Ptr<BIGNUM> x2 = bar(a.peer_r_xy.data());
  Ptr<BIGNUM> t(BN_new());
  Ptr<EC_POINT> sum(EC_POINT_new(g.get())), v(EC_POINT_new(g.get()));
  // t = (d + x1 * r) mod n; V = t * (P_peer + x2 * R_peer).
  if (!x1 || !x2 || !t || !sum || !v ||
      BN_mod_mul(t.get(), x1.get(), r.get(), n, bctx.get()) != 1 ||
      BN_mod_add(t.get(), t.get(), d.get(), n, bctx.get()) != 1 ||
      EC_POINT_mul(g.get(), sum.get(), nullptr, peer_r.get(), x2.get(), bctx.get()) != 1 ||
      EC_POINT_add(g.get(), sum.get(), sum.get(), peer.get(), bctx.get()) != 1 ||
      EC_POINT_mul(g.get(), v.get(), nullptr, sum.get(), t.get(), bctx.get()) != 1 ||
      EC_POINT_is_at_infinity(g.get(), v.get()))
    return false;
  // The KDF input is xV || yV || Z of the initiator || Z of the responder; both sides compute the
  // same V, so both keys match only when each passes the Z values in that order.
  Bytes z;
  if (!XyOf(g.get(), v.get(), bctx.get(), z)) return false;
  z.insert(z.end(), a.z_initiator.begin(), a.z_initiator.end());
  z.insert(z.end(), a.z_responder.begin(), a.z_responder.end());
  key = Sm2Kdf(z, klen);
  return key.size() == klen;
}

// ---- PKCS#12

namespace {

// OPENSSL_cleanse zeroes the buffer in a way the compiler does not remove, before clear empties
// the vector.
void WipeBytes(Bytes& b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  b.clear();
}

// i2d_X509 with a null buffer allocates one; an encoding failure gives an empty vector, and
// OPENSSL_free of null does nothing.
Bytes CertDer(X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  Bytes out;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

// The private key of the file into out (an EC key on another curve, or another kind of key,
// is kOther).
bool TakeKey(EVP_PKEY* pkey, Pkcs12Contents& out) {
  // RSA keys go through RsaComponents, so an RSA key missing any component makes the whole open
  // fail.
  if (EVP_PKEY_is_a(pkey, "RSA")) {
    out.key = Pkcs12Contents::Key::kRsa;
    return RsaComponents(pkey, out.rsa);
  }
  char group[64] = {0};
  size_t glen = 0;
  // Both key types are accepted as long as the group name is SM2; D is padded to 32 bytes and X ||
  // Y recomputed from it.
  if ((EVP_PKEY_is_a(pkey, "EC") || EVP_PKEY_is_a(pkey, "SM2")) &&
      EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &glen) == 1 &&
      std::strcmp(group, "SM2") == 0) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &bn) != 1) return false;
    Ptr<BIGNUM> owned(bn);
    out.key = Pkcs12Contents::Key::kSm2;
    out.sm2_d.assign(kSm2Size, 0);
    return Padded(bn, kSm2Size, out.sm2_d.data()) &&
           Sm2PublicOf(out.sm2_d.data(), out.sm2_d.size(), out.sm2_xy);
  }
  // Any other key is recorded only by its kind, with nothing copied out.
  out.key = Pkcs12Contents::Key::kOther;
  return true;
}

}  // namespace

// Every key and certificate field is zeroed and emptied; the other certificates are only cleared.
void Pkcs12Contents::Wipe() {
  for (Bytes* b : {&rsa.n, &rsa.e, &rsa.d, &rsa.p, &rsa.q, &rsa.dp, &rsa.dq, &rsa.qinv, &sm2_d,
                   &sm2_xy, &cert})
    WipeBytes(*b);
  others.clear();
  key = Key::kNone;
}

Pkcs12Status Pkcs12Open(const uint8_t* der, size_t len, const char* password,
                        Pkcs12Contents& out) {
  // Wiping first means every failure leaves out empty, with nothing left from an earlier call.
  out.Wipe();
  if (!der || len == 0 || len > 0x1000000) return Pkcs12Status::kMalformed;
  // The legacy provider supplies the RC2 behind pbeWithSHAAnd40BitRC2-CBC.
  LoadLegacyProvider();
  // A null password is treated as the empty string.
  const char* pass = password != nullptr ? password : "";
  const unsigned char* p = der;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(len));
  if (!p12) {
    // Clearing the error queue keeps this failure from showing up in later libcrypto checks on
    // this thread.
    ERR_clear_error();
    return Pkcs12Status::kMalformed;
  }
  struct P12Free {
    void operator()(PKCS12* q) const { PKCS12_free(q); }
  };
  std::unique_ptr<PKCS12, P12Free> owned(p12);
  // The MAC tells a wrong password from a broken file; an empty password may have been
  // taken as none when the file was made.
  const bool mac = PKCS12_mac_present(p12) == 1;
  // For a file made with no password, the MAC check with "" fails, the one with a null password
  // passes, and reading goes on.
  if (mac && PKCS12_verify_mac(p12, pass, -1) != 1 &&
      !(*pass == '\0' && PKCS12_verify_mac(p12, nullptr, 0) == 1)) {
    ERR_clear_error();
    return Pkcs12Status::kBadPassword;
  }
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  if (PKCS12_parse(p12, pass, &pkey, &cert, &ca) != 1) {
    ERR_clear_error();
    // Without a MAC, a failed parse is the only sign of a wrong password; once the MAC has held,
    // the same failure means broken content.
    return mac ? Pkcs12Status::kMalformed : Pkcs12Status::kBadPassword;
  }
  Ptr<EVP_PKEY> key(pkey);
  // A file without a private key is accepted with key left as kNone; a TakeKey failure is kept in
  // ok while the certificates are still read, and everything is wiped below.
  bool ok = !key || TakeKey(key.get(), out);
  if (cert != nullptr) out.cert = CertDer(cert);
  for (int i = 0; ca != nullptr && i < sk_X509_num(ca); ++i) {
    Bytes one = CertDer(sk_X509_value(ca, i));
    // Certificates that fail to encode are skipped.
    if (!one.empty()) out.others.push_back(std::move(one));
  }
  // Both frees accept null, covering files without a certificate or CA stack.
  X509_free(cert);
  sk_X509_pop_free(ca, X509_free);
  ERR_clear_error();
  if (!ok) {
    out.Wipe();
    return Pkcs12Status::kMalformed;
  }
  return Pkcs12Status::kOk;
}

}  // namespace alg
