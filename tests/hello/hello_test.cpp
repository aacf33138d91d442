// The hello authentication end to end between two simulated demo keys: the server on the
// demo RSA container of one key, the client on a container of the other key with a key pair
// made on it and a certificate issued by a test CA, so that the two parties share nothing.
#include <cryptapi.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <skf.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../cryptapi/cert_maker.h"
#include "../cryptapi/crypt_calls.h"
#include "../pkcs7/pkcs7_support.h"
#include "CAsn1ClientHello.h"
#include "CAsn1P7SignedData.h"
#include "CAsn1TBSignedServerHello.h"
#include "TraceSink.h"
#include "sim_keys.h"

namespace {

using crypttest::Bytes;
using crypttest::ReadCert;

constexpr char kPin[] = "12345678";
constexpr int kCheck = 10;
constexpr int kLenErr = static_cast<int>(SAR_INDATALENERR);

unsigned U16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16); }
void Put16(Bytes& b, size_t at, unsigned v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

Bytes Md5(const Bytes& b) {
  Bytes md(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_Digest(b.data(), b.size(), md.data(), &n, EVP_md5(), nullptr);
  md.resize(n);
  return md;
}

// Puts the check bytes of a version-3 ClientAuth right after it was changed.
void Reseal(Bytes& ca) {
  std::memset(&ca[36], 0, 4);
  const Bytes md = Md5(ca);
  std::memcpy(&ca[36], md.data(), 4);
}

// The public key of an SKF RSA blob as libcrypto's.
crypttest::Key KeyOf(const RSAPUBLICKEYBLOB& b) {
  const size_t k = b.BitLen / 8;
  BIGNUM* n = BN_bin2bn(b.Modulus + MAX_RSA_MODULUS_LEN - k, static_cast<int>(k), nullptr);
  BIGNUM* e = BN_bin2bn(b.PublicExponent, MAX_RSA_EXPONENT_LEN, nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return crypttest::Key(key);
}

// DER of a libcrypto object through its i2d function.
template <class T, class U>
Bytes Der(int (*i2d)(T*, unsigned char**), U* obj) {
  unsigned char* p = nullptr;
  const int n = i2d(obj, &p);
  Bytes out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

// The four steps, each with a size query first and an output buffer of the size asked.
int ClientHello(HANDLE h, DWORD flags, Bytes* out) {
  DWORD size = 0;
  int rc = Crypt_ClientHello(h, flags, nullptr, &size);
  if (rc) return rc;
  out->assign(size, 0);
  rc = Crypt_ClientHello(h, flags, out->data(), &size);
  out->resize(size);
  return rc;
}

int ServerHello(HANDLE h, Bytes ch, Bytes* sh, Bytes* random) {
  DWORD cbSh = 0, cbRandom = 0;
  int rc = Crypt_ServerHello(h, ch.data(), static_cast<DWORD>(ch.size()), nullptr, &cbSh, nullptr,
                             &cbRandom);
  if (rc) return rc;
  sh->assign(cbSh, 0);
  random->assign(cbRandom, 0);
  rc = Crypt_ServerHello(h, ch.data(), static_cast<DWORD>(ch.size()), sh->data(), &cbSh,
                         random->data(), &cbRandom);
  sh->resize(cbSh);
  random->resize(cbRandom);
  return rc;
}

// The message is handed over in a buffer of exactly its size.
int ClientAuth(HANDLE h, Bytes sh, Bytes* out) {
  DWORD size = 0;
  BYTE* in = sh.empty() ? reinterpret_cast<BYTE*>(&size) : sh.data();
  int rc = Crypt_ClientAuth(h, in, static_cast<DWORD>(sh.size()), nullptr, &size);
  if (rc) return rc;
  out->assign(size, 0);
  rc = Crypt_ClientAuth(h, in, static_cast<DWORD>(sh.size()), out->data(), &size);
  out->resize(size);
  return rc;
}

int ServerAuth(HANDLE h, Bytes ca, Bytes random, Bytes* info = nullptr,
               DWORD* cbSessionKey = nullptr) {
  DWORD size = 0;
  BYTE key[64];
  DWORD cbKey = sizeof key;
  BYTE* in = ca.empty() ? key : ca.data();
  int rc = Crypt_ServerAuth(h, in, static_cast<DWORD>(ca.size()), random.data(),
                            static_cast<DWORD>(random.size()), nullptr, &size, key, &cbKey);
  if (rc) return rc;
  Bytes got(size);
  rc = Crypt_ServerAuth(h, in, static_cast<DWORD>(ca.size()), random.data(),
                        static_cast<DWORD>(random.size()), got.data(), &size, key, &cbKey);
  got.resize(size);
  if (info) *info = got;
  if (cbSessionKey) *cbSessionKey = cbKey;
  return rc;
}

class Hello : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Plug("sg0", keysim::Kind::Mass2, "demo"));
    ASSERT_TRUE(sim_.Plug("sg1", keysim::Kind::Mass2, "demo"));
    ASSERT_NO_FATAL_FAILURE(MakeClientContainer());
    ASSERT_EQ(Crypt_OpenDevice(&server_, (sim_.Path("sg0") + "/RSA-2048").c_str(), "", 0, 0), 0);
    ASSERT_EQ(Crypt_OpenDevice(&client_, (sim_.Path("sg1") + "/Client").c_str(), "", 0, 0), 0);
    ASSERT_EQ(Crypt_Login(server_, kPin), 0);
    ASSERT_EQ(Crypt_Login(client_, kPin), 0);
    serverCert_ = ReadCert(server_, 2);
    clientCert_ = ReadCert(client_, 2);
    ASSERT_FALSE(clientCert_ == serverCert_);
  }
  void TearDown() override {
    if (client_) {
      EXPECT_EQ(Crypt_CloseDevice(client_), 0);
    }
    if (server_) {
      EXPECT_EQ(Crypt_CloseDevice(server_), 0);
    }
  }

  // Container "Client" on the second key: a 1024-bit signature pair made on the key and a
  // certificate for it from a test CA.
  void MakeClientContainer() {
    std::string dev = sim_.Path("sg1"), app = "Default", con = "Client";
    std::string pin = kPin;
    DEVHANDLE hDev = nullptr;
    HAPPLICATION hApp = nullptr;
    HCONTAINER hCon = nullptr;
    ULONG left = 0;
    ASSERT_EQ(SKF_ConnectDev(&dev[0], &hDev), SAR_OK);
    ASSERT_EQ(SKF_OpenApplication(hDev, &app[0], &hApp), SAR_OK);
    ASSERT_EQ(SKF_VerifyPIN(hApp, USER_TYPE, &pin[0], &left), SAR_OK);
    ASSERT_EQ(SKF_CreateContainer(hApp, &con[0], &hCon), SAR_OK);
    ASSERT_EQ(SKF_GenRSAKeyPair(hCon, 1024, &clientKey_), SAR_OK);
    crypttest::Key ca = crypttest::RsaKey(2048);
    crypttest::Key pub = KeyOf(clientKey_);
    ASSERT_TRUE(ca && pub);
    Bytes cert = crypttest::MakeCert(pub.get(), "hello client", ca.get(), "hello test CA", -1,
                                     365, EVP_sha256(), 0x1234567);
    ASSERT_FALSE(cert.empty());
    ASSERT_EQ(SKF_ImportCertificate(hCon, TRUE, cert.data(), static_cast<ULONG>(cert.size())), SAR_OK);
    EXPECT_EQ(SKF_CloseContainer(hCon), SAR_OK);
    EXPECT_EQ(SKF_CloseApplication(hApp), SAR_OK);
    EXPECT_EQ(SKF_DisConnectDev(hDev), SAR_OK);
  }

  // One whole exchange with the flags given; the messages are kept.
  struct Exchange {
    Bytes ch, sh, random, ca, info;
    DWORD cbSessionKey = 99;
  };
  Exchange Run(DWORD flags) {
    Exchange x;
    EXPECT_EQ(ClientHello(client_, flags, &x.ch), 0);
    EXPECT_EQ(ServerHello(server_, x.ch, &x.sh, &x.random), 0);
    EXPECT_EQ(ClientAuth(client_, x.sh, &x.ca), 0);
    EXPECT_EQ(ServerAuth(server_, x.ca, x.random, &x.info, &x.cbSessionKey), 0);
    return x;
  }

  qtest::SimKeys sim_;
  HANDLE server_ = nullptr, client_ = nullptr;
  RSAPUBLICKEYBLOB clientKey_{};
  Bytes serverCert_, clientCert_;
};

// The index fields of a version-3 ClientAuth point at the certificate's parts, as libcrypto
// reads them, and the rest of the record is as laid out.
void ExpectClientAuthLayout(const Bytes& ca, const Bytes& random, const Bytes& sessionId,
                            const Bytes& cert, const RSAPUBLICKEYBLOB& key) {
  ASSERT_GE(ca.size(), 86u);
  EXPECT_EQ(std::string(ca.begin(), ca.begin() + 16), "AUTHCLIENTAUTH_2");
  EXPECT_EQ(U32(ca, 16), 3u);
  EXPECT_EQ(U16(ca, 20), 0u);
  EXPECT_EQ(U16(ca, 22), 20u);
  EXPECT_EQ(U32(ca, 24), 6u);
  EXPECT_EQ(U32(ca, 28), 32u);
  const size_t s = U16(ca, 32), c = U16(ca, 34);
  EXPECT_EQ(s, key.BitLen / 8);
  EXPECT_EQ(c, cert.size());
  ASSERT_EQ(ca.size(), 86 + 20 + s + c + 1 + 16);
  EXPECT_EQ(U16(ca, 40), ca.size() - 42);
  EXPECT_EQ(U32(ca, 78), 6u);
  Bytes zeroed = ca;
  std::memset(&zeroed[36], 0, 4);
  EXPECT_TRUE(Slice(Md5(zeroed), 0, 4) == Slice(ca, 36, 4));
  const Bytes payload(ca.begin() + 86, ca.end());
  EXPECT_TRUE(Slice(payload, 0, 20) == random);
  EXPECT_TRUE(Slice(payload, 20 + s, c) == cert);
  EXPECT_EQ(payload[20 + s + c], 16);
  EXPECT_TRUE(Slice(payload, 21 + s + c, 16) == sessionId);

  const unsigned char* p = cert.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  ASSERT_NE(x, nullptr);
  auto field = [&](size_t lenAt, size_t offAt) { return Slice(payload, U16(ca, offAt), U16(ca, lenAt)); };
  EXPECT_TRUE(field(42, 44) == Der(i2d_re_X509_tbs, x));
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  EXPECT_TRUE(field(46, 48) == Bytes(serial->data, serial->data + serial->length));
  EXPECT_TRUE(field(66, 68) == Der(i2d_X509_NAME, X509_get_issuer_name(x)));
  EXPECT_TRUE(field(70, 72) == Der(i2d_X509_NAME, X509_get_subject_name(x)));
  const size_t k = key.BitLen / 8;
  EXPECT_TRUE(field(74, 76) == Bytes(key.Modulus + MAX_RSA_MODULUS_LEN - k, key.Modulus + MAX_RSA_MODULUS_LEN));
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, x);
  EXPECT_TRUE(field(82, 84) == Bytes(sig->data, sig->data + sig->length));
  const ASN1_TIME* times[] = {X509_get0_notBefore(x), X509_get0_notAfter(x)};
  for (int t = 0; t < 2; ++t) {
    struct tm tm {};
    ASSERT_EQ(ASN1_TIME_to_tm(times[t], &tm), 1);
    const size_t at = 50 + 8 * t;
    EXPECT_EQ(U16(ca, at), static_cast<unsigned>(tm.tm_year + 1900));
    EXPECT_EQ(ca[at + 2], tm.tm_mon + 1);
    EXPECT_EQ(ca[at + 3], tm.tm_mday);
    EXPECT_EQ(ca[at + 4], tm.tm_hour);
    EXPECT_EQ(ca[at + 5], tm.tm_min);
    EXPECT_EQ(U16(ca, at + 6), static_cast<unsigned>(tm.tm_sec));
  }
  X509_free(x);
}

