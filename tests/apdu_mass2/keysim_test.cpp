// The family-2 command set end to end: a device object connected through SKF_ConnectDev to a
// simulated family-2 key (the "demo" preset), every exchange over the real sender, transmitter
// and transport.
#include <gtest/gtest.h>
#include <skf.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "CApduMass2.h"
#include "CApduMgrMass2.h"
#include "CUKeyMass2.h"
#include "KeyBlob.h"
#include "qk_crypto.h"
#include "sim_keys.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ID of the preset's "Default" application, as OpenApplication confirms.
constexpr unsigned short kDefaultApp = 1;
// The 16-byte device authentication key that DevAuth1 accepts until ChangeDevAuthKey1 replaces it.
const Bytes kDefaultAuthKey = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};

// The DEVINFO text fields need not end in a NUL, so the string stops at the first NUL or after n
// bytes, whichever comes first.
std::string Text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

class Mass2OnSimulatedKey : public ::testing::Test {
 protected:
  // Each test plugs a fresh "demo" key as "sg0", so state changed by one test does not reach the
  // next.
  void SetUp() override {
    ASSERT_TRUE(sim_.Plug("sg0", keysim::Kind::Mass2, "demo"));
    std::string path = sim_.Path("sg0");
    // &path[0] supplies a writable char* for the C interface.
    ASSERT_EQ(SKF_ConnectDev(&path[0], &hDev_), SAR_OK);
    // Looks up the device object behind the handle; the tests then drive it directly through
    // CApduMgrMass2 and CApduMass2.
    dev_ = CBaseObject::FindInstanceByHandleAs<CUKeyMass2>(hDev_);
    ASSERT_NE(dev_, nullptr);
  }
  void TearDown() override {
    // Only a handle that connected is disconnected.
    if (hDev_) {
      EXPECT_EQ(SKF_DisConnectDev(hDev_), SAR_OK);
    }
  }

  // An ASSERT in a void helper returns only from the helper, so a failed login marks the test
  // failed but lets it continue.
  void LogIn(CApduMgrMass2& mgr) {
    unsigned int left = 0;
    ASSERT_EQ(mgr.VerifyPin(kDefaultApp, USER_TYPE, "12345678", &left), SAR_OK);
  }

  qtest::SimKeys sim_;
  DEVHANDLE hDev_ = nullptr;
  CUKeyMass2* dev_ = nullptr;
};

