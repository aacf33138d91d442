// Shared by the end-to-end suites of the key families: libcrypto checks of what a key signs
// (SM2, RSA PKCS#1 v1.5), RSA encryption to a key, and the byte patterns the suites feed it.
#pragma once

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <skf.h>

#include <cstddef>
#include <string>
#include <vector>

namespace skf_checks {

using Bytes = std::vector<unsigned char>;

inline Bytes Pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed * 31 + i * 7 + (i >> 8));
  return b;
}

inline std::string Hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

// SM2 signature r || s over the digest e, checked by libcrypto.
inline bool Sm2Verifies(const ECCPUBLICKEYBLOB& pub, const Bytes& e, const ECCSIGNATUREBLOB& sig) {
  Bytes point{0x04};
  point.insert(point.end(), pub.XCoordinate + 32, pub.XCoordinate + 64);
  point.insert(point.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = fctx != nullptr && EVP_PKEY_fromdata_init(fctx) == 1 &&
            EVP_PKEY_fromdata(fctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int derLen = i2d_ECDSA_SIG(s, &der);
  EVP_PKEY_CTX* vctx = ok ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  ok = vctx != nullptr && EVP_PKEY_verify_init(vctx) == 1 &&
       EVP_PKEY_verify(vctx, der, static_cast<size_t>(derLen), e.data(), e.size()) == 1;
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  EVP_PKEY_CTX_free(vctx);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(fctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

// An RSA public key blob as a libcrypto key (null when it is none); the caller frees it.
inline EVP_PKEY* RsaPublicEvp(const RSAPUBLICKEYBLOB& pub) {
  const size_t k = pub.BitLen / 8;
  BIGNUM* n = BN_bin2bn(pub.Modulus + sizeof pub.Modulus - k, static_cast<int>(k), nullptr);
  BIGNUM* e = BN_bin2bn(pub.PublicExponent, sizeof pub.PublicExponent, nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (fctx == nullptr || EVP_PKEY_fromdata_init(fctx) != 1 ||
      EVP_PKEY_fromdata(fctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(fctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return key;
}

// The data under an RSA PKCS#1 v1.5 signature, recovered by libcrypto (empty when it fails).
inline Bytes RsaRecover(const RSAPUBLICKEYBLOB& pub, const Bytes& sig) {
  EVP_PKEY* key = RsaPublicEvp(pub);
  Bytes out(pub.BitLen / 8);
  size_t outLen = out.size();
  EVP_PKEY_CTX* vctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  const bool ok = vctx != nullptr && EVP_PKEY_verify_recover_init(vctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(vctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_verify_recover(vctx, out.data(), &outLen, sig.data(), sig.size()) == 1;
  EVP_PKEY_CTX_free(vctx);
  EVP_PKEY_free(key);
  if (!ok) return {};
  out.resize(outLen);
  return out;
}

// data RSA PKCS#1 v1.5-encrypted by libcrypto to the key; empty when that fails.
inline Bytes RsaEncryptPkcs1(EVP_PKEY* key, const unsigned char* data, size_t len) {
  EVP_PKEY_CTX* ctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  Bytes out(key != nullptr ? static_cast<size_t>(EVP_PKEY_get_size(key)) : 0);
  size_t n = out.size();
  const bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_encrypt(ctx, out.data(), &n, data, len) == 1;
  EVP_PKEY_CTX_free(ctx);
  out.resize(ok ? n : 0);
  return out;
}

// A session key wrapped (RSA PKCS#1 v1.5) by libcrypto for an RSA public key blob; empty when
// that fails.
inline Bytes RsaWrap(const RSAPUBLICKEYBLOB& pub, const Bytes& key) {
  EVP_PKEY* evp = RsaPublicEvp(pub);
  Bytes out = RsaEncryptPkcs1(evp, key.data(), key.size());
  EVP_PKEY_free(evp);
  return out;
}

}  // namespace skf_checks
