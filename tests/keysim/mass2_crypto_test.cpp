// The family-2 card operating system's keys, session keys, digests and presets; its state
// across a restart and in recordings. Results are checked on the host side with qk_crypto.
#include <gtest/gtest.h>

#include <algorithm>

#include "demo_fixtures.h"
#include "mass2_card.h"
#include "sim_fixture.h"

namespace kstest {
namespace {

// A card with an application whose user PIN is verified and one empty container.
struct Ready {
  Mass2Card card;
  uint16_t app = 0, con = 0;
  // Order matters: the application is created first, then its user PIN is verified, then the
  // container is made.
  Ready() {
    app = card.CreateApp("Default");
    EXPECT_EQ(card.VerifyPin(app, 1, "12345678"), 0x9000);
    con = card.CreateContainer(app, "c");
  }
  // Four bytes: application ID then container ID, both big-endian, the prefix most container
  // commands take.
  Bytes AppCon() const { return Cat({U16(app), U16(con)}); }
};

Bytes Sm3(const Bytes& b) {
  Bytes h;
  EXPECT_TRUE(alg::Hash(alg::Digest::SM3, b.data(), b.size(), h));
  return h;
}

// Wire form of a 256-bit public point: a 4-byte bit length, then X||Y, 68 bytes in all for a
// 64-byte point.
Bytes EccWire(const Bytes& xy) { return Cat({U32(256), xy}); }
Bytes CipherWire(const alg::Sm2Cipher& c) {
  // With 32-byte coordinates and hash the fixed part is 4 + 32 + 32 + 32 + 4 = 104 bytes before
  // the ciphertext.
  return Cat({U32(256), c.x, c.y, c.hash, U32(c.cipher.size()), c.cipher});
}
// Inverse of CipherWire for 32-byte fields: skips the leading bit length and the ciphertext length
// at bytes 100..103; under 104 bytes it records a failure and returns an empty cipher.
alg::Sm2Cipher ParseCipher(const Bytes& b) {
  alg::Sm2Cipher c;
  EXPECT_GE(b.size(), 104u);
  if (b.size() < 104) return c;
  c.x.assign(b.begin() + 4, b.begin() + 36);
  c.y.assign(b.begin() + 36, b.begin() + 68);
  c.hash.assign(b.begin() + 68, b.begin() + 100);
  c.cipher.assign(b.begin() + 104, b.end());
  return c;
}
// Encrypt only; in ECB mode the iv is ignored, so callers pass an empty one.
Bytes Sm4(bool ecb, const Bytes& key, const Bytes& iv, const Bytes& in) {
  Bytes out(in.size());
  bool ok = ecb ? alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), in.data(), in.size(), out.data())
                : alg::CbcCrypt(alg::Cipher::SM4, true, key.data(), iv.data(), in.data(),
                                in.size(), out.data());
  EXPECT_TRUE(ok);
  return out;
}