TEST_F(Hello, Version3ExchangeHandsBackTheClientCertificate) {
  for (DWORD flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    Bytes ch;
    ASSERT_EQ(ClientHello(client_, flags, &ch), 0);
    CAsn1ClientHello hello;
    ASSERT_EQ(hello.SetClientHello(ch.data(), static_cast<int>(ch.size())), 0);
    EXPECT_EQ(hello.GetVersion(), 3);
    {
      const unsigned char* p = clientCert_.data();
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(clientCert_.size()));
      ASSERT_NE(x, nullptr);
      EXPECT_TRUE(Bytes(hello.GetIssuer().begin(), hello.GetIssuer().end()) ==
                  Der(i2d_X509_NAME, X509_get_issuer_name(x)));
      EXPECT_TRUE(Bytes(hello.GetSerialNumber().begin(), hello.GetSerialNumber().end()) ==
                  Der(i2d_ASN1_INTEGER, X509_get0_serialNumber(x)));
      X509_free(x);
    }
    EXPECT_TRUE(hello.GetSessionID().empty());
    EXPECT_EQ(hello.GetAlgs(), (std::vector<uint32_t>{1, 1026}));
    const Bytes clientRandom(hello.GetRandom().begin(), hello.GetRandom().end());
    EXPECT_EQ(clientRandom.size(), flags ? 20u : 0u);

    Bytes sh, random;
    ASSERT_EQ(ServerHello(server_, ch, &sh, &random), 0);
    ASSERT_EQ(random.size(), 20u);
    ASSERT_GE(sh.size(), 68u);
    EXPECT_EQ(std::string(sh.begin(), sh.begin() + 16), "AUTHSERVERHELLO2");
    EXPECT_EQ(U16(sh, 16), 3u);
    EXPECT_EQ(U16(sh, 18), 36u);
    EXPECT_EQ(U16(sh, 20), 6u);
    EXPECT_TRUE(Slice(sh, 32, 20) == random);
    if (flags == 0) {
      EXPECT_EQ(sh.size(), 68u);
      EXPECT_EQ(U16(sh, 24) + U16(sh, 26) + U16(sh, 28), 0u);
    } else {
      const size_t s = U16(sh, 26), c = U16(sh, 28);
      EXPECT_EQ(U16(sh, 24), 20u);
      EXPECT_EQ(s, 256u);
      ASSERT_EQ(sh.size(), 68 + 20 + s + c);
      EXPECT_EQ(U16(sh, 30), 36 + 20 + s + c);
      EXPECT_TRUE(Slice(sh, 68, 20) == clientRandom);
      EXPECT_TRUE(Slice(sh, 88 + s, c) == serverCert_);
    }

    Bytes ca;
    ASSERT_EQ(ClientAuth(client_, sh, &ca), 0);
    ExpectClientAuthLayout(ca, random, Slice(sh, 52, 16), clientCert_, clientKey_);
    Bytes info;
    DWORD cbKey = 99;
    ASSERT_EQ(ServerAuth(server_, ca, random, &info, &cbKey), 0);
    EXPECT_TRUE(info == clientCert_);
    EXPECT_EQ(cbKey, 64u);  // version 3 leaves the session-key outputs alone
    // The signature is over the server's own random: another random is refused.
    Bytes other = random;
    other[0] ^= 1;
    EXPECT_NE(ServerAuth(server_, ca, other), 0);
  }
}

