// The block and stream modes, buffering and padding, over an SM4 key object computed here.
#include <gtest/gtest.h>
#include <skf.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ObjectKeySession.h"
#include "qk_crypto.h"
#include "soft_sm4.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One SM4 key used both by the harness object and by every reference computed with alg.
const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Each test builds its own AllModes over kKey. Within a test, every section calls an Init before
// it starts a new run.
struct AllModes : qtest::AllModes {
  AllModes() : qtest::AllModes(kKey) {}
};

// Deterministic, non-repeating test bytes: byte i is (i*31+7) mod 256. For example, byte 0 is 7,
// byte 1 is 38 and byte 9 is 30.
Bytes Data(size_t n) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(i * 31 + 7);
  return d;
}

// p is 1 to 16, never 0, so aligned input gains a whole extra block. For example, 20 bytes gain 12
// bytes of 0x0C, giving 32.
Bytes Pad(Bytes d) {
  const size_t p = 16 - d.size() % 16;
  d.insert(d.end(), p, static_cast<unsigned char>(p));
  return d;
}

// Reference CBC under kIv with no padding of its own, so plain must already be a multiple of 16.
// The output is the same size as the input.
Bytes CbcRef(const Bytes& plain) {
  Bytes out(plain.size());
  EXPECT_TRUE(alg::CbcCrypt(alg::Cipher::SM4, true, kKey, kIv, plain.data(), plain.size(), out.data()));
  return out;
}