TEST(Mass2Rsa, GenerateSignDecryptImport) {
  Ready r;
  Mass2Card& card = r.card;
  // 80 54 with P1 0 makes a 1024-bit signature pair; the reply is the 128-byte modulus then the
  // 4-byte exponent, 132 bytes.
  Reply gen = card.Send(Apdu(0x80, 0x54, 0, 0, Cat({r.AppCon(), U16(1024)}), 0));
  ASSERT_EQ(gen.sw, 0x9000);
  ASSERT_EQ(gen.data.size(), 132u);
  alg::RsaPublicKey sign_pub{Bytes(gen.data.begin(), gen.data.begin() + 128),
                             Bytes(gen.data.begin() + 128, gen.data.end())};
  EXPECT_EQ(Hex(sign_pub.e), "00010001");
  // P1 1 exports the signature public key, prefixed with its bit length; P1 0 asks for the
  // exchange key, which does not exist yet.
  Reply pub = card.Send(Apdu(0x80, 0x88, 1, 0, r.AppCon(), 0));
  EXPECT_EQ(pub.data, Cat({U32(1024), gen.data}));
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x88, 0, 0, r.AppCon(), 0)), 0x6A93);  // no exchange pair

  // A fixed 15-byte prefix and 20 bytes of 0x5A, signed with 80 58 P1 2 and checked as PKCS#1 on
  // the host.
  Bytes digest_info = Cat({Unhex("3021300906052B0E03021A05000414"), Bytes(20, 0x5A)});
  Reply sig = card.Send(Apdu(0x80, 0x58, 2, 0, Cat({r.AppCon(), digest_info}), 0));
  ASSERT_EQ(sig.sw, 0x9000);
  EXPECT_TRUE(alg::RsaVerifyPkcs1(sign_pub, digest_info.data(), digest_info.size(),
                                  sig.data.data(), sig.data.size()));
  // The key verifies it too, and refuses an altered one.
  Bytes verify = Cat({U32(1024), sign_pub.n, sign_pub.e, U32(digest_info.size()), digest_info,
                      U16(128), sig.data});
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x5E, 2, 0, verify)), 0x9000);
  verify.back() ^= 1;
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x5E, 2, 0, verify)), 0x6A80);
  // A 1000-bit generation request is refused with 6A80.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x54, 0, 0, Cat({r.AppCon(), U16(1000)}), 0)), 0x6A80);

  // Import an exchange pair: a session key wrapped under the signature key, the private key
  // blob encrypted under it in SM4-ECB.
  alg::RsaPrivateKey ex;
  ASSERT_TRUE(alg::RsaGenerate(1024, ex));
  // Each key field is right-aligned in a fixed-width slot; the last slot ends at 1036 + 128 =
  // 1164, and 1168 is the next multiple of 16.
  Bytes blob(1168, 0);  // 1164 bytes and padding to whole blocks
  auto put = [&blob](size_t at, size_t width, const Bytes& v) {
    // Example: a 128-byte n put at 8 with width 256 starts at offset 136, so its upper half stays
    // zero.
    std::copy(v.begin(), v.end(), blob.begin() + static_cast<long>(at + width - v.size()));
  };
  put(8, 256, ex.n);
  put(264, 4, ex.e);
  put(268, 256, ex.d);
  put(524, 128, ex.p);
  put(652, 128, ex.q);
  put(780, 128, ex.dp);
  put(908, 128, ex.dq);
  put(1036, 128, ex.qinv);
  Bytes session = Unhex("00112233445566778899AABBCCDDEEFF"), wrapped;
  ASSERT_TRUE(alg::RsaEncryptPkcs1(sign_pub, session.data(), session.size(), wrapped));
  Bytes enc = Sm4(true, session, {}, blob);
  // Import layout: container prefix, algorithm 0x401, length-prefixed wrapped session key, key bit
  // length, then the length-prefixed encrypted blob.
  Bytes import = Cat({r.AppCon(), U32(0x401), U32(wrapped.size()), wrapped, U32(1024),
                      U32(enc.size()), enc});
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x56, 0, 0, import)), 0x9000);
  Bytes tampered = import;
  // The encrypted blob fills the last 1168 bytes, so this byte lies inside it; a corrupted
  // decrypted field must make the import fail with 6A80.
  tampered[tampered.size() - 200] ^= 1;
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x56, 0, 0, tampered)), 0x6A80);
  // The exchange public key now reads back, with the exponent written as the 4-byte value 65537.
  EXPECT_EQ(card.Send(Apdu(0x80, 0x88, 0, 0, r.AppCon(), 0)).data,
            Cat({U32(1024), ex.n, U32(65537)}));

  // Decryption with the exchange pair is the raw private operation.
  Bytes secret = Str("session secret"), ct;
  ASSERT_TRUE(alg::RsaEncryptPkcs1(ex.Public(), secret.data(), secret.size(), ct));
  // 80 58 P1 1 returns the raw 128-byte private result, so PKCS#1 type-2 padding is still present:
  // byte 1 is 0x02 and the message sits at the tail.
  Reply raw = card.Send(Apdu(0x80, 0x58, 1, 0, Cat({r.AppCon(), ct}), 0));
  ASSERT_EQ(raw.sw, 0x9000);
  ASSERT_EQ(raw.data.size(), 128u);
  EXPECT_EQ(Bytes(raw.data.end() - 14, raw.data.end()), secret);
  EXPECT_EQ(raw.data[1], 0x02);

  // A session key wrapped for the exchange pair, then used: the card's SM4 equals ours.
  Bytes key = Unhex("0123456789ABCDEFFEDCBA9876543210"), wk;
  ASSERT_TRUE(alg::RsaEncryptPkcs1(ex.Public(), key.data(), key.size(), wk));
  // 80 A0 unwraps the key under the exchange pair and returns a 2-byte key ID.
  Reply id = card.Send(Apdu(0x80, 0xA0, 0, 0, Cat({r.AppCon(), U32(0x401), U32(wk.size()), wk}), 2));
  ASSERT_EQ(id.sw, 0x9000);
  // Init data: container prefix, key ID, algorithm 0x401, a 2-byte IV length of 0, padding 0 and a
  // final zero word.
  Bytes init = Cat({r.AppCon(), id.data, U32(0x401), U16(0), U32(0), U32(0)});
  EXPECT_EQ(card.Sw(Apdu(0x80, 0xA4, 0, 0, init)), 0x9000);
  EXPECT_EQ(card.Send(Apdu(0x80, 0xA6, 0, 0, Cat({r.AppCon(), id.data, key}), 0)).data,
            Unhex("681EDF34D206965E86B3E94F536E4246"));

  // A new session key exported under an outside public key.
  Reply ex1 = card.Send(Apdu(0x80, 0x5A, 0, 0,
                             Cat({r.AppCon(), U32(0x402), U32(1024), ex.n, U32(65537)}), 0));
  ASSERT_EQ(ex1.sw, 0x9000);
  Bytes unwrapped;
  // The first 2 bytes of the reply are skipped; the rest is the PKCS#1-wrapped key.
  ASSERT_TRUE(alg::RsaDecryptPkcs1(ex, ex1.data.data() + 2, ex1.data.size() - 2, unwrapped));
  EXPECT_EQ(unwrapped.size(), 16u);
  // An ECC pair can't go into an RSA container.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x70, 0, 0, Cat({r.AppCon(), U32(256)}), 0x40)), 0x6985);
}