// Every byte of a ClientAuth counts: the check bytes catch any change, a changed marker
// makes it a version-1 message that does not parse.
TEST_F(Hello, AnyChangedByteOfTheClientAuthIsRefused) {
  const Exchange x = Run(1);
  for (size_t i = 0; i < x.ca.size(); ++i) {
    Bytes changed = x.ca;
    changed[i] ^= 0xFF;
    const int rc = ServerAuth(server_, changed, x.random);
    if (i < 16)
      EXPECT_EQ(rc, 5) << i;
    else
      EXPECT_EQ(rc, kCheck) << i;
  }
  EXPECT_EQ(ServerAuth(server_, x.ca, x.random), 0);
}

TEST_F(Hello, TruncatedAndOverstatedMessagesAreRefused) {
  Bytes ch, sh, random, ca;
  ASSERT_EQ(ClientHello(client_, 1, &ch), 0);
  for (size_t n = 0; n < ch.size(); ++n)
    EXPECT_NE(ServerHello(server_, Slice(ch, 0, n), &sh, &random), 0) << n;
  ASSERT_EQ(ServerHello(server_, ch, &sh, &random), 0);

  // ServerHello: every prefix, then sizes that claim more than there is.
  for (size_t n = 0; n < sh.size(); ++n) EXPECT_NE(ClientAuth(client_, Slice(sh, 0, n), &ca), 0) << n;
  struct Change {
    const char* name;
    size_t at;
    int delta;
  } shChanges[] = {
      {"client random", 24, 1}, {"signature", 26, 1}, {"certificate", 28, 1},
      {"certificate at most", 28, static_cast<int>(0xFFFF - U16(sh, 28))}, {"total", 30, 1},
  };
  for (const Change& c : shChanges) {
    SCOPED_TRACE(c.name);
    Bytes bad = sh;
    Put16(bad, c.at, U16(bad, c.at) + c.delta);
    EXPECT_EQ(ClientAuth(client_, bad, &ca), kLenErr);
    if (c.at == 30) continue;
    // The same with the total in agreement: the record is still shorter than it says.
    Put16(bad, 30, U16(bad, 24) + U16(bad, 26) + U16(bad, 28) + 36);
    EXPECT_EQ(ClientAuth(client_, bad, &ca), kLenErr);
  }
  Bytes longer = sh;
  longer.push_back(0);
  EXPECT_EQ(ClientAuth(client_, longer, &ca), kLenErr);
  // None of that used up the exchange.
  ASSERT_EQ(ClientAuth(client_, sh, &ca), 0);

  // ClientAuth: every prefix, then sizes that claim more than there is (the check bytes
  // made to match, as anyone can).
  for (size_t n = 0; n < ca.size(); ++n) EXPECT_NE(ServerAuth(server_, Slice(ca, 0, n), random), 0) << n;
  const size_t idAt = ca.size() - 17;
  Change caChanges[] = {
      {"signed data", 22, 1},   {"signature", 32, 1},      {"certificate", 34, 1},
      {"certificate at most", 34, static_cast<int>(0xFFFF - U16(ca, 34))}, {"size after 42", 40, 1},
      {"session ID", idAt, 1},
  };
  for (const Change& c : caChanges) {
    SCOPED_TRACE(c.name);
    Bytes bad = ca;
    if (c.at == idAt)
      bad[idAt] = static_cast<unsigned char>(bad[idAt] + c.delta);
    else
      Put16(bad, c.at, U16(bad, c.at) + c.delta);
    Reseal(bad);
    EXPECT_EQ(ServerAuth(server_, bad, random), kLenErr);
  }
  longer = ca;
  longer.push_back(0);
  Put16(longer, 40, longer.size() - 42);
  Reseal(longer);
  EXPECT_EQ(ServerAuth(server_, longer, random), kLenErr);
  // A resealed record whose signature was changed is checked by the signature.
  Bytes forged = ca;
  forged[86 + 20 + 5] ^= 1;
  Reseal(forged);
  const int rc = ServerAuth(server_, forged, random);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, kCheck);
  EXPECT_EQ(ServerAuth(server_, ca, random), 0);

  // Version 1: prefixes of both signed data messages.
  ASSERT_EQ(ClientHello(client_, 3, &ch), 0);
  ASSERT_EQ(ServerHello(server_, ch, &sh, &random), 0);
  for (size_t n = 0; n < sh.size(); n += 7) EXPECT_NE(ClientAuth(client_, Slice(sh, 0, n), &ca), 0) << n;
  ASSERT_EQ(ClientAuth(client_, sh, &ca), 0);
  for (size_t n = 0; n < ca.size(); n += 7) EXPECT_NE(ServerAuth(server_, Slice(ca, 0, n), random), 0) << n;
  EXPECT_EQ(ServerAuth(server_, ca, random), 0);
}

