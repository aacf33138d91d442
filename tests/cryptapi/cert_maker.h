// Certificates made with libcrypto for the Crypt API suite: CAs, certificates they sign
// (with a chosen validity and digest), and SM2 holders.
#pragma once

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace crypttest {

using Bytes = std::vector<unsigned char>;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

inline Key RsaKey(unsigned bits = 2048, unsigned exponent = 65537) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  BIGNUM* e = BN_new();
  BN_set_word(e, exponent);
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) == 1 &&
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1)
    EVP_PKEY_keygen(ctx, &key);
  BN_free(e);
  EVP_PKEY_CTX_free(ctx);
  return Key(key);
}

inline Key Sm2Key() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return Key(key);
}

// A certificate for `subject`'s key, issued by `issuerName` and signed with `signer`
// (RSA) over `md`; valid from now + fromDays to now + toDays.
inline Bytes MakeCert(EVP_PKEY* subject, const std::string& subjectCn, EVP_PKEY* signer,
                      const std::string& issuerCn, long fromDays, long toDays,
                      const EVP_MD* md = EVP_sha1(), long serial = 7) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x), toDays * 86400);
  X509_NAME* sn = X509_NAME_new();
  X509_NAME_add_entry_by_txt(sn, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(subjectCn.c_str()), -1, -1, 0);
  X509_set_subject_name(x, sn);
  X509_NAME* in = X509_NAME_new();
  X509_NAME_add_entry_by_txt(in, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(issuerCn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, in);
  X509_set_pubkey(x, subject);
  Bytes der;
  if (X509_sign(x, signer, md) > 0) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    if (n > 0) der.assign(p, p + n);
    OPENSSL_free(p);
  }
  X509_NAME_free(sn);
  X509_NAME_free(in);
  X509_free(x);
  return der;
}

// SM2 signature of the 32-byte value e (no Z), as r || s in two 64-byte fields.
inline Bytes Sm2SignRaw(EVP_PKEY* key, const Bytes& e) {
  Bytes out;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t n = 0;
  Bytes der;
  if (ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_sign(ctx, nullptr, &n, e.data(), e.size()) == 1) {
    der.resize(n);
    if (EVP_PKEY_sign(ctx, der.data(), &n, e.data(), e.size()) == 1) {
      der.resize(n);
      const unsigned char* p = der.data();
      ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
      if (sig) {
        out.assign(128, 0);
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data() + 32, 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 96, 32);
        ECDSA_SIG_free(sig);
      }
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

}  // namespace crypttest
