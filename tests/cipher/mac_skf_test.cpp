// MACs through the SKF functions over a simulated family-2 key: the key runs the CBC chain,
// the middleware the buffering. References are libcrypto's SM4-CBC, called directly.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <skf.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "TraceSink.h"
#include "key_fixture.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The SM4 key of the standard's example.
unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0xA5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x5A};

std::string P(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

BLOCKCIPHERPARAM Param(const unsigned char* iv = kIv, ULONG padding = 0) {
  BLOCKCIPHERPARAM p{};
  std::memcpy(p.IV, iv, 16);
  p.IVLen = 16;
  p.PaddingType = padding;
  return p;
}

Bytes Data(size_t n) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(i * 29 + 3);
  return d;
}

// The last block of libcrypto's SM4-CBC encryption of data (whole blocks, no padding).
Bytes OpensslCbcMac(const Bytes& data, const unsigned char* iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int n = 0, m = 0;
  const bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_sm4_cbc(), nullptr, kKey, iv) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  EXPECT_EQ(static_cast<size_t>(n + m), data.size());
  if (!ok || n + m < 16) return {};
  return Bytes(out.begin() + n + m - 16, out.begin() + n + m);
}

struct Macs : qtest::KeyFixture {
  HANDLE Key(ULONG alg = SGD_SM4_MAC) {
    HANDLE key = nullptr;
    EXPECT_EQ(SKF_SetSymmKey(dev_, kKey, alg, &key), SAR_OK);
    return key;
  }
  HANDLE Init(HANDLE key, BLOCKCIPHERPARAM param = Param()) {
    HANDLE mac = nullptr;
    EXPECT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
    return mac;
  }
  // One-shot MAC of data on a new MAC object, which is closed afterwards.
  Bytes OneShot(HANDLE key, const Bytes& data, BLOCKCIPHERPARAM param = Param()) {
    HANDLE mac = Init(key, param);
    BYTE out[16];
    ULONG len = sizeof out;
    EXPECT_EQ(SKF_Mac(mac, const_cast<BYTE*>(data.data()), static_cast<ULONG>(data.size()), out, &len), SAR_OK);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);
    return Bytes(out, out + 16);
  }
};

TEST_F(Macs, OneShotIsTheLastBlockOfSm4CbcAndUpdatesGiveTheSame) {
  // The standard's example: one block under a zero IV is its cipher text.
  const unsigned char zero[16] = {};
  HANDLE key = Key();
  EXPECT_EQ(qtest::Hex(OneShot(key, Bytes(kKey, kKey + 16), Param(zero))), "681EDF34D206965E86B3E94F536E4246");

  // 5008 bytes take more than one command.
  for (size_t n : {16u, 48u, 5008u}) {
    SCOPED_TRACE(n);
    const Bytes data = Data(n);
    const Bytes ref = OpensslCbcMac(data, kIv);
    const Bytes once = OneShot(key, data);
    EXPECT_EQ(once, ref);

    // Pieces that do not fall on block edges.
    HANDLE mac = Init(key);
    for (size_t at = 0; at < n; at += 23) {
      const ULONG piece = static_cast<ULONG>(std::min<size_t>(23, n - at));
      ASSERT_EQ(SKF_MacUpdate(mac, const_cast<BYTE*>(data.data() + at), piece), SAR_OK);
    }
    BYTE out[16];
    ULONG len = sizeof out;
    ASSERT_EQ(SKF_MacFinal(mac, out, &len), SAR_OK);
    EXPECT_EQ(Bytes(out, out + len), ref);
    EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);
  }
  // A CBC key makes the same MAC as a MAC key.
  HANDLE cbc = Key(SGD_SM4_CBC);
  EXPECT_EQ(OneShot(cbc, Data(48)), OpensslCbcMac(Data(48), kIv));
  EXPECT_EQ(SKF_CloseHandle(cbc), SAR_OK);
  EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
}