TEST(Mass2Sm2, GenerateSignDecryptImportExchange) {
  Ready r;
  Mass2Card& card = r.card;
  // 80 70 with Le 0x40 returns the 64-byte X||Y of a new signature pair.
  Reply gen = card.Send(Apdu(0x80, 0x70, 0, 0, Cat({r.AppCon(), U32(256)}), 0x40));
  ASSERT_EQ(gen.sw, 0x9000);
  Bytes xy = gen.data;
  ASSERT_TRUE(alg::Sm2ValidPublic(xy.data(), xy.size()));
  EXPECT_EQ(card.Send(Apdu(0x80, 0x88, 1, 0, r.AppCon(), 0)).data, EccWire(xy));

  // Signature with an ID: e = SM3(Z || M), checked here.
  Bytes id = Str("alice@example"), msg = Str("message to sign");
  // P1 1 takes a length-prefixed ID and the message, and the card forms Z and e; the 68-byte reply
  // has a 4-byte prefix before the 64-byte r||s.
  Reply sig = card.Send(Apdu(0x80, 0x74, 1, 0, Cat({r.AppCon(), U32(id.size()), id, msg}), 0));
  ASSERT_EQ(sig.sw, 0x9000);
  ASSERT_EQ(sig.data.size(), 68u);
  Bytes z;
  ASSERT_TRUE(alg::Sm2Z(xy.data(), xy.size(), id.data(), id.size(), z));
  Bytes e = Sm3(Cat({z, msg}));
  EXPECT_TRUE(alg::Sm2VerifyDigest(xy.data(), 64, e.data(), 32, sig.data.data() + 4, 64));
  // Signature over a given e; and the key's own verification.
  sig = card.Send(Apdu(0x80, 0x74, 2, 0, Cat({r.AppCon(), e}), 0));
  EXPECT_TRUE(alg::Sm2VerifyDigest(xy.data(), 64, e.data(), 32, sig.data.data() + 4, 64));
  // EccWire takes 68 bytes and the length 4 more, so e spans bytes 72..103 and the signature
  // starts at 104.
  Bytes verify = Cat({EccWire(xy), U32(32), e, Bytes(sig.data.begin() + 4, sig.data.end())});
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x76, 0, 0, verify)), 0x9000);
  // Byte 80 lies inside e, so the signature no longer matches.
  verify[80] ^= 1;
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x76, 0, 0, verify)), 0x6A80);
  // A 31-byte e is refused with 6700 rather than hashed or padded.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x74, 2, 0, Cat({r.AppCon(), Bytes(31, 1)}), 0)), 0x6700);

  // Import an exchange pair in an enveloped blob: the SM4 key encrypted under the signature
  // key, D encrypted under the SM4 key.
  Bytes d, exy;
  ASSERT_TRUE(alg::Sm2Generate(d, exy));
  Bytes k = Unhex("000102030405060708090A0B0C0D0E0F");
  alg::Sm2Cipher wrapped;
  ASSERT_TRUE(alg::Sm2Encrypt(xy.data(), 64, k.data(), k.size(), wrapped));
  // 64-byte D field: 32 zero bytes, then the 32-byte scalar encrypted in SM4-ECB.
  Bytes encd = Cat({Bytes(32, 0), Sm4(true, k, {}, d)});
  // Envelope layout: container prefix, three 4-byte words (1, 0x401, 256), the D field, the
  // exchange public key in wire form, then the SM2-wrapped SM4 key.
  Bytes envelope = Cat({r.AppCon(), U32(1), U32(0x401), U32(256), encd, EccWire(exy),
                        CipherWire(wrapped)});
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x72, 0, 0, envelope)), 0x9000);
  EXPECT_EQ(card.Send(Apdu(0x80, 0x88, 0, 0, r.AppCon(), 0)).data, EccWire(exy));
  Bytes other = envelope;
  // Offset 4 + 12 skips the prefix and the three words; 40 is 8 bytes into the encrypted half of
  // the D field, so one decrypted block changes.
  other[4 + 12 + 40] ^= 1;  // D no longer matches the public key
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x72, 0, 0, other)), 0x6A80);

  // Decryption with the exchange pair; outside-key encryption and decryption.
  alg::Sm2Cipher c;
  Bytes plain = Str("for the exchange key");
  ASSERT_TRUE(alg::Sm2Encrypt(exy.data(), 64, plain.data(), plain.size(), c));
  // 80 7D decrypts with the container's exchange pair.
  EXPECT_EQ(card.Send(Apdu(0x80, 0x7D, 0, 0, Cat({r.AppCon(), CipherWire(c)}), 0)).data, plain);
  // 80 7A encrypts under an outside public key and takes no container prefix; its reply is in
  // CipherWire form.
  Reply enc = card.Send(Apdu(0x80, 0x7A, 0, 0, Cat({EccWire(exy), U32(plain.size()), plain}), 0));
  ASSERT_EQ(enc.sw, 0x9000);
  Bytes back;
  ASSERT_TRUE(alg::Sm2Decrypt(d.data(), 32, ParseCipher(enc.data), back));
  EXPECT_EQ(back, plain);
  // 80 7C decrypts with an outside private key given as bit length and D.
  EXPECT_EQ(card.Send(Apdu(0x80, 0x7C, 0, 0, Cat({U32(256), d, enc.data}), 0)).data, plain);
  // 80 7E signs e with an outside private key; unlike 80 74 its reply is the bare signature.
  Reply ext = card.Send(Apdu(0x80, 0x7E, 0, 0, Cat({U32(256), d, U32(32), e}), 0));
  EXPECT_TRUE(alg::Sm2VerifyDigest(exy.data(), 64, e.data(), 32, ext.data.data(), ext.data.size()));

  // Session keys over ECC: exported under an outside key, imported for the exchange pair.
  Reply sk = card.Send(Apdu(0x80, 0x78, 0, 0, Cat({r.AppCon(), U32(0x401), EccWire(exy)}), 0));
  ASSERT_EQ(sk.sw, 0x9000);
  Bytes sk_key;
  ASSERT_TRUE(alg::Sm2Decrypt(d.data(), 32, ParseCipher(Bytes(sk.data.begin(), sk.data.end() - 2)),
                              sk_key));
  Bytes block(16, 0x33);
  Bytes sk_id(sk.data.end() - 2, sk.data.end());
  ASSERT_EQ(card.Sw(Apdu(0x80, 0xA4, 0, 0,
                         Cat({r.AppCon(), sk_id, U32(0x401), U16(0), U32(0), U32(0)}))),
            0x9000);
  EXPECT_EQ(card.Send(Apdu(0x80, 0xA6, 0, 0, Cat({r.AppCon(), sk_id, block}), 0)).data,
            Sm4(true, sk_key, {}, block));
  alg::Sm2Cipher ck;
  ASSERT_TRUE(alg::Sm2Encrypt(exy.data(), 64, k.data(), k.size(), ck));
  // The same SM4 key, now SM2-wrapped for the exchange pair, is also accepted by 80 A0.
  EXPECT_EQ(card.Send(Apdu(0x80, 0xA0, 0, 0, Cat({r.AppCon(), U32(0x401), CipherWire(ck)}), 2)).sw,
            0x9000);
}