TEST(CipherModes, CbcUpdateAndFinalFollowTheBufferingRules) {
  AllModes m;
  // Padding of nothing: one whole block of 0x10.
  ASSERT_EQ(m.CBC_EncryptInit(kIv, 16, 1), SAR_OK);
  unsigned char out[128];
  unsigned int len = sizeof out;
  ASSERT_EQ(m.CBC_EncryptFinal(out, &len), SAR_OK);
  EXPECT_EQ(Bytes(out, out + len), CbcRef(Bytes(16, 0x10)));

  // 20 then 12 bytes: 16 and 16 out; Final without padding gives nothing.
  const Bytes data = Data(32);
  ASSERT_EQ(m.CBC_EncryptInit(kIv, 16, 0), SAR_OK);
  Bytes cipher;
  len = 0;
  ASSERT_EQ(m.CBC_EncryptUpdate(data.data(), 20, nullptr, &len), SAR_OK);  // a size query consumes nothing
  // 20 bytes with nothing pending: one 16-byte block can go out now and 4 bytes wait.
  EXPECT_EQ(len, 16u);
  len = 15;
  // Too small by one byte: the call refuses and reports the 16 bytes it needs. The next call
  // passes the same 20 bytes again, so neither the query nor this refusal took any input.
  EXPECT_EQ(m.CBC_EncryptUpdate(data.data(), 20, out, &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  len = sizeof out;
  ASSERT_EQ(m.CBC_EncryptUpdate(data.data(), 20, out, &len), SAR_OK);
  ASSERT_EQ(len, 16u);
  cipher.insert(cipher.end(), out, out + len);
  len = sizeof out;
  // The 4 waiting bytes plus 12 new ones make exactly one block.
  ASSERT_EQ(m.CBC_EncryptUpdate(data.data() + 20, 12, out, &len), SAR_OK);
  ASSERT_EQ(len, 16u);
  cipher.insert(cipher.end(), out, out + len);
  len = sizeof out;
  ASSERT_EQ(m.CBC_EncryptFinal(out, &len), SAR_OK);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(cipher, CbcRef(data));

  // 15 bytes stay pending; Final without padding refuses them.
  ASSERT_EQ(m.CBC_EncryptInit(kIv, 16, 0), SAR_OK);
  len = sizeof out;
  ASSERT_EQ(m.CBC_EncryptUpdate(data.data(), 15, out, &len), SAR_OK);
  EXPECT_EQ(len, 0u);
  len = sizeof out;
  // The same 15 bytes with padding on would be padded in Final. Without padding they are not a
  // block, so Final reports a length error.
  EXPECT_EQ(m.CBC_EncryptFinal(out, &len), SAR_INDATALENERR);

  // One-shot: unaligned data without padding is refused; with padding it is the reference.
  len = sizeof out;
  // Still set for no padding by the Init above, and 20 is not a multiple of 16.
  EXPECT_EQ(m.CBC_Encrypt(data.data(), 20, out, &len), SAR_REQUEST_REFUSED);
  ASSERT_EQ(m.CBC_EncryptInit(kIv, 16, 1), SAR_OK);
  len = sizeof out;
  ASSERT_EQ(m.CBC_Encrypt(data.data(), 20, out, &len), SAR_OK);
  // 20 bytes padded to 32 with 12 bytes of 0x0C.
  EXPECT_EQ(Bytes(out, out + len), CbcRef(Pad(Bytes(data.begin(), data.begin() + 20))));
}

TEST(CipherModes, DecryptionHoldsBackTheLastBlockForThePadding) {
  AllModes m;
  const Bytes plain = Data(40);
  // 40 bytes gain 8 bytes of 0x08 and encrypt to 3 blocks.
  const Bytes cipher = CbcRef(Pad(plain));  // 48 bytes
  ASSERT_EQ(m.CBC_DecryptInit(kIv, 16, 1), SAR_OK);
  unsigned char out[128];
  unsigned int len = sizeof out;
  ASSERT_EQ(m.CBC_DecryptUpdate(cipher.data(), 16, out, &len), SAR_OK);
  EXPECT_EQ(len, 0u);  // below two blocks: all held
  len = sizeof out;
  // After 48 bytes, 32 are released. The last block stays back so that Final can check and strip
  // its padding.
  ASSERT_EQ(m.CBC_DecryptUpdate(cipher.data() + 16, 32, out, &len), SAR_OK);
  ASSERT_EQ(len, 32u);
  Bytes got(out, out + len);
  len = sizeof out;
  // Final decrypts the held block and drops its 8 padding bytes, returning the last 8 plain bytes.
  ASSERT_EQ(m.CBC_DecryptFinal(out, &len), SAR_OK);
  got.insert(got.end(), out, out + len);
  EXPECT_EQ(got, plain);

  // Data fed in pieces that are not whole blocks still comes out whole.
  ASSERT_EQ(m.CBC_DecryptInit(kIv, 16, 1), SAR_OK);
  got.clear();
  // Pieces of 20, 20 and 8 bytes. The output of each piece varies, but their concatenation must
  // still equal the plain text.
  for (size_t at = 0; at < cipher.size(); at += 20) {
    len = sizeof out;
    const unsigned int n = static_cast<unsigned int>(std::min<size_t>(20, cipher.size() - at));
    ASSERT_EQ(m.CBC_DecryptUpdate(cipher.data() + at, n, out, &len), SAR_OK);
    got.insert(got.end(), out, out + len);
  }
  len = sizeof out;
  ASSERT_EQ(m.CBC_DecryptFinal(out, &len), SAR_OK);
  got.insert(got.end(), out, out + len);
  EXPECT_EQ(got, plain);

  // A padding byte larger than the data: refused, and nothing is lost.
  Bytes bad(16, 0);
  // The last byte claims 17 padding bytes, more than the single 16-byte block holds.
  bad[15] = 0x11;
  Bytes badCipher = CbcRef(bad);
  ASSERT_EQ(m.CBC_DecryptInit(kIv, 16, 1), SAR_OK);
  len = sizeof out;
  EXPECT_EQ(m.CBC_Decrypt(badCipher.data(), 16, out, &len), SAR_DECRYPTPADERR);
}

TEST(CipherModes, EcbEncryptsEachBlockAlone) {
  AllModes m;
  const Bytes data = Data(32);
  // Padding off. The input is 32 bytes, exactly two blocks.
  ASSERT_EQ(m.ECB_EncryptInit(0), SAR_OK);
  unsigned char out[64];
  unsigned int len = sizeof out;
  ASSERT_EQ(m.ECB_Encrypt(data.data(), 32, out, &len), SAR_OK);
  unsigned char ref[32];
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, kKey, data.data(), 32, ref));
  EXPECT_EQ(Bytes(out, out + len), Bytes(ref, ref + 32));
  ASSERT_EQ(m.ECB_DecryptInit(0), SAR_OK);
  unsigned char back[64];
  unsigned int backLen = sizeof back;
  ASSERT_EQ(m.ECB_Decrypt(out, len, back, &backLen), SAR_OK);
  EXPECT_EQ(Bytes(back, back + backLen), data);
  // A zero length is a length error. A null input with a nonzero length is a parameter error.
  EXPECT_EQ(m.ECB_EncryptUpdate(data.data(), 0, out, &len), SAR_INDATALENERR);
  EXPECT_EQ(m.ECB_EncryptUpdate(nullptr, 4, out, &len), SAR_INVALIDPARAMERR);
}

