// The one door to libcrypto: the standard hashes and block ciphers the system uses.
// Nothing else in the project calls libcrypto's API directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace alg {

using Bytes = std::vector<uint8_t>;

enum class Digest { SM3, SHA1, SHA256, SHA384, SHA512, MD5 };

// Output size in bytes of a digest.
size_t DigestSize(Digest d);
// One-shot digest; false only if libcrypto fails.
bool Hash(Digest d, const uint8_t* data, size_t len, Bytes& out);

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

// Cryptographically strong random bytes.
bool RandomBytes(uint8_t* out, size_t len);

}  // namespace alg