TEST(Mass2Sm2, KeyAgreementBetweenTwoContainers) {
  Ready r;
  Mass2Card& card = r.card;
  uint16_t con2 = card.CreateContainer(r.app, "b");
  Bytes ab = r.AppCon(), bb = Cat({U16(r.app), U16(con2)});
  // Each container gets an exchange pair (generated into slot 2).
  Bytes pa = card.Send(Apdu(0x80, 0x70, 2, 0, Cat({ab, U32(256)}), 0x40)).data;
  Bytes pb = card.Send(Apdu(0x80, 0x70, 2, 0, Cat({bb, U32(256)}), 0x40)).data;
  Bytes ida = Str("sponsor"), idb = Str("responder");
  // Sponsor step: the 72-byte reply is a 68-byte temporary public key in wire form and a 4-byte
  // handle.
  Reply s1 = card.Send(Apdu(0x80, 0x82, 0, 0, Cat({ab, U32(0x401), U32(ida.size()), ida}), 0));
  ASSERT_EQ(s1.sw, 0x9000);
  ASSERT_EQ(s1.data.size(), 72u);
  Bytes ra(s1.data.begin(), s1.data.begin() + 68), handle(s1.data.begin() + 68, s1.data.end());
  // Responder step: takes the sponsor's public key, the sponsor's temporary key and both IDs; the
  // reply opens with the responder's 68-byte temporary key and ends with a 2-byte key ID.
  Reply rsp = card.Send(Apdu(0x80, 0x84, 0, 0,
                             Cat({bb, U32(0x401), EccWire(pa), ra, U32(idb.size()), idb,
                                  U32(ida.size()), ida}),
                             0));
  ASSERT_EQ(rsp.sw, 0x9000);
  Bytes rb(rsp.data.begin(), rsp.data.begin() + 68), kb(rsp.data.end() - 2, rsp.data.end());
  // Final sponsor step, keyed by the handle; the key ID is the last 2 of the 4 reply bytes.
  Reply s2 = card.Send(Apdu(0x80, 0x86, 0, 0,
                            Cat({ab, handle, EccWire(pb), rb, U32(idb.size()), idb}), 4));
  ASSERT_EQ(s2.sw, 0x9000);
  ASSERT_EQ(s2.data.size(), 4u);
  Bytes ka(s2.data.begin() + 2, s2.data.end());
  // The handle is used up.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0x86, 0, 0, Cat({ab, handle, EccWire(pb), rb, U32(0)}), 4)),
            0x6A93);
  // Both session keys encrypt alike.
  Bytes block(16, 0x5C), outs[2];
  Bytes ids[2] = {ka, kb};
  // Both key IDs are initialised and used through container ab, though kb came from container b.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(card.Sw(Apdu(0x80, 0xA4, 0, 0, Cat({ab, ids[i], U32(0x401), U16(0), U32(0), U32(0)}))),
              0x9000);
    outs[i] = card.Send(Apdu(0x80, 0xA6, 0, 0, Cat({ab, ids[i], block}), 0)).data;
  }
  EXPECT_EQ(outs[0].size(), 16u);
  EXPECT_EQ(outs[0], outs[1]);
}