TEST_F(Mass2OnSimulatedKey, DeviceInformationAndApplications) {
  DEVINFO info;
  ASSERT_EQ(SKF_GetDevInfo(hDev_, &info), SAR_OK);
  EXPECT_EQ(Text(info.Label, sizeof info.Label), "Karvel Demo");
  EXPECT_EQ(Text(info.SerialNumber, sizeof info.SerialNumber), "QK2DEMO000000001");
  EXPECT_EQ(info.HWVersion.major, 1);
  EXPECT_EQ(info.FirmwareVersion.major, 2);
  EXPECT_EQ(info.FirmwareVersion.minor, 1);
  EXPECT_EQ(ULONG{info.TotalSpace}, 131072u);
  EXPECT_EQ(ULONG{info.MaxBufferSize}, 2048u);
  EXPECT_EQ(ULONG{info.MaxECCBufferSize}, 2048u);

  CApduMgrMass2 mgr(dev_);
  char names[64];
  unsigned int size = sizeof names;
  ASSERT_EQ(mgr.EnumApplication(names, &size), SAR_OK);
  // Each name ends in a NUL, and one more NUL closes the list.
  EXPECT_EQ(std::string(names, size), std::string("Default\0\0", 9));

  Struct_cosAPPLICATIONINFO_status st;
  ASSERT_EQ(mgr.OpenApplication("Default", &st), SAR_OK);
  EXPECT_EQ(USHORT{st.ApplicationID}, kDefaultApp);
  EXPECT_EQ(ULONG{st.CreateFileRights}, 0xFFu);
  EXPECT_EQ(mgr.OpenApplication("Nope", &st), SAR_APPLICATION_NOT_EXISTS);

  // Creating and deleting applications needs device authentication.
  CApduMass2 face(dev_);
  // Without device authentication the key refuses the creation; DevAuth1 with the current key
  // allows it.
  EXPECT_EQ(face.CreateApp("Second", "88888888", 6, "12345678", 6, 0xFF), SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(mgr.DevAuth1(0, kDefaultAuthKey.data(), 16), SAR_OK);
  ASSERT_EQ(face.CreateApp("Second", "88888888", 6, "12345678", 6, 0xFF), SAR_OK);
  EXPECT_EQ(face.CreateApp("Second", "88888888", 6, "12345678", 6, 0xFF), SAR_APPLICATION_EXISTS);
  size = sizeof names;
  ASSERT_EQ(face.EnumApp(names, &size), SAR_OK);
  EXPECT_EQ(std::string(names, size), std::string("Default\0Second\0\0", 16));
  EXPECT_EQ(face.DeleteApp("Second"), SAR_OK);
}

TEST_F(Mass2OnSimulatedKey, PinsAreVerifiedChangedAndUnblocked) {
  CApduMgrMass2 mgr(dev_);
  unsigned char limit = 0, left8 = 0, isDefault = 0;
  // The user PIN allows 6 tries, all 6 remain, and it is still the default PIN.
  ASSERT_EQ(mgr.GetPinInfo(kDefaultApp, USER_TYPE, &limit, &left8, &isDefault), SAR_OK);
  EXPECT_EQ(limit, 6);
  EXPECT_EQ(left8, 6);
  EXPECT_EQ(isDefault, 1);

  unsigned int left = 0;
  EXPECT_EQ(mgr.VerifyPin(kDefaultApp, USER_TYPE, "00000000", &left), SAR_PIN_INCORRECT);
  // A wrong PIN takes one try, and a correct PIN restores all 6.
  EXPECT_EQ(left, 5u);
  ASSERT_EQ(mgr.VerifyPin(kDefaultApp, USER_TYPE, "12345678", &left), SAR_OK);
  EXPECT_EQ(left, 6u);

  ASSERT_EQ(mgr.ChangePin(kDefaultApp, USER_TYPE, "12345678", "abcdef123", &left), SAR_OK);
  EXPECT_EQ(left, 6u);
  EXPECT_EQ(mgr.VerifyPin(kDefaultApp, USER_TYPE, "12345678", &left), SAR_PIN_INCORRECT);
  ASSERT_EQ(mgr.VerifyPin(kDefaultApp, USER_TYPE, "abcdef123", &left), SAR_OK);
  // A wrong old PIN fails the MAC: counted as a wrong PIN.
  EXPECT_EQ(mgr.ChangePin(kDefaultApp, USER_TYPE, "12345678", "zzzzzz", &left), SAR_PIN_INCORRECT);
  EXPECT_EQ(left, 5u);

  // Lock the user PIN, then unblock it with the administrator PIN.
  for (int i = 0; i < 4; ++i) mgr.VerifyPin(kDefaultApp, USER_TYPE, "00000000", &left);
  EXPECT_EQ(mgr.VerifyPin(kDefaultApp, USER_TYPE, "00000000", &left), SAR_PIN_LOCKED);
  EXPECT_EQ(left, 0u);
  // A wrong administrator PIN is counted against the administrator's own tries (5 left), and the
  // user PIN stays blocked.
  EXPECT_EQ(mgr.UnblockPin(kDefaultApp, "99999999", "newuser1", &left), SAR_PIN_INCORRECT);
  EXPECT_EQ(left, 5u);
  // Unblocking sets the new user PIN and restores its 6 tries.
  ASSERT_EQ(mgr.UnblockPin(kDefaultApp, "88888888", "newuser1", &left), SAR_OK);
  EXPECT_EQ(left, 6u);
  EXPECT_EQ(mgr.VerifyPin(kDefaultApp, USER_TYPE, "newuser1", &left), SAR_OK);
  EXPECT_EQ(mgr.ClearSecureState(kDefaultApp), SAR_OK);
}

TEST_F(Mass2OnSimulatedKey, DeviceAuthenticationAndKeyChange) {
  CApduMgrMass2 mgr(dev_);
  const Bytes fresh = qtest::Unhex("00112233445566778899AABBCCDDEEFF");
  unsigned int r = mgr.DevAuth1(0, fresh.data(), 16);
  // A wrong key returns the raw status word 63Cx, with the tries left in the low nibble; the mask
  // ignores the count.
  EXPECT_EQ(r & 0xFFF0u, 0x63C0u);  // wrong key: the status word with the tries left

  ASSERT_EQ(mgr.DevAuth1(0, kDefaultAuthKey.data(), 16), SAR_OK);
  ASSERT_EQ(mgr.ChangeDevAuthKey1(0, fresh.data(), 16), SAR_OK);
  // After the change the old key fails, and only "fresh" authenticates.
  EXPECT_EQ(mgr.DevAuth1(0, kDefaultAuthKey.data(), 16) & 0xFFF0u, 0x63C0u);
  ASSERT_EQ(mgr.DevAuth1(0, fresh.data(), 16), SAR_OK);

  // The device face sends a cryptogram made by the caller from a challenge.
  Bytes challenge;
  ASSERT_EQ(mgr.GenRandom(8, challenge), SAR_OK);
  challenge.resize(16, 0);
  Bytes crypt(16);
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, fresh.data(), challenge.data(), 16, crypt.data()));
  CApduMass2 face(dev_);
  EXPECT_EQ(face.DevAuth(crypt.data(), 16), SAR_OK);
}

