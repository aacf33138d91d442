// Session keys through the SKF functions over a simulated family-2 key: the key does the
// block work, the middleware the buffering and padding.
#include <gtest/gtest.h>
#include <skf.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "TraceSink.h"
#include "key_fixture.h"
#include "qk_crypto.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Used both for SKF_SetSymmKey and for the host-side reference.
unsigned char kKey[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                          0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Formats a pointer exactly as an ostream prints it, so the expected trace text matches the
// library's output for pointer arguments.
std::string P(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

// Value-initialised, so FeedBitLen and the other fields are zero unless a caller sets them, as the
// stream case does.
BLOCKCIPHERPARAM Param(bool padding) {
  BLOCKCIPHERPARAM p{};
  std::memcpy(p.IV, kIv, 16);
  p.IVLen = 16;
  p.PaddingType = padding ? 1 : 0;
  return p;
}

Bytes Data(size_t n) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(i * 13 + 1);
  return d;
}

// Pads by 16 - size%16 bytes of that value. For example, 5000 % 16 = 8 gives 8 bytes of 0x08 and
// 5008 in all, the size the query reports.
Bytes CbcRef(Bytes plain, bool padding) {
  if (padding) plain.insert(plain.end(), 16 - plain.size() % 16, static_cast<unsigned char>(16 - plain.size() % 16));
  Bytes out(plain.size());
  EXPECT_TRUE(alg::CbcCrypt(alg::Cipher::SM4, true, kKey, kIv, plain.data(), plain.size(), out.data()));
  return out;
}

using SessionKeys = qtest::KeyFixture;

TEST_F(SessionKeys, Sm4CbcOnTheKeyMatchesTheReferenceInOneCallAndInPieces) {
  HANDLE key = nullptr;
  qtest::TraceSink sink;
  ASSERT_EQ(SKF_SetSymmKey(dev_, kKey, SGD_SM4_CBC, &key), SAR_OK);
  // Only the trace lines from the encryption source are kept: one entry line and one exit line for
  // the call.
  const std::vector<std::string> texts = sink.Texts("tokenh_lib/SKF_Encrypt.cpp");
  ASSERT_EQ(texts.size(), 2u);
  // The entry line prints each pointer argument and the algorithm id as a decimal number.
  EXPECT_EQ(texts[0], "SKF_SetSymmKey, hDev = " + P(dev_) + ", pbKey = " + P(kKey) + ", ulAlgID = 1026, phKey = " +
                          P(&key));
  EXPECT_EQ(texts[1], "SKF_SetSymmKey, exit, ulRet = 0, *phKey = " + P(key));

  // Longer than one command holds, so the key gets it in chunks.
  const Bytes data = Data(5000);
  ASSERT_EQ(SKF_EncryptInit(key, Param(true)), SAR_OK);
  ULONG len = 0;
  // A null output asks only for the size: 5000 bytes plus 8 bytes of padding.
  ASSERT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(data.data()), 5000, nullptr, &len), SAR_OK);
  ASSERT_EQ(len, 5008u);
  Bytes once(len);
  ASSERT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(data.data()), 5000, once.data(), &len), SAR_OK);
  EXPECT_EQ(once, CbcRef(data, true));

  ASSERT_EQ(SKF_EncryptInit(key, Param(true)), SAR_OK);
  Bytes pieces, out(6000);
  // Six pieces of 777 bytes and a last one of 338. The 6000-byte buffer is larger than any one
  // piece's output, and the concatenation must equal the one-shot result.
  for (size_t at = 0; at < data.size(); at += 777) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(777, data.size() - at));
    len = static_cast<ULONG>(out.size());
    ASSERT_EQ(SKF_EncryptUpdate(key, const_cast<BYTE*>(data.data() + at), n, out.data(), &len), SAR_OK);
    pieces.insert(pieces.end(), out.begin(), out.begin() + len);
  }
  len = static_cast<ULONG>(out.size());
  ASSERT_EQ(SKF_EncryptFinal(key, out.data(), &len), SAR_OK);
  pieces.insert(pieces.end(), out.begin(), out.begin() + len);
  EXPECT_EQ(pieces, once);

  ASSERT_EQ(SKF_DecryptInit(key, Param(true)), SAR_OK);
  Bytes plain(once.size());
  len = static_cast<ULONG>(plain.size());
  // Decryption strips the padding, so len comes back at 5000 and plain is trimmed to it.
  ASSERT_EQ(SKF_Decrypt(key, once.data(), static_cast<ULONG>(once.size()), plain.data(), &len), SAR_OK);
  plain.resize(len);
  EXPECT_EQ(plain, data);

  EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
  // Once closed, the handle is unknown to SKF_EncryptInit.
  EXPECT_EQ(SKF_EncryptInit(key, Param(true)), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);  // unknown by now: still SAR_OK
}

