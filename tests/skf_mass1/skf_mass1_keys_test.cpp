// Family-1 key pairs imported in envelopes and used on the card, session keys exported and
// imported, and SM2 key agreement against the host reference.
#include "mass1_life.h"

namespace {

using namespace mass1_test;

// Enveloped key pairs, session keys, key agreement and the security state.

// The 16-byte key behind a session key handle, seen through what it encrypts: SM4-ECB of one
// block, compared with the host's SM4 under the key expected.
bool HandleIsKey(HANDLE h, const alg::Bytes& key) {
  BLOCKCIPHERPARAM p{};
  if (SKF_EncryptInit(h, p) != SAR_OK) return false;
  BYTE block[16] = {7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8}, out[16], expected[16];
  ULONG len = sizeof out;
  if (SKF_Encrypt(h, block, 16, out, &len) != SAR_OK || len != 16) return false;
  return alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), block, 16, expected) &&
         std::memcmp(out, expected, 16) == 0;
}

ECCPUBLICKEYBLOB EccBlobOf(const alg::Bytes& xy) {
  ECCPUBLICKEYBLOB b{};
  b.BitLen = 256;
  std::memcpy(b.XCoordinate + 32, xy.data(), 32);
  std::memcpy(b.YCoordinate + 32, xy.data() + 32, 32);
  return b;
}

alg::Bytes XyOf(const ECCPUBLICKEYBLOB& b) {
  alg::Bytes xy(b.XCoordinate + 32, b.XCoordinate + 64);
  xy.insert(xy.end(), b.YCoordinate + 32, b.YCoordinate + 64);
  return xy;
}

// An ECC cipher blob with room for n cipher bytes.
Bytes CipherOf(const alg::Sm2Cipher& c) {
  Bytes room(offsetof(ECCCIPHERBLOB, Cipher) + c.cipher.size());
  auto* b = reinterpret_cast<ECCCIPHERBLOB*>(room.data());
  std::memcpy(b->XCoordinate + 32, c.x.data(), 32);
  std::memcpy(b->YCoordinate + 32, c.y.data(), 32);
  std::memcpy(b->HASH, c.hash.data(), 32);
  b->CipherLen = static_cast<ULONG>(c.cipher.size());
  std::memcpy(b->Cipher, c.cipher.data(), c.cipher.size());
  return room;
}

alg::Sm2Cipher Sm2CipherOf(const ECCCIPHERBLOB& b) {
  alg::Sm2Cipher c;
  c.x.assign(b.XCoordinate + 32, b.XCoordinate + 64);
  c.y.assign(b.YCoordinate + 32, b.YCoordinate + 64);
  c.hash.assign(b.HASH, b.HASH + 32);
  c.cipher.assign(b.Cipher, b.Cipher + b.CipherLen);
  return c;
}

// The inverse with a host key, by libcrypto (empty when the block is no PKCS#1 v1.5 type 2).
alg::Bytes RsaUnwrap(const alg::RsaPrivateKey& key, const Bytes& wrapped) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  std::vector<BIGNUM*> bns;
  const std::pair<const char*, const alg::Bytes*> parts[] = {
      {OSSL_PKEY_PARAM_RSA_N, &key.n},           {OSSL_PKEY_PARAM_RSA_E, &key.e},
      {OSSL_PKEY_PARAM_RSA_D, &key.d},           {OSSL_PKEY_PARAM_RSA_FACTOR1, &key.p},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, &key.q},     {OSSL_PKEY_PARAM_RSA_EXPONENT1, &key.dp},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, &key.dq},  {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &key.qinv}};
  for (const auto& part : parts) {
    bns.push_back(BN_bin2bn(part.second->data(), static_cast<int>(part.second->size()), nullptr));
    OSSL_PARAM_BLD_push_BN(bld, part.first, bns.back());
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* evp = nullptr;
  alg::Bytes out(wrapped.size());
  size_t outLen = out.size();
  bool ok = fctx != nullptr && EVP_PKEY_fromdata_init(fctx) == 1 &&
            EVP_PKEY_fromdata(fctx, &evp, EVP_PKEY_KEYPAIR, params) == 1;
  EVP_PKEY_CTX* dctx = ok ? EVP_PKEY_CTX_new(evp, nullptr) : nullptr;
  ok = dctx != nullptr && EVP_PKEY_decrypt_init(dctx) == 1 &&
       EVP_PKEY_CTX_set_rsa_padding(dctx, RSA_PKCS1_PADDING) == 1 &&
       EVP_PKEY_decrypt(dctx, out.data(), &outLen, wrapped.data(), wrapped.size()) == 1;
  EVP_PKEY_CTX_free(dctx);
  EVP_PKEY_free(evp);
  EVP_PKEY_CTX_free(fctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* b : bns) BN_free(b);
  out.resize(ok ? outLen : 0);
  return out;
}