TEST(Mass2SessionKeys, Sm4KnownAnswerModesPaddingAndMac) {
  Mass2Card card;
  Bytes key = Unhex("0123456789ABCDEFFEDCBA9876543210");
  // 80 A3 imports a plain key (algorithm, 2-byte length, key) outside any container and returns a
  // 2-byte ID.
  Reply id = card.Send(Apdu(0x80, 0xA3, 0, 0, Cat({U32(0x401), U16(16), key}), 2));
  ASSERT_EQ(id.sw, 0x9000);
  // Application and container FFFF stand for no container; the key ID follows.
  Bytes none = Cat({U16(0xFFFF), U16(0xFFFF), id.data});
  // Init data: context, algorithm, length-prefixed IV, padding flag and a final zero word; ins
  // picks encrypt, decrypt or MAC.
  auto init = [&](uint8_t ins, unsigned alg_id, const Bytes& iv, unsigned padding) {
    return card.Sw(Apdu(0x80, ins, 0, 0,
                        Cat({none, U32(alg_id), U16(static_cast<unsigned>(iv.size())), iv,
                             U32(padding), U32(0)})));
  };
  auto run = [&](uint8_t ins, const Bytes& data) {
    return card.Send(Apdu(0x80, ins, 0, 0, Cat({none, data}), 0));
  };
  EXPECT_EQ(run(0xA6, key).sw, 0x6985);  // not initialised
  ASSERT_EQ(init(0xA4, 0x401, {}, 0), 0x9000);
  EXPECT_EQ(Hex(run(0xA6, key).data), "681EDF34D206965E86B3E94F536E4246");
  // With padding 0 in ECB, 15 bytes are not a whole block and get 6700.
  EXPECT_EQ(run(0xA6, Bytes(15, 0)).sw, 0x6700);

  // CBC in pieces with padding: Update 20 + 12 bytes, Final 3 bytes.
  Bytes iv(16, 0x11), msg(35);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
  // Padding fills 35 bytes up to 48 with 13 bytes of value 13, three blocks in all.
  Bytes padded = Cat({msg, Bytes(13, 13)});
  Bytes want = Sm4(false, key, iv, padded);
  ASSERT_EQ(init(0xA4, 0x402, iv, 1), 0x9000);
  Bytes got = run(0xA8, Bytes(msg.begin(), msg.begin() + 20)).data;
  EXPECT_EQ(got.size(), 16u);
  got = Cat({got, run(0xA8, Bytes(msg.begin() + 20, msg.begin() + 32)).data});
  Reply fin = run(0xAA, Bytes(msg.begin() + 32, msg.end()));
  EXPECT_EQ(Cat({got, fin.data}), want);
  EXPECT_EQ(run(0xAA, {}).sw, 0x6985);  // Final ended the operation

  // Decrypt the same in pieces; padding removed at the end.
  ASSERT_EQ(init(0xAC, 0x402, iv, 1), 0x9000);
  // Of 32 ciphertext bytes only 16 come back, since the last block may hold padding.
  Bytes plain = run(0xB0, Bytes(want.begin(), want.begin() + 32)).data;
  EXPECT_EQ(plain.size(), 16u);  // the last block is held back
  plain = Cat({plain, run(0xB2, Bytes(want.begin() + 32, want.end())).data});
  EXPECT_EQ(plain, msg);
  ASSERT_EQ(init(0xAC, 0x402, iv, 1), 0x9000);
  Bytes bad = want;
  // Changing the last ciphertext byte garbles the last decrypted block, so the padding check at
  // Final fails.
  bad.back() ^= 0x40;
  EXPECT_EQ(run(0xB2, bad).sw, 0x6A80);
  // Decrypt one-shot continues the chain across commands (no padding touched).
  ASSERT_EQ(init(0xAC, 0x402, iv, 0), 0x9000);
  Bytes two = Cat({run(0xAE, Bytes(want.begin(), want.begin() + 16)).data,
                   run(0xAE, Bytes(want.begin() + 16, want.end())).data});
  EXPECT_EQ(two, padded);

  // MAC: CBC-MAC, last block.
  Bytes mac_data(48, 0xA5);
  Bytes cbc = Sm4(false, key, iv, mac_data);
  // Algorithm 0x410 selects the MAC; update 0xC0 buffers and returns nothing, and Final 0xC2 or
  // one-shot 0xBE return the last CBC block.
  ASSERT_EQ(init(0xBC, 0x410, iv, 0), 0x9000);
  EXPECT_EQ(run(0xC0, Bytes(mac_data.begin(), mac_data.begin() + 20)).data, Bytes());
  EXPECT_EQ(run(0xC2, Bytes(mac_data.begin() + 20, mac_data.end())).data,
            Bytes(cbc.end() - 16, cbc.end()));
  ASSERT_EQ(init(0xBC, 0x410, iv, 0), 0x9000);
  EXPECT_EQ(run(0xBE, mac_data).data, Bytes(cbc.end() - 16, cbc.end()));

  // SM1 stands in as SM4 under SM3("SM1" || key)[0..15]; SSF33 likewise with "SSF33".
  Reply sm1 = card.Send(Apdu(0x80, 0xA3, 0, 0, Cat({U32(0x101), U16(16), key}), 2));
  Bytes sm1_ctx = Cat({U16(0xFFFF), U16(0xFFFF), sm1.data});
  ASSERT_EQ(card.Sw(Apdu(0x80, 0xA4, 0, 0, Cat({sm1_ctx, U32(0x101), U16(0), U32(0), U32(0)}))),
            0x9000);
  Bytes wk = Sm3(Cat({Str("SM1"), key}));
  wk.resize(16);
  EXPECT_EQ(card.Send(Apdu(0x80, 0xA6, 0, 0, Cat({sm1_ctx, key}), 0)).data, Sm4(true, wk, {}, key));
  // A key imported as 0x101 cannot be initialised as 0x401.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0xA4, 0, 0, Cat({sm1_ctx, U32(0x401), U16(0), U32(0), U32(0)}))),
            0x6A80);  // another cipher than the key's
  // Import rejects algorithm 0x801 and an 8-byte key.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0xA3, 0, 0, Cat({U32(0x801), U16(16), key}), 2)), 0x6A80);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0xA3, 0, 0, Cat({U32(0x401), U16(8), Bytes(8, 1)}), 2)), 0x6A80);

  // 80 C5 deletes the key by its bare ID; a second delete finds nothing and gets 6A93.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0xC5, 0, 0, id.data, 0)), 0x9000);
  EXPECT_EQ(card.Sw(Apdu(0x80, 0xC5, 0, 0, id.data, 0)), 0x6A93);
  // 80 C4 takes the full context with FFFF prefixes rather than the bare ID.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0xC4, 0, 0, sm1_ctx)), 0x9000);
}

