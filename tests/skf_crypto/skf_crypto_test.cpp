// The SKF RSA and ECC functions against a simulated family-2 key with the demo preset:
// application "Default" (user PIN 12345678) with the containers "RSA-2048" and "SM2".
#include <gtest/gtest.h>
#include <skf.h>

#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "SkfInternal.h"
#include "TraceSink.h"
#include "key_fixture.h"
#include "qk_crypto.h"

namespace {

using Bytes = std::vector<unsigned char>;
using qtest::PublicKey;
using qtest::RsaOf;

// Turns a pointer into text the way an ostream prints it. The expected trace lines are built with
// it, so they match only if the traced pointer arguments are printed in the same form.
std::string P(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

// A cipher blob with room for n cipher bytes.
Bytes CipherRoom(size_t n) { return Bytes(offsetof(ECCCIPHERBLOB, Cipher) + n); }

// Each test starts with the application that Open() returns and the user PIN already verified. A
// test that clears the login, as a key generation does, must verify the PIN again before signing.
class SkfCrypto : public qtest::KeyFixture {
 protected:
  // A failed PIN check here stops the test before its body runs. The PIN is kept in a writable
  // array, like the name in Con, because the SKF functions are passed non-const character
  // pointers.
  void SetUp() override {
    KeyFixture::SetUp();
    app_ = Open();
    char pin[] = "12345678";
    ULONG left = 0;
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, pin, &left), SAR_OK);
  }
  // Closes the application only when SetUp got one. The base TearDown runs last, after the
  // application is closed.
  void TearDown() override {
    if (app_ != nullptr) {
      EXPECT_EQ(SKF_CloseApplication(app_), SAR_OK);
    }
    KeyFixture::TearDown();
  }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT can only be used in functions returning
  // void. On failure the test goes on with a null handle.
  HCONTAINER Con(const char* name) {
    std::string n(name);
    HCONTAINER h = nullptr;
    EXPECT_EQ(SKF_OpenContainer(app_, &n[0], &h), SAR_OK);
    return h;
  }
  HAPPLICATION app_ = nullptr;
};

TEST_F(SkfCrypto, RsaSignatureVerifiesWithTheSignatureKey) {
  HCONTAINER h = Con("RSA-2048");
  RSAPUBLICKEYBLOB pub = PublicKey<RSAPUBLICKEYBLOB>(h, TRUE);
  // A SHA-1 DigestInfo.
  Bytes info = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
  // The 15-byte prefix plus 20 bytes of 0xA5 give 35 bytes, the ulDataLen the trace line must
  // show.
  info.resize(info.size() + 20, 0xA5);
  BYTE sig[256];
  ULONG len = 0;
  // A null output buffer only asks for the length: 256 bytes for the 2048-bit modulus.
  ASSERT_EQ(SKF_RSASignData(h, info.data(), static_cast<ULONG>(info.size()), nullptr, &len), SAR_OK);
  ASSERT_EQ(len, 256u);
  ASSERT_EQ(SKF_RSASignData(h, info.data(), static_cast<ULONG>(info.size()), sig, &len), SAR_OK);
  // The sink is made after signing, so only the two SKF_RSAVerify records from this file are
  // captured: entry and exit.
  qtest::TraceSink sink;
  EXPECT_EQ(SKF_RSAVerify(dev_, &pub, info.data(), static_cast<ULONG>(info.size()), sig, len), SAR_OK);
  const std::vector<std::string> texts = sink.Texts("tokenh_lib/SKF_RSAMgr.cpp");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "SKF_RSAVerify, hDev = " + P(dev_) + ", pRSAPubKeyBlob = " + P(&pub) +
                          ", pbData = " + P(info.data()) + ", ulDataLen = 35, pbSignature = " + P(sig) +
                          ", ulSigLen = 256");
  EXPECT_EQ(texts[1], "SKF_RSAVerify exit, ulRet = 0");
  // Flipping one bit of the signature must make verification fail.
  sig[100] ^= 0x40;
  EXPECT_EQ(SKF_RSAVerify(dev_, &pub, info.data(), static_cast<ULONG>(info.size()), sig, len), SAR_FAIL);
  RSAPUBLICKEYBLOB exch = PublicKey<RSAPUBLICKEYBLOB>(h, FALSE);
  // The bit is restored first, so the failure below comes only from using the exchange key instead
  // of the signature key.
  sig[100] ^= 0x40;
  EXPECT_EQ(SKF_RSAVerify(dev_, &exch, info.data(), static_cast<ULONG>(info.size()), sig, len), SAR_FAIL);
}