TEST_F(Mass2OnSimulatedKey, FilesAreCreatedWrittenReadAndDeleted) {
  CApduMgrMass2 mgr(dev_);
  char names[64];
  unsigned int size = sizeof names;
  ASSERT_EQ(mgr.EnumFile(kDefaultApp, names, &size), SAR_OK);
  EXPECT_EQ(std::string(names, size), std::string("demo.txt\0\0", 10));

  Struct_FILEATTRIBUTE attr;
  ASSERT_EQ(mgr.GetFileInfo(kDefaultApp, "demo.txt", &attr), SAR_OK);
  EXPECT_STREQ(attr.FileName, "demo.txt");
  Bytes data;
  ASSERT_EQ(mgr.ReadFile(kDefaultApp, 0, ULONG{attr.FileSize}, "demo.txt", data), SAR_OK);
  EXPECT_EQ(data.size(), ULONG{attr.FileSize});
  EXPECT_EQ(std::string(data.begin(), data.begin() + 6), "Karvel");

  // A new 8-byte file that any account may read and write.
  std::memset(&attr, 0, sizeof attr);
  std::strcpy(attr.FileName, "notes");
  attr.FileSize = 8;
  attr.ReadRights = SECURE_ANYONE_ACCOUNT;
  attr.WriteRights = SECURE_ANYONE_ACCOUNT;
  ASSERT_EQ(mgr.CreateFile(kDefaultApp, &attr), SAR_OK);
  EXPECT_EQ(mgr.CreateFile(kDefaultApp, &attr), SAR_FILE_ALREADY_EXIST);
  const unsigned char bytes[] = {1, 2, 3, 4};
  ASSERT_EQ(mgr.WriteFile(kDefaultApp, 4, "notes", bytes, 4), SAR_OK);
  // Offset 6 plus 4 bytes would end past the file's size of 8.
  EXPECT_EQ(mgr.WriteFile(kDefaultApp, 6, "notes", bytes, 4), SAR_WRITEFILEERR);  // past the end
  EXPECT_EQ(mgr.WriteFile(kDefaultApp, 0, "none", bytes, 4), SAR_FILE_NOT_EXIST);
  data.clear();
  // Reading 6 bytes from offset 2 gives bytes 2 and 3, never written and zero, then 01 to 04
  // written at offset 4.
  ASSERT_EQ(mgr.ReadFile(kDefaultApp, 2, 6, "notes", data), SAR_OK);
  EXPECT_EQ(qtest::Hex(data), "000001020304");
  ASSERT_EQ(mgr.DeleteFile(kDefaultApp, "notes"), SAR_OK);
  EXPECT_EQ(mgr.DeleteFile(kDefaultApp, "notes"), SAR_FILE_NOT_EXIST);
}