TEST_F(SessionKeys, EcbKeysAndTheRefusals) {
  HANDLE key = nullptr;
  ASSERT_EQ(SKF_SetSymmKey(dev_, kKey, SGD_SM4_ECB, &key), SAR_OK);
  ASSERT_EQ(SKF_EncryptInit(key, Param(false)), SAR_OK);
  const Bytes data = Data(48);
  Bytes out(64);
  ULONG len = static_cast<ULONG>(out.size());
  ASSERT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(data.data()), 48, out.data(), &len), SAR_OK);
  ASSERT_EQ(len, 48u);
  unsigned char ref[48];
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, kKey, data.data(), 48, ref));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), Bytes(ref, ref + 48));
  len = static_cast<ULONG>(out.size());
  // 20 bytes is not a whole number of blocks, and this key has padding off.
  EXPECT_EQ(SKF_Encrypt(key, const_cast<BYTE*>(data.data()), 20, out.data(), &len), SAR_REQUEST_REFUSED);
  EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);

  HANDLE other = nullptr;
  // The SSF33 ECB algorithm is refused, and other stays unset.
  EXPECT_EQ(SKF_SetSymmKey(dev_, kKey, SGD_SSF33_ECB, &other), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF_SetSymmKey(dev_, nullptr, SGD_SM4_ECB, &other), SAR_INVALIDPARAMERR);
  // An unknown device handle value is answered with SAR_INVALIDHANDLEERR.
  EXPECT_EQ(SKF_SetSymmKey(reinterpret_cast<DEVHANDLE>(0x7FFFFFF0), kKey, SGD_SM4_ECB, &other),
            SAR_INVALIDHANDLEERR);
  // A device handle is no session key.
  EXPECT_EQ(SKF_EncryptInit(dev_, Param(false)), SAR_INVALIDPARAMERR);

  // Stream modes are not offered by the key.
  ASSERT_EQ(SKF_SetSymmKey(dev_, kKey, 0x00000404, &other), SAR_OK);
  // A 128-bit feedback makes this a stream setup. Init accepts it and the refusal comes at Update.
  BLOCKCIPHERPARAM cfb = Param(false);
  cfb.FeedBitLen = 128;
  ASSERT_EQ(SKF_EncryptInit(other, cfb), SAR_OK);
  len = static_cast<ULONG>(out.size());
  EXPECT_EQ(SKF_EncryptUpdate(other, const_cast<BYTE*>(data.data()), 16, out.data(), &len), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF_CloseHandle(other), SAR_OK);
}

// The key forgets each session key that is closed: many keys one after another never run it
// out of room.
TEST_F(SessionKeys, ClosedKeysAreForgottenByTheKey) {
  // Forty open-close rounds succeed in turn.
  for (int i = 0; i < 40; ++i) {
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(dev_, kKey, SGD_SM4_CBC, &key), SAR_OK) << i;
    ASSERT_EQ(SKF_CloseHandle(key), SAR_OK);
  }
}