// SKF_RSADecrypt takes the message out of the decrypted block after the first zero byte that
// follows the first two bytes.
TEST_F(SkfCrypto, RsaDecryptRemovesTheBlockAroundTheMessage) {
  HCONTAINER h = Con("RSA-2048");
  const alg::RsaPublicKey exch = RsaOf(PublicKey<RSAPUBLICKEYBLOB>(h, FALSE));
  const char secret[] = "sixteen byte key";
  alg::Bytes cipher;
  ASSERT_TRUE(alg::RsaEncryptPkcs1(exch, reinterpret_cast<const uint8_t*>(secret), 16, cipher));
  ULONG len = 0;
  // The size query reports the 16 message bytes, not the 256-byte block.
  ASSERT_EQ(SKF_RSADecrypt(h, cipher.data(), 256, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 16u);
  BYTE plain[64];
  // One byte short: the call refuses and still reports the 16 bytes it needs.
  len = 15;
  EXPECT_EQ(SKF_RSADecrypt(h, cipher.data(), 256, plain, &len), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  len = sizeof plain;
  ASSERT_EQ(SKF_RSADecrypt(h, cipher.data(), 256, plain, &len), SAR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), len), std::string(secret, 16));

  // Blocks made with the raw public operation of the same pair.
  struct Case {
    const char* name;
    Bytes block;
    ULONG expected;
    size_t message;  // bytes after the separator
  } cases[] = {
      // Fewer than eight padding bytes before the separator: not a type-2 block.
      {"separator third", Bytes{0x00, 0x02, 0x00}, SAR_RSADECERR, 0},
      {"no separator", Bytes{0x00, 0x02}, SAR_RSADECERR, 0},
      {"zero only last", Bytes{0x00, 0x02}, SAR_RSADECERR, 0},
  };
  // Case 0 is 00 02 00 followed by 253 bytes of 0x33. The separator sits at index 2, with no
  // padding bytes before it.
  cases[0].block.resize(256, 0x33);
  // Case 1 is 00 02 followed by 254 bytes of 0x44, with no zero anywhere after the first two
  // bytes.
  cases[1].block.resize(256, 0x44);
  // Case 2 is 00 02, then 253 bytes of 0x55, then one zero, making 256 bytes. The separator comes
  // last and leaves an empty message.
  cases[2].block.resize(255, 0x55);
  cases[2].block.push_back(0x00);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE raw[256];
    // The output length starts at the buffer size, 256 bytes, one full modulus.
    ULONG rawLen = sizeof raw;
    ASSERT_EQ(SKF_RSAEncrypt_CON(h, 0, const_cast<BYTE*>(c.block.data()), 256, raw, &rawLen), SAR_OK);
    BYTE out[256];
    len = sizeof out;
    EXPECT_EQ(SKF_RSADecrypt(h, raw, 256, out, &len), c.expected);
    if (c.expected == SAR_OK) {
      EXPECT_EQ(len, c.message);
      EXPECT_EQ(Bytes(out, out + len), Bytes(c.block.begin() + 3, c.block.end()));
    }
  }
  // A null length pointer is refused before any decryption result is given.
  EXPECT_EQ(SKF_RSADecrypt(h, cipher.data(), 256, plain, nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(SkfCrypto, ExternalRsaKeysRoundTrip) {
  RSAPRIVATEKEYBLOB prv{};
  ASSERT_EQ(SKF_GenExtRSAKey(dev_, 1024, &prv), SAR_OK);
  ASSERT_EQ(prv.BitLen, 1024u);
  RSAPUBLICKEYBLOB pub{};
  // The public blob is built from the private blob's fields, so both operations use the same
  // modulus and exponent.
  pub.AlgID = prv.AlgID;
  pub.BitLen = prv.BitLen;
  std::memcpy(pub.Modulus, prv.Modulus, sizeof pub.Modulus);
  std::memcpy(pub.PublicExponent, prv.PublicExponent, sizeof pub.PublicExponent);
  Bytes in(128, 0x21);
  // The 128 bytes match the 1024-bit modulus. The leading 0x01 keeps the input below a modulus
  // whose top bit is set, so the private operation returns exactly the input.
  in[0] = 0x01;
  BYTE mid[128], out[128];
  ULONG len = 0;
  ASSERT_EQ(SKF_ExtRSAPubKeyOperation(dev_, &pub, in.data(), 128, nullptr, &len), SAR_OK);
  ASSERT_EQ(len, 128u);
  ASSERT_EQ(SKF_ExtRSAPubKeyOperation(dev_, &pub, in.data(), 128, mid, &len), SAR_OK);
  len = 127;
  // 127 bytes is one short of the 128-byte result.
  EXPECT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &prv, mid, 128, out, &len), SAR_BUFFER_TOO_SMALL);
  len = sizeof out;
  ASSERT_EQ(SKF_ExtRSAPriKeyOperation(dev_, &prv, mid, 128, out, &len), SAR_OK);
  EXPECT_EQ(Bytes(out, out + len), in);
  // 129 bytes is longer than the 128-byte modulus.
  EXPECT_EQ(SKF_ExtRSAPubKeyOperation(dev_, &pub, in.data(), 129, mid, &len), SAR_INDATALENERR);
  RSAPUBLICKEYBLOB bad = pub;
  // A bit length of 1000 is refused as key information, before any operation runs.
  bad.BitLen = 1000;
  EXPECT_EQ(SKF_ExtRSAPubKeyOperation(dev_, &bad, in.data(), 128, mid, &len), SAR_KEYINFOTYPEERR);
}