TEST_F(Hello, ClientAuthAnswersOnlyTheAnswerToItsOwnLastHello) {
  const Exchange first = Run(1);
  Bytes ca;
  // The exchange is over: its ServerHello is not answered again.
  EXPECT_EQ(ClientAuth(client_, first.sh, &ca), kCheck);
  // Nor after a new ClientHello, whose random it does not echo.
  Bytes ch, sh, random;
  ASSERT_EQ(ClientHello(client_, 1, &ch), 0);
  EXPECT_EQ(ClientAuth(client_, first.sh, &ca), kCheck);
  // An answer that echoes no random (as to a ClientHello without one) is refused too.
  CAsn1ClientHello stripped;
  ASSERT_EQ(stripped.SetClientHello(ch.data(), static_cast<int>(ch.size())), 0);
  stripped.SetRandom(nullptr, 0);
  const CAsn1Bytes noRandom = stripped.GetClientHello();
  ASSERT_EQ(ServerHello(server_, Bytes(noRandom.begin(), noRandom.end()), &sh, &random), 0);
  EXPECT_EQ(sh.size(), 68u);
  EXPECT_EQ(ClientAuth(client_, sh, &ca), kCheck);
  // So is an answer whose signature over the echo does not verify.
  ASSERT_EQ(ServerHello(server_, ch, &sh, &random), 0);
  Bytes forged = sh;
  forged[68 + 20 + 3] ^= 1;
  const int rc = ClientAuth(client_, forged, &ca);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, kCheck);
  // A version-1 answer to a version-3 hello is refused.
  Bytes v1;
  ASSERT_EQ(ClientHello(server_, 3, &v1), 0);  // any version-1 hello with a random
  Bytes sh1, random1;
  ASSERT_EQ(ServerHello(server_, v1, &sh1, &random1), 0);
  EXPECT_EQ(ClientAuth(client_, sh1, &ca), kCheck);
  // The genuine answer still passes.
  ASSERT_EQ(ClientAuth(client_, sh, &ca), 0);
  EXPECT_EQ(ServerAuth(server_, ca, random), 0);
}