TEST_F(Mass2OnSimulatedKey, ContainersCertificatesAndEccKeys) {
  CApduMgrMass2 mgr(dev_);
  char names[64];
  unsigned int size = sizeof names;
  ASSERT_EQ(mgr.EnumContainer(kDefaultApp, names, &size), SAR_OK);
  EXPECT_EQ(std::string(names, size), std::string("RSA-2048\0SM2\0\0", 14));

  unsigned short con = 0;
  ASSERT_EQ(mgr.OpenContainer(kDefaultApp, "SM2", &con), SAR_OK);
  EXPECT_EQ(mgr.OpenContainer(kDefaultApp, "none", &con), SAR_CONTAINER_NOT_EXISTS);
  Struct_cosCONTAINERINFO ci;
  ASSERT_EQ(mgr.GetContainerInfo(kDefaultApp, "SM2", &ci), SAR_OK);
  EXPECT_EQ(ci.ContainerType, 2);
  EXPECT_EQ(ci.HasCACert, 1);
  Bytes cert;
  // The first byte 0x30 is a DER SEQUENCE tag.
  ASSERT_EQ(mgr.ExportCertificate(kDefaultApp, con, -1, cert), SAR_OK);
  ASSERT_GT(cert.size(), 100u);
  EXPECT_EQ(cert[0], 0x30);

  // A new ECC container: key pair, signature on the key, verification on the key.
  EXPECT_EQ(mgr.CreateContainer(kDefaultApp, "new-sm2", &con), SAR_USER_NOT_LOGGED_IN);
  LogIn(mgr);
  ASSERT_EQ(mgr.CreateContainer(kDefaultApp, "new-sm2", &con), SAR_OK);
  Struct_ECCPUBLICKEYBLOB pub;
  ASSERT_EQ(mgr.GenECCKeyPair(kDefaultApp, con, 256, &pub), SAR_OK);
  // X and Y come from the low 32 bytes of their fields, and the software check confirms the point
  // is a valid SM2 public key.
  Bytes xy(pub.XCoordinate + 32, pub.XCoordinate + 64);
  xy.insert(xy.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
  EXPECT_TRUE(alg::Sm2ValidPublic(xy.data(), xy.size()));

  Bytes e(32, 0x5E);
  Struct_ECCSIGNATUREBLOB sig;
  // Generating the key pair cleared the security state, so signing fails until the next LogIn.
  EXPECT_EQ(mgr.ECCSignData(kDefaultApp, con, 2, nullptr, 0, e.data(), 32, &sig), SAR_USER_NOT_LOGGED_IN);
  LogIn(mgr);  // generating the key pair cleared the security state
  ASSERT_EQ(mgr.ECCSignData(kDefaultApp, con, 2, nullptr, 0, e.data(), 32, &sig), SAR_OK);
  EXPECT_EQ(mgr.ECCVerify(&pub, e.data(), 32, &sig), SAR_OK);
  Bytes rs(sig.r + 32, sig.r + 64);
  rs.insert(rs.end(), sig.s + 32, sig.s + 64);
  // Software verification of the key's r and s (low halves) shows the signature is standard SM2
  // over the digest e.
  EXPECT_TRUE(alg::Sm2VerifyDigest(xy.data(), xy.size(), e.data(), e.size(), rs.data(), rs.size()));
  // Flipping the lowest bit of s makes on-key verification fail.
  sig.s[63] ^= 1;
  EXPECT_EQ(mgr.ECCVerify(&pub, e.data(), 32, &sig), SAR_FAIL);

  // An exchange key pair enveloped under the signature key: the private key encrypted with a
  // session key, the session key encrypted to the signature public key.
  Bytes d2, xy2, sk(16);
  // The exchange private key d2 is encrypted under a random 16-byte SM4 key sk, and sk is
  // SM2-encrypted to the signature key xy, which the container already holds.
  ASSERT_TRUE(alg::Sm2Generate(d2, xy2));
  ASSERT_TRUE(alg::RandomBytes(sk.data(), sk.size()));
  alg::Sm2Cipher wrapped;
  ASSERT_TRUE(alg::Sm2Encrypt(xy.data(), xy.size(), sk.data(), sk.size(), wrapped));
  std::vector<unsigned char> room(sizeof(Struct_ENVELOPEDKEYBLOB) + 15, 0);
  auto* env = reinterpret_cast<Struct_ENVELOPEDKEYBLOB*>(room.data());
  env->Version = 1;
  env->ulSymmAlgID = SGD_SM4_ECB;
  env->ulBits = 256;
  // The 32-byte encrypted private key goes into the low half of its 64-byte field.
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, sk.data(), d2.data(), 32, env->cbEncryptedPriKey + 32));
  env->PubKey.BitLen = 256;
  std::memcpy(env->PubKey.XCoordinate + 32, xy2.data(), 32);
  std::memcpy(env->PubKey.YCoordinate + 32, xy2.data() + 32, 32);
  std::memcpy(env->ECCCipherBlob.XCoordinate + 32, wrapped.x.data(), 32);
  std::memcpy(env->ECCCipherBlob.YCoordinate + 32, wrapped.y.data(), 32);
  std::memcpy(env->ECCCipherBlob.HASH, wrapped.hash.data(), 32);
  env->ECCCipherBlob.CipherLen = 16;
  std::memcpy(room.data() + offsetof(Struct_ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(Struct_ECCCIPHERBLOB, Cipher),
              wrapped.cipher.data(), 16);
  ASSERT_EQ(mgr.ImportECCKeyPair(kDefaultApp, con, env), SAR_OK);
  Bytes wire;
  // The exported public key is xy2, which shows that the import installed the envelope's key pair.
  ASSERT_EQ(mgr.ExportPublicKey(kDefaultApp, con, 0, wire), SAR_OK);
  EXPECT_EQ(qtest::Hex(wire), "00000100" + qtest::Hex(xy2));

  // Data encrypted to the exchange key comes back through the container's private key.
  Struct_ECCPUBLICKEYBLOB exch = env->PubKey;
  const unsigned char secret[5] = {'h', 'e', 'l', 'l', 'o'};
  Bytes cipher;
  // The external encryption returns the cipher blob as bytes in Struct_ECCCIPHERBLOB layout, which
  // is why the cast below works.
  ASSERT_EQ(mgr.ExtECCEncrypt(&exch, secret, 5, cipher), SAR_OK);
  Bytes plain;
  ASSERT_EQ(mgr.ECCDecrypt(kDefaultApp, con, reinterpret_cast<const Struct_ECCCIPHERBLOB*>(cipher.data()), plain),
            SAR_OK);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "hello");

  // Certificates in and out.
  const Bytes der = qtest::Unhex("3003020105");
  // Certificate type 1 is the one that sets HasSignCert below.
  ASSERT_EQ(mgr.ImportCertificate(kDefaultApp, con, 1, der.data(), static_cast<unsigned int>(der.size())), SAR_OK);
  cert.clear();
  ASSERT_EQ(mgr.ExportCertificate(kDefaultApp, con, 1, cert), SAR_OK);
  EXPECT_EQ(qtest::Hex(cert), "3003020105");
  ASSERT_EQ(mgr.GetContainerInfo(kDefaultApp, "new-sm2", &ci), SAR_OK);
  EXPECT_EQ(ci.HasSignCert, 1);
  EXPECT_EQ(mgr.CloseContainer(kDefaultApp, con), SAR_OK);
  EXPECT_EQ(mgr.DeleteContainer(kDefaultApp, "new-sm2"), SAR_OK);
  // A second delete reports the container as gone.
  EXPECT_EQ(mgr.DeleteContainer(kDefaultApp, "new-sm2"), SAR_CONTAINER_NOT_EXISTS);
}