TEST_F(SkfCrypto, Sm2SignatureOfTheContainerVerifiesOnTheDevice) {
  HCONTAINER h = Con("SM2");
  ECCPUBLICKEYBLOB pub = PublicKey<ECCPUBLICKEYBLOB>(h, TRUE);
  BYTE digest[32];
  // The digest bytes are 0, 7, 14 and so on up to 217.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<BYTE>(i * 7);
  ECCSIGNATUREBLOB sig{};
  // Records from sign, verify and the refused generation are all captured. Index 2, the verify
  // entry, is not compared.
  qtest::TraceSink sink;
  ASSERT_EQ(SKF_ECCSignData(h, digest, 32, &sig), SAR_OK);
  EXPECT_EQ(SKF_ExtECCVerify(dev_, &pub, digest, 32, &sig), SAR_OK);
  // SGD_SM2_3 is not taken for generation. The pub blob passed in is left for the verifications
  // below.
  EXPECT_EQ(SKF_GenECCKeyPair(h, SGD_SM2_3, &pub), SAR_INVALIDPARAMERR);
  const std::vector<std::string> texts = sink.Texts("tokenh_lib/SKF_ECCMgr.cpp");
  ASSERT_EQ(texts.size(), 5u);  // the refused generation writes no exit record
  EXPECT_EQ(texts[0], "SKF_ECCSignData hContainer = " + P(h) + ", pbData = " + P(digest) +
                          ", ulDataLen = 32, pSignature = " + P(&sig));
  EXPECT_EQ(texts[1], "SKF_ECCSignData, exit, ulRet = 0");
  EXPECT_EQ(texts[3], "SKF_EtECCVerify, exit, ulRet = 0");
  // Only the prefix is compared, with rfind at position 0, because the rest of the line holds
  // pointer values.
  EXPECT_EQ(texts[4].rfind("SKF_GenECCKeyPair, hContainer = ", 0), 0u);

  EXPECT_EQ(SKF_ECCVerify(dev_, &pub, digest, 32, &sig), SAR_OK);
  digest[0] ^= 1;
  // One flipped bit makes verification fail. Only "not SAR_OK" is required, not a particular code.
  EXPECT_NE(SKF_ECCVerify(dev_, &pub, digest, 32, &sig), SAR_OK);
  EXPECT_EQ(SKF_SM2_Sign(h, 0, digest, 32, &sig), SAR_NOTSUPPORTYETERR);  // the key signs with the signature pair
  ASSERT_EQ(SKF_SM2_Sign(h, 1, digest, 32, &sig), SAR_OK);
  // The signature from selector 1 verifies through the same container with the same selector.
  EXPECT_EQ(SKF_SM2_Verify(h, 1, digest, 32, &sig), SAR_OK);
}

