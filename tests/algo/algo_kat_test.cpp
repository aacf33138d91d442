// The crypto wrapper checked against published known-answer vectors. Every expected value is
// written out here, taken from its published source (or derived from one where a comment says
// how); none is computed by the wrapper, so a fault in it (wrong algorithm, key or IV handling,
// padding, byte order) shows here instead of agreeing with itself in the suites that use it to
// compute their own expected values.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qk_crypto.h"
#include "test_util.h"

namespace {

using alg::Bytes;
using qtest::Hex;
using qtest::Unhex;

// Upper-case hex of a hex text, so that results compare (and print) as text.
std::string H(const std::string& hex) { return Hex(Unhex(hex)); }

Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------------------------------
// Digests: the message is `text` repeated `repeat` times.

struct DigestCase {
  const char* source;
  alg::Digest digest;
  const char* text;
  size_t repeat;
  const char* md;
};

void CheckDigests(const std::vector<DigestCase>& cases) {
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.source);
    std::string text;
    for (size_t i = 0; i < c.repeat; ++i) text += c.text;
    const Bytes msg = Ascii(text);
    EXPECT_EQ(alg::DigestSize(c.digest), Unhex(c.md).size());

    Bytes out;
    ASSERT_TRUE(alg::Hash(c.digest, msg.data(), msg.size(), out));
    EXPECT_EQ(Hex(out), H(c.md));

    // Piecewise, in pieces that straddle the 64- and 128-byte block boundaries, with an empty
    // update in between: the same digest.
    for (size_t piece : {size_t{1}, size_t{63}, size_t{129}}) {
      if (piece == 1 && msg.size() > 4096) continue;
      SCOPED_TRACE(piece);
      alg::Hasher h(c.digest);
      ASSERT_TRUE(h.Ok());
      for (size_t at = 0; at < msg.size(); at += piece) {
        ASSERT_TRUE(h.Update(msg.data() + at, std::min(piece, msg.size() - at)));
        ASSERT_TRUE(h.Update(msg.data(), 0));
      }
      ASSERT_TRUE(h.Final(out));
      EXPECT_EQ(Hex(out), H(c.md));
      EXPECT_FALSE(h.Update(msg.data(), msg.size()));  // ended
      EXPECT_FALSE(h.Final(out));
    }
  }
}

// SM3: GB/T 32905 examples 1 and 2.
TEST(AlgoKat, Sm3) {
  CheckDigests({
      {"GB/T 32905 example 1", alg::Digest::SM3, "abc", 1,
       "66c7f0f4 62eeedd9 d1f2d46b dc10e4e2 4167c487 5cf2f7a2 297da02b 8f4ba8e0"},
      {"GB/T 32905 example 2", alg::Digest::SM3, "abcd", 16,
       "debe9ff9 2275b8a1 38604889 c18e5a4d 6fdb70e5 387e5765 293dcba3 9c0c5732"},
  });
}

// SHA-1 and the SHA-2 family: the FIPS 180 examples (one block, two blocks, a million 'a').
TEST(AlgoKat, Sha) {
  const char* k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const char* k896 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
      "opqrsmnopqrstnopqrstu";
  CheckDigests({
      {"SHA-1 abc", alg::Digest::SHA1, "abc", 1, "a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d"},
      {"SHA-1 448 bits", alg::Digest::SHA1, k448, 1,
       "84983e44 1c3bd26e baae4aa1 f95129e5 e54670f1"},
      {"SHA-1 million a", alg::Digest::SHA1, "a", 1000000,
       "34aa973c d4c4daa4 f61eeb2b dbad2731 6534016f"},
      {"SHA-256 abc", alg::Digest::SHA256, "abc", 1,
       "ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 96177a9c b410ff61 f20015ad"},
      {"SHA-256 448 bits", alg::Digest::SHA256, k448, 1,
       "248d6a61 d20638b8 e5c02693 0c3e6039 a33ce459 64ff2167 f6ecedd4 19db06c1"},
      {"SHA-256 million a", alg::Digest::SHA256, "a", 1000000,
       "cdc76e5c 9914fb92 81a1c7e2 84d73e67 f1809a48 a497200e 046d39cc c7112cd0"},
      {"SHA-384 abc", alg::Digest::SHA384, "abc", 1,
       "cb00753f45a35e8b b5a03d699ac65007 272c32ab0eded163 1a8b605a43ff5bed"
       "8086072ba1e7cc23 58baeca134c825a7"},
      {"SHA-384 896 bits", alg::Digest::SHA384, k896, 1,
       "09330c33f71147e8 3d192fc782cd1b47 53111b173b3b05d2 2fa08086e3b0f712"
       "fcc7c71a557e2db9 66c3e9fa91746039"},
      {"SHA-512 abc", alg::Digest::SHA512, "abc", 1,
       "ddaf35a193617aba cc417349ae204131 12e6fa4e89a97ea2 0a9eeee64b55d39a"
       "2192992a274fc1a8 36ba3c23a3feebbd 454d4423643ce80e 2a9ac94fa54ca49f"},
      {"SHA-512 896 bits", alg::Digest::SHA512, k896, 1,
       "8e959b75dae313da 8cf4f72814fc143f 8f7779c6eb9f7fa1 7299aeadb6889018"
       "501d289e4900f7e4 331b99dec4b5433a c7d329eeb6dd2654 5e96e55b874be909"},
  });
}