TEST_F(SessionKeys, DigestsInOneCallAndInPiecesWithTheSignersZ) {
  struct Case {
    ULONG alg;
    const char* hex;
  } cases[] = {
      {SGD_SHA256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {SGD_SM3, "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
  };
  BYTE abc[] = {'a', 'b', 'c'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alg);
    HANDLE h = nullptr;
    // Plain digest: no public key, no ID and a zero ID length.
    ASSERT_EQ(SKF_DigestInit(dev_, c.alg, nullptr, nullptr, 0, &h), SAR_OK);
    ULONG len = 0;
    ASSERT_EQ(SKF_Digest(h, abc, 3, nullptr, &len), SAR_OK);  // the size; nothing consumed
    ASSERT_EQ(len, 32u);
    BYTE out[32];
    len = 31;
    // 31 bytes is one short of the 32-byte digest.
    EXPECT_EQ(SKF_Digest(h, abc, 3, out, &len), SAR_BUFFER_TOO_SMALL);
    len = 32;
    ASSERT_EQ(SKF_Digest(h, abc, 3, out, &len), SAR_OK);
    EXPECT_EQ(qtest::Hex(out, 32), c.hex);
    EXPECT_EQ(SKF_DigestUpdate(h, abc, 3), SAR_FAIL);  // the digest is done
    EXPECT_EQ(SKF_CloseHandle(h), SAR_OK);

    ASSERT_EQ(SKF_DigestInit(dev_, c.alg, nullptr, nullptr, 0, &h), SAR_OK);
    // One byte and then two give the same digest as "abc" in one call.
    ASSERT_EQ(SKF_DigestUpdate(h, abc, 1), SAR_OK);
    ASSERT_EQ(SKF_DigestUpdate(h, abc + 1, 2), SAR_OK);
    len = 32;
    ASSERT_EQ(SKF_DigestFinal(h, out, &len), SAR_OK);
    EXPECT_EQ(qtest::Hex(out, 32), c.hex);
    EXPECT_EQ(SKF_CloseHandle(h), SAR_OK);
  }
  HANDLE h = nullptr;
  // This algorithm id is refused with SAR_NOTSUPPORTYETERR.
  EXPECT_EQ(SKF_DigestInit(dev_, 0x00000008, nullptr, nullptr, 0, &h), SAR_NOTSUPPORTYETERR);

  // SM3 with the signer's key: e = SM3(Z || M), which the signature key signs and the
  // device verifies.
  HAPPLICATION app = nullptr;
  // The test relies on the simulated key holding this application and container and accepting this
  // user PIN.
  char appName[] = "Default", conName[] = "SM2", pin[] = "12345678";
  ASSERT_EQ(SKF_OpenApplication(dev_, appName, &app), SAR_OK);
  ULONG left = 0;
  ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, pin, &left), SAR_OK);
  HCONTAINER con = nullptr;
  ASSERT_EQ(SKF_OpenContainer(app, conName, &con), SAR_OK);
  ECCPUBLICKEYBLOB pub = qtest::PublicKey<ECCPUBLICKEYBLOB>(con, TRUE);
  ASSERT_EQ(SKF_DigestInit(dev_, SGD_SM3, &pub, nullptr, 0, &h), SAR_OK);
  BYTE e[32];
  ULONG len = sizeof e;
  ASSERT_EQ(SKF_Digest(h, abc, 3, e, &len), SAR_OK);
  EXPECT_EQ(SKF_CloseHandle(h), SAR_OK);
  // Each coordinate field carries its 32-byte value in its upper half, at offset 32. These lines
  // build the 64-byte x||y that Sm2Z takes.
  alg::Bytes xy(pub.XCoordinate + 32, pub.XCoordinate + 64), z, ref;
  xy.insert(xy.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
  // Z comes from x||y and the default ID. The message follows Z, and the SM3 hash of Z||M is the
  // expected e.
  ASSERT_TRUE(alg::Sm2Z(xy.data(), 64, alg::kSm2DefaultId, sizeof alg::kSm2DefaultId, z));
  z.insert(z.end(), abc, abc + 3);
  ASSERT_TRUE(alg::Hash(alg::Digest::SM3, z.data(), z.size(), ref));
  EXPECT_EQ(Bytes(e, e + 32), Bytes(ref.begin(), ref.end()));
  ECCSIGNATUREBLOB sig{};
  // The container signs e, and the device verifies that signature with the same public key.
  ASSERT_EQ(SKF_ECCSignData(con, e, 32, &sig), SAR_OK);
  EXPECT_EQ(SKF_ECCVerify(dev_, &pub, e, 32, &sig), SAR_OK);
  // A public key is taken only with SM3. With SHA-256 it is a parameter error.
  EXPECT_EQ(SKF_DigestInit(dev_, SGD_SHA256, &pub, nullptr, 0, &h), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_CloseApplication(app), SAR_OK);
}

}  // namespace