TEST_F(SkfCrypto, Sm2EncryptionToTheExchangeKeyAndExternalKeys) {
  HCONTAINER h = Con("SM2");
  ECCPUBLICKEYBLOB exch = PublicKey<ECCPUBLICKEYBLOB>(h, FALSE);
  // The 17 characters plus the terminator make 18 bytes. Encrypting the terminator too lets
  // EXPECT_STREQ compare the decrypted buffer directly.
  const char message[] = "eighteen bytes ok";
  Bytes room = CipherRoom(sizeof message);
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(room.data());
  ASSERT_EQ(SKF_ExtECCEncrypt(dev_, &exch, reinterpret_cast<BYTE*>(const_cast<char*>(message)),
                              sizeof message, cipher),
            SAR_OK);
  // SM2 cipher text is as long as the plaintext: 18 bytes.
  ASSERT_EQ(cipher->CipherLen, sizeof message);
  BYTE plain[64];
  ULONG len = sizeof plain;
  ASSERT_EQ(SKF_ECCDecrypt(h, cipher, plain, &len), SAR_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(plain), message);
  Bytes again = CipherRoom(sizeof message);
  auto* c2 = reinterpret_cast<ECCCIPHERBLOB*>(again.data());
  // Selector 0 is used for both encryption and decryption in the container.
  ASSERT_EQ(SKF_SM2_Encrypt(h, 0, reinterpret_cast<BYTE*>(const_cast<char*>(message)), sizeof message, c2), SAR_OK);
  len = sizeof plain;
  ASSERT_EQ(SKF_SM2_Decrypt(h, 0, c2, plain, &len), SAR_OK);
  EXPECT_EQ(len, sizeof message);

  // An external pair: the key decrypts with the private key given.
  alg::Bytes d, xy;
  ASSERT_TRUE(alg::Sm2Generate(d, xy));
  ECCPUBLICKEYBLOB pub{};
  pub.BitLen = 256;
  // The 32-byte coordinates go at offset 32 of their fields, right-aligned as in the blobs the key
  // hands out. The private scalar below is placed the same way.
  std::memcpy(pub.XCoordinate + 32, xy.data(), 32);
  std::memcpy(pub.YCoordinate + 32, xy.data() + 32, 32);
  ECCPRIVATEKEYBLOB prv{};
  prv.BitLen = 256;
  std::memcpy(prv.PrivateKey + 32, d.data(), 32);
  // The earlier cipher room is reused; the same 18-byte message needs the same size.
  ASSERT_EQ(SKF_ExtECCEncrypt(dev_, &pub, reinterpret_cast<BYTE*>(const_cast<char*>(message)), sizeof message,
                              cipher),
            SAR_OK);
  len = 0;
  // A null output buffer only asks for the plaintext length.
  ASSERT_EQ(SKF_ExtECCDecrypt(dev_, &prv, cipher, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, sizeof message);
  len = 4;  // never written past
  EXPECT_EQ(SKF_ExtECCDecrypt(dev_, &prv, cipher, plain, &len), SAR_BUFFER_TOO_SMALL);
  len = sizeof plain;
  ASSERT_EQ(SKF_ExtECCDecrypt(dev_, &prv, cipher, plain, &len), SAR_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(plain), message);

  ECCSIGNATUREBLOB sig{};
  // The remaining 29 digest bytes are zero.
  BYTE digest[32] = {9, 8, 7};
  ASSERT_EQ(SKF_ExtECCSign(dev_, &prv, digest, 32, &sig), SAR_OK);
  EXPECT_EQ(SKF_ExtECCVerify(dev_, &pub, digest, 32, &sig), SAR_OK);
}

TEST_F(SkfCrypto, KeyPairsMadeAndImportedThroughTheSkfFunctions) {
  char name[] = "Made";
  HCONTAINER h = nullptr;
  ASSERT_EQ(SKF_CreateContainer(app_, name, &h), SAR_OK);
  // No signature pair to unwrap with yet: the key does not find it.
  Bytes env(sizeof(ENVELOPEDKEYBLOB) + 16);
  auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(env.data());
  // A 16-byte cipher is declared, and 16 bytes past the blob are allocated for it. The import
  // fails on the missing signature pair, whatever these bytes hold.
  blob->Version = 1;
  blob->ulSymmAlgID = SGD_SM4_ECB;
  blob->ulBits = 256;
  alg::Bytes d, xy;
  ASSERT_TRUE(alg::Sm2Generate(d, xy));
  blob->PubKey.BitLen = 256;
  std::memcpy(blob->PubKey.XCoordinate + 32, xy.data(), 32);
  std::memcpy(blob->PubKey.YCoordinate + 32, xy.data() + 32, 32);
  blob->ECCCipherBlob.CipherLen = 16;
  EXPECT_EQ(SKF_ImportECCKeyPair(h, blob), SAR_KEYNOTFOUNTERR);

  ECCPUBLICKEYBLOB pub{};
  ASSERT_EQ(SKF_GenECCKeyPair(h, SGD_SM2_1, &pub), SAR_OK);
  EXPECT_EQ(pub.BitLen, 256u);
  ECCPUBLICKEYBLOB exported = PublicKey<ECCPUBLICKEYBLOB>(h, TRUE);
  // The blob returned by generation equals the exported signature key byte for byte.
  EXPECT_EQ(std::memcmp(&exported, &pub, sizeof pub), 0);
  EXPECT_EQ(SKF_SM2_GenKeyPair(h, 0, &pub), SAR_NOTSUPPORTYETERR);
  EXPECT_EQ(SKF_SM2_ImportPub(h, 0, &pub), SAR_NOTSUPPORTYETERR);

  char rsaName[] = "MadeRSA";
  HCONTAINER r = nullptr;
  char pin[] = "12345678";
  ULONG left = 0;
  ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, pin, &left), SAR_OK);  // cleared by the ECC generation
  ASSERT_EQ(SKF_CreateContainer(app_, rsaName, &r), SAR_OK);
  RSAPUBLICKEYBLOB rpub{};
  ASSERT_EQ(SKF_GenRSAKeyPair(r, 1024, &rpub), SAR_OK);
  EXPECT_EQ(rpub.BitLen, 1024u);
  // The internal forms: a selector for the pair, and a verification with the container's key.
  RSAPUBLICKEYBLOB ex{};
  EXPECT_EQ(SKF_GenRSAKeyPairEx(r, 0, 1024, &ex), SAR_NOTSUPPORTYETERR);
  BYTE digest[20] = {1, 2, 3};
  BYTE sig[128];
  ULONG sigLen = sizeof sig;
  // 128 bytes are enough for a 1024-bit key.
  ASSERT_EQ(SKF_RSASignData(r, digest, 20, sig, &sigLen), SAR_OK);
  EXPECT_EQ(SKF_RSADevVerify(r, digest, 20, sig, sigLen), SAR_OK);
  // The public key handed back is the key's: it verifies in software, and its raw operation
  // opens the signature into the PKCS#1 block over the digest.
  EXPECT_EQ(SKF_RSAVerify(dev_, &rpub, digest, 20, sig, sigLen), SAR_OK);
  BYTE block[128];
  ULONG blockLen = sizeof block;
  ASSERT_EQ(SKF_ExtRSAPubKeyOperation(dev_, &rpub, sig, sigLen, block, &blockLen), SAR_OK);
  // The raw public operation on a valid signature gives the whole 128-byte block.
  ASSERT_EQ(blockLen, 128u);
  EXPECT_EQ(Bytes(block, block + 2), (Bytes{0x00, 0x01}));
  // The 20-byte digest fills the last bytes of the block: 128 - 20 = 108.
  EXPECT_EQ(Bytes(block + 108, block + 128), Bytes(digest, digest + 20));
  digest[0] ^= 1;
  EXPECT_EQ(SKF_RSADevVerify(r, digest, 20, sig, sigLen), SAR_FAIL);
  EXPECT_EQ(SKF_RSAVerify(dev_, &rpub, digest, 20, sig, sigLen), SAR_FAIL);
  RSAPUBLICKEYBLOB small{};
  // One byte short of the blob size is refused as a parameter error. The full size reaches
  // SAR_NOTSUPPORTYETERR, so the size is checked first.
  EXPECT_EQ(SKF_RSAImportPubKeyBlob(r, reinterpret_cast<BYTE*>(&small), sizeof small - 1), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_RSAImportPubKeyBlob(r, reinterpret_cast<BYTE*>(&small), sizeof small), SAR_NOTSUPPORTYETERR);
}