// The blob GM/T 0016 defines for an RSA private key, components right-aligned.
RSAPRIVATEKEYBLOB RsaPrivateBlob(const alg::RsaPrivateKey& k) {
  RSAPRIVATEKEYBLOB b{};
  b.AlgID = SGD_RSA;
  b.BitLen = static_cast<ULONG>(alg::RsaSize(k.n) * 8);
  auto put = [](BYTE* field, size_t size, const alg::Bytes& v) { std::memcpy(field + size - v.size(), v.data(), v.size()); };
  put(b.Modulus, sizeof b.Modulus, k.n);
  put(b.PublicExponent, sizeof b.PublicExponent, k.e);
  put(b.PrivateExponent, sizeof b.PrivateExponent, k.d);
  put(b.Prime1, sizeof b.Prime1, k.p);
  put(b.Prime2, sizeof b.Prime2, k.q);
  put(b.Prime1Exponent, sizeof b.Prime1Exponent, k.dp);
  put(b.Prime2Exponent, sizeof b.Prime2Exponent, k.dq);
  put(b.Coefficient, sizeof b.Coefficient, k.qinv);
  return b;
}

// What SKF_ImportRSAKeyPair takes: the session key wrapped for the signature pair and the
// private key blob SM4-ECB-encrypted under it (zero-padded to whole blocks).
struct RsaEnvelope {
  Bytes wrapped, encrypted;
};
RsaEnvelope EnvelopRsa(const RSAPUBLICKEYBLOB& signPub, const alg::RsaPrivateKey& key, const alg::Bytes& session) {
  RsaEnvelope env;
  env.wrapped = RsaWrap(signPub, session);
  const RSAPRIVATEKEYBLOB blob = RsaPrivateBlob(key);
  env.encrypted.assign(sizeof blob + 15 - (sizeof blob + 15) % 16, 0);
  std::memcpy(env.encrypted.data(), &blob, sizeof blob);
  EXPECT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, session.data(), env.encrypted.data(), env.encrypted.size(),
                            env.encrypted.data()));
  return env;
}

// The ENVELOPEDKEYBLOB of an SM2 pair for a container whose signature key is signPub: D under
// the session key (wholeField: the 64-byte field encrypted whole, else 32 zero bytes and D
// encrypted), the session key SM2-encrypted to signPub.
Bytes EnvelopSm2(const alg::Bytes& signXy, const alg::Bytes& d, const alg::Bytes& xy, const alg::Bytes& session,
                 bool wholeField) {
  Bytes room(sizeof(ENVELOPEDKEYBLOB) + 15);
  auto* b = reinterpret_cast<ENVELOPEDKEYBLOB*>(room.data());
  b->Version = 1;
  b->ulSymmAlgID = SGD_SM4_ECB;
  b->ulBits = 256;
  std::memcpy(b->cbEncryptedPriKey + 32, d.data(), 32);
  const size_t from = wholeField ? 0 : 32;
  EXPECT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, session.data(), b->cbEncryptedPriKey + from, 64 - from,
                            b->cbEncryptedPriKey + from));
  b->PubKey = EccBlobOf(xy);
  alg::Sm2Cipher c;
  EXPECT_TRUE(alg::Sm2Encrypt(signXy.data(), signXy.size(), session.data(), session.size(), c));
  const Bytes cipher = CipherOf(c);
  std::memcpy(&b->ECCCipherBlob, cipher.data(), cipher.size());
  return room;
}