// CFB-128 and OFB-128 against their definitions over the block cipher.
TEST(CipherModes, StreamModesMatchTheirDefinitionsInAnyPieces) {
  const Bytes data = Data(37);
  // Builds the keystream from the register, which starts as the IV. CFB feeds back the cipher
  // segment and OFB the keystream. The last segment is 37 - 32 = 5 bytes and nothing follows it.
  auto reference = [&](bool cfb) {
    Bytes reg(kIv, kIv + 16), out;
    for (size_t at = 0; at < data.size(); at += 16) {
      unsigned char ks[16];
      EXPECT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, kKey, reg.data(), 16, ks));
      Bytes seg;
      for (size_t i = 0; i < 16 && at + i < data.size(); ++i) seg.push_back(data[at + i] ^ ks[i]);
      out.insert(out.end(), seg.begin(), seg.end());
      reg = cfb ? seg : Bytes(ks, ks + 16);
    }
    return out;
  };
  for (bool cfb : {true, false}) {
    SCOPED_TRACE(cfb ? "CFB" : "OFB");
    AllModes m;
    auto init = [&](bool enc) {
      // The arguments are IV length 16, feedback 128 bits and padding off.
      return cfb ? (enc ? m.CFB_EncryptInit(kIv, 16, 128, 0) : m.CFB_DecryptInit(kIv, 16, 128, 0))
                 : (enc ? m.OFB_EncryptInit(kIv, 16, 128, 0) : m.OFB_DecryptInit(kIv, 16, 128, 0));
    };
    auto update = [&](bool enc, const unsigned char* in, unsigned int n, unsigned char* out, unsigned int* len) {
      return cfb ? (enc ? m.CFB_EncryptUpdate(in, n, out, len) : m.CFB_DecryptUpdate(in, n, out, len))
                 : (enc ? m.OFB_EncryptUpdate(in, n, out, len) : m.OFB_DecryptUpdate(in, n, out, len));
    };
    ASSERT_EQ(init(true), SAR_OK);
    Bytes cipher;
    unsigned char out[64];
    // Pieces of 5 bytes cross the block edges: 37 bytes is seven pieces of 5 plus one of 2. Each
    // Update must return exactly the bytes it was given, so a stream mode holds nothing back.
    for (size_t at = 0; at < data.size(); at += 5) {
      const unsigned int n = static_cast<unsigned int>(std::min<size_t>(5, data.size() - at));
      unsigned int len = sizeof out;
      ASSERT_EQ(update(true, data.data() + at, n, out, &len), SAR_OK);
      ASSERT_EQ(len, n);
      cipher.insert(cipher.end(), out, out + len);
    }
    EXPECT_EQ(cipher, reference(cfb));
    ASSERT_EQ(init(false), SAR_OK);
    unsigned int len = sizeof out;
    // Decryption in one call of the whole cipher text must give back the original 37 bytes.
    ASSERT_EQ(update(false, cipher.data(), static_cast<unsigned int>(cipher.size()), out, &len), SAR_OK);
    EXPECT_EQ(Bytes(out, out + len), data);
  }

  // CFB-8 gives one byte per byte; a feedback of 64 bits is not offered.
  AllModes m;
  ASSERT_EQ(m.CFB_EncryptInit(kIv, 16, 8, 0), SAR_OK);
  unsigned char out[16];
  unsigned int len = sizeof out;
  ASSERT_EQ(m.CFB_EncryptUpdate(data.data(), 5, out, &len), SAR_OK);
  EXPECT_EQ(len, 5u);
  // Init accepts a 64-bit feedback. The refusal comes only at Update.
  ASSERT_EQ(m.CFB_EncryptInit(kIv, 16, 64, 0), SAR_OK);
  EXPECT_EQ(m.CFB_EncryptUpdate(data.data(), 5, out, &len), SAR_NOTSUPPORTYETERR);
  // An 8-byte IV is refused at Init.
  EXPECT_EQ(m.CFB_EncryptInit(kIv, 8, 8, 0), SAR_INDATALENERR);

  // With padding the stream carries P bytes of P at the end, and decryption takes them off.
  ASSERT_EQ(m.OFB_EncryptInit(kIv, 16, 128, 1), SAR_OK);
  unsigned char all[64];
  unsigned int n1 = sizeof all;
  ASSERT_EQ(m.OFB_Encrypt(data.data(), 20, all, &n1), SAR_OK);
  // 20 bytes plus 12 padding bytes of 12 make 32.
  EXPECT_EQ(n1, 32u);
  ASSERT_EQ(m.OFB_DecryptInit(kIv, 16, 128, 1), SAR_OK);
  unsigned char back[64];
  unsigned int n2 = sizeof back;
  ASSERT_EQ(m.OFB_Decrypt(all, n1, back, &n2), SAR_OK);
  EXPECT_EQ(Bytes(back, back + n2), Bytes(data.begin(), data.begin() + 20));
}

