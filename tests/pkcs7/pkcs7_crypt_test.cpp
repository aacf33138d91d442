// Crypt_SignData, Crypt_VerifySignedData, Crypt_EnvelopData and Crypt_VerifyEnvelopedData on
// the simulated demo key, with `openssl cms` on the other side of every exchange.
#include <cryptapi.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <skf.h>

#include <cstring>

#include "CAsn1P7SignedData.h"
#include "pkcs7_support.h"
#include "sim_keys.h"

using p7test::Bytes;
using p7test::Demo;


namespace {

constexpr DWORD kRsaSha1 = 6;
constexpr DWORD kSm4Cbc = 1026;

class Pkcs7Crypt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Plug("sg0", keysim::Kind::Mass2, "demo"));
    const std::string name = sim_.Path("sg0") + "/RSA-2048";
    ASSERT_EQ(Crypt_OpenDevice(&prov_, name.c_str(), "", 0, 0), 0);
    ASSERT_EQ(Crypt_Login(prov_, "12345678"), 0);
  }
  void TearDown() override {
    if (prov_) {
      EXPECT_EQ(Crypt_CloseDevice(prov_), 0);
    }
  }

  // Crypt_SignData with a size query first; the size asked is the size given.
  int Sign(const Bytes& data, DWORD flags, Bytes* out, DWORD alg = kRsaSha1) {
    BYTE* pb = const_cast<BYTE*>(data.data());
    DWORD size = 0;
    int rc = Crypt_SignData(prov_, pb, static_cast<DWORD>(data.size()), alg, "", flags, nullptr,
                            &size);
    if (rc) return rc;
    out->assign(size, 0);
    DWORD got = size;
    rc = Crypt_SignData(prov_, pb, static_cast<DWORD>(data.size()), alg, "", flags, out->data(),
                        &got);
    EXPECT_EQ(got, size);
    return rc;
  }

  int Verify(const Bytes& p7, const Bytes* data = nullptr, const Bytes* cert = nullptr,
             DWORD flags = 0) {
    return Crypt_VerifySignedData(
        prov_, const_cast<BYTE*>(p7.data()), static_cast<DWORD>(p7.size()), flags,
        data ? const_cast<BYTE*>(data->data()) : nullptr,
        data ? static_cast<DWORD>(data->size()) : 0, cert ? const_cast<BYTE*>(cert->data()) : nullptr,
        cert ? static_cast<DWORD>(cert->size()) : 0);
  }

  int Envelop(const Bytes& data, Bytes* out, DWORD alg = kSm4Cbc) {
    DWORD size = 0;
    int rc = Crypt_EnvelopData(prov_, const_cast<BYTE*>(data.data()),
                               static_cast<DWORD>(data.size()), alg, encCert_.data(),
                               static_cast<DWORD>(encCert_.size()), 0, 0, nullptr, &size);
    if (rc) return rc;
    out->assign(size, 0);
    rc = Crypt_EnvelopData(prov_, const_cast<BYTE*>(data.data()), static_cast<DWORD>(data.size()),
                           alg, encCert_.data(), static_cast<DWORD>(encCert_.size()), 0, 0,
                           out->data(), &size);
    EXPECT_EQ(size, out->size());
    return rc;
  }

  int Open(const Bytes& p7, BYTE* out, DWORD* size) {
    return Crypt_VerifyEnvelopedData(prov_, const_cast<BYTE*>(p7.data()),
                                     static_cast<DWORD>(p7.size()), nullptr, 0, nullptr, 0, out,
                                     size);
  }

  std::string File(const std::string& name, const Bytes& b) {
    std::string path = dir_.file(name);
    p7test::WriteBytes(path, b);
    return path;
  }

  qtest::SimKeys sim_;
  HANDLE prov_ = nullptr;
  qtest::TempDir dir_;
  Bytes data_ = p7test::Pattern(3000, 11);
  Bytes signCert_ = p7test::ReadBytes(Demo("rsa-sign.der"));
  Bytes encCert_ = p7test::ReadBytes(Demo("rsa-enc.der"));
};

Bytes Sha1(const Bytes& data) {
  Bytes md(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &n, EVP_sha1(), nullptr);
  md.resize(n);
  return md;
}