TEST(Mass2Digest, KnownAnswersAndZ) {
  Mass2Card card;
  // P2 of 80 B4 picks the digest: 1 gives the 32-byte one, later shown to be SM3, 2 a 20-byte one;
  // 80 B6 hashes in one shot.
  ASSERT_EQ(card.Sw(Unhex("80 B4 00 01")), 0x9000);
  EXPECT_EQ(Hex(card.Send(Apdu(0x80, 0xB6, 0, 0, Str("abc"), 0)).data),
            "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
  ASSERT_EQ(card.Sw(Unhex("80 B4 00 02")), 0x9000);
  // Update 80 B8 then Final 80 BA; a second Final after the operation ended gets 6985.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0xB8, 0, 0, Str("ab"))), 0x9000);
  EXPECT_EQ(Hex(card.Send(Apdu(0x80, 0xBA, 0, 0, Str("c"), 0)).data),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(card.Sw(Apdu(0x80, 0xBA, 0, 0, Str("c"), 0)), 0x6985);
  // SM3 with Z: the hash an SM2 signer signs.
  Bytes d, xy;
  ASSERT_TRUE(alg::Sm2Generate(d, xy));
  Bytes id = Str("1234567812345678"), z;
  ASSERT_TRUE(alg::Sm2Z(xy.data(), 64, id.data(), id.size(), z));
  // With P2 1 the data carries a public key in wire form and a length-prefixed ID, so the digest
  // starts from Z.
  ASSERT_EQ(card.Sw(Apdu(0x80, 0xB4, 0, 1, Cat({EccWire(xy), U32(16), id}))), 0x9000);
  EXPECT_EQ(card.Send(Apdu(0x80, 0xB6, 0, 0, Str("msg"), 0)).data, Sm3(Cat({z, Str("msg")})));
  // The same Z data with P2 2 is refused with 6A80.
  EXPECT_EQ(card.Sw(Apdu(0x80, 0xB4, 0, 2, Cat({EccWire(xy), U32(16), id}))), 0x6A80);
}

TEST(Mass2Demo, PresetContents) {
  Mass2Card card;
  card.os().ApplyPreset("demo");
  // The device-info reply holds NUL-terminated strings at offsets 132 and 164.
  Reply info = card.Send(Unhex("80 04 00 00 00 00 00"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&info.data[132])), "Karvel Demo");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&info.data[164])), "QK2DEMO000000001");
  // Names are NUL-terminated and the list ends with one more NUL.
  EXPECT_EQ(card.Send(Unhex("80 22 00 00 00 00 00")).data, Cat({Str("Default"), {0, 0}}));
  uint16_t app = card.OpenApp("Default");
  // PIN info for P2 1 and 0, three bytes each.
  EXPECT_EQ(Hex(card.Send(Apdu(0x80, 0x14, 0, 1, U16(app), 3)).data), "060601");
  EXPECT_EQ(Hex(card.Send(Apdu(0x80, 0x14, 0, 0, U16(app), 3)).data), "060601");
  EXPECT_EQ(card.VerifyPin(app, 0, "88888888"), 0x9000);
  EXPECT_EQ(card.VerifyPin(app, 1, "12345678"), 0x9000);
  EXPECT_EQ(card.Send(Apdu(0x80, 0x46, 0, 0, U16(app))).data,
            Cat({Str("RSA-2048"), {0}, Str("SM2"), {0, 0}}));

  struct Con {
    const char* name;
    const char* prefix;
    const char* info;
  } cons[] = {{"RSA-2048", "rsa", "0101010101010800080000"},
              {"SM2", "sm2", "0201010101010100010000"}};
  for (const Con& c : cons) {
    SCOPED_TRACE(c.name);
    // 80 42 opens the container by name and returns its 2-byte ID.
    Bytes con = card.Send(Apdu(0x80, 0x42, 0, 0, Cat({U16(app), Str(c.name)}), 2)).data;
    Bytes ac = Cat({U16(app), con});
    EXPECT_EQ(Hex(card.Send(Apdu(0x80, 0x4A, 0, 0, Cat({U16(app), Str(c.name)}), 11)).data),
              c.info);
    std::string p = c.prefix;
    const std::string files[3] = {p + "-enc.der", p + "-sign.der", "ca-" + p + ".der"};
    for (uint8_t kind = 0; kind < 3; ++kind) {
      Bytes cert = keysim::DemoFixture(files[kind]);
      ASSERT_FALSE(cert.empty());
      // P1 picks the certificate in the order of files: encryption, signature, CA; each reply is a
      // 4-byte length then the DER.
      EXPECT_EQ(card.Send(Apdu(0x80, 0x4E, kind, 0, ac, 0)).data, Cat({U32(cert.size()), cert}));
    }
    // The signature key on the key is the one of the certificate's fixture.
    Bytes der = keysim::DemoFixture(p + "-sign.key.der");
    Bytes e(32, 0x42);
    // 32 bytes of 0x42 signed with P1 2 through the RSA or SM2 command; SM2 replies again carry a
    // 4-byte prefix.
    Reply sig = card.Send(Apdu(0x80, p == "rsa" ? 0x58 : 0x74, 2, 0, Cat({ac, e}), 0));
    ASSERT_EQ(sig.sw, 0x9000);
    if (p == "rsa") {
      alg::RsaPrivateKey k;
      ASSERT_TRUE(alg::RsaPrivateFromDer(der.data(), der.size(), k));
      EXPECT_TRUE(alg::RsaVerifyPkcs1(k.Public(), e.data(), 32, sig.data.data(), sig.data.size()));
    } else {
      Bytes d, xy;
      ASSERT_TRUE(alg::Sm2PrivateFromDer(der.data(), der.size(), d, xy));
      EXPECT_TRUE(alg::Sm2VerifyDigest(xy.data(), 64, e.data(), 32, sig.data.data() + 4, 64));
    }
  }
  // The CN of the SM2 encryption certificate is a BMPString: 李四 is 67 4E 56 DB.
  EXPECT_NE(Hex(keysim::DemoFixture("sm2-enc.der")).find("1E0E674E56DB"), std::string::npos);
  EXPECT_NE(Hex(keysim::DemoFixture("sm2-sign.der")).find("0C06E69D8EE59B9B"), std::string::npos);

  // Read-file data: application, offset 0, length 200, 2-byte name length 8, then the name; the
  // text is shorter than 200 bytes.
  Reply file = card.Send(Apdu(0x80, 0x38, 0, 0,
                              Cat({U16(app), U16(0), U16(200), U16(8), Str("demo.txt")}), 200));
  EXPECT_EQ(std::string(file.data.begin(), file.data.end()),
            "Karvel 演示数据文件 / Karvel demo data file\n");
}