TEST_F(Hello, TwoExchangesCarryDifferentRandoms) {
  const Exchange a = Run(1), b = Run(1);
  auto clientRandom = [](const Bytes& ch) {
    CAsn1ClientHello h;
    EXPECT_EQ(h.SetClientHello(ch.data(), static_cast<int>(ch.size())), 0);
    return Bytes(h.GetRandom().begin(), h.GetRandom().end());
  };
  const Bytes ra = clientRandom(a.ch), rb = clientRandom(b.ch);
  ASSERT_EQ(ra.size(), 20u);
  EXPECT_FALSE(ra == rb);
  EXPECT_FALSE(a.random == b.random);
  EXPECT_FALSE(Slice(a.sh, 52, 16) == Slice(b.sh, 52, 16));
  for (const Exchange* x : {&a, &b}) {
    const Bytes r = clientRandom(x->ch);
    EXPECT_TRUE(Slice(r, 16, 4) == Bytes(4, 0));
    for (size_t i = 0; i < 16; ++i) EXPECT_NE(r[i], 0);
    for (unsigned char c : Slice(x->sh, 32, 36)) EXPECT_NE(c, 0);  // server random, session ID
  }
}

TEST_F(Hello, Version1ExchangeEndToEnd) {
  qtest::TempDir dir;
  for (DWORD flags : {2u, 3u}) {
    SCOPED_TRACE(flags);
    Bytes ch, sh, random, ca;
    ASSERT_EQ(ClientHello(client_, flags, &ch), 0);
    CAsn1ClientHello hello;
    ASSERT_EQ(hello.SetClientHello(ch.data(), static_cast<int>(ch.size())), 0);
    EXPECT_EQ(hello.GetVersion(), 1);
    EXPECT_TRUE(hello.GetSessionID() == CAsn1Bytes(16, 0));
    EXPECT_EQ(hello.GetRandom().size(), flags == 3 ? 20u : 0u);

    ASSERT_EQ(ServerHello(server_, ch, &sh, &random), 0);
    // The server's answer is a signed data that openssl verifies; its content is the
    // TBSignedServerHello.
    const std::string in = dir.file("sh.der"), out = dir.file("tbs.der");
    p7test::WriteBytes(in, sh);
    std::string log;
    EXPECT_TRUE(p7test::Run("openssl cms -verify -inform DER -noverify -binary -in " + in + " -out " + out, &log))
        << log;
    const Bytes tbsDer = p7test::ReadBytes(out);
    CAsn1TBSignedServerHello tbs;
    ASSERT_EQ(tbs.Set(tbsDer.data(), static_cast<int>(tbsDer.size())), 0);
    EXPECT_EQ(tbs.GetVersion(), 1);
    EXPECT_TRUE(Bytes(tbs.GetRandom().begin(), tbs.GetRandom().end()) == random);
    EXPECT_TRUE(tbs.GetRandomClient() == hello.GetRandom());
    EXPECT_EQ(tbs.GetSessionID().size(), 16u);
    EXPECT_TRUE(Bytes(tbs.GetCertKeyX().begin(), tbs.GetCertKeyX().end()) == ReadCert(server_, 1));
    EXPECT_EQ(tbs.GetCiphers(), (std::vector<uint32_t>{1, 1026}));

    ASSERT_EQ(ClientAuth(client_, sh, &ca), 0);
    CAsn1P7SignedData p7;
    ASSERT_EQ(p7.Set(ca.data(), static_cast<int>(ca.size())), 0);
    Bytes content(p7.m_content.m_contentInfo.m_content.Data(),
                  p7.m_content.m_contentInfo.m_content.Data() + p7.m_content.m_contentInfo.m_content.Size());
    Bytes expected(tbs.GetSessionID().begin(), tbs.GetSessionID().end());
    expected.insert(expected.end(), random.begin(), random.end());
    EXPECT_TRUE(content == expected);

    Bytes info;
    DWORD cbKey = 99;
    ASSERT_EQ(ServerAuth(server_, ca, random, &info, &cbKey), 0);
    EXPECT_TRUE(info == clientCert_);
    EXPECT_EQ(cbKey, 0u);
    // One ClientAuth per ServerHello.
    EXPECT_EQ(ServerAuth(server_, ca, random), kCheck);
  }

  // A signed data from the client over anything but the server's session ID and random.
  Bytes ch, sh, random;
  ASSERT_EQ(ClientHello(client_, 2, &ch), 0);
  ASSERT_EQ(ServerHello(server_, ch, &sh, &random), 0);
  Bytes other(36, 0x5A);
  DWORD size = 0;
  ASSERT_EQ(Crypt_SignData(client_, other.data(), 36, 6, "", 3, nullptr, &size), 0);
  Bytes signedOther(size);
  ASSERT_EQ(Crypt_SignData(client_, other.data(), 36, 6, "", 3, signedOther.data(), &size), 0);
  EXPECT_EQ(ServerAuth(server_, signedOther, random), kCheck);
  // A version-1 ClientAuth after a version-3 ServerHello.
  Bytes ca1;
  ASSERT_EQ(ClientAuth(client_, sh, &ca1), 0);
  Bytes ch3, sh3, random3;
  ASSERT_EQ(ClientHello(server_, 1, &ch3), 0);
  ASSERT_EQ(ServerHello(server_, ch3, &sh3, &random3), 0);
  EXPECT_EQ(ServerAuth(server_, ca1, random), kCheck);
}