TEST_F(Macs, TracesEntryAndExitWithoutKeyBytes) {
  HANDLE key = Key();
  qtest::TraceSink sink;
  BLOCKCIPHERPARAM param = Param();
  HANDLE mac = nullptr;
  ASSERT_EQ(SKF_MacInit(key, &param, &mac), SAR_OK);
  Bytes data = Data(32);
  ASSERT_EQ(SKF_MacUpdate(mac, data.data(), 16), SAR_OK);
  ULONG len = 0;
  ASSERT_EQ(SKF_Mac(mac, data.data(), 16, nullptr, &len), SAR_OK);
  ASSERT_EQ(SKF_MacFinal(mac, nullptr, &len), SAR_OK);
  const std::vector<std::string> texts = sink.Texts("tokenh_lib/SKF_Mac.cpp");
  const std::vector<std::string> want = {
      "SKF_MacInit, hKey = " + P(key) + ", pMacParam = " + P(&param) + ", PaddingType = 0, phMac = " + P(&mac),
      "SKF_MacInit, exit, ulRet = 0, *phMac = " + P(mac),
      "SKF_MacUpdate, hMac = " + P(mac) + ", pbData = " + P(data.data()) + ", ulDataLen = 16",
      "SKF_MacUpdate, exit, ulRet = 0",
      "SKF_Mac, hMac = " + P(mac) + ", pbData = " + P(data.data()) + ", ulDataLen = 16, pbMacData = " +
          P(nullptr) + ", pulMacLen = " + P(&len),
      "SKF_Mac, exit, ulRet = 0",
      "SKF_MacFinal, hMac = " + P(mac) + ", pbMacData = " + P(nullptr) + ", pulMacDataLen = " + P(&len),
      "SKF_MacFinal, exit, ulRet = 0",
  };
  EXPECT_EQ(texts, want);
  EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);
  EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
}