// Clients written to GM/T 0006 ask for its SM2 signature identifier, 0x00020200 (the value
// of our SGD_SM2_2), and get the same signature pair as with SGD_SM2_1. The other SM2
// identifiers of either numbering stay refused.
TEST_F(SkfCrypto, GenEccKeyPairTakesTheGmt0006SignatureIdentifier) {
  char name[] = "Gmt0006";
  HCONTAINER h = nullptr;
  ASSERT_EQ(SKF_CreateContainer(app_, name, &h), SAR_OK);
  // std::hex makes a failure message print the refused identifier in hex.
  for (ULONG refused : {0x00020400u, 0x00020800u, 0x00020000u, static_cast<ULONG>(SGD_RSA)}) {
    ECCPUBLICKEYBLOB none{};
    EXPECT_EQ(SKF_GenECCKeyPair(h, refused, &none), SAR_INVALIDPARAMERR) << std::hex << refused;
  }
  ECCPUBLICKEYBLOB pub{};
  ASSERT_EQ(SKF_GenECCKeyPair(h, 0x00020200, &pub), SAR_OK);
  EXPECT_EQ(pub.BitLen, 256u);
  const ECCPUBLICKEYBLOB exported = PublicKey<ECCPUBLICKEYBLOB>(h, TRUE);
  EXPECT_EQ(std::memcmp(&exported, &pub, sizeof pub), 0);
  ULONG type = 0;
  EXPECT_EQ(SKF_GetContainerType(h, &type), SAR_OK);
  // A container holding the generated SM2 pair reports type 2.
  EXPECT_EQ(type, 2u);

  // The new pair signs, and its signatures verify with the public key handed out.
  char pin[] = "12345678";
  ULONG left = 0;
  ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, pin, &left), SAR_OK);  // cleared by the generation
  BYTE digest[32];
  // The digest bytes are 3, 8, 13 and so on up to 158.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<BYTE>(5 * i + 3);
  ECCSIGNATUREBLOB sig{};
  ASSERT_EQ(SKF_ECCSignData(h, digest, 32, &sig), SAR_OK);
  EXPECT_EQ(SKF_ExtECCVerify(dev_, &pub, digest, 32, &sig), SAR_OK);
}