// What the key signs, openssl verifies: embedded or detached, with or without the
// certificate, over the data or over its ready hash (flag 0x10).
TEST_F(Pkcs7Crypt, SignedDataPassesOpensslVerify) {
  const Bytes big = p7test::Pattern((16u << 20) + 100, 5);  // beyond three length octets
  const Bytes hash = Sha1(data_);
  struct Case {
    const char* name;
    const Bytes* signWhat;
    const Bytes* content;
    DWORD flags;
  } cases[] = {
      {"embedded with certificate", &data_, &data_, 0x03},
      {"detached with certificate", &data_, &data_, 0x02},
      {"embedded, certificate apart", &data_, &data_, 0x01},
      {"ready hash, detached", &hash, &data_, 0x12},
      {"above 16 MiB, embedded", &big, &big, 0x03},
  };
  const std::string cert = p7test::DemoPem(dir_, "rsa-sign");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes p7;
    ASSERT_EQ(Sign(*c.signWhat, c.flags, &p7), 0);
    std::string cmd = "openssl cms -verify -noverify -binary -inform DER -in " + File("s.der", p7) +
                      " -out " + dir_.file("s.out");
    if (!(c.flags & 0x01)) cmd += " -content " + File("content.bin", *c.content);
    if (!(c.flags & 0x02)) cmd += " -certfile " + cert;
    std::string log;
    EXPECT_TRUE(p7test::Run(cmd, &log)) << log;
    EXPECT_TRUE(p7test::ReadBytes(dir_.file("s.out")) == *c.content);

    CAsn1P7SignedData parsed;
    ASSERT_EQ(parsed.Set(p7.data(), static_cast<int>(p7.size())), 0);
    EXPECT_EQ(parsed.m_content.m_certificates.size(), (c.flags & 0x02) ? 1u : 0u);
    EXPECT_EQ(parsed.m_content.m_signerInfos.size(), 1u);
    EXPECT_EQ(parsed.m_content.m_contentInfo.HasContent(), (c.flags & 0x01) != 0);
    // The digest parameters are written as NULL.
    CAsn1Bytes alg;
    parsed.m_content.m_signerInfos.front()->m_digestAlgorithm.Get(alg);
    EXPECT_EQ(qtest::Hex(Bytes(alg.begin(), alg.end())), "300906052B0E03021A0500");
    // And the key's own verification agrees (the certificate given when it is not carried).
    const Bytes* content = (c.flags & 0x01) ? nullptr : c.content;
    EXPECT_EQ(Verify(p7, content, (c.flags & 0x02) ? nullptr : &signCert_), 0);
  }
}

TEST_F(Pkcs7Crypt, OpensslSignedDataVerifies) {
  const Bytes embedded = p7test::OpensslSign(dir_, data_, false);
  const Bytes detached = p7test::OpensslSign(dir_, data_, true);
  EXPECT_EQ(Verify(embedded), 0);
  EXPECT_EQ(Verify(detached, &data_), 0);
  const Bytes hash = Sha1(data_);
  EXPECT_EQ(Verify(detached, &hash, nullptr, 0x10), 0);
  // The embedded content and the caller's data both given: only when they are the same.
  EXPECT_EQ(Verify(embedded, &data_), 0);
  Bytes other = data_;
  other[10] ^= 1;
  EXPECT_EQ(Verify(embedded, &other), static_cast<int>(SAR_INDATAERR));

  // One changed byte anywhere in the signed content or the signature fails.
  const size_t contentAt = [&] {
    for (size_t i = 0; i + data_.size() <= embedded.size(); ++i)
      if (std::memcmp(&embedded[i], data_.data(), data_.size()) == 0) return i;
    return size_t{0};
  }();
  ASSERT_NE(contentAt, 0u);
  for (size_t at : {contentAt, contentAt + data_.size() - 1, embedded.size() - 1}) {
    Bytes changed = embedded;
    changed[at] ^= 0x20;
    EXPECT_NE(Verify(changed), 0) << at;
  }
  EXPECT_NE(Verify(detached, &other), 0);

  // Without its certificate, checked against another one: the signer does not match.
  std::string log, out = dir_.file("nocerts.der");
  ASSERT_TRUE(p7test::Run("openssl cms -sign -md sha1 -noattr -nocerts -nodetach -binary -outform DER -in " +
                      File("d.bin", data_) + " -signer " + p7test::DemoPem(dir_, "rsa-sign") +
                      " -inkey " + Demo("rsa-sign.key.der") + " -keyform DER -out " + out,
                  &log))
      << log;
  const Bytes nocerts = p7test::ReadBytes(out);
  EXPECT_EQ(Verify(nocerts, nullptr, &encCert_), 105);
  EXPECT_EQ(Verify(nocerts, nullptr, &signCert_), 0);
  // Given none, the container's own signature certificate is the signer's.
  EXPECT_EQ(Verify(nocerts), 0);
}