alg::Bytes RandomKey() {
  alg::Bytes k(16);
  EXPECT_TRUE(alg::RandomBytes(k.data(), k.size()));
  return k;
}

class Mass1Keys : public Mass1Life {
 protected:
  void SetUp() override {
    Mass1Life::SetUp();
    CreateApp();
    Login();
  }
  // A container with an SM2 signature pair made on the card and the exchange pair (d, xy)
  // imported.
  HCONTAINER Sm2Container(const char* name, alg::Bytes* d, alg::Bytes* xy) {
    HCONTAINER h = Container(name, true);
    ECCPUBLICKEYBLOB signPub{};
    EXPECT_EQ(SKF_GenECCKeyPair(h, SGD_SM2_1, &signPub), SAR_OK);
    EXPECT_TRUE(alg::Sm2Generate(*d, *xy));
    Bytes env = EnvelopSm2(XyOf(signPub), *d, *xy, RandomKey(), false);
    EXPECT_EQ(SKF_ImportECCKeyPair(h, reinterpret_cast<ENVELOPEDKEYBLOB*>(env.data())), SAR_OK);
    return h;
  }
  // Whether the container's exchange pair decrypts, on the card, what was encrypted to xy.
  bool Sm2ExchangeDecrypts(HCONTAINER h, const alg::Bytes& xy) {
    const Bytes message = Pattern(40, 11);
    alg::Sm2Cipher c;
    if (!alg::Sm2Encrypt(xy.data(), xy.size(), message.data(), message.size(), c)) return false;
    Bytes cipher = CipherOf(c);
    Bytes plain(64);
    ULONG len = static_cast<ULONG>(plain.size());
    if (SKF_ECCDecrypt(h, reinterpret_cast<ECCCIPHERBLOB*>(cipher.data()), plain.data(), &len) != SAR_OK) return false;
    plain.resize(len);
    return plain == message;
  }
  // Whether the container's exchange pair unwraps, on the card, a session key wrapped for pub.
  bool RsaExchangeUnwraps(HCONTAINER h, const RSAPUBLICKEYBLOB& pub) {
    const alg::Bytes key = RandomKey();
    Bytes wrapped = RsaWrap(pub, key);
    HANDLE session = nullptr;
    if (SKF_ImportSessionKey(h, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()), &session) != SAR_OK)
      return false;
    const bool same = HandleIsKey(session, key);
    SKF_CloseHandle(session);
    return same;
  }
};

