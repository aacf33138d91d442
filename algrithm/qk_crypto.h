// The one door to libcrypto: the standard hashes, block ciphers, RSA and SM2 the system uses.
// Nothing else in the project calls libcrypto's API directly.
//
// Conventions: byte vectors in, byte vectors out; big numbers and coordinates are big-endian
// magnitudes; every function returns false (and leaves its outputs unspecified) on bad input or
// a libcrypto failure. Nothing here throws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace alg {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Digests

enum class Digest { SM3, SHA1, SHA256, SHA384, SHA512, MD5 };

// Output size in bytes of a digest.
size_t DigestSize(Digest d);
// One-shot digest; false only if libcrypto fails.
bool Hash(Digest d, const uint8_t* data, size_t len, Bytes& out);

// A digest computed piecewise: Update any number of times, then Final once.
class Hasher {
 public:
  explicit Hasher(Digest d);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  bool Ok() const;  // false when libcrypto could not start the digest
  bool Update(const uint8_t* data, size_t len);
  bool Final(Bytes& out);  // ends the digest; a later Update or Final fails

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// Block ciphers

enum class Cipher {
  DES,      // 8-byte key, 8-byte block
  DES_EDE,  // two-key triple DES: 16-byte key, 8-byte block
  SM4,      // 16-byte key, 16-byte block
};

size_t BlockSize(Cipher c);
size_t KeySize(Cipher c);

// ECB without padding: len must be a multiple of the block size, key of KeySize(c) bytes.
// out may alias in. False on a bad length or a libcrypto failure.
bool EcbCrypt(Cipher c, bool encrypt, const uint8_t* key, const uint8_t* in, size_t len,
              uint8_t* out);

// CBC without padding, one block-size IV; otherwise as EcbCrypt. The chaining value after the
// last block (the last ciphertext block) is not returned: a caller that continues a chain takes
// it from the ciphertext.
bool CbcCrypt(Cipher c, bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
              size_t len, uint8_t* out);

// RC2 (RFC 2268), 8-byte block: a key of 1 to 128 bytes and an effective key length of 1 to
// 1024 bits, set apart (PKCS#12's 40-bit RC2 has a 5-byte key and 40 effective bits). ECB, or
// CBC with an 8-byte IV; no padding, len a multiple of 8, out may alias in. As CbcCrypt, the
// last chaining value is the last ciphertext block.
constexpr size_t kRc2BlockSize = 8;
bool Rc2Crypt(bool cbc, bool encrypt, const uint8_t* key, size_t key_len, unsigned effective_bits,
              const uint8_t* iv, const uint8_t* in, size_t len, uint8_t* out);

// Cryptographically strong random bytes.
bool RandomBytes(uint8_t* out, size_t len);

// ---------------------------------------------------------------------------------------------
// RSA. Keys are their components; the modulus length in bytes is the key's size k.

struct RsaPublicKey {
  Bytes n, e;
};

struct RsaPrivateKey {
  Bytes n, e, d, p, q, dp, dq, qinv;  // qinv = q^-1 mod p
  RsaPublicKey Public() const { return RsaPublicKey{n, e}; }
};

// Size in bytes of the modulus (leading zero bytes of n not counted).
size_t RsaSize(const Bytes& n);

// A new key of bits (512 to 4096, a multiple of 8) with public exponent 65537.
bool RsaGenerate(unsigned bits, RsaPrivateKey& key);
// A private key from DER: PKCS#1 RSAPrivateKey or PKCS#8 PrivateKeyInfo.
bool RsaPrivateFromDer(const uint8_t* der, size_t len, RsaPrivateKey& key);
// Whether the components form a consistent key (n = pq, d, the CRT values).
bool RsaCheck(const RsaPrivateKey& key);

// The raw operations: in is exactly k bytes and, as a number, below n; out is k bytes.
bool RsaPublicRaw(const RsaPublicKey& key, const uint8_t* in, size_t len, Bytes& out);
bool RsaPrivateRaw(const RsaPrivateKey& key, const uint8_t* in, size_t len, Bytes& out);

// PKCS#1 v1.5 block type 1 over the data as given (no DigestInfo added: a caller that wants one
// passes it), then the private operation. The data is at most k - 11 bytes.
bool RsaSignPkcs1(const RsaPrivateKey& key, const uint8_t* data, size_t len, Bytes& sig);
// True when sig (k bytes) is such a signature of the data.
bool RsaVerifyPkcs1(const RsaPublicKey& key, const uint8_t* data, size_t len, const uint8_t* sig,
                    size_t sig_len);
// PKCS#1 v1.5 encryption (block type 2, random non-zero padding); at most k - 11 bytes.
bool RsaEncryptPkcs1(const RsaPublicKey& key, const uint8_t* data, size_t len, Bytes& out);
// The inverse; false when the block is not a well-formed type-2 block.
bool RsaDecryptPkcs1(const RsaPrivateKey& key, const uint8_t* in, size_t len, Bytes& out);

// ---------------------------------------------------------------------------------------------
// SM2 on the curve sm2p256v1. A private key is D (32 bytes), a public key X || Y (64 bytes).

constexpr size_t kSm2Size = 32;
// The identity used when a signer names none: "1234567812345678".
extern const uint8_t kSm2DefaultId[16];

bool Sm2Generate(Bytes& d, Bytes& xy);
// The public key of D (32 bytes, 0 < D < n - 1).
bool Sm2PublicOf(const uint8_t* d, size_t len, Bytes& xy);
// Whether X || Y (64 bytes) is a point of the curve (not the point at infinity).
bool Sm2ValidPublic(const uint8_t* xy, size_t len);
// A private key from DER (PKCS#8 or SEC 1 ECPrivateKey on sm2p256v1).
bool Sm2PrivateFromDer(const uint8_t* der, size_t len, Bytes& d, Bytes& xy);

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA); the ID is at most 8191 bytes.
bool Sm2Z(const uint8_t* xy, size_t xy_len, const uint8_t* id, size_t id_len, Bytes& z);
// Signature r || s (64 bytes) over the 32-byte value e (already SM3(Z || M)).
bool Sm2SignDigest(const uint8_t* d, size_t d_len, const uint8_t* e, size_t e_len, Bytes& rs);
bool Sm2VerifyDigest(const uint8_t* xy, size_t xy_len, const uint8_t* e, size_t e_len,
                     const uint8_t* rs, size_t rs_len);