// The codes of the refusals, and the caller-buffer rule.
TEST_F(Pkcs7Crypt, SignDataRefusalsAndSizes) {
  Bytes p7;
  EXPECT_EQ(Sign(data_, 0x03, &p7, 23), 57);  // SM2 cannot be labelled rsaEncryption
  EXPECT_EQ(Sign(data_, 0x03, &p7, 5), 57);
  EXPECT_EQ(Crypt_SignData(reinterpret_cast<HANDLE>(0x1234), data_.data(), 10, kRsaSha1, "", 3,
                           nullptr, nullptr),
            3);

  // Flag 0x04: no signer, and verification says so.
  ASSERT_EQ(Sign(data_, 0x07, &p7), 0);
  CAsn1P7SignedData parsed;
  ASSERT_EQ(parsed.Set(p7.data(), static_cast<int>(p7.size())), 0);
  EXPECT_TRUE(parsed.m_content.m_signerInfos.empty());
  EXPECT_TRUE(parsed.m_content.m_digestAlgorithms.empty());
  EXPECT_EQ(Verify(p7), 10);

  ASSERT_EQ(Sign(data_, 0x03, &p7), 0);
  DWORD size = static_cast<DWORD>(p7.size()) - 1;
  Bytes small(size);
  EXPECT_EQ(Crypt_SignData(prov_, data_.data(), static_cast<DWORD>(data_.size()), kRsaSha1, "", 3,
                           small.data(), &size),
            8);
  EXPECT_EQ(size, p7.size());
}

TEST_F(Pkcs7Crypt, EnvelopedDataOpensWithOpenssl) {
  for (size_t n : {size_t{1}, size_t{16}, data_.size()}) {
    SCOPED_TRACE(n);
    const Bytes data(data_.begin(), data_.begin() + static_cast<long>(n));
    Bytes p7;
    ASSERT_EQ(Envelop(data, &p7), 0);
    std::string log;
    EXPECT_TRUE(p7test::Run("openssl cms -decrypt -binary -inform DER -in " + File("e.der", p7) +
                        " -inkey " + Demo("rsa-enc.key.der") + " -keyform DER -out " +
                        dir_.file("e.out"),
                    &log))
        << log;
    EXPECT_TRUE(p7test::ReadBytes(dir_.file("e.out")) == data);
    // And the key opens its own envelope.
    Bytes plain(n + 16);
    DWORD size = static_cast<DWORD>(plain.size());
    ASSERT_EQ(Open(p7, plain.data(), &size), 0);
    plain.resize(size);
    EXPECT_TRUE(plain == data);
  }
  Bytes p7;
  EXPECT_EQ(Envelop(data_, &p7, 1025), 23);
  EXPECT_EQ(Envelop(data_, &p7, 0), 23);
  DWORD size = 10;
  Bytes small(size);
  EXPECT_EQ(Crypt_EnvelopData(prov_, data_.data(), static_cast<DWORD>(data_.size()), kSm4Cbc,
                              encCert_.data(), static_cast<DWORD>(encCert_.size()), 0, 0,
                              small.data(), &size),
            8);
  ASSERT_EQ(Envelop(data_, &p7), 0);
  EXPECT_EQ(size, p7.size());
}

// openssl's envelopes carry a random IV in the parameters: the key reads it.
TEST_F(Pkcs7Crypt, OpensslEnvelopeOpens) {
  const Bytes p7 = p7test::OpensslEnvelope(dir_, data_);
  DWORD size = 0;
  ASSERT_EQ(Open(p7, nullptr, &size), 0);
  EXPECT_EQ(size, data_.size());
  Bytes small(size - 1);
  DWORD smallSize = size - 1;
  EXPECT_EQ(Open(p7, small.data(), &smallSize), 8);
  EXPECT_EQ(smallSize, data_.size());
  Bytes plain(size);
  ASSERT_EQ(Open(p7, plain.data(), &size), 0);
  EXPECT_TRUE(plain == data_);

  // Any other content algorithm is not supported.
  const Bytes aes = p7test::OpensslEnvelope(dir_, data_, "-aes-128-cbc");
  size = static_cast<DWORD>(plain.size());
  EXPECT_EQ(Open(aes, plain.data(), &size), static_cast<int>(SAR_NOTSUPPORTYETERR));
  // Nor does hostile input get further than the parser.
  Bytes cut(p7.begin(), p7.end() - 1);
  EXPECT_NE(Open(cut, plain.data(), &size), 0);
}

}  // namespace