TEST_F(Macs, RefusedKeysAndParameters) {
  HANDLE ecb = Key(SGD_SM4_ECB);
  BLOCKCIPHERPARAM param = Param();
  HANDLE mac = nullptr;
  EXPECT_EQ(SKF_MacInit(ecb, &param, &mac), SAR_KEYUSAGEERR);
  EXPECT_EQ(mac, nullptr);
  EXPECT_EQ(SKF_CloseHandle(ecb), SAR_OK);

  HANDLE key = Key();
  for (ULONG padding : {1u, 2u}) {
    param.PaddingType = padding;
    EXPECT_EQ(SKF_MacInit(key, &param, &mac), SAR_INVALIDPARAMERR) << padding;
    EXPECT_EQ(mac, nullptr);
  }
  param.PaddingType = 0;
  EXPECT_EQ(SKF_MacInit(key, nullptr, &mac), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_MacInit(key, &param, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_MacInit(dev_, &param, &mac), SAR_INVALIDPARAMERR);  // a device is no session key
  EXPECT_EQ(SKF_MacInit(reinterpret_cast<HANDLE>(0x7FFFFFF0), &param, &mac), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(mac, nullptr);

  // A key handle is no MAC handle.
  BYTE out[16];
  ULONG len = sizeof out;
  Bytes data = Data(16);
  EXPECT_EQ(SKF_Mac(key, data.data(), 16, out, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_MacUpdate(key, data.data(), 16), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_MacFinal(key, out, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
}

// Bad lengths and output buffers are answered without spoiling the MAC in progress.
TEST_F(Macs, LengthsAndBuffersFollowTheRules) {
  HANDLE key = Key();
  const Bytes data = Data(48);
  BYTE* in = const_cast<BYTE*>(data.data());
  const Bytes ref32 = OpensslCbcMac(Bytes(data.begin(), data.begin() + 32), kIv);

  HANDLE mac = Init(key);
  BYTE out[17] = {};
  ULONG len = sizeof out;
  EXPECT_EQ(SKF_Mac(mac, in, 20, out, &len), SAR_INDATALENERR);
  EXPECT_EQ(SKF_Mac(mac, in, 0, out, &len), SAR_INDATALENERR);
  EXPECT_EQ(SKF_Mac(mac, nullptr, 16, out, &len), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_Mac(mac, in, 16, out, nullptr), SAR_INVALIDPARAMERR);
  len = 0;
  EXPECT_EQ(SKF_Mac(mac, in, 32, nullptr, &len), SAR_OK);  // the size; nothing consumed
  EXPECT_EQ(len, 16u);
  len = 15;
  EXPECT_EQ(SKF_Mac(mac, in, 32, out, &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  len = sizeof out;
  ASSERT_EQ(SKF_Mac(mac, in, 32, out, &len), SAR_OK);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(Bytes(out, out + 16), ref32);
  EXPECT_EQ(out[16], 0);  // nothing past the block
  EXPECT_EQ(SKF_MacUpdate(mac, in, 16), SAR_FAIL);  // the MAC is done
  EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);

  // Update: bytes short of a block wait for the rest; Final refuses while some are waiting.
  mac = Init(key);
  EXPECT_EQ(SKF_MacUpdate(mac, in, 0), SAR_INDATALENERR);
  EXPECT_EQ(SKF_MacUpdate(mac, nullptr, 16), SAR_INVALIDPARAMERR);
  len = 16;
  EXPECT_EQ(SKF_MacFinal(mac, out, &len), SAR_INDATALENERR);  // no data yet
  ASSERT_EQ(SKF_MacUpdate(mac, in, 31), SAR_OK);
  EXPECT_EQ(SKF_MacFinal(mac, out, &len), SAR_INDATALENERR);
  EXPECT_EQ(SKF_MacFinal(mac, out, nullptr), SAR_INVALIDPARAMERR);
  ASSERT_EQ(SKF_MacUpdate(mac, in + 31, 1), SAR_OK);
  len = 0;
  EXPECT_EQ(SKF_MacFinal(mac, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 16u);
  len = 8;
  EXPECT_EQ(SKF_MacFinal(mac, out, &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  ASSERT_EQ(SKF_MacFinal(mac, out, &len), SAR_OK);
  EXPECT_EQ(Bytes(out, out + 16), ref32);
  EXPECT_EQ(SKF_MacFinal(mac, out, &len), SAR_FAIL);
  EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);
  EXPECT_EQ(SKF_MacFinal(mac, out, &len), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
}

// The key keeps its MAC chain apart from its encryption, and a MAC keeps its key alive after
// the key's handle is closed; the key forgets the session key once both are gone.
TEST_F(Macs, MacBesideEncryptionAndAfterItsKeyHandleIsClosed) {
  HANDLE key = Key(SGD_SM4_CBC);
  const Bytes data = Data(64);
  BLOCKCIPHERPARAM param = Param();
  ASSERT_EQ(SKF_EncryptInit(key, param), SAR_OK);
  Bytes cipher(64);
  ULONG len = 32;
  ASSERT_EQ(SKF_EncryptUpdate(key, const_cast<BYTE*>(data.data()), 32, cipher.data(), &len), SAR_OK);
  EXPECT_EQ(OneShot(key, data), OpensslCbcMac(data, kIv));
  len = 32;
  ASSERT_EQ(SKF_EncryptUpdate(key, const_cast<BYTE*>(data.data() + 32), 32, cipher.data() + 32, &len), SAR_OK);
  EXPECT_EQ(Bytes(cipher.end() - 16, cipher.end()), OpensslCbcMac(data, kIv));

  HANDLE mac = Init(key);
  EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
  BYTE out[16];
  len = sizeof out;
  ASSERT_EQ(SKF_Mac(mac, const_cast<BYTE*>(data.data()), 64, out, &len), SAR_OK);
  EXPECT_EQ(Bytes(out, out + 16), OpensslCbcMac(data, kIv));
  EXPECT_EQ(SKF_CloseHandle(mac), SAR_OK);

  // Were the keys not forgotten, the key would run out of room.
  for (int i = 0; i < 40; ++i) {
    HANDLE k = Key();
    HANDLE m = Init(k);
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(SKF_CloseHandle(k), SAR_OK);
    EXPECT_EQ(SKF_CloseHandle(m), SAR_OK);
  }
}

}  // namespace
