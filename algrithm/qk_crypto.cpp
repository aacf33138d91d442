#include "qk_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace alg {
namespace {

const EVP_MD* MdOf(Digest d) {
  switch (d) {
    case Digest::SM3: return EVP_sm3();
    case Digest::SHA1: return EVP_sha1();
    case Digest::SHA256: return EVP_sha256();
    case Digest::SHA384: return EVP_sha384();
    case Digest::SHA512: return EVP_sha512();
    case Digest::MD5: return EVP_md5();
  }
  return nullptr;
}

const EVP_CIPHER* EcbOf(Cipher c) {
  switch (c) {
    case Cipher::DES: return EVP_des_ecb();
    case Cipher::DES_EDE: return EVP_des_ede_ecb();
    case Cipher::SM4: return EVP_sm4_ecb();
  }
  return nullptr;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

size_t DigestSize(Digest d) {
  const EVP_MD* md = MdOf(d);
  return md ? static_cast<size_t>(EVP_MD_get_size(md)) : 0;
}

bool Hash(Digest d, const uint8_t* data, size_t len, Bytes& out) {
  const EVP_MD* md = MdOf(d);
  if (!md) return false;
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data, len) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), buf, &n) != 1)
    return false;
  out.assign(buf, buf + n);
  return true;
}

size_t BlockSize(Cipher c) { return c == Cipher::SM4 ? 16 : 8; }

size_t KeySize(Cipher c) { return c == Cipher::DES ? 8 : 16; }

bool EcbCrypt(Cipher c, bool encrypt, const uint8_t* key, const uint8_t* in, size_t len,
              uint8_t* out) {
  if (len % BlockSize(c) != 0 || len > 0x7FFFFFFF) return false;
  if (len == 0) return true;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int n1 = 0, n2 = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EcbOf(c), nullptr, key, nullptr, encrypt ? 1 : 0) != 1)
    return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  if (EVP_CipherUpdate(ctx.get(), out, &n1, in, static_cast<int>(len)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out + n1, &n2) != 1)
    return false;
  return static_cast<size_t>(n1 + n2) == len;
}

bool RandomBytes(uint8_t* out, size_t len) {
  return len == 0 || RAND_bytes(out, static_cast<int>(len)) == 1;
}

}  // namespace alg