// A session key exported for the container's own exchange key comes back in through
// SKF_ImportSessionKey: the two handles then encrypt and decrypt alike.
TEST_F(SkfCrypto, SessionKeysExportedAndImportedByTheContainers) {
  // An ASSERT failing inside the lambda returns from the lambda only, not from the test. The
  // parameters are zero-initialised, and 32 bytes are two SM4 blocks.
  auto roundTrip = [&](HANDLE a, HANDLE b) {
    BLOCKCIPHERPARAM p{};
    ASSERT_EQ(SKF_EncryptInit(a, p), SAR_OK);
    ASSERT_EQ(SKF_DecryptInit(b, p), SAR_OK);
    BYTE data[32], cipher[32], plain[32];
    for (int i = 0; i < 32; ++i) data[i] = static_cast<BYTE>(i);
    ULONG len = sizeof cipher;
    ASSERT_EQ(SKF_Encrypt(a, data, 32, cipher, &len), SAR_OK);
    len = sizeof plain;
    ASSERT_EQ(SKF_Decrypt(b, cipher, 32, plain, &len), SAR_OK);
    EXPECT_EQ(Bytes(plain, plain + 32), Bytes(data, data + 32));
  };

  HCONTAINER rsa = Con("RSA-2048");
  RSAPUBLICKEYBLOB exch = PublicKey<RSAPUBLICKEYBLOB>(rsa, FALSE);
  ULONG len = 0;
  HANDLE exported = nullptr, imported = nullptr;
  // A null buffer only asks for the size: 256 bytes for the 2048-bit exchange key.
  ASSERT_EQ(SKF_RSAExportSessionKey(rsa, SGD_SM4_ECB, &exch, nullptr, &len, &exported), SAR_OK);
  ASSERT_EQ(len, 256u);
  EXPECT_EQ(exported, nullptr);  // a size query makes no key
  Bytes wrapped(len);
  ASSERT_EQ(SKF_RSAExportSessionKey(rsa, SGD_SM4_ECB, &exch, wrapped.data(), &len, &exported), SAR_OK);
  ASSERT_NE(exported, nullptr);
  // The wrapped key is unwrapped by the same container whose exchange key it was made for.
  ASSERT_EQ(SKF_ImportSessionKey(rsa, SGD_SM4_ECB, wrapped.data(), len, &imported), SAR_OK);
  roundTrip(exported, imported);
  EXPECT_EQ(SKF_CloseHandle(exported), SAR_OK);
  EXPECT_EQ(SKF_CloseHandle(imported), SAR_OK);

  HCONTAINER sm2 = Con("SM2");
  ECCPUBLICKEYBLOB eexch = PublicKey<ECCPUBLICKEYBLOB>(sm2, FALSE);
  // The room holds 16 cipher bytes, one SM4 key.
  Bytes blob(offsetof(ECCCIPHERBLOB, Cipher) + 16);
  ASSERT_EQ(SKF_ECCExportSessionKey(sm2, SGD_SM4_ECB, &eexch, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()),
                                    &exported),
            SAR_OK);
  EXPECT_EQ(reinterpret_cast<ECCCIPHERBLOB*>(blob.data())->CipherLen, 16u);
  EXPECT_EQ(SKF_ImportSessionKey(sm2, SGD_SM4_ECB, blob.data(), static_cast<ULONG>(blob.size() - 1), &imported),
            SAR_INDATALENERR);  // the blob says more than was given
  ASSERT_EQ(SKF_ImportSessionKey(sm2, SGD_SM4_ECB, blob.data(), static_cast<ULONG>(blob.size()), &imported),
            SAR_OK);
  roundTrip(exported, imported);
  EXPECT_EQ(SKF_CloseHandle(exported), SAR_OK);
  EXPECT_EQ(SKF_CloseHandle(imported), SAR_OK);
}