// RSA exchange pairs of both sizes come in enveloped for an RSA-2048 signature pair, decrypt
// on the card and stay after a restart; a bad envelope changes nothing.
TEST_F(Mass1Keys, RsaKeyPairsImportEnvelopedAndWorkOnTheCard) {
  HCONTAINER h = Container("rsa", true);
  RSAPUBLICKEYBLOB signPub{};
  ASSERT_EQ(SKF_GenRSAKeyPair(h, 2048, &signPub), SAR_OK);
  alg::RsaPrivateKey first;
  for (unsigned bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    alg::RsaPrivateKey key;
    ASSERT_TRUE(alg::RsaGenerate(bits, key));
    RsaEnvelope env = EnvelopRsa(signPub, key, RandomKey());
    ASSERT_EQ(SKF_ImportRSAKeyPair(h, SGD_SM4_ECB, env.wrapped.data(), static_cast<ULONG>(env.wrapped.size()),
                                   env.encrypted.data(), static_cast<ULONG>(env.encrypted.size())),
              SAR_OK);
    const RSAPUBLICKEYBLOB exch = qtest::PublicKey<RSAPUBLICKEYBLOB>(h, FALSE);
    ASSERT_EQ(exch.BitLen, bits);
    EXPECT_EQ(alg::Bytes(exch.Modulus + 256 - bits / 8, exch.Modulus + 256), key.n);
    EXPECT_TRUE(RsaExchangeUnwraps(h, exch));
    // The signature pair is the one it was.
    const RSAPUBLICKEYBLOB sign = qtest::PublicKey<RSAPUBLICKEYBLOB>(h, TRUE);
    EXPECT_EQ(std::memcmp(&sign, &signPub, sizeof sign), 0);
    first = key;
  }

  alg::RsaPrivateKey other;
  ASSERT_TRUE(alg::RsaGenerate(1024, other));
  const alg::Bytes session = RandomKey();
  RsaEnvelope good = EnvelopRsa(signPub, other, session);
  RSAPUBLICKEYBLOB stranger{};
  {
    alg::RsaPrivateKey s;
    ASSERT_TRUE(alg::RsaGenerate(2048, s));
    stranger.BitLen = 2048;
    std::memcpy(stranger.Modulus, s.n.data(), 256);
    std::memcpy(stranger.PublicExponent + 4 - s.e.size(), s.e.data(), s.e.size());
  }
  struct Case {
    const char* what;
    ULONG alg;
    Bytes wrapped, encrypted;
    ULONG expected;
  };
  // The 1024-bit key's private exponent ends at byte 524 of the blob, right-aligned: a block
  // in its zero lead and one in its value.
  Bytes damagedLead = good.encrypted, damaged = good.encrypted;
  damagedLead[300] ^= 0x40;
  damaged[500] ^= 0x40;
  Bytes cut(good.encrypted.begin(), good.encrypted.end() - 16);
  const Case cases[] = {
      {"session key wrapped for another key", SGD_SM4_ECB, RsaWrap(stranger, session), good.encrypted, SAR_RSADECERR},
      {"damaged private key", SGD_SM4_ECB, good.wrapped, damaged, SAR_INDATAERR},
      {"damaged zero lead", SGD_SM4_ECB, good.wrapped, damagedLead, SAR_INDATAERR},
      {"short private key", SGD_SM4_ECB, good.wrapped, cut, SAR_INDATALENERR},
      {"wrapped key of the wrong size", SGD_SM4_ECB, Bytes(good.wrapped.begin(), good.wrapped.end() - 1),
       good.encrypted, SAR_INDATALENERR},
      {"not an ECB algorithm", SGD_SM4_CBC, good.wrapped, good.encrypted, SAR_NOTSUPPORTYETERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes w = c.wrapped, e = c.encrypted;
    EXPECT_EQ(SKF_ImportRSAKeyPair(h, c.alg, w.data(), static_cast<ULONG>(w.size()), e.data(),
                                   static_cast<ULONG>(e.size())),
              c.expected);
    const RSAPUBLICKEYBLOB now = qtest::PublicKey<RSAPUBLICKEYBLOB>(h, FALSE);
    EXPECT_EQ(alg::Bytes(now.Modulus, now.Modulus + 256), first.n);
  }
  SKF_CloseContainer(h);

  // A container without a signature pair has nothing to unwrap with.
  HCONTAINER bare = Container("bare", true);
  EXPECT_EQ(SKF_ImportRSAKeyPair(bare, SGD_SM4_ECB, good.wrapped.data(), static_cast<ULONG>(good.wrapped.size()),
                                 good.encrypted.data(), static_cast<ULONG>(good.encrypted.size())),
            SAR_KEYNOTFOUNTERR);
  SKF_CloseContainer(bare);

  Start();
  OpenApp();
  Login();
  h = Container("rsa", false);
  const RSAPUBLICKEYBLOB exch = qtest::PublicKey<RSAPUBLICKEYBLOB>(h, FALSE);
  EXPECT_EQ(alg::Bytes(exch.Modulus, exch.Modulus + 256), first.n);
  EXPECT_TRUE(RsaExchangeUnwraps(h, exch));
  ULONG type = 0;
  EXPECT_EQ(SKF_GetContainerType(h, &type), SAR_OK);
  EXPECT_EQ(type, 1u);
}

// SM2 exchange pairs in both forms of the private key field; a private key that does not
// match its public key, or a session key for another key, changes nothing.
TEST_F(Mass1Keys, Sm2KeyPairsImportEnvelopedAndDecryptOnTheCard) {
  HCONTAINER h = Container("sm2", true);
  ECCPUBLICKEYBLOB signPub{};
  ASSERT_EQ(SKF_GenECCKeyPair(h, SGD_SM2_1, &signPub), SAR_OK);
  alg::Bytes d, xy;
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole field" : "D alone");
    ASSERT_TRUE(alg::Sm2Generate(d, xy));
    Bytes env = EnvelopSm2(XyOf(signPub), d, xy, RandomKey(), whole);
    ASSERT_EQ(SKF_ImportECCKeyPair(h, reinterpret_cast<ENVELOPEDKEYBLOB*>(env.data())), SAR_OK);
    EXPECT_EQ(XyOf(qtest::PublicKey<ECCPUBLICKEYBLOB>(h, FALSE)), xy);
    EXPECT_TRUE(Sm2ExchangeDecrypts(h, xy));
  }
  const alg::Bytes kept = xy;

  alg::Bytes d2, xy2, d3, xy3;
  ASSERT_TRUE(alg::Sm2Generate(d2, xy2));
  ASSERT_TRUE(alg::Sm2Generate(d3, xy3));
  Bytes mismatched = EnvelopSm2(XyOf(signPub), d2, xy3, RandomKey(), false);
  Bytes forOther = EnvelopSm2(xy3, d2, xy2, RandomKey(), false);
  Bytes longCipher = EnvelopSm2(XyOf(signPub), d2, xy2, RandomKey(), false);
  reinterpret_cast<ENVELOPEDKEYBLOB*>(longCipher.data())->ECCCipherBlob.CipherLen = 17;
  const std::pair<const char*, Bytes*> bad[] = {
      {"D of another public key", &mismatched}, {"session key for another key", &forOther}, {"cipher length", &longCipher}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.first);
    EXPECT_NE(SKF_ImportECCKeyPair(h, reinterpret_cast<ENVELOPEDKEYBLOB*>(c.second->data())), SAR_OK);
    EXPECT_EQ(XyOf(qtest::PublicKey<ECCPUBLICKEYBLOB>(h, FALSE)), kept);
  }
  EXPECT_TRUE(Sm2ExchangeDecrypts(h, kept));
  SKF_CloseContainer(h);

  Start();
  OpenApp();
  Login();
  h = Container("sm2", false);
  EXPECT_EQ(XyOf(qtest::PublicKey<ECCPUBLICKEYBLOB>(h, FALSE)), kept);
  EXPECT_TRUE(Sm2ExchangeDecrypts(h, kept));
}