// The MAC over a session key's own CBC encryption (the keys that run their blocks on the host):
// the last block of the chain, whatever the key's feedback mode; ECB keys are refused.
TEST(CipherModes, MacIsTheLastCbcBlockOfTheSessionKey) {
  const Bytes data = Data(48);
  const Bytes cipher = CbcRef(data);
  // The expected MAC is the last 16 bytes of the CBC encryption of the 48 bytes.
  const Bytes ref(cipher.end() - 16, cipher.end());
  BLOCKCIPHERPARAM param{};
  std::memcpy(param.IV, kIv, 16);
  param.IVLen = 16;
  for (unsigned int alg : {SGD_SM4_MAC, SGD_SM4_CBC, SGD_SM4_CFB, SGD_SM4_ECB}) {
    SCOPED_TRACE(alg);
    auto soft = std::make_unique<qtest::SoftSm4>();
    soft->SetKey(kKey, 16);
    // A session key with a null first argument, doing its SM4 blocks in software on the host.
    auto* key = new ObjectKeySessionBase1(nullptr, alg, std::move(soft));
    key->AddRef();
    ObjectMacBase* mac = key->CreateMac();
    ASSERT_NE(mac, nullptr);
    mac->AddRef();
    key->Release();  // the MAC keeps the key
    if (alg == SGD_SM4_ECB) {
      // An ECB key is refused at MacInit, so no updates follow for it.
      EXPECT_EQ(mac->MacInit(param), SAR_KEYUSAGEERR);
    } else {
      ASSERT_EQ(mac->MacInit(param), SAR_OK);
      ASSERT_EQ(mac->MacDoUpdate(data.data(), 7), SAR_OK);
      // 7 + 30 = 37 bytes: two whole blocks, with 5 bytes waiting.
      ASSERT_EQ(mac->MacDoUpdate(data.data() + 7, 30), SAR_OK);
      unsigned char out[16];
      unsigned int len = sizeof out;
      EXPECT_EQ(mac->MacDoFinal(out, &len), SAR_INDATALENERR);  // 5 bytes short of a block
      // The 5 waiting bytes plus these 11 complete the third block. The result is the last CBC
      // block of all 48 bytes for the MAC, CBC and CFB keys alike.
      ASSERT_EQ(mac->MacDo(data.data() + 37, 11, out, &len), SAR_OK);
      EXPECT_EQ(Bytes(out, out + len), ref);
    }
    // Drops the test's reference to the MAC, which is the last one the test holds.
    mac->Release();
  }
}

}  // namespace