// One DER element at p: its full length and where its contents start.
bool Tlv(const Bytes& b, size_t p, size_t* start, size_t* len) {
  // At least a tag and one length byte are needed.
  if (p + 2 > b.size()) return false;
  size_t n = b[p + 1], h = 2;
  // Long form: the low 7 bits count length bytes, at most 3; e.g. 82 01 2C gives k = 2, n = 300
  // and a 4-byte header.
  if (n & 0x80) {
    size_t k = n & 0x7F;
    if (k > 3 || p + 2 + k > b.size()) return false;
    n = 0;
    for (size_t i = 0; i < k; ++i) n = n << 8 | b[p + 2 + i];
    h += k;
  }
  *start = p + h;
  *len = n;
  // The contents must fit inside the buffer.
  return *start + n <= b.size();
}

// The demo SM2 certificates were signed by the openssl command line: their signatures verify
// with qk_crypto's Z (default ID) and SM2 verification under the CA's key.
TEST(Mass2Demo, Sm2CertificatesVerifyUnderTheirCa) {
  Bytes ca = keysim::DemoFixture("ca-sm2.der");
  const Bytes spki_head = Unhex("03420004");
  // The 64 bytes after the first match of this 4-byte marker are taken as the CA's X||Y.
  auto at = std::search(ca.begin(), ca.end(), spki_head.begin(), spki_head.end());
  ASSERT_NE(at, ca.end());
  Bytes ca_xy(at + 4, at + 68);
  for (const char* name : {"ca-sm2.der", "sm2-sign.der", "sm2-enc.der"}) {
    SCOPED_TRACE(name);
    Bytes cert = keysim::DemoFixture(name);
    size_t s0, l0, s1, l1, s2, l2, s3, l3;
    ASSERT_TRUE(Tlv(cert, 0, &s0, &l0));
    ASSERT_TRUE(Tlv(cert, s0, &s1, &l1));         // tbsCertificate
    // tbs runs from the start of the tbsCertificate element, header included, to its end.
    Bytes tbs(cert.begin() + static_cast<long>(s0), cert.begin() + static_cast<long>(s1 + l1));
    ASSERT_TRUE(Tlv(cert, s1 + l1, &s2, &l2));    // signatureAlgorithm
    ASSERT_TRUE(Tlv(cert, s2 + l2, &s3, &l3));    // signatureValue BIT STRING
    size_t seq, seq_len, r0, rl, q0, ql;
    // s3 + 1 skips the BIT STRING's unused-bits byte to reach the r and s SEQUENCE.
    ASSERT_TRUE(Tlv(cert, s3 + 1, &seq, &seq_len));
    ASSERT_TRUE(Tlv(cert, seq, &r0, &rl));
    ASSERT_TRUE(Tlv(cert, r0 + rl, &q0, &ql));
    // Sizes each INTEGER to 32 bytes: a 33-byte value with a leading 00 drops that byte, and a
    // shorter one gets leading zeros.
    auto fixed = [&cert](size_t p, size_t n) {
      while (n > 32) ++p, --n;
      Bytes v(32 - n, 0);
      v.insert(v.end(), cert.begin() + static_cast<long>(p), cert.begin() + static_cast<long>(p + n));
      return v;
    };
    Bytes rs = Cat({fixed(r0, rl), fixed(q0, ql)});
    Bytes z;
    ASSERT_TRUE(alg::Sm2Z(ca_xy.data(), 64, alg::kSm2DefaultId, 16, z));
    Bytes e = Sm3(Cat({z, tbs}));
    EXPECT_TRUE(alg::Sm2VerifyDigest(ca_xy.data(), 64, e.data(), 32, rs.data(), 64));
    // An altered e must fail, so the check is not vacuous.
    e[0] ^= 1;
    EXPECT_FALSE(alg::Sm2VerifyDigest(ca_xy.data(), 64, e.data(), 32, rs.data(), 64));
  }
}