// Session keys exported wrapped for a public key: libcrypto (RSA) and the host's SM2 recover
// the same key the handle encrypts with; wrapped for the container's own exchange pair they
// come back in through SKF_ImportSessionKey as the same key.
TEST_F(Mass1Keys, SessionKeysExportedAndImported) {
  // RSA: for a host key, then for the container's own imported exchange pair.
  HCONTAINER rsa = Container("rsa", true);
  RSAPUBLICKEYBLOB signPub{};
  ASSERT_EQ(SKF_GenRSAKeyPair(rsa, 1024, &signPub), SAR_OK);
  alg::RsaPrivateKey exchKey;
  ASSERT_TRUE(alg::RsaGenerate(1024, exchKey));
  RsaEnvelope env = EnvelopRsa(signPub, exchKey, RandomKey());
  ASSERT_EQ(SKF_ImportRSAKeyPair(rsa, SGD_SM4_ECB, env.wrapped.data(), static_cast<ULONG>(env.wrapped.size()),
                                 env.encrypted.data(), static_cast<ULONG>(env.encrypted.size())),
            SAR_OK);
  RSAPUBLICKEYBLOB exch = qtest::PublicKey<RSAPUBLICKEYBLOB>(rsa, FALSE);

  ULONG len = 0;
  HANDLE exported = nullptr, imported = nullptr;
  ASSERT_EQ(SKF_RSAExportSessionKey(rsa, SGD_SM4_ECB, &exch, nullptr, &len, &exported), SAR_OK);
  EXPECT_EQ(len, 128u);
  EXPECT_EQ(exported, nullptr);  // a size query makes no key
  len = 64;
  Bytes wrapped(128);
  EXPECT_EQ(SKF_RSAExportSessionKey(rsa, SGD_SM4_ECB, &exch, wrapped.data(), &len, &exported), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(exported, nullptr);
  len = static_cast<ULONG>(wrapped.size());
  ASSERT_EQ(SKF_RSAExportSessionKey(rsa, SGD_SM4_ECB, &exch, wrapped.data(), &len, &exported), SAR_OK);
  const alg::Bytes recovered = RsaUnwrap(exchKey, wrapped);
  ASSERT_EQ(recovered.size(), 16u);
  EXPECT_TRUE(HandleIsKey(exported, recovered));
  ASSERT_EQ(SKF_ImportSessionKey(rsa, SGD_SM4_ECB, wrapped.data(), len, &imported), SAR_OK);
  EXPECT_TRUE(HandleIsKey(imported, recovered));
  wrapped[5] ^= 1;  // the padding no longer unwraps
  HANDLE none = nullptr;
  EXPECT_NE(SKF_ImportSessionKey(rsa, SGD_SM4_ECB, wrapped.data(), len, &none), SAR_OK);
  EXPECT_EQ(none, nullptr);
  for (HANDLE k : {exported, imported}) EXPECT_EQ(SKF_CloseHandle(k), SAR_OK);

  // SM2: the same both ways.
  alg::Bytes d, xy;
  HCONTAINER sm2 = Sm2Container("sm2", &d, &xy);
  const ECCPUBLICKEYBLOB eexch = qtest::PublicKey<ECCPUBLICKEYBLOB>(sm2, FALSE);
  Bytes blob(offsetof(ECCCIPHERBLOB, Cipher) + 16);
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
  ASSERT_EQ(SKF_ECCExportSessionKey(sm2, SGD_SM4_ECB, const_cast<ECCPUBLICKEYBLOB*>(&eexch), cipher, &exported),
            SAR_OK);
  ASSERT_EQ(cipher->CipherLen, 16u);
  alg::Bytes key;
  ASSERT_TRUE(alg::Sm2Decrypt(d.data(), d.size(), Sm2CipherOf(*cipher), key));
  EXPECT_TRUE(HandleIsKey(exported, key));
  EXPECT_EQ(SKF_ImportSessionKey(sm2, SGD_SM4_ECB, blob.data(), static_cast<ULONG>(blob.size() - 1), &imported),
            SAR_INDATALENERR);  // the blob says more than was given
  ASSERT_EQ(SKF_ImportSessionKey(sm2, SGD_SM4_ECB, blob.data(), static_cast<ULONG>(blob.size()), &imported), SAR_OK);
  EXPECT_TRUE(HandleIsKey(imported, key));
  for (HANDLE k : {exported, imported}) EXPECT_EQ(SKF_CloseHandle(k), SAR_OK);
  ECCPUBLICKEYBLOB offCurve = eexch;
  offCurve.YCoordinate[63] ^= 1;
  EXPECT_EQ(SKF_ECCExportSessionKey(sm2, SGD_SM4_ECB, &offCurve, cipher, &exported), SAR_KEYINFOTYPEERR);
}

// SM2 key agreement with the exchange pair on the card: the family-1 key as sponsor and as
// responder against a party computed by the host's reference, and both sides on the key.
TEST_F(Mass1Keys, Sm2KeyAgreementMatchesTheReference) {
  alg::Bytes d, xy;
  HCONTAINER h = Sm2Container("a", &d, &xy);
  // The other party: static and temporary pairs on the host.
  alg::Bytes peerD, peerXy, peerR, peerRXy;
  ASSERT_TRUE(alg::Sm2Generate(peerD, peerXy));
  ASSERT_TRUE(alg::Sm2Generate(peerR, peerRXy));
  ECCPUBLICKEYBLOB peerPub = EccBlobOf(peerXy), peerTemp = EccBlobOf(peerRXy);
  BYTE ownId[] = "alice@key", peerId[] = "bob";
  auto z = [](const alg::Bytes& pub, const BYTE* id, size_t n) {
    alg::Bytes out;
    EXPECT_TRUE(alg::Sm2Z(pub.data(), pub.size(), id, n, out));
    return out;
  };

  // Sponsor on the key, responder on the host.
  ECCPUBLICKEYBLOB sponsorTemp{};
  HANDLE agreement = nullptr, key = nullptr;
  ASSERT_EQ(SKF_GenerateAgreementDataWithECC(h, SGD_SM4_ECB, &sponsorTemp, ownId, 9, &agreement), SAR_OK);
  alg::Sm2Agreement responder{peerD, peerR, xy, XyOf(sponsorTemp), z(xy, ownId, 9), z(peerXy, peerId, 3)};
  alg::Bytes expected;
  ASSERT_TRUE(alg::Sm2AgreeKey(responder, 16, expected));
  ASSERT_EQ(SKF_GenerateKeyWithECC(agreement, &peerPub, &peerTemp, peerId, 3, &key), SAR_OK);
  EXPECT_TRUE(HandleIsKey(key, expected));
  EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
  // The temporary key serves one agreement.
  key = nullptr;
  EXPECT_NE(SKF_GenerateKeyWithECC(agreement, &peerPub, &peerTemp, peerId, 3, &key), SAR_OK);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(SKF_CloseHandle(agreement), SAR_OK);

  // Responder on the key, sponsor on the host.
  ECCPUBLICKEYBLOB ownTemp{};
  ASSERT_EQ(SKF_GenerateAgreementDataAndKeyWithECC(h, SGD_SM4_ECB, &peerPub, &peerTemp, &ownTemp, ownId, 9, peerId, 3,
                                                   &key),
            SAR_OK);
  alg::Sm2Agreement sponsor{peerD, peerR, xy, XyOf(ownTemp), z(peerXy, peerId, 3), z(xy, ownId, 9)};
  ASSERT_TRUE(alg::Sm2AgreeKey(sponsor, 16, expected));
  EXPECT_TRUE(HandleIsKey(key, expected));
  EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);

  // Both parties on the key, in two containers: one key, also with empty IDs.
  alg::Bytes d2, xy2;
  HCONTAINER b = Sm2Container("b", &d2, &xy2);
  ECCPUBLICKEYBLOB aPub = EccBlobOf(xy), bPub = EccBlobOf(xy2), aTemp{}, bTemp{};
  HANDLE aKey = nullptr, bKey = nullptr;
  ASSERT_EQ(SKF_GenerateAgreementDataWithECC(h, SGD_SM4_ECB, &aTemp, nullptr, 0, &agreement), SAR_OK);
  ASSERT_EQ(SKF_GenerateAgreementDataAndKeyWithECC(b, SGD_SM4_ECB, &aPub, &aTemp, &bTemp, nullptr, 0, nullptr, 0,
                                                   &bKey),
            SAR_OK);
  ASSERT_EQ(SKF_GenerateKeyWithECC(agreement, &bPub, &bTemp, nullptr, 0, &aKey), SAR_OK);
  BLOCKCIPHERPARAM p{};
  ASSERT_EQ(SKF_EncryptInit(aKey, p), SAR_OK);
  ASSERT_EQ(SKF_DecryptInit(bKey, p), SAR_OK);
  BYTE data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, enc[16], plain[16];
  ULONG len = sizeof enc;
  ASSERT_EQ(SKF_Encrypt(aKey, data, 16, enc, &len), SAR_OK);
  len = sizeof plain;
  ASSERT_EQ(SKF_Decrypt(bKey, enc, 16, plain, &len), SAR_OK);
  EXPECT_EQ(Bytes(plain, plain + 16), Bytes(data, data + 16));
  for (HANDLE k : {agreement, aKey, bKey}) EXPECT_EQ(SKF_CloseHandle(k), SAR_OK);

  // A peer key off the curve is refused before the card is asked; a container without an
  // SM2 exchange pair has nothing to agree with.
  ECCPUBLICKEYBLOB offCurve = peerPub;
  offCurve.XCoordinate[63] ^= 1;
  EXPECT_EQ(SKF_GenerateAgreementDataAndKeyWithECC(h, SGD_SM4_ECB, &offCurve, &peerTemp, &ownTemp, ownId, 9, peerId,
                                                   3, &key),
            SAR_KEYINFOTYPEERR);
  HCONTAINER bare = Container("bare", true);
  EXPECT_EQ(SKF_GenerateAgreementDataWithECC(bare, SGD_SM4_ECB, &aTemp, nullptr, 0, &agreement), SAR_KEYNOTFOUNTERR);
}

}  // namespace
