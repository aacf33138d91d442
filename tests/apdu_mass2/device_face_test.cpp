// CApduMass2, the device-level face: the device record turned into DEVINFO, application
// creation, the SM2 operations with external keys and their blobs, software RSA key pairs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "CApduMass2.h"
#include "CApduMgrMass2.h"
#include "fake_card.h"
#include "qk_crypto.h"

namespace {

using m2test::Bytes;
using m2test::FakeDevice;
using m2test::H;

// Application ID used by the scripted tests; it goes on the wire big-endian right after the APDU
// header, as "0102".
constexpr unsigned short kApp = 0x0102;
// Container ID, sent as "0304" directly after the application ID in every container-level command.
constexpr unsigned short kCon = 0x0304;

// Writes the low `width` bytes of v big-endian at b[at], with no bounds check, so at + width must
// not pass b.size(); PutBe(rec, 224, 0x0800, 2) stores 08 00.
void PutBe(Bytes& b, size_t at, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

// GetDeviceInfo reads a 288-byte device record and copies its fields into Struct_DEVINFO. The
// host-side fields sit two bytes earlier than their source: Version at 0 comes from record offset
// 2, Manufacturer at 2 from 4, and so on.
TEST(Mass2DeviceFace, DeviceRecordFillsDevInfo) {
  // Every byte distinct where it is copied, the big-endian fields with known values.
  Bytes rec(288);
  // 7 is odd, so i * 7 + 3 takes 256 different values over any 256 consecutive i; a field copied
  // from the wrong offset therefore cannot match by chance. rec[2] is 0x11 and rec[3] is 0x18.
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i * 7 + 3);
  // Six big-endian words at record offsets 200 to 223, checked later against AlgSymCap through
  // FreeSpace, so each must be converted to host order (bytes 00 00 07 13 must read 0x713).
  const uint32_t words[6] = {0x00000713, 0x00030700, 0x00000007, 0x00000401, 131072, 120000};
  for (int i = 0; i < 6; ++i) PutBe(rec, 200 + 4 * i, words[i], 4);
  // One 2-byte size at offset 224; both MaxECCBufferSize and MaxBufferSize are expected to equal
  // it.
  PutBe(rec, 224, 0x0800, 2);

  FakeDevice d;
  d.Reply(rec);
  CApduMass2 face(d.dev());
  Struct_DEVINFO info;
  // The 0xEE fill exposes any byte the face leaves unwritten; for example, the last 10 Reserved
  // bytes must be zeroed explicitly.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(face.GetDeviceInfo(&info), 0u);
  ASSERT_EQ(d.Sent(), 1u);
  // A single command with no data: header 80 04 00 00 followed by three zero bytes.
  EXPECT_EQ(d.SentHex(0), H("80 04 00 00 00 00 00"));

  const uint8_t* out = reinterpret_cast<const uint8_t*>(&info);
  // Compares n bytes of the filled record at devOff with n bytes of the device record at recOff,
  // both as hex.
  auto same = [&](size_t devOff, size_t recOff, size_t n) {
    return qtest::Hex(out + devOff, n) == qtest::Hex(rec.data() + recOff, n);
  };
  EXPECT_TRUE(same(0, 2, 2));       // Version
  EXPECT_TRUE(same(2, 4, 64));      // Manufacturer
  EXPECT_TRUE(same(66, 68, 64));    // Issuer
  EXPECT_TRUE(same(130, 132, 32));  // Label
  EXPECT_TRUE(same(162, 164, 32));  // SerialNumber
  EXPECT_TRUE(same(194, 196, 2));   // HWVersion
  EXPECT_TRUE(same(196, 198, 2));   // FirmwareVersion
  // V passes the packed field by value; the comparison is against the host-order word, which shows
  // the face byte-swaps each one.
  EXPECT_EQ(m2test::V(info.AlgSymCap), words[0]);
  EXPECT_EQ(m2test::V(info.AlgAsymCap), words[1]);
  EXPECT_EQ(m2test::V(info.AlgHashCap), words[2]);
  EXPECT_EQ(m2test::V(info.DevAuthAlgId), words[3]);
  EXPECT_EQ(m2test::V(info.TotalSpace), words[4]);
  EXPECT_EQ(m2test::V(info.FreeSpace), words[5]);
  EXPECT_EQ(m2test::V(info.MaxECCBufferSize), 0x800u);
  EXPECT_EQ(m2test::V(info.MaxBufferSize), 0x800u);
  // Reserved takes the 54 record bytes from 234 to the record's end at 288; the next assertion
  // requires its remaining 10 bytes to be zero.
  EXPECT_TRUE(same(offsetof(Struct_DEVINFO, Reserved), 234, 54));
  EXPECT_EQ(qtest::Hex(info.Reserved + 54, 10), std::string(20, '0'));

  // The record's failure is returned and the caller's record is left alone.
  d.Reply("", 0x6F00);
  std::memset(&info, 0xEE, sizeof info);
  // Empty data with status 6F00 is expected to map to SAR_FAIL before anything is copied, so
  // Version still holds the 0xEE fill.
  EXPECT_EQ(face.GetDeviceInfo(&info), SAR_FAIL);
  EXPECT_EQ(info.Version.major, 0xEE);
  // A null record is rejected before any command goes out; the count stays at the two commands
  // already sent.
  EXPECT_EQ(face.GetDeviceInfo(nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(d.Sent(), 2u);
}

// CreateApp packs fixed-width fields: the name is padded to 32 bytes (3 + 29 zeros), each PIN to
// 16, and the retry counts 10 and 8 and the rights 0xFF become 4-byte big-endian words.
TEST(Mass2DeviceFace, CreateAppFillsTheCreationRecord) {
  FakeDevice d;
  CApduMass2 face(d.dev());
  d.Reply("");
  ASSERT_EQ(face.CreateApp("APP", "admin123", 10, "user1234", 8, 0xFF), 0u);
  std::string record = qtest::Hex(Bytes{'A', 'P', 'P'}) + std::string(2 * 29, '0') +
                       qtest::Hex(Bytes{'a', 'd', 'm', 'i', 'n', '1', '2', '3'}) + std::string(16, '0') +
                       "0000000A" + qtest::Hex(Bytes{'u', 's', 'e', 'r', '1', '2', '3', '4'}) +
                       std::string(16, '0') + "00000008 000000FF 01030005";
  // The Lc of 0x50 is 32 + 16 + 4 + 16 + 4 + 4 + 4 = 80, which is the whole creation record.
  EXPECT_EQ(d.SentHex(0), H("80 20 00 00 00 00 50" + record));

  // An empty name and a 33-byte name are both refused; the 32-byte name further down is accepted,
  // so 32 is the upper bound.
  EXPECT_EQ(face.CreateApp("", "admin123", 10, "user1234", 8, 0xFF), SAR_APPLICATION_NAME_INVALID);
  EXPECT_EQ(face.CreateApp(std::string(33, 'a').c_str(), "admin123", 10, "user1234", 8, 0xFF),
            SAR_APPLICATION_NAME_INVALID);
  // A 17-character PIN exceeds the 16-byte PIN field and is refused.
  EXPECT_EQ(face.CreateApp("APP", std::string(17, '1').c_str(), 10, "user1234", 8, 0xFF), SAR_PIN_LEN_RANGE);
  EXPECT_EQ(face.CreateApp("APP", nullptr, 10, "user1234", 8, 0xFF), SAR_INVALIDPARAMERR);
  // None of the four rejected calls reaches the card.
  EXPECT_EQ(d.Sent(), 1u);

  // Status 6A89 is expected to map to SAR_APPLICATION_EXISTS.
  d.Reply("", 0x6A89);
  EXPECT_EQ(face.CreateApp(std::string(32, 'a').c_str(), "admin123", 10, "user1234", 8, 0xFF),
            SAR_APPLICATION_EXISTS);
}

TEST(Mass2DeviceFace, DeviceOperationsForwardToTheirCommands) {
  FakeDevice d;
  CApduMass2 face(d.dev());
  d.Reply("");
  // The label goes out as its raw ASCII bytes, "key" being 6B 65 79, with Lc 3.
  EXPECT_EQ(face.WriteLabel("key"), 0u);
  EXPECT_EQ(d.SentHex(0), H("80 02 00 00 00 00 03 6B6579"));
  d.Reply("01020304");
  Bytes rnd;
  EXPECT_EQ(face.GenRandom(4, rnd), 0u);
  EXPECT_EQ(qtest::Hex(rnd), "01020304");
  // A zero length is refused without sending; that is why DeleteApp turns out to be command index
  // 2, not 3.
  EXPECT_EQ(face.GenRandom(0, rnd), SAR_INVALIDPARAMERR);
  d.Reply("");
  EXPECT_EQ(face.DeleteApp("APP"), 0u);
  EXPECT_EQ(d.SentHex(2), H("80 24 00 00 00 00 03 415050"));
  d.Reply("");
  const unsigned char auth[] = {1, 2, 3, 4};
  // DevAuth forwards the caller's bytes unchanged as the data of INS 10.
  EXPECT_EQ(face.DevAuth(auth, 4), 0u);
  EXPECT_EQ(d.SentHex(3), H("80 10 00 00 00 00 04 01020304"));
  // The reply data is 41 00, an "A" with its terminator. With a null buffer EnumApp reports only
  // the length, which is 3, one byte more than the card returned.
  d.Reply(std::string("4100", 4));
  unsigned int size = 0;
  EXPECT_EQ(face.EnumApp(nullptr, &size), 0u);
  EXPECT_EQ(size, 3u);
  d.Reply("");
  // InitDev puts 02 in P2 and sends the label "L" as one byte of data.
  EXPECT_EQ(face.InitDev("L"), 0u);
  EXPECT_EQ(d.SentHex(5), H("80 00 00 02 00 00 01 4C"));
}

// ---- ECC blobs: coordinates right-aligned in their 64-byte fields.

Struct_ECCPUBLICKEYBLOB EccPub() {
  // Builds a 256-bit public key blob whose X holds 01..20 and Y holds 41..60, each in the low 32
  // bytes of its 64-byte field and zero above. This matches kPubWire.
  Struct_ECCPUBLICKEYBLOB pub;
  std::memset(&pub, 0, sizeof pub);
  pub.BitLen = 256;
  for (int i = 0; i < 32; ++i) {
    pub.XCoordinate[32 + i] = static_cast<BYTE>(0x01 + i);
    pub.YCoordinate[32 + i] = static_cast<BYTE>(0x41 + i);
  }
  return pub;
}
// Returns the hex of n consecutive byte values starting at first, for example Seq(0x01, 3) gives
// "010203"; the uint8_t cast wraps values past 0xFF.
std::string Seq(int first, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(first + i));
  return qtest::Hex(b);
}
// Wire form of EccPub: a 4-byte bit length, then X and Y at 32 bytes each with the blob's leading
// zero halves dropped, 68 bytes in total.
const std::string kPubWire = "00000100" + Seq(0x01, 32) + Seq(0x41, 32);

TEST(Mass2DeviceFace, Sm2OperationsCarryTheKeysInWireForm) {
  FakeDevice d;
  CApduMass2 face(d.dev());
  Struct_ECCPUBLICKEYBLOB pub = EccPub();
  const unsigned char data[3] = {0xD1, 0xD2, 0xD3};

  // Encrypt: the key returns the cipher with its bit length; the blob gets it right-aligned.
  std::string cipherWire = "00000100" + Seq(0x81, 32) + Seq(0xA1, 32) + Seq(0xC1, 32) + "00000003 E1E2E3";
  d.Reply(cipherWire);
  // Two spare bytes after the blob, filled with 0xEE, so the cipher bytes the face writes from the
  // Cipher offset onward stay inside this buffer.
  std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + 2, 0xEE);
  auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
  ASSERT_EQ(face.SM2_Encrypt(&pub, data, 3, cipher), 0u);
  // Lc 0x4B is 68 (key) + 4 (length) + 3 (data) = 75; two zero bytes follow the data.
  EXPECT_EQ(d.SentHex(0), H("80 7A 00 00 00 00 4B" + kPubWire + "00000003 D1D2D3 0000"));
  // X comes back widened to 64 bytes: 32 zero bytes, then the 32 bytes from the reply.
  EXPECT_EQ(qtest::Hex(cipher->XCoordinate, 64), std::string(64, '0') + Seq(0x81, 32));
  EXPECT_EQ(qtest::Hex(cipher->YCoordinate, 64), std::string(64, '0') + Seq(0xA1, 32));
  EXPECT_EQ(qtest::Hex(cipher->HASH, 32), Seq(0xC1, 32));
  EXPECT_EQ(m2test::V(cipher->CipherLen), 3u);
  EXPECT_EQ(qtest::Hex(room.data() + offsetof(Struct_ECCCIPHERBLOB, Cipher), 3), "E1E2E3");

  // A cipher longer than the plain data would not fit the caller's blob.
  d.Reply("00000100" + Seq(0x81, 32) + Seq(0xA1, 32) + Seq(0xC1, 32) + "00000004 E1E2E3E4");
  EXPECT_EQ(face.SM2_Encrypt(&pub, data, 3, cipher), SAR_FAIL);

  // Decrypt: private key (bits, D) and the cipher go out; the plain data comes back.
  Struct_ECCPRIVATEKEYBLOB prv;
  std::memset(&prv, 0, sizeof prv);
  prv.BitLen = 256;
  for (int i = 0; i < 32; ++i) prv.PrivateKey[32 + i] = static_cast<BYTE>(0x11 + i);
  d.Reply("D1D2D3");
  unsigned char plain[3] = {0, 0, 0};
  ASSERT_EQ(face.SM2_Decrypt(&prv, cipher, plain), 0u);
  // Lc 0x8F is 4 + 32 (D) + 107 (the cipher in the same wire form as the encrypt reply) = 143, so
  // the blob is serialized back exactly as it was received.
  EXPECT_EQ(d.SentHex(2), H("80 7C 00 00 00 00 8F 00000100" + Seq(0x11, 32) + cipherWire + "0000"));
  EXPECT_EQ(qtest::Hex(plain, 3), "D1D2D3");
  // Two bytes of plain data against a CipherLen of 3 fails.
  d.Reply("D1D2");  // not as long as the cipher
  EXPECT_EQ(face.SM2_Decrypt(&prv, cipher, plain), SAR_FAIL);

  // Sign: r and s without a bit length; verify sends them back from the blob.
  d.Reply(Seq(0x21, 32) + Seq(0x61, 32));
  Struct_ECCSIGNATUREBLOB sig;
  ASSERT_EQ(face.SM2_Sign(&prv, data, 3, &sig), 0u);
  // Lc 0x2B is 4 + 32 + 4 + 3 = 43; the reply holds only r and s, 32 bytes each.
  EXPECT_EQ(d.SentHex(4), H("80 7E 00 00 00 00 2B 00000100" + Seq(0x11, 32) + "00000003 D1D2D3 0000"));
  EXPECT_EQ(qtest::Hex(sig.r, 64), std::string(64, '0') + Seq(0x21, 32));
  EXPECT_EQ(qtest::Hex(sig.s, 64), std::string(64, '0') + Seq(0x61, 32));
  d.Reply("");
  ASSERT_EQ(face.SM2_Verify(&pub, data, 3, &sig), 0u);
  // Lc 0x8B is 68 + 4 + 3 + 64 = 139: the key, the data with its length, then r and s taken from
  // the low halves of the signature blob.
  EXPECT_EQ(d.SentHex(5), H("80 76 00 00 00 00 8B" + kPubWire + "00000003 D1D2D3" + Seq(0x21, 32) + Seq(0x61, 32)));
}

TEST(Mass2DeviceFace, EccKeyCommandsReadTheirReplies) {
  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  Struct_ECCPUBLICKEYBLOB pub = EccPub();

  // A new key pair: X and Y come back; the security state is cleared afterwards.
  d.Reply(Seq(0x01, 32) + Seq(0x41, 32));
  d.Reply("");
  Struct_ECCPUBLICKEYBLOB got;
  std::memset(&got, 0xEE, sizeof got);
  ASSERT_EQ(mgr.GenECCKeyPair(kApp, kCon, 256, &got), 0u);
  ASSERT_EQ(d.Sent(), 2u);
  // Lc 8 covers the application ID, the container ID, the 4-byte bit length and a final 2-byte
  // field of 0040.
  EXPECT_EQ(d.SentHex(0), H("80 70 00 00 00 00 08 0102 0304 00000100 0040"));
  EXPECT_EQ(d.SentHex(1), H("80 1C 00 00 00 00 02 0102"));
  // The reply's X and Y land right-aligned with BitLen 256 and every other byte zeroed,
  // overwriting the 0xEE fill.
  EXPECT_EQ(std::memcmp(&got, &pub, sizeof pub), 0);

  // Signature with the signer's ID (p1 = 1): bits, r, s.
  d.Reply("00000100" + Seq(0x21, 32) + Seq(0x61, 32));
  Struct_ECCSIGNATUREBLOB sig;
  const unsigned char id[] = {'I', 'D'};
  const unsigned char msg[] = {0x4D};
  ASSERT_EQ(mgr.ECCSignData(kApp, kCon, 1, id, 2, msg, 1, &sig), 0u);
  // P1 carries the 1 passed in; Lc 0x0B is 2 + 2 + 4 + 2 (ID) + 1 (message) = 11.
  EXPECT_EQ(d.SentHex(2), H("80 74 01 00 00 00 0B 0102 0304 00000002 4944 4D 0000"));
  EXPECT_EQ(qtest::Hex(sig.r + 32, 32), Seq(0x21, 32));

  // A session key under a public key: the cipher, then the key's ID.
  std::string cipherWire = "00000100" + Seq(0x81, 32) + Seq(0xA1, 32) + Seq(0xC1, 32) + "00000010" + Seq(0x01, 16);
  // The reply is the cipher in wire form, followed by a 2-byte session key ID.
  d.Reply(cipherWire + "0007");
  unsigned short keyId = 0;
  Bytes blob;
  // Lc 0x4C is 2 + 2 + 4 (algorithm 0x401) + 68 (public key) = 76.
  ASSERT_EQ(mgr.ECCExportSessionKey(kApp, kCon, &pub, 0x401, &keyId, blob), 0u);
  EXPECT_EQ(d.SentHex(3), H("80 78 00 00 00 00 4C 0102 0304 00000401" + kPubWire + "0000"));
  EXPECT_EQ(keyId, 7);
  // The blob holds exactly the fixed part plus the 16 cipher bytes the reply carried.
  ASSERT_EQ(blob.size(), offsetof(Struct_ECCCIPHERBLOB, Cipher) + 16);
  const auto* c = reinterpret_cast<const Struct_ECCCIPHERBLOB*>(blob.data());
  EXPECT_EQ(m2test::V(c->CipherLen), 16u);

  // ... and imported back into the key (A0 with an ECC cipher).
  d.Reply("0008");
  // Lc 0x80 is 2 + 2 + 4 + 120 (bit length, X, Y, HASH, length and 16 cipher bytes) = 128.
  ASSERT_EQ(mgr.ImportSessionKeyECC(kApp, kCon, 0x401, c, &keyId), 0u);
  EXPECT_EQ(d.SentHex(4), H("80 A0 00 00 00 00 80 0102 0304 00000401" + cipherWire + "0002"));
  EXPECT_EQ(keyId, 8);

  // Agreement, sponsor side: temporary key and handle; then the session key ID (4 bytes).
  d.Reply(kPubWire + "0000002A");
  Struct_ECCPUBLICKEYBLOB temp;
  unsigned int handle = 0;
  ASSERT_EQ(mgr.GenerateAgreementDataWithECC(kApp, kCon, 0x401, id, 2, &temp, &handle), 0u);
  // Lc 0x0E is 2 + 2 + 4 + 4 + 2 = 14.
  EXPECT_EQ(d.SentHex(5), H("80 82 00 00 00 00 0E 0102 0304 00000401 00000002 4944 0000"));
  EXPECT_EQ(handle, 0x2Au);
  EXPECT_EQ(std::memcmp(&temp, &pub, sizeof pub), 0);
  d.Reply("00000003");
  unsigned int sessionId = 0;
  ASSERT_EQ(mgr.GenerateAgreementKeyWithECC(kApp, kCon, handle, &pub, &pub, id, 2, &sessionId), 0u);
  // Lc 0x96 is 2 + 2 + 4 (handle) + 68 + 68 + 4 + 2 = 150; the trailing 0004 matches the 4-byte
  // session ID in the reply.
  EXPECT_EQ(d.SentHex(6), H("80 86 00 00 00 00 96 0102 0304 0000002A" + kPubWire + kPubWire + "00000002 4944 0004"));
  EXPECT_EQ(sessionId, 3u);

  // Responder side: the own temporary key and a 2-byte session key ID.
  d.Reply(kPubWire + "0005");
  keyId = 0;
  ASSERT_EQ(mgr.GenerateAgreementDataAndKeyWithECC(kApp, kCon, 0x401, &pub, &pub, id, 2, id, 1, &temp, &keyId), 0u);
  // Lc 0x9B is 8 + 68 + 68 + 6 (first ID) + 5 (second ID, length 1) = 155.
  EXPECT_EQ(d.SentHex(7),
            H("80 84 00 00 00 00 9B 0102 0304 00000401" + kPubWire + kPubWire + "00000002 4944 00000001 49 0000"));
  EXPECT_EQ(keyId, 5);

  // The same cipher decrypted by the container's key, and re-exported under a public key.
  d.Reply("D1D2");
  Bytes plain;
  ASSERT_EQ(mgr.ECCDecrypt(kApp, kCon, c, plain), 0u);
  // Lc 0x7C is 4 + 120 = 124: the container's key decrypts the same wire-form cipher.
  EXPECT_EQ(d.SentHex(8), H("80 7D 00 00 00 00 7C 0102 0304" + cipherWire + "0000"));
  EXPECT_EQ(qtest::Hex(plain), "D1D2");
  d.Reply(cipherWire);
  blob.clear();
  ASSERT_EQ(mgr.ECCExportSessionKeyEx(kApp, kCon, &pub, 7, blob), 0u);
  // Lc 0x4A is 2 + 2 + 2 (key ID 7) + 68 = 74.
  EXPECT_EQ(d.SentHex(9), H("80 80 00 00 00 00 4A 0102 0304 0007" + kPubWire + "0000"));
  EXPECT_EQ(blob.size(), offsetof(Struct_ECCCIPHERBLOB, Cipher) + 16);

  // A digest that starts with Z over a public key and an ID.
  d.Reply("");
  ASSERT_EQ(mgr.DigestInit(SGD_SM3, id, 2, &pub), 0u);
  // P2 is 01 when a public key and ID are given; Lc 0x4A is 68 + 4 + 2 = 74.
  EXPECT_EQ(d.SentHex(10), H("80 B4 00 01 00 00 4A" + kPubWire + "00000002 4944"));
}

TEST(Mass2DeviceFace, EnvelopedKeyPairIsSentFieldByField) {
  // The blob with room for a 16-byte wrapped key after its fixed part.
  std::vector<unsigned char> room(sizeof(Struct_ENVELOPEDKEYBLOB) + 15, 0);
  auto* env = reinterpret_cast<Struct_ENVELOPEDKEYBLOB*>(room.data());
  env->Version = 1;
  env->ulSymmAlgID = SGD_SM4_ECB;
  env->ulBits = 256;
  for (int i = 0; i < 32; ++i) env->cbEncryptedPriKey[32 + i] = static_cast<BYTE>(0x11 + i);
  env->PubKey = EccPub();
  for (int i = 0; i < 32; ++i) {
    env->ECCCipherBlob.XCoordinate[32 + i] = static_cast<BYTE>(0x81 + i);
    env->ECCCipherBlob.YCoordinate[32 + i] = static_cast<BYTE>(0xA1 + i);
    env->ECCCipherBlob.HASH[i] = static_cast<BYTE>(0xC1 + i);
  }
  env->ECCCipherBlob.CipherLen = 16;
  // The wrapped key sits at the Cipher offset of the cipher blob nested inside the envelope.
  unsigned char* wrapped = room.data() + offsetof(Struct_ENVELOPEDKEYBLOB, ECCCipherBlob) +
                           offsetof(Struct_ECCCIPHERBLOB, Cipher);
  for (int i = 0; i < 16; ++i) wrapped[i] = static_cast<unsigned char>(0xF0 + i);

  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  d.Reply("");
  ASSERT_EQ(mgr.ImportECCKeyPair(kApp, kCon, env), 0u);
  // Extended Lc 0x010C is 268: 2 + 2, the version, the algorithm and the bits (4 bytes each), then
  // the full 64-byte encrypted private key field with its zero half kept, then 68 for the public
  // key and 120 for the cipher.
  EXPECT_EQ(d.SentHex(0), H("80 72 00 00 00 01 0C 0102 0304 00000001 00000401 00000100" + std::string(64, '0') +
                            Seq(0x11, 32) + kPubWire + "00000100" + Seq(0x81, 32) + Seq(0xA1, 32) + Seq(0xC1, 32) +
                            "00000010" + Seq(0xF0, 16)));
}

// ---- RSA public keys: the blob may hold the modulus right-aligned or from its start.

TEST(Mass2DeviceFace, RsaPublicKeysGoOutInWireForm) {
  // The modulus in "right" fills the last 64 bytes of the 256-byte field, and the exponent reads
  // 00 01 00 01.
  Struct_RSAPUBLICKEYBLOB right, left;
  std::memset(&right, 0, sizeof right);
  right.AlgID = SGD_RSA;
  right.BitLen = 512;
  for (int i = 0; i < 64; ++i) right.Modulus[192 + i] = static_cast<BYTE>(0x80 + i);
  right.PublicExponent[1] = 1;
  right.PublicExponent[3] = 1;
  left = right;
  // "left" holds the same 64 modulus bytes at the start of the field, with zeros after them.
  std::memset(left.Modulus, 0, sizeof left.Modulus);
  std::memcpy(left.Modulus, right.Modulus + 192, 64);
  const std::string wire = "00000200" + Seq(0x80, 64) + "00010001";

  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  const unsigned char data[] = {0x01};
  // Both layouts must produce the same wire form; Lc 0x4D is 72 (key) + 4 + 1 = 77.
  for (const Struct_RSAPUBLICKEYBLOB* pub : {&right, &left}) {
    d.Reply("AB");
    Bytes out;
    ASSERT_EQ(mgr.ExtRSAPubKeyOperation(pub, data, 1, out), 0u);
    EXPECT_EQ(d.SentHex(d.Sent() - 1), H("80 60 00 00 00 00 4D" + wire + "00000001 01 0000"));
  }
  d.Reply("0009 C0C1");
  unsigned short keyId = 0;
  Bytes wrapped;
  // Reply: a 2-byte key ID, then the wrapped key. Lc 0x50 is 2 + 2 + 4 + 72 = 80.
  ASSERT_EQ(mgr.RSAExportSessionKey(kApp, kCon, 0x401, &right, &keyId, wrapped), 0u);
  EXPECT_EQ(d.SentHex(2), H("80 5A 00 00 00 00 50 0102 0304 00000401" + wire + "0000"));
  EXPECT_EQ(keyId, 9);
  EXPECT_EQ(qtest::Hex(wrapped), "C0C1");
  d.Reply("");
  const unsigned char sig[] = {0x51, 0x52};
  // The first argument appears as P1 (02); Lc 0x51 is 72 + 5 + 2 + 2 = 81.
  ASSERT_EQ(mgr.RSAVerify(2, 0, &right, data, 1, sig, 2), 0u);
  EXPECT_EQ(d.SentHex(3), H("80 5E 02 00 00 00 51" + wire + "00000001 01 0002 5152"));

  // A modulus with bytes outside its bit length is not a key.
  Struct_RSAPUBLICKEYBLOB bad = right;
  // With bytes at both 0 and 192..255 nonzero, neither layout fits 512 bits; the call is refused
  // without a fourth APDU going out.
  bad.Modulus[0] = 1;
  Bytes out;
  EXPECT_EQ(mgr.ExtRSAPubKeyOperation(&bad, data, 1, out), SAR_INVALIDPARAMERR);
  EXPECT_EQ(d.Sent(), 4u);

  // A key pair generated on the key: modulus then exponent, the modulus from the start of
  // the blob's field with zeros after it; the blob goes back out as the same wire form.
  d.Reply(Seq(0x80, 64) + "00010001");
  Struct_RSAPUBLICKEYBLOB gen;
  std::memset(&gen, 0xEE, sizeof gen);
  ASSERT_EQ(mgr.GenRSAKeyPair(kApp, kCon, 512, &gen), 0u);
  // Lc 6: the two IDs, the bit length 0x0200, and two zero bytes.
  EXPECT_EQ(d.SentHex(4), H("80 54 00 00 00 00 06 0102 0304 0200 0000"));
  EXPECT_EQ(std::memcmp(&gen, &left, sizeof gen), 0);
  d.Reply("AB");
  Bytes again;
  ASSERT_EQ(mgr.ExtRSAPubKeyOperation(&gen, data, 1, again), 0u);
  EXPECT_EQ(d.SentHex(5), H("80 60 00 00 00 00 4D" + wire + "00000001 01 0000"));
}

// ---- Software RSA key pairs.

Bytes Field(const BYTE* p, size_t width, size_t n) { return Bytes(p + width - n, p + width); }

// The software generator leaves the modulus right-aligned in the 256-byte field. This is the
// opposite of what the key returns in GenRSAKeyPair.
TEST(Mass2DeviceFace, RsaKeyPairsAreGeneratedInSoftware) {
  FakeDevice d;
  CApduMass2 face(d.dev());
  Struct_RSAPUBLICKEYBLOB pub;
  Struct_RSAPRIVATEKEYBLOB prv;
  ASSERT_EQ(face.RSA_GenKeyPair(1024, &pub, &prv), 0u);
  EXPECT_EQ(d.Sent(), 0u);  // no APDU

  EXPECT_EQ(m2test::V(pub.AlgID), SGD_RSA);
  EXPECT_EQ(m2test::V(pub.BitLen), 1024u);
  EXPECT_EQ(m2test::V(prv.BitLen), 1024u);
  EXPECT_EQ(qtest::Hex(pub.PublicExponent, 4), "00010001");
  EXPECT_EQ(std::memcmp(pub.Modulus, prv.Modulus, sizeof pub.Modulus), 0);
  EXPECT_EQ(qtest::Hex(pub.Modulus, 128), std::string(256, '0'));  // right-aligned
  // A top byte of at least 0x80 in the first significant byte makes the modulus exactly 1024 bits.
  EXPECT_GE(pub.Modulus[128], 0x80);                               // exactly 1024 bits

  alg::RsaPrivateKey key;
  // Takes every value from the low part of its field: 128 bytes for the 1024-bit n and d, and 64
  // for each CRT value.
  key.n = Field(prv.Modulus, 256, 128);
  key.e = Field(prv.PublicExponent, 4, 4);
  key.d = Field(prv.PrivateExponent, 256, 128);
  key.p = Field(prv.Prime1, 128, 64);
  key.q = Field(prv.Prime2, 128, 64);
  key.dp = Field(prv.Prime1Exponent, 128, 64);
  key.dq = Field(prv.Prime2Exponent, 128, 64);
  key.qinv = Field(prv.Coefficient, 128, 64);
  // Checks that n, e, d and the CRT values form one consistent key; the sign and verify round trip
  // below then exercises it.
  EXPECT_TRUE(alg::RsaCheck(key));
  const unsigned char msg[] = "to be signed";
  Bytes sig;
  ASSERT_TRUE(alg::RsaSignPkcs1(key, msg, sizeof msg, sig));
  EXPECT_TRUE(alg::RsaVerifyPkcs1(key.Public(), msg, sizeof msg, sig.data(), sig.size()));

  // Two key pairs differ.
  Struct_RSAPUBLICKEYBLOB pub2;
  Struct_RSAPRIVATEKEYBLOB prv2;
  ASSERT_EQ(face.RSA_GenKeyPair(512, &pub2, &prv2), 0u);
  EXPECT_NE(std::memcmp(pub2.Modulus, pub.Modulus, sizeof pub.Modulus), 0);

  // 0, 256, 1000 and 4096 bits are all refused, while 512 and 1024 succeed above.
  for (unsigned int bits : {0u, 256u, 1000u, 4096u}) EXPECT_EQ(face.RSA_GenKeyPair(bits, &pub, &prv), SAR_INVALIDPARAMERR);
  EXPECT_EQ(face.RSA_GenKeyPair(1024, nullptr, &prv), SAR_INVALIDPARAMERR);
}

TEST(Mass2DeviceFace, OperationsThisFamilyLacksThrowNoImplement) {
  FakeDevice d;
  CApduMass2 face(d.dev());
  // Returns the C string a call throws, or "returned" if it completes without throwing.
  auto text = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const char* t) {
      return t;
    }
    return "returned";
  };
  unsigned char b[16] = {};
  Bytes out;
  EXPECT_EQ(text([&] { face.ECCGenerate(0, nullptr, nullptr); }), "no implement");
  EXPECT_EQ(text([&] { face.ECC_KeyExchange(); }), "no implement");
  EXPECT_EQ(text([&] { face.ProProcessing1(nullptr, b, 1, out); }), "no implement");
  EXPECT_EQ(text([&] { face.Enc_SSF33(b, b, b); }), "no implement");
  EXPECT_EQ(text([&] { face.Dec_SSF33(b, b, b); }), "no implement");
  EXPECT_EQ(text([&] { face.Enc_SM1(b, b, b); }), "no implement");
  EXPECT_EQ(text([&] { face.Dec_SM1(b, b, b); }), "no implement");
  // None of these calls sends an APDU.
  EXPECT_EQ(d.Sent(), 0u);
}

}  // namespace