// The sponsor and the responder agree on one key (here both sides are the demo SM2
// container): what one side's key encrypts, the other side's key decrypts.
TEST_F(SkfCrypto, Sm2KeyAgreementGivesBothSidesTheSameKey) {
  HCONTAINER h = Con("SM2");
  ECCPUBLICKEYBLOB exch = PublicKey<ECCPUBLICKEYBLOB>(h, FALSE);
  // The identifier lengths passed below, 7 and 9, leave out the terminating zero of each array.
  BYTE sponsorId[] = "sponsor", responderId[] = "responder";
  ECCPUBLICKEYBLOB sponsorTemp{}, responderTemp{};
  HANDLE agreement = nullptr, sponsorKey = nullptr, responderKey = nullptr;
  // The sponsor step fills sponsorTemp and returns the agreement handle that GenerateKeyWithECC
  // finishes later.
  ASSERT_EQ(SKF_GenerateAgreementDataWithECC(h, SGD_SM4_ECB, &sponsorTemp, sponsorId, 7, &agreement), SAR_OK);
  // The responder gets the sponsor's public and temporary keys and returns its own temporary key
  // along with its session key.
  ASSERT_EQ(SKF_GenerateAgreementDataAndKeyWithECC(h, SGD_SM4_ECB, &exch, &sponsorTemp, &responderTemp, responderId,
                                                   9, sponsorId, 7, &responderKey),
            SAR_OK);
  // The sponsor finishes with the responder's temporary key and identifier. This must come after
  // the responder step, which produces responderTemp.
  ASSERT_EQ(SKF_GenerateKeyWithECC(agreement, &exch, &responderTemp, responderId, 9, &sponsorKey), SAR_OK);
  BLOCKCIPHERPARAM p{};
  ASSERT_EQ(SKF_EncryptInit(sponsorKey, p), SAR_OK);
  ASSERT_EQ(SKF_DecryptInit(responderKey, p), SAR_OK);
  BYTE data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, cipher[16], plain[16];
  ULONG len = sizeof cipher;
  ASSERT_EQ(SKF_Encrypt(sponsorKey, data, 16, cipher, &len), SAR_OK);
  len = sizeof plain;
  ASSERT_EQ(SKF_Decrypt(responderKey, cipher, 16, plain, &len), SAR_OK);
  EXPECT_EQ(Bytes(plain, plain + 16), Bytes(data, data + 16));
  // An agreement handle is not a container, nor a container an agreement.
  EXPECT_EQ(SKF_GenerateKeyWithECC(h, &exch, &responderTemp, responderId, 9, &sponsorKey), SAR_INVALIDPARAMERR);
  for (HANDLE k : {agreement, sponsorKey, responderKey}) EXPECT_EQ(SKF_CloseHandle(k), SAR_OK);
}

}  // namespace