TEST_F(Hello, ArgumentsVersionsBuffersAndTraces) {
  qtest::TraceSink sink;
  HANDLE bogus = reinterpret_cast<HANDLE>(0x1234);
  BYTE buf[8] = {};
  DWORD size = sizeof buf;
  EXPECT_EQ(Crypt_ClientHello(bogus, 0, buf, &size), 3);
  EXPECT_EQ(Crypt_ServerHello(bogus, buf, 8, buf, &size, buf, &size), 3);
  EXPECT_EQ(Crypt_ClientAuth(bogus, buf, 8, buf, &size), 3);
  EXPECT_EQ(Crypt_ServerAuth(bogus, buf, 8, buf, 8, buf, &size, buf, &size), 3);
  EXPECT_EQ(Crypt_ClientHello(client_, 4, nullptr, &size), 88);

  // Too small a buffer: the size is stored and 8 returned.
  DWORD need = 0;
  ASSERT_EQ(Crypt_ClientHello(client_, 1, nullptr, &need), 0);
  Bytes ch(need);
  DWORD small = need - 1;
  EXPECT_EQ(Crypt_ClientHello(client_, 1, ch.data(), &small), 8);
  EXPECT_EQ(small, need);
  ASSERT_EQ(ClientHello(client_, 0, &ch), 0);
  Bytes sh(20), random(20);
  DWORD cbSh = 20, cbRandom = 20;
  EXPECT_EQ(Crypt_ServerHello(server_, ch.data(), static_cast<DWORD>(ch.size()), sh.data(), &cbSh,
                              random.data(), &cbRandom),
            8);
  EXPECT_EQ(cbSh, 68u);

  // A ClientHello of another version.
  CAsn1ClientHello hello;
  ASSERT_EQ(hello.SetClientHello(ch.data(), static_cast<int>(ch.size())), 0);
  hello.SetVersion(2);
  const CAsn1Bytes v2 = hello.GetClientHello();
  EXPECT_EQ(ServerHello(server_, Bytes(v2.begin(), v2.end()), &sh, &random), 12);
  // The server signs no client random but one of the form ClientHello makes.
  hello.SetVersion(3);
  for (const Bytes& r : {Bytes(20, 1), Bytes(21, 0), Bytes(19, 0)}) {
    hello.SetRandom(r.data(), static_cast<int>(r.size()));
    const CAsn1Bytes odd = hello.GetClientHello();
    EXPECT_EQ(ServerHello(server_, Bytes(odd.begin(), odd.end()), &sh, &random),
              static_cast<int>(SAR_INDATAERR));
  }

  const std::vector<std::string> texts = sink.Texts("cryptapilib/cryptapi");
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  for (const char* line :
       {"Crypt_ClientHello, hProv = ", ", dwFlags = 4, pbClientHello = ", "Crypt_ClientHello exit, nRet = 88\n",
        "Crypt_ServerHello, hProv = ", ", cbClientHello = 8, pbServerHello = ", "Crypt_ServerHello exit, nRet = 12\n",
        "Crypt_ClientAuth, hProv = ", ", cbServerHello = 8, pbClientAuth = ", "Crypt_ClientAuth exit, nRet = 3\n",
        "Crypt_ServerAuth, hProv = ", ", cbServerRandom = 8, pbClientInfo = ", ", pcbSessionKey = ",
        "Crypt_ServerAuth exit, nRet = 3\n"})
    EXPECT_NE(all.find(line), std::string::npos) << line;
}

}  // namespace