// An SM2 ciphertext in its parts: C1 = (x, y), C3 = hash (SM3, 32 bytes), C2 = cipher.
struct Sm2Cipher {
  Bytes x, y, hash, cipher;
};
// Encrypts 1 or more bytes.
bool Sm2Encrypt(const uint8_t* xy, size_t xy_len, const uint8_t* data, size_t len,
                Sm2Cipher& out);
// False when the ciphertext doesn't decrypt under D (wrong key, altered bytes).
bool Sm2Decrypt(const uint8_t* d, size_t d_len, const Sm2Cipher& in, Bytes& out);

// The shared key of the SM2 key agreement (without the optional confirmation hashes), as either
// party computes it: own static D and temporary r, the peer's static and temporary public keys,
// Z of the initiator and of the responder (in that order whichever side calls), klen bytes.
struct Sm2Agreement {
  Bytes d, r;                 // own private key and temporary private key (32 bytes each)
  Bytes peer_xy, peer_r_xy;   // the peer's public key and temporary public key (64 bytes each)
  Bytes z_initiator, z_responder;
};
bool Sm2AgreeKey(const Sm2Agreement& a, size_t klen, Bytes& key);

// ---------------------------------------------------------------------------------------------
// PKCS#12 (".pfx", ".p12") files, read only.

// What a PKCS#12 file holds, decrypted: its private key (RSA, or EC on the SM2 curve), the
// certificate of that key and the other certificates (DER each).
struct Pkcs12Contents {
  enum class Key { kNone, kRsa, kSm2, kOther };
  Key key = Key::kNone;
  RsaPrivateKey rsa;
  Bytes sm2_d, sm2_xy;  // D (32 bytes) and X || Y (64 bytes)
  Bytes cert;           // empty when the file holds no certificate of its key
  std::vector<Bytes> others;
  // Overwrites the private key with zeros and empties everything.
  void Wipe();
};

enum class Pkcs12Status { kOk, kMalformed, kBadPassword };

// Decrypts a DER PKCS#12 file with its password: current PBES2/AES files and the legacy
// pbeWithSHAAnd3-KeyTripleDES-CBC and pbeWithSHAAnd40BitRC2-CBC ones. kMalformed: no PKCS#12
// structure, or one that does not decrypt although its MAC holds; kBadPassword: the MAC (or,
// without one, the decryption) refuses the password. On failure out is empty.
Pkcs12Status Pkcs12Open(const uint8_t* der, size_t len, const char* password, Pkcs12Contents& out);

}  // namespace alg