TEST_F(Mass2OnSimulatedKey, RsaKeysOnTheKeyAndInSoftware) {
  CApduMgrMass2 mgr(dev_);
  LogIn(mgr);
  unsigned short con = 0;
  ASSERT_EQ(mgr.CreateContainer(kDefaultApp, "new-rsa", &con), SAR_OK);
  Struct_RSAPUBLICKEYBLOB pub;
  ASSERT_EQ(mgr.GenRSAKeyPair(kDefaultApp, con, 1024, &pub), SAR_OK);
  const unsigned char msg[] = "message";
  Bytes sig;
  ASSERT_EQ(mgr.RSASignData(kDefaultApp, con, 2, 0, msg, sizeof msg, sig), SAR_OK);
  ASSERT_EQ(sig.size(), 128u);
  // A 1024-bit key gives a 128-byte signature, which the key verifies with the blob it returned.
  EXPECT_EQ(mgr.RSAVerify(2, 0, &pub, msg, sizeof msg, sig.data(), 128), SAR_OK);
  // The modulus fills the first 128 bytes of the blob's field, zeros after it.
  EXPECT_GE(pub.Modulus[0], 0x80);
  EXPECT_EQ(qtest::Hex(pub.Modulus + 128, 128), std::string(256, '0'));
  alg::RsaPublicKey key{Bytes(pub.Modulus, pub.Modulus + 128), Bytes(pub.PublicExponent, pub.PublicExponent + 4)};
  EXPECT_TRUE(alg::RsaVerifyPkcs1(key, msg, sizeof msg, sig.data(), sig.size()));
  // The blob converts to the same key in software, and the key encrypts with it.
  alg::RsaPublicKey converted;
  // RsaPublicFromBlob reads the left-aligned modulus and yields the same n as the first 128 bytes.
  ASSERT_TRUE(RsaPublicFromBlob(pub, &converted));
  EXPECT_EQ(qtest::Hex(converted.n), qtest::Hex(key.n));
  Bytes opened, reopened;
  // The raw public operation applied to the signature on the key matches the same operation in
  // software.
  ASSERT_EQ(mgr.ExtRSAPubKeyOperation(&pub, sig.data(), 128, opened), SAR_OK);
  ASSERT_TRUE(alg::RsaPublicRaw(converted, sig.data(), sig.size(), reopened));
  EXPECT_EQ(qtest::Hex(opened), qtest::Hex(reopened));

  // The key's public key in wire form, as exported.
  Bytes wire;
  ASSERT_EQ(mgr.ExportPublicKey(kDefaultApp, con, 1, wire), SAR_OK);
  // The wire form is a 4-byte bit length, the 128-byte modulus and the 4-byte exponent.
  ASSERT_EQ(wire.size(), 4u + 128u + 4u);
  EXPECT_EQ(qtest::Hex(Bytes(wire.begin() + 4, wire.begin() + 132)), qtest::Hex(key.n));

  // A software key pair used by the key for a public-key operation.
  CApduMass2 face(dev_);
  Struct_RSAPUBLICKEYBLOB softPub;
  Struct_RSAPRIVATEKEYBLOB softPrv;
  ASSERT_EQ(face.RSA_GenKeyPair(1024, &softPub, &softPrv), SAR_OK);
  Bytes block(128, 0);
  // The value 2 as a 128-byte block is far below any 1024-bit modulus.
  block[127] = 2;
  Bytes out;
  ASSERT_EQ(mgr.ExtRSAPubKeyOperation(&softPub, block.data(), 128, out), SAR_OK);
  // The software blob is right-aligned, so n is taken from bytes 128 to 255. The key accepts that
  // layout too.
  alg::RsaPublicKey soft{Bytes(softPub.Modulus + 128, softPub.Modulus + 256), Bytes{0, 1, 0, 1}};
  Bytes expected;
  ASSERT_TRUE(alg::RsaPublicRaw(soft, block.data(), block.size(), expected));
  EXPECT_EQ(qtest::Hex(out), qtest::Hex(expected));
}