// State survives a restart of the simulator; security state doesn't. Over the wire.
TEST_F(SimTest, Mass2StatePersistsAcrossRestarts) {
  keysim::Options o;
  o.state_dir = tmp_.file("state");
  Start(o);
  // The demo preset gives application 1 the user PIN 12345678.
  std::string path = Plug("sg0=mass2,demo");
  auto send = [&](const Bytes& apdu) {
    Bytes r = Transmit(path, Fam::Mass2, apdu);
    EXPECT_GE(r.size(), 2u);
    return r;
  };
  auto verify = [&](uint16_t app, const std::string& pin) {
    Bytes ch = send(Unhex("80 50 00 00 00 00 08"));
    Bytes c = SecureMessage(SecureKey(pin), Bytes(ch.begin(), ch.begin() + 8));
    Bytes r = send(Apdu(0x84, 0x18, 0, 1, Cat({U16(app), c})));
    return Hex(Bytes(r.end() - 2, r.end()));
  };
  // A wrong PIN gets 63C5 and the correct one 9000; after that success a wrong PIN still gets
  // 63C5.
  EXPECT_EQ(verify(1, "00000000"), "63C5");
  EXPECT_EQ(verify(1, "12345678"), "9000");
  Bytes con = Cat({U16(1), Str("new")});
  // The new container gets ID 0003 before the restart and keeps it after.
  EXPECT_EQ(Hex(send(Apdu(0x80, 0x40, 0, 0, con, 2))), "00039000");
  EXPECT_EQ(verify(1, "00000000"), "63C5");

  Start(o);  // a new simulator over the same state
  path = Plug("sg0=mass2,demo");
  // The PIN info must survive the restart of the simulator.
  EXPECT_EQ(Hex(send(Apdu(0x80, 0x14, 0, 1, U16(1), 3))), "0605019000");
  EXPECT_EQ(Hex(send(Apdu(0x80, 0x42, 0, 0, con, 2))), "00039000");
  EXPECT_EQ(Hex(send(Apdu(0x80, 0x48, 0, 0, con))), "6982");  // logged out by the restart
  Bytes label = send(Unhex("80 04 00 00 00 00 00"));
  // The demo label at offset 132 survives as well.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&label[132])), "Karvel Demo");
}

TEST_F(SimTest, Mass2RecordingMasksPinsAndKeys) {
  keysim::Options o;
  // Every exchange is written to this trace file, which is read back after the commands.
  o.record_file = tmp_.file("trace.txt");
  Start(o);
  std::string path = Plug("sg0=mass2,demo");
  Bytes ch = Transmit(path, Fam::Mass2, Unhex("80 50 00 00 00 00 08"));
  Bytes c = SecureMessage(SecureKey("12345678"), Bytes(ch.begin(), ch.begin() + 8));
  Bytes verify = Apdu(0x84, 0x18, 0, 1, Cat({U16(1), c}));
  EXPECT_EQ(Hex(Transmit(path, Fam::Mass2, verify)), "9000");
  Bytes import = Apdu(0x80, 0xA3, 0, 0, Cat({U32(0x401), U16(16), Bytes(16, 0x77)}), 2);
  Transmit(path, Fam::Mass2, import);
  std::string trace = qtest::ReadFile(tmp_.file("trace.txt"));
  // The PIN cryptogram and the 16 bytes of 0x77 (32 hex digits 7) must not appear in the trace.
  EXPECT_EQ(trace.find(Hex(c)), std::string::npos);
  EXPECT_EQ(trace.find(std::string(32, '7')), std::string::npos);
  // The verify header bytes 84 18 00 01 stay in the trace, with asterisks where the masked data
  // begins.
  EXPECT_NE(trace.find("12001984180001**"), std::string::npos) << trace;
}

}  // namespace
}  // namespace kstest