// MD5: the RFC 1321 test suite.
TEST(AlgoKat, Md5) {
  CheckDigests({
      {"RFC 1321 empty", alg::Digest::MD5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
      {"RFC 1321 a", alg::Digest::MD5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
      {"RFC 1321 abc", alg::Digest::MD5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
      {"RFC 1321 message digest", alg::Digest::MD5, "message digest", 1,
       "f96b697d7cb7938d525a2f31aaf161d0"},
      {"RFC 1321 a..z", alg::Digest::MD5, "abcdefghijklmnopqrstuvwxyz", 1,
       "c3fcd3d76192e4007dfb496cca67e13b"},
      {"RFC 1321 A..Za..z0..9", alg::Digest::MD5,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"RFC 1321 8 x 1234567890", alg::Digest::MD5, "1234567890", 8,
       "57edf4a22be3c955ac49da2e2107b67a"},
  });
}

// ---------------------------------------------------------------------------------------------
// Block ciphers. A null IV is ECB.

struct CipherCase {
  const char* source;
  alg::Cipher cipher;
  const char* key;
  const char* iv;
  const char* plain;
  const char* encrypted;
};

// One cipher case through run(encrypt, in, len, chaining IV, out), ECB when iv is null: the
// expected result both ways, in place, and block by block.
using CipherOp = std::function<bool(bool encrypt, const uint8_t* in, size_t len,
                                     const uint8_t* iv, uint8_t* out)>;

void CheckCipherRuns(size_t block, const char* iv_hex, const char* plain_hex,
                     const char* encrypted_hex, const CipherOp& run) {
  const Bytes plain = Unhex(plain_hex), want = Unhex(encrypted_hex);
  const Bytes iv = iv_hex ? Unhex(iv_hex) : Bytes();
  ASSERT_EQ(plain.size(), want.size());
  ASSERT_EQ(plain.size() % block, 0u);
  ASSERT_EQ(iv.size(), iv_hex ? block : 0);
  Bytes out(plain.size());
  ASSERT_TRUE(run(true, plain.data(), plain.size(), iv.data(), out.data()));
  EXPECT_EQ(Hex(out), Hex(want));
  ASSERT_TRUE(run(false, want.data(), want.size(), iv.data(), out.data()));
  EXPECT_EQ(Hex(out), Hex(plain));

  // In place, as the header allows.
  Bytes buf = plain;
  ASSERT_TRUE(run(true, buf.data(), buf.size(), iv.data(), buf.data()));
  EXPECT_EQ(Hex(buf), Hex(want));
  ASSERT_TRUE(run(false, buf.data(), buf.size(), iv.data(), buf.data()));
  EXPECT_EQ(Hex(buf), Hex(plain));

  // Block by block, each CBC call chained on the previous ciphertext block: the same result.
  for (size_t at = 0; at < plain.size(); at += block) {
    const uint8_t* chain = at == 0 ? iv.data() : want.data() + at - block;
    ASSERT_TRUE(run(true, plain.data() + at, block, chain, out.data() + at));
    ASSERT_TRUE(run(false, want.data() + at, block, chain, buf.data() + at));
  }
  EXPECT_EQ(Hex(out), Hex(want));
  EXPECT_EQ(Hex(buf), Hex(plain));
}

void CheckCiphers(const std::vector<CipherCase>& cases) {
  for (const CipherCase& c : cases) {
    SCOPED_TRACE(c.source);
    const Bytes key = Unhex(c.key);
    ASSERT_EQ(key.size(), alg::KeySize(c.cipher));
    CheckCipherRuns(alg::BlockSize(c.cipher), c.iv, c.plain, c.encrypted,
                    [&](bool encrypt, const uint8_t* in, size_t len, const uint8_t* iv,
                        uint8_t* out) {
                      return c.iv ? alg::CbcCrypt(c.cipher, encrypt, key.data(), iv, in, len, out)
                                  : alg::EcbCrypt(c.cipher, encrypt, key.data(), in, len, out);
                    });
  }
}

const char kSm4Key1[] = "0123456789abcdeffedcba9876543210";
const char kSm4Key2[] = "fedcba98765432100123456789abcdef";
const char kSm4Abcd[] = "aaaaaaaabbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbb";

// SM4: GB/T 32907 example 1, and the ECB and CBC examples of the SM4 block cipher draft
// (draft-ribose-cfrg-sm4-10, A.1 and A.2).
TEST(AlgoKat, Sm4) {
  CheckCiphers({
      {"GB/T 32907 example 1", alg::Cipher::SM4, kSm4Key1, nullptr, kSm4Key1,
       "681edf34d206965e86b3e94f536e4246"},
      {"draft A.1.4", alg::Cipher::SM4, kSm4Key2, nullptr, "000102030405060708090a0b0c0d0e0f",
       "f766678f13f01adeac1b3ea955adb594"},
      {"draft A.2.1.1 ECB", alg::Cipher::SM4, kSm4Key1, nullptr, kSm4Abcd,
       "5ec8143de509cff7b5179f8f474b86192f1d305a7fb17df985f81c8482192304"},
      {"draft A.2.1.2 ECB", alg::Cipher::SM4, kSm4Key2, nullptr, kSm4Abcd,
       "c5876897e4a59bbba72a10c83872245b12dd90bc2d200692b529a4155ac9e600"},
      {"draft A.2.2.1 CBC", alg::Cipher::SM4, kSm4Key1, "000102030405060708090a0b0c0d0e0f",
       kSm4Abcd, "78ebb11cc40b0a48312aaeb2040244cb4cb7016951909226979b0d15dc6a8f6d"},
      {"draft A.2.2.2 CBC", alg::Cipher::SM4, kSm4Key2, "000102030405060708090a0b0c0d0e0f",
       kSm4Abcd, "0d3a6ddc2d21c698857215587b7bb59a91f2c147911a4144665e1fa1d40bae38"},
  });
}

// GB/T 32907 example 2: example 1's block encrypted 1,000,000 times under the same key. CBC over
// 1,000,000 zero blocks with that block as the IV computes exactly this (each ciphertext block is
// the encryption of the one before), in one call instead of a million.
TEST(AlgoKat, Sm4MillionEncryptions) {
  const Bytes key = Unhex(kSm4Key1), iv = Unhex(kSm4Key1);
  Bytes data(16 * 1000000, 0);
  ASSERT_TRUE(alg::CbcCrypt(alg::Cipher::SM4, true, key.data(), iv.data(), data.data(), data.size(),
                            data.data()));
  EXPECT_EQ(Hex(data.data() + data.size() - 16, 16), H("595298c7c6fd271f0402f804c33d3f66"));
}

const char kFips81Key[] = "0123456789abcdef";
const char kFips81Text[] =
    "4e6f772069732074 68652074696d6520 666f7220616c6c20";  // "Now is the time for all "

// DES: the FIPS 81 ECB and CBC examples, the classic FIPS 46 worked example, and the first
// variable-plaintext and variable-key known answers of NIST SP 800-20 (single DES being TDEA
// with three equal keys).
TEST(AlgoKat, Des) {
  CheckCiphers({
      {"FIPS 81 ECB", alg::Cipher::DES, kFips81Key, nullptr, kFips81Text,
       "3fa40e8a984d4815 6a271787ab8883f9 893d51ec4b563b53"},
      {"FIPS 81 CBC", alg::Cipher::DES, kFips81Key, "1234567890abcdef", kFips81Text,
       "e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6"},
      {"FIPS 46 worked example", alg::Cipher::DES, "133457799bbcdff1", nullptr, "0123456789abcdef",
       "85e813540f0ab405"},
      {"SP 800-20 variable plaintext 0", alg::Cipher::DES, "0101010101010101", nullptr,
       "8000000000000000", "95f8a5e5dd31d900"},
      {"SP 800-20 variable key 0", alg::Cipher::DES, "8001010101010101", nullptr,
       "0000000000000000", "95a8d72813daa94d"},
  });
}

// Two-key triple DES (key = K1 || K2, K3 = K1): NIST CAVP TDES multi-block message tests for
// keying option 2 (TECBMMT2.rsp, TCBCMMT2.rsp).
TEST(AlgoKat, TripleDes) {
  CheckCiphers({
      {"TECBMMT2 encrypt 0", alg::Cipher::DES_EDE, "ad192fd064b5579e 7a4fb3c8f794f22a", nullptr,
       "13bad542f3652d67", "908e543cf2cb254f"},
      {"TECBMMT2 encrypt 3", alg::Cipher::DES_EDE, "3ba298d997082338 e02a3d204fae7949", nullptr,
       "19a4f0ef3cabcad667c6e0a02b55e3c66db885c20b613cc7c32d43af50f4e335",
       "622c65eb6fc01bf4892287532e32c9c73b991cb33932926ac43a0c7e08b34501"},
      {"TECBMMT2 decrypt 1", alg::Cipher::DES_EDE, "023dfbe6621aa17c c219eae9cdecd923", nullptr,
       "9b071622181e6412de6066429401410d", "54045dc71d8d565b227ec19f06fef912"},
      {"TCBCMMT2 encrypt 0", alg::Cipher::DES_EDE, "34a41a8c293176c1 b30732ecfe38ae8a",
       "f55b4855228bd0b4", "7dd880d2a9ab411c", "c91892948b6cadb4"},
      {"TCBCMMT2 encrypt 1", alg::Cipher::DES_EDE, "70a88fa1dfb9942f a77f40157ffef2ad",
       "ece08ce2fdc6ce80", "bc225304d5a3a5c9918fc5006cbc40cc", "27f67dc87af7ddb4b68f63fa7c2d454a"},
      {"TCBCMMT2 encrypt 2", alg::Cipher::DES_EDE, "e091790be55be0bc 0780153861a84adc",
       "fd7d430f86fbbffe", "03c7fffd7f36499c703dedc9df4de4a92dd4382e576d6ae9",
       "053aeba85dd3a23bfbe8440a432f9578f312be60fb9f0035"},
  });
}

// RC2: the eight RFC 2268 section 5 vectors (ECB), with their key lengths and effective key
// bits, and a PKCS#12-style 40-bit CBC case (5-byte key, 40 effective bits) whose ciphertext
// comes from the command line `openssl enc -rc2-40-cbc -provider legacy -provider default
// -K 0102030405 -iv 0011223344556677 -nopad` over "The quick brown fox jumps over t" (an RC2 of
// its own, outside libcrypto, gives the same).
TEST(AlgoKat, Rc2) {
  const struct {
    const char* source;
    const char* key;
    unsigned effective_bits;
    const char* iv;
    const char* plain;
    const char* encrypted;
  } cases[] = {
      {"RFC 2268 1", "0000000000000000", 63, nullptr, "0000000000000000", "ebb773f993278eff"},
      {"RFC 2268 2", "ffffffffffffffff", 64, nullptr, "ffffffffffffffff", "278b27e42e2f0d49"},
      {"RFC 2268 3", "3000000000000000", 64, nullptr, "1000000000000001", "30649edf9be7d2c2"},
      {"RFC 2268 4", "88", 64, nullptr, "0000000000000000", "61a8a244adacccf0"},
      {"RFC 2268 5", "88bca90e90875a", 64, nullptr, "0000000000000000", "6ccf4308974c267f"},
      {"RFC 2268 6", "88bca90e90875a7f0f79c384627bafb2", 64, nullptr, "0000000000000000",
       "1a807d272bbe5db1"},
      {"RFC 2268 7", "88bca90e90875a7f0f79c384627bafb2", 128, nullptr, "0000000000000000",
       "2269552ab0f85ca6"},
      {"RFC 2268 8",
       "88bca90e90875a7f0f79c384627bafb2 16f80a6f85920584c42fceb0be255daf 1e", 129, nullptr,
       "0000000000000000", "5b78d3a43dfff1f1"},
      {"openssl rc2-40-cbc", "0102030405", 40, "0011223344556677",
       "54686520717569636b2062726f776e20 666f78206a756d7073206f7665722074",
       "5234d29a1fafb9b73419ec733562695d 64c1e28c69d1f86ba23a32133c99ec43"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const Bytes key = Unhex(c.key);
    CheckCipherRuns(alg::kRc2BlockSize, c.iv, c.plain, c.encrypted,
                    [&](bool encrypt, const uint8_t* in, size_t len, const uint8_t* iv,
                        uint8_t* out) {
                      return alg::Rc2Crypt(c.iv != nullptr, encrypt, key.data(), key.size(),
                                           c.effective_bits, iv, in, len, out);
                    });
  }

  // Key lengths 1..128 bytes and effective bits 1..1024 are taken; outside them, a partial
  // block, or CBC without an IV, refused.
  const Bytes key(129, 0x5A), iv(8, 0x11), plain(16, 0x22);
  Bytes out(plain.size()), back(plain.size());
  for (const auto& [key_len, bits] : {std::pair<size_t, unsigned>{128, 1024}, {1, 1}}) {
    SCOPED_TRACE(key_len);
    ASSERT_TRUE(alg::Rc2Crypt(true, true, key.data(), key_len, bits, iv.data(), plain.data(),
                              plain.size(), out.data()));
    ASSERT_TRUE(alg::Rc2Crypt(true, false, key.data(), key_len, bits, iv.data(), out.data(),
                              out.size(), back.data()));
    EXPECT_EQ(Hex(back), Hex(plain));
  }
  const struct {
    const char* what;
    bool cbc;
    size_t key_len;
    unsigned bits;
    const uint8_t* iv;
    size_t len;
  } refused[] = {
      {"empty key", false, 0, 64, nullptr, 16},   {"129-byte key", false, 129, 64, nullptr, 16},
      {"0 effective bits", false, 8, 0, nullptr, 16},
      {"1025 effective bits", false, 8, 1025, nullptr, 16},
      {"partial block", false, 8, 64, nullptr, 12}, {"CBC without IV", true, 8, 64, nullptr, 16},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_FALSE(alg::Rc2Crypt(r.cbc, true, key.data(), r.key_len, r.bits, r.iv, plain.data(),
                               r.len, out.data()));
  }
}

// ---------------------------------------------------------------------------------------------
// RSA: keys and values from the PKCS #1 test vectors (RSA Laboratories, pkcs-1v2-1d2-vec and the
// PKCS #1 v1.5 vector sets derived from them).

alg::RsaPrivateKey MakeRsaKey(const char* n, const char* e, const char* d, const char* p,
                              const char* q, const char* dp, const char* dq, const char* qinv) {
  return alg::RsaPrivateKey{Unhex(n), Unhex(e),  Unhex(d),  Unhex(p),
                            Unhex(q), Unhex(dp), Unhex(dq), Unhex(qinv)};
}

// PKCS #1 v2.1 test vectors, oaep-int.txt: a 1024-bit key with e = 17.
const alg::RsaPrivateKey& OaepIntKey() {
  static const alg::RsaPrivateKey key = MakeRsaKey(
      /*n*/
      "bbf82f090682ce9c2338ac2b9da871f7368d07eed41043a440d6b6f07454f51f"
      "b8dfbaaf035c02ab61ea48ceeb6fcd4876ed520d60e1ec4619719d8a5b8b807f"
      "afb8e0a3dfc737723ee6b4b7d93a2584ee6a649d060953748834b2454598394e"
      "e0aab12d7b61a51f527a9a41f6c1687fe2537298ca2a8f5946f8e5fd091dbdcb",
      /*e*/
      "11",
      /*d*/
      "a5dafc5341faf289c4b988db30c1cdf83f31251e0668b42784813801579641b2"
      "9410b3c7998d6bc465745e5c392669d6870da2c082a939e37fdcb82ec93edac9"
      "7ff3ad5950accfbc111c76f1a9529444e56aaf68c56c092cd38dc3bef5d20a93"
      "9926ed4f74a13eddfbe1a1cecc4894af9428c2b7b8883fe4463a4bc85b1cb3c1",
      /*p*/
      "eecfae81b1b9b3c908810b10a1b5600199eb9f44aef4fda493b81a9e3d84f632"
      "124ef0236e5d1e3b7e28fae7aa040a2d5b252176459d1f397541ba2a58fb6599",
      /*q*/
      "c97fb1f027f453f6341233eaaad1d9353f6c42d08866b1d05a0f2035028b9d86"
      "9840b41666b42e92ea0da3b43204b5cfce3352524d0416a5a441e700af461503",
      /*dp*/
      "54494ca63eba0337e4e24023fcd69a5aeb07dddc0183a4d0ac9b54b051f2b13e"
      "d9490975eab77414ff59c1f7692e9a2e202b38fc910a474174adc93c1f67c981",
      /*dq*/
      "471e0290ff0af0750351b7f878864ca961adbd3a8a7e991c5c0556a94c3146a7"
      "f9803f8f6f8ae342e931fd8ae47a220d1b99a495849807fe39f9245a9836da3d",
      /*qinv*/
      "b06c4fdabb6301198d265bdbae9423b380f271f73453885093077fcd39e2119f"
      "c98632154f5883b167a967bf402b4e9e2e0f9656e698ea3666edfb25798039f7");
  return key;
}

// PKCS #1 v1.5 signature test vectors, Example 1 (1024 bits, e = 65537).
const alg::RsaPrivateKey& SignKey1() {
  static const alg::RsaPrivateKey key = MakeRsaKey(
      /*n*/
      "a56e4a0e701017589a5187dc7ea841d156f2ec0e36ad52a44dfeb1e61f7ad991"
      "d8c51056ffedb162b4c0f283a12a88a394dff526ab7291cbb307ceabfce0b1df"
      "d5cd9508096d5b2b8b6df5d671ef6377c0921cb23c270a70e2598e6ff89d19f1"
      "05acc2d3f0cb35f29280e1386b6f64c4ef22e1e1f20d0ce8cffb2249bd9a2137",
      /*e*/
      "010001",
      /*d*/
      "33a5042a90b27d4f5451ca9bbbd0b44771a101af884340aef9885f2a4bbe92e8"
      "94a724ac3c568c8f97853ad07c0266c8c6a3ca0929f1e8f11231884429fc4d9a"
      "e55fee896a10ce707c3ed7e734e44727a39574501a532683109c2abacaba283c"
      "31b4bd2f53c3ee37e352cee34f9e503bd80c0622ad79c6dcee883547c6a3b325",
      /*p*/
      "e7e8942720a877517273a356053ea2a1bc0c94aa72d55c6e86296b2dfc967948"
      "c0a72cbccca7eacb35706e09a1df55a1535bd9b3cc34160b3b6dcd3eda8e6443",
      /*q*/
      "b69dca1cf7d4d7ec81e75b90fcca874abcde123fd2700180aa90479b6e48de8d"
      "67ed24f9f19d85ba275874f542cd20dc723e6963364a1f9425452b269a6799fd",
      /*dp*/
      "28fa13938655be1f8a159cbaca5a72ea190c30089e19cd274a556f36c4f6e19f"
      "554b34c077790427bbdd8dd3ede2448328f385d81b30e8e43b2fffa027861979",
      /*dq*/
      "1a8b38f398fa712049898d7fb79ee0a77668791299cdfa09efc0e507acb21ed7"
      "4301ef5bfd48be455eaeb6e1678255827580a8e4e8e14151d1510a82a3f2e729",
      /*qinv*/
      "27156aba4126d24a81f3a528cbfb27f56886f840a9f6e86e17a44b94fe931958"
      "4b8e22fdde1e5a2e3bd8aa5ba8d8584194eb2190acf832b847f13a3d24a79f4d");
  return key;
}

// PKCS #1 v1.5 encryption test vectors, Example 1 (1024 bits, e = 65537).
const alg::RsaPrivateKey& CryptKey1() {
  static const alg::RsaPrivateKey key = MakeRsaKey(
      /*n*/
      "a8b3b284af8eb50b387034a860f146c4919f318763cd6c5598c8ae4811a1e0ab"
      "c4c7e0b082d693a5e7fced675cf4668512772c0cbc64a742c6c630f533c8cc72"
      "f62ae833c40bf25842e984bb78bdbf97c0107d55bdb662f5c4e0fab9845cb514"
      "8ef7392dd3aaff93ae1e6b667bb3d4247616d4f5ba10d4cfd226de88d39f16fb",
      /*e*/
      "010001",
      /*d*/
      "53339cfdb79fc8466a655c7316aca85c55fd8f6dd898fdaf119517ef4f52e8fd"
      "8e258df93fee180fa0e4ab29693cd83b152a553d4ac4d1812b8b9fa5af0e7f55"
      "fe7304df41570926f3311f15c4d65a732c483116ee3d3d2d0af3549ad9bf7cbf"
      "b78ad884f84d5beb04724dc7369b31def37d0cf539e9cfcdd3de653729ead5d1",
      /*p*/
      "d32737e7267ffe1341b2d5c0d150a81b586fb3132bed2f8d5262864a9cb9f30a"
      "f38be448598d413a172efb802c21acf1c11c520c2f26a471dcad212eac7ca39d",
      /*q*/
      "cc8853d1d54da630fac004f471f281c7b8982d8224a490edbeb33d3e3d5cc93c"
      "4765703d1dd791642f1f116a0dd852be2419b2af72bfe9a030e860b0288b5d77",
      /*dp*/
      "0e12bf1718e9cef5599ba1c3882fe8046a90874eefce8f2ccc20e4f2741fb0a3"
      "3a3848aec9c9305fbecbd2d76819967d4671acc6431e4037968db37878e695c1",
      /*dq*/
      "95297b0f95a2fa67d00707d609dfd4fc05c89dafc2ef6d6ea55bec771ea33373"
      "4d9251e79082ecda866efef13c459e1a631386b7e354c899f5f112ca85d71583",
      /*qinv*/
      "4f456c502493bdc0ed2ab756a3a6ed4d67352a697d4216e93212b127a63d5411"
      "ce6fa98d5dbefd73263e3728142743818166ed7dd63687dd2a8ca1d2f4fbd8e1");
  return key;
}

// SHA-1 DigestInfo of the message of PKCS #1 v1.5 signature Example 1.1 (the SHA-1 value taken
// from the published message with a separate tool; the published signature verifies over it).
const char kSign11DigestInfo[] =
    "3021300906052b0e03021a05000414 cd8b6538cb8e8de566b68bd067569dbf1ee2718e";
const char kSign11Signature[] =
    "6bc3a06656842930a247e30d5864b4d819236ba7c68965862ad7dbc4e24af28e"
    "86bb531f03358be5fb74777c6086f850caef893f0d6fcc2d0c91ec013693b4ea"
    "00b80cd49aac4ecb5f8911afe539ada4a8f3823d1d13e472d1490547c659c761"
    "7f3d24087ddb6f2b72096167fc097cab18e9a458fcb634cdce8ee35894c484d7";

// Raw RSA: y = x^e mod n and x = y^d mod n, with x and y k bytes each.
TEST(AlgoKat, RsaRaw) {
  struct Case {
    const char* source;
    const alg::RsaPrivateKey& key;
    std::string x, y;
  };
  const Case cases[] = {
      // The OAEP-encoded message EM (127 bytes, so a leading zero byte) and its published
      // encryption c; python3's pow(em, 17, n) gives the same c.
      {"oaep-int.txt EM -> c", OaepIntKey(),
       "00"
       "eb7a19ace9e3006350e329504b45e2ca82310b26dcd87d5c68f1eea8f55267c3"
       "1b2e8bb4251f84d7e0b2c04626f5aff93edcfb25c9c2b3ff8ae10e839a2ddb4c"
       "dcfe4ff47728b4a1b7c1362baad29ab48d2869d5024121435811591be392f982"
       "fb3e87d095aeb40448db972f3ac14f7bc275195281ce32d2f1b76d4d353e2d",
       "1253e04dc0a5397bb44a7ab87e9bf2a039a33d1e996fc82a94ccd30074c95df7"
       "63722017069e5268da5d1c0b4f872cf653c11df82314a67968dfeae28def04bb"
       "6d84b1c31d654a1970e5783bd6eb96a024c2ca2f4a90fe9f2ef5c9c140e5bb48"
       "da9536ad8700c84fc9130adea74e558d51a74ddf85d8b50de96838d6063e0955"},
      // Signature Example 1.1: the signature s and s^e, the PKCS #1 v1.5 type-1 block
      // 00 01 FF..FF 00 DigestInfo.
      {"pkcs1v15sign Example 1.1 s -> EM", SignKey1(), kSign11Signature,
       "0001" + std::string(2 * 90, 'f') + "00" + kSign11DigestInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_TRUE(alg::RsaCheck(c.key));
    const Bytes x = Unhex(c.x), y = Unhex(c.y);
    ASSERT_EQ(alg::RsaSize(c.key.n), 128u);
    ASSERT_EQ(x.size(), 128u);
    Bytes out;
    ASSERT_TRUE(alg::RsaPublicRaw(c.key.Public(), x.data(), x.size(), out));
    EXPECT_EQ(Hex(out), Hex(y));
    ASSERT_TRUE(alg::RsaPrivateRaw(c.key, y.data(), y.size(), out));
    EXPECT_EQ(Hex(out), Hex(x));

    // Not k bytes, or not below n: refused.
    EXPECT_FALSE(alg::RsaPublicRaw(c.key.Public(), x.data(), x.size() - 1, out));
    EXPECT_FALSE(alg::RsaPublicRaw(c.key.Public(), c.key.n.data(), c.key.n.size(), out));
    EXPECT_FALSE(alg::RsaPrivateRaw(c.key, c.key.n.data(), c.key.n.size(), out));
  }
}

// PKCS #1 v1.5: the published signature (deterministic) and a published type-2 encryption.
TEST(AlgoKat, RsaPkcs1) {
  const Bytes info = Unhex(kSign11DigestInfo), want = Unhex(kSign11Signature);
  const alg::RsaPublicKey pub = SignKey1().Public();
  Bytes sig;
  ASSERT_TRUE(alg::RsaSignPkcs1(SignKey1(), info.data(), info.size(), sig));
  EXPECT_EQ(Hex(sig), Hex(want));
  EXPECT_TRUE(alg::RsaVerifyPkcs1(pub, info.data(), info.size(), want.data(), want.size()));
  Bytes bad = want;
  bad.back() ^= 1;
  EXPECT_FALSE(alg::RsaVerifyPkcs1(pub, info.data(), info.size(), bad.data(), bad.size()));
  bad = info;
  bad.back() ^= 1;
  EXPECT_FALSE(alg::RsaVerifyPkcs1(pub, bad.data(), bad.size(), want.data(), want.size()));
  // The same block read as a shorter message (the DigestInfo without its first byte): no.
  EXPECT_FALSE(
      alg::RsaVerifyPkcs1(pub, info.data() + 1, info.size() - 1, want.data(), want.size()));

  // Blocks one byte off the type-1 form 00 01 FF*90 00 DigestInfo, raised to d: refused.
  const struct {
    const char* what;
    size_t at;
    uint8_t value;
  } type1_faults[] = {
      {"leading byte", 0, 0x01},       {"block type 2", 1, 0x02},
      {"first padding byte", 2, 0xFE}, {"last padding byte", 91, 0xFE},
      {"no zero separator", 92, 0x01},
  };
  for (const auto& f : type1_faults) {
    SCOPED_TRACE(f.what);
    Bytes block = Unhex("0001" + std::string(2 * 90, 'f') + "00" + kSign11DigestInfo);
    block[f.at] = f.value;
    ASSERT_TRUE(alg::RsaPrivateRaw(SignKey1(), block.data(), block.size(), bad));
    EXPECT_FALSE(alg::RsaVerifyPkcs1(pub, info.data(), info.size(), bad.data(), bad.size()));
  }

  // pkcs1v15crypt Example 1.1: the published ciphertext decrypts to the published message.
  const Bytes message = Unhex("6628194e12073db03ba94cda9ef9532397d50dba79b987004afefe34");
  const Bytes cipher = Unhex(
      "50b4c14136bd198c2f3c3ed243fce036e168d56517984a263cd66492b80804f1"
      "69d210f2b9bdfb48b12f9ea05009c77da257cc600ccefe3a6283789d8ea0e607"
      "ac58e2690ec4ebc10146e8cbaa5ed4d5cce6fe7b0ff9efc1eabb564dbf498285"
      "f449ee61dd7b42ee5b5892cb90601f30cda07bf26489310bcd23b528ceab3c31");
  Bytes out;
  ASSERT_TRUE(alg::RsaDecryptPkcs1(CryptKey1(), cipher.data(), cipher.size(), out));
  EXPECT_EQ(Hex(out), Hex(message));

  // Type-2 blocks made here and raised to e: the longest message (k - 11 bytes, 8 padding
  // bytes) decrypts; fewer than 8 padding bytes, no zero separator, another block type or a
  // non-zero leading byte do not.
  const struct {
    const char* what;
    uint8_t lead, type;
    size_t padding;  // bytes of 0x5A after lead and type; then 00 and the message fill the block
    bool ok;
  } type2_cases[] = {
      {"8 padding bytes", 0x00, 0x02, 8, true},
      {"7 padding bytes", 0x00, 0x02, 7, false},
      {"no zero separator", 0x00, 0x02, 126, false},
      {"block type 1", 0x00, 0x01, 8, false},
      {"leading byte 01", 0x01, 0x02, 8, false},
  };
  for (const auto& t : type2_cases) {
    SCOPED_TRACE(t.what);
    Bytes block = {t.lead, t.type};
    block.insert(block.end(), t.padding, 0x5A);
    Bytes msg;
    if (block.size() < 128) {
      block.push_back(0x00);
      for (size_t i = block.size(); i < 128; ++i) msg.push_back(static_cast<uint8_t>(i));
      block.insert(block.end(), msg.begin(), msg.end());
    }
    Bytes enc;
    ASSERT_TRUE(alg::RsaPublicRaw(CryptKey1().Public(), block.data(), block.size(), enc));
    EXPECT_EQ(alg::RsaDecryptPkcs1(CryptKey1(), enc.data(), enc.size(), out), t.ok);
    if (t.ok) {
      EXPECT_EQ(Hex(out), Hex(msg));
    }
  }

  // Encryption pads at random: a type-2 block 00 02 PS 00 M with PS non-zero, which decrypts back.
  Bytes enc, block;
  ASSERT_TRUE(alg::RsaEncryptPkcs1(CryptKey1().Public(), message.data(), message.size(), enc));
  ASSERT_EQ(enc.size(), 128u);
  ASSERT_TRUE(alg::RsaPrivateRaw(CryptKey1(), enc.data(), enc.size(), block));
  const size_t ps = 128 - 3 - message.size();
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x02);
  for (size_t i = 2; i < 2 + ps; ++i) EXPECT_NE(block[i], 0x00) << i;
  EXPECT_EQ(block[2 + ps], 0x00);
  EXPECT_EQ(Hex(block.data() + 3 + ps, message.size()), Hex(message));
  ASSERT_TRUE(alg::RsaDecryptPkcs1(CryptKey1(), enc.data(), enc.size(), out));
  EXPECT_EQ(Hex(out), Hex(message));
}

// ---------------------------------------------------------------------------------------------
// SM2: the signature and encryption examples over the recommended curve sm2p256v1 (GM/T 0003.5
// / GB/T 32918.5 annex), one key pair, the default ID "1234567812345678".

const char kSm2D[] = "3945208F7B2144B13F36E38AC6D39F95 889393692860B51A42FB81EF4DF7C5B8";
const char kSm2Xy[] =
    "09F9DF311E5421A150DD7D161E4BC5C6 72179FAD1833FC076BB08FF356F35020"
    "CCEA490CE26775A52DC6EA718CC1AA60 0AED05FBF35E084A6632F6072DA9AD13";

TEST(AlgoKat, Sm2Signature) {
  const Bytes d = Unhex(kSm2D), xy = Unhex(kSm2Xy);
  Bytes pub;
  ASSERT_TRUE(alg::Sm2PublicOf(d.data(), d.size(), pub));
  EXPECT_EQ(Hex(pub), Hex(xy));
  EXPECT_TRUE(alg::Sm2ValidPublic(xy.data(), xy.size()));

  Bytes z;
  ASSERT_TRUE(alg::Sm2Z(xy.data(), xy.size(), alg::kSm2DefaultId, sizeof alg::kSm2DefaultId, z));
  EXPECT_EQ(Hex(z), H("B2E14C5C79C6DF5B85F4FE7ED8DB7A26 2B9DA7E07CCB0EA9F4747B8CCDA8A4F3"));

  // e = SM3(Z || M), M = "message digest".
  Bytes zm = Unhex("B2E14C5C79C6DF5B85F4FE7ED8DB7A26 2B9DA7E07CCB0EA9F4747B8CCDA8A4F3");
  for (char ch : std::string("message digest")) zm.push_back(static_cast<uint8_t>(ch));
  Bytes e;
  ASSERT_TRUE(alg::Hash(alg::Digest::SM3, zm.data(), zm.size(), e));
  EXPECT_EQ(Hex(e), H("F0B43E94BA45ACCAACE692ED534382EB 17E6AB5A19CE7B31F4486FDFC0D28640"));

  // The published r || s (made with k = 59276E27 D506861A 16680F3A D9C02DCC EF3CC1FA 3CDBE4CE
  // 6D54B80D EAC1BC21) verifies; any change to r, s, e or the key does not.
  const Bytes rs = Unhex(
      "F5A03B0648D2C4630EEAC513E1BB81A1 5944DA3827D5B74143AC7EACEEE720B3"
      "B1B6AA29DF212FD8763182BC0D421CA1 BB9038FD1F7F42D4840B69C485BBC1AA");
  EXPECT_TRUE(alg::Sm2VerifyDigest(xy.data(), xy.size(), e.data(), e.size(), rs.data(), rs.size()));
  struct Tamper {
    const char* what;
    Bytes key, digest, sig;
  };
  auto flip = [](Bytes b, size_t i) {
    b[i] ^= 0x01;
    return b;
  };
  // The generator G: a valid point, but not this signer's key.
  const Bytes g = Unhex(
      "32C4AE2C1F1981195F9904466A39C994 8FE30BBFF2660BE1715A4589334C74C7"
      "BC3736A2F4F6779C59BDCEE36B692153 D0A9877CC62A474002DF32E52139F0A0");
  const Tamper tampered[] = {
      {"r", xy, e, flip(rs, 31)},
      {"s", xy, e, flip(rs, 32)},
      {"r and s swapped", xy, e, Bytes(rs.begin() + 32, rs.end())},
      {"e", xy, flip(e, 0), rs},
      {"other key", g, e, rs},
  };
  for (const Tamper& t : tampered) {
    SCOPED_TRACE(t.what);
    Bytes sig = t.sig;
    if (sig.size() == 32) sig.insert(sig.end(), rs.begin(), rs.begin() + 32);
    EXPECT_FALSE(alg::Sm2VerifyDigest(t.key.data(), t.key.size(), t.digest.data(), t.digest.size(),
                                      sig.data(), sig.size()));
  }

  // Signing with the same key (random k) gives a signature the verifier above accepts.
  Bytes mine;
  ASSERT_TRUE(alg::Sm2SignDigest(d.data(), d.size(), e.data(), e.size(), mine));
  ASSERT_EQ(mine.size(), 64u);
  EXPECT_TRUE(
      alg::Sm2VerifyDigest(xy.data(), xy.size(), e.data(), e.size(), mine.data(), mine.size()));
}

TEST(AlgoKat, Sm2Decryption) {
  const Bytes d = Unhex(kSm2D), xy = Unhex(kSm2Xy);
  const std::string message = "encryption standard";
  // C1 = kG with k = 59276E27 D506861A 16680F3A D9C02DCC EF3CC1FA 3CDBE4CE 6D54B80D EAC1BC21.
  alg::Sm2Cipher c;
  c.x = Unhex("04EBFC718E8D179862043226 8E77FEB6415E2EDE0E073C0F4F640ECD2E149A73");
  c.y = Unhex("E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0");
  c.hash = Unhex("59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766");
  c.cipher = Unhex("21886CA989CA9C7D58087307CA93092D651EFA");
  Bytes out;
  ASSERT_TRUE(alg::Sm2Decrypt(d.data(), d.size(), c, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), message);

  // A changed C3 or C2 byte: refused.
  alg::Sm2Cipher bad = c;
  bad.hash[5] ^= 0x80;
  EXPECT_FALSE(alg::Sm2Decrypt(d.data(), d.size(), bad, out));
  bad = c;
  bad.cipher.back() ^= 0x01;
  EXPECT_FALSE(alg::Sm2Decrypt(d.data(), d.size(), bad, out));

  // Encryption to the same key (random k): C1 on the curve, C2 as long as M, and it decrypts.
  const Bytes m = Ascii(message);
  alg::Sm2Cipher mine;
  ASSERT_TRUE(alg::Sm2Encrypt(xy.data(), xy.size(), m.data(), m.size(), mine));
  ASSERT_EQ(mine.x.size(), 32u);
  ASSERT_EQ(mine.y.size(), 32u);
  Bytes c1 = mine.x;
  c1.insert(c1.end(), mine.y.begin(), mine.y.end());
  EXPECT_TRUE(alg::Sm2ValidPublic(c1.data(), c1.size()));
  EXPECT_EQ(mine.cipher.size(), m.size());
  ASSERT_TRUE(alg::Sm2Decrypt(d.data(), d.size(), mine, out));
  EXPECT_EQ(Hex(out), Hex(m));
}

}  // namespace