TEST_F(Mass2OnSimulatedKey, ExternalSm2KeysSessionKeysAndDigests) {
  Bytes d, xy;
  ASSERT_TRUE(alg::Sm2Generate(d, xy));
  Struct_ECCPUBLICKEYBLOB pub;
  std::memset(&pub, 0, sizeof pub);
  pub.BitLen = 256;
  std::memcpy(pub.XCoordinate + 32, xy.data(), 32);
  std::memcpy(pub.YCoordinate + 32, xy.data() + 32, 32);
  Struct_ECCPRIVATEKEYBLOB prv;
  std::memset(&prv, 0, sizeof prv);
  prv.BitLen = 256;
  std::memcpy(prv.PrivateKey + 32, d.data(), 32);

  CApduMass2 face(dev_);
  // 19 characters plus the terminating NUL fill the 20 bytes.
  const unsigned char plain[20] = "twenty bytes of tex";
  // The blob plus as many bytes as the plain data, enough for the cipher of equal length.
  std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + sizeof plain);
  auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
  ASSERT_EQ(face.SM2_Encrypt(&pub, plain, sizeof plain, cipher), SAR_OK);
  EXPECT_EQ(ULONG{cipher->CipherLen}, sizeof plain);
  unsigned char back[sizeof plain] = {};
  ASSERT_EQ(face.SM2_Decrypt(&prv, cipher, back), SAR_OK);
  EXPECT_EQ(std::memcmp(back, plain, sizeof plain), 0);

  Bytes e(32, 0xE5);
  Struct_ECCSIGNATUREBLOB sig;
  ASSERT_EQ(face.SM2_Sign(&prv, e.data(), 32, &sig), SAR_OK);
  EXPECT_EQ(face.SM2_Verify(&pub, e.data(), 32, &sig), SAR_OK);

  // A session key imported in clear, then SM4-ECB on the key.
  CApduMgrMass2 mgr(dev_);
  const Bytes key = qtest::Unhex("0123456789ABCDEFFEDCBA9876543210");
  unsigned short id = 0;
  ASSERT_EQ(mgr.ImportSessionKey(SGD_SM4_ECB, key.data(), 16, &id), SAR_OK);
  Struct_BLOCKCIPHERPARAM param;
  std::memset(&param, 0, sizeof param);
  // The session key ID obtained from the clear import selects the key here.
  ASSERT_EQ(mgr.EncryptInit(kDefaultApp, 0, id, SGD_SM4_ECB, &param), SAR_OK);
  Bytes out;
  ASSERT_EQ(mgr.Encrypt(kDefaultApp, 0, id, key.data(), 16, out), SAR_OK);
  EXPECT_EQ(qtest::Hex(out), "681EDF34D206965E86B3E94F536E4246");
  EXPECT_EQ(mgr.DestroySessionKey(id), SAR_OK);
  // After the first destroy the ID no longer exists, and the sender passes 6A93 through because it
  // has no mapping for it.
  EXPECT_EQ(mgr.DestroySessionKey(id), 0x6A93u);  // gone: an unmapped status word

  ASSERT_EQ(mgr.DigestInit(SGD_SHA1, nullptr, 0, nullptr), SAR_OK);
  out.clear();
  ASSERT_EQ(mgr.Digest(reinterpret_cast<const unsigned char*>("abc"), 3, out), SAR_OK);
  // This is the SHA-1 digest of "abc".
  EXPECT_EQ(qtest::Hex(out), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST_F(Mass2OnSimulatedKey, LongRepliesComeThroughContinuations) {
  keysim::Fault f;
  // The simulator splits long replies into 61xx continuations, so the sender has to collect every
  // piece before returning.
  f.continuation_61 = true;
  ASSERT_TRUE(sim_.SetFault("sg0", f));
  CApduMgrMass2 mgr(dev_);
  Struct_cosDEVINFO info;
  ASSERT_EQ(mgr.GetDevInfo(&info), SAR_OK);
  EXPECT_EQ(Text(info.Label, sizeof info.Label), "Karvel Demo");
  Bytes rnd;
  // 1000 random bytes must arrive whole, reassembled from the pieces.
  ASSERT_EQ(mgr.GenRandom(1000, rnd), SAR_OK);
  EXPECT_EQ(rnd.size(), 1000u);
}

}  // namespace
