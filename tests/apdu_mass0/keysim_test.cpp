// The family-0 command set against simulated family-0 keys (USB generations 1 and 2, named by
// their node, and the PCIe card reached as "SLOT1"), connected through SKF_ConnectDev: the
// device record hooks, device set-up, applications, PINs, on-card RSA and SM2 whose
// signatures libcrypto verifies, and what survives a restart of the simulator.
#define OPENSSL_SUPPRESS_DEPRECATED  // single DES, for the early frame check
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <skf.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CApduMass0VOK.h"
#include "CApduMgrMass0SM2.h"
#include "CRSAMass0Base.h"
#include "CUKeyMass0Base.h"
#include "CUKeyMass0VOKSlot.h"
#include "qk_crypto.h"
#include "sim_keys.h"

namespace {

using Bytes = std::vector<unsigned char>;
// The device authentication key. DevAuth uses its 16 bytes as the SM4 key.
const std::string kAuthKey = "1234567812345678";

// Views a string's bytes as unsigned for the OpenSSL calls.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The simulator on a state directory with one family-0 key, connected through SKF_ConnectDev.
class Mass0Key {
 public:
  // Each instance owns a simulator on state. Building a later instance on the same directory is
  // how the tests check what persists.
  Mass0Key(const std::string& state, keysim::Kind kind, const std::string& node,
           const std::string& connectName = "", const std::string& revision = "",
           const std::string& record = "") {
    keysim::Options o;
    o.state_dir = state;
    o.record_file = record;
    sim_ = std::make_unique<qtest::SimKeys>(o);
    // For as long as this object lives, the PCIe file variable points at a path that is never
    // created.
    pcieFile_ = std::make_unique<qtest::ScopedEnv>("QUIRNO_PCIE_FILE", sim_->Path("no-such-file"));
    // The key is plugged blank, with the given revision.
    EXPECT_TRUE(sim_->Plug(node, kind, "blank", revision));
    // By default the device is connected by its node path; the PCIe test passes "SLOT1" instead.
    std::string name = connectName.empty() ? sim_->Path(node) : connectName;
    EXPECT_EQ(SKF_ConnectDev(&name[0], &hDev_), SAR_OK);
    // The handle is resolved to the family-0 device object, whose APDU interface the tests then
    // use.
    dev_ = CBaseObject::FindInstanceByHandleAs<CUKeyMass0VOKBase>(hDev_);
    EXPECT_NE(dev_, nullptr);
  }
  // Disconnects only if connecting produced a handle.
  ~Mass0Key() {
    if (hDev_) {
      EXPECT_EQ(SKF_DisConnectDev(hDev_), SAR_OK);
    }
  }
  CUKeyMass0VOKBase* dev() { return dev_; }
  CApduMass0VOK& face() { return *dev_->GetApduMass0VOK(); }

  // SM4-ECB under the device key of 8 challenge bytes and 8 zero bytes.
  void DevAuth() {
    // The challenge is 8 random bytes from the card followed by 8 zero bytes, making one 16-byte
    // block.
    Bytes in;
    ASSERT_EQ(face().GenRandom(8, in), SAR_OK);
    in.resize(16, 0);
    // out has room for an extra block, though with padding off only 16 bytes are written.
    Bytes out(32);
    int n = 0;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_sm4_ecb(), nullptr, U(kAuthKey), nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), 16);
    EVP_CIPHER_CTX_free(c);
    ASSERT_EQ(face().DevAuth(out.data(), 16), SAR_OK);
  }

  // The first call reports the length and the second fills a buffer of that size. The NUL
  // separators are kept in the result.
  std::string Apps() {
    unsigned int len = 0;
    EXPECT_EQ(face().EnumApp(nullptr, &len), SAR_OK);
    std::string names(len, '\0');
    EXPECT_EQ(face().EnumApp(&names[0], &len), SAR_OK);
    return names;
  }

  // Looks up the DF id by name, selects it while checking its name, and returns the id.
  unsigned int OpenApp(const std::string& name) {
    unsigned int fid = 0;
    EXPECT_EQ(face().FindApp(name.c_str(), &fid), SAR_OK);
    EXPECT_EQ(face().SelectDF_AssertName(fid), SAR_OK);
    return fid;
  }

 private:
  std::unique_ptr<qtest::SimKeys> sim_;
  std::unique_ptr<qtest::ScopedEnv> pcieFile_;
  DEVHANDLE hDev_ = nullptr;
  CUKeyMass0VOKBase* dev_ = nullptr;
};

// Builds a PKCS#1 v1.5 type 1 block: 00 01, FF filler, 00, then the data. For k = 128 and a
// 32-byte hash, the 00 sits at index 95 and the hash fills 96..127.
Bytes Type1(const Bytes& data, size_t k) {
  Bytes b(k, 0xFF);
  b[0] = 0;
  b[1] = 1;
  b[k - data.size() - 1] = 0;
  std::copy(data.begin(), data.end(), b.end() - static_cast<long>(data.size()));
  return b;
}

TEST(Mass0OnSimulatedKey, UsbKeysNamedByNodeReportTheirRecords) {
  const struct {
    keysim::Kind kind;
    unsigned char generation;
  } cases[] = {{keysim::Kind::Mass0, 2}, {keysim::Kind::Mass0Gen1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.generation));
    qtest::TempDir state;
    // Revision 3.1A is reported in the first two version bytes.
    Mass0Key key(state.path(), c.kind, "sg4", "", "3.1A");
    ASSERT_NE(key.dev(), nullptr);
    ASSERT_NE(dynamic_cast<CUKeyMass0VOKVOK*>(key.dev()), nullptr);
    const unsigned char* v = key.dev()->GetVersion();
    EXPECT_EQ(v[0], 3);     // INQUIRY revision, hexadecimal
    EXPECT_EQ(v[1], 0x1A);
    EXPECT_EQ(v[2], c.generation);  // from the property record
    const Bytes& property = key.dev()->GetPropertyRecord();
    ASSERT_GT(property.size(), 16u);
    // The serial text starts at byte 15 of the property record and runs to the first NUL or the
    // record's end.
    const std::string text(reinterpret_cast<const char*>(&property[15]),
                           strnlen(reinterpret_cast<const char*>(&property[15]), property.size() - 15));
    EXPECT_FALSE(text.empty());
    // The serial number is that text with 44 in front.
    EXPECT_EQ(key.dev()->GetSerailNumber(), "44" + text);

    Struct_DEVINFO info;
    ASSERT_EQ(key.face().GetDeviceInfo(&info), SAR_OK);
    EXPECT_EQ(std::string(info.SerialNumber), "44" + text);
    EXPECT_EQ(ULONG{info.DevAuthAlgId}, static_cast<ULONG>(SGD_SM4_ECB));
    EXPECT_EQ(info.FirmwareVersion.major, c.generation);
    EXPECT_GT(ULONG{info.TotalSpace}, 0u);
    EXPECT_LE(ULONG{info.FreeSpace}, ULONG{info.TotalSpace});

    // A blank key holds "Default" only; labels go to the label record.
    EXPECT_EQ(key.Apps(), std::string("Default\0\0", 9));
    ASSERT_EQ(key.face().WriteLabel("Desk key"), SAR_OK);
    ASSERT_EQ(key.face().GetDeviceInfo(&info), SAR_OK);
    EXPECT_EQ(std::string(info.Label), "Desk key");
  }
}

TEST(Mass0OnSimulatedKey, ApplicationsAndPinsLiveAcrossARestart) {
  qtest::TempDir state;
  {
    Mass0Key key(state.path(), keysim::Kind::Mass0, "sg2");
    // Creating needs the device authentication.
    EXPECT_EQ(key.face().CreateApp("App1", "admin123", 10, "user1234", 6, SECURE_USER_ACCOUNT),
              SAR_USER_NOT_LOGGED_IN);
    // Once DevAuth has succeeded, both the label write and application creation go through.
    key.DevAuth();
    ASSERT_EQ(key.face().WriteLabel("Fresh"), SAR_OK);
    for (const char* name : {"App1", "App2", "App3"}) {
      ASSERT_EQ(key.face().CreateApp(name, "admin123", 10, "user1234", 6, SECURE_USER_ACCOUNT), SAR_OK) << name;
    }
    // A duplicate name is refused even when the flags differ.
    EXPECT_EQ(key.face().CreateApp("App2", "admin123", 10, "user1234", 6, 0), SAR_APPLICATION_EXISTS);
    EXPECT_EQ(key.OpenApp("App3"), 0x4F04u);  // record 2
    ASSERT_EQ(key.face().DeleteApp("App1"), SAR_OK);
    // A second delete finds nothing.
    EXPECT_EQ(key.face().DeleteApp("App1"), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(key.Apps(), std::string("Default\0App2\0App3\0\0", 19));

    const unsigned int fid = key.OpenApp("App2");
    // A wrong user PIN returns the card's status word, 63 C5, with 5 tries left.
    EXPECT_EQ(key.face().PINVerify("user0000", 1), 0x63C5u);
    unsigned int left = 0, limit = 0;
    ASSERT_EQ(key.face().PINRetryCount(1, &left, &limit), SAR_OK);
    EXPECT_EQ(left, 5u);
    EXPECT_EQ(limit, 6u);
    unsigned int tries = 0;
    EXPECT_EQ(key.face().ChangePIN(fid, 1, "user0000", "user5678", &tries), SAR_PIN_INCORRECT);
    // The second wrong PIN leaves 4 tries.
    EXPECT_EQ(tries, 4u);
    ASSERT_EQ(key.face().ChangePIN(fid, 1, "user1234", "user5678", &tries), SAR_OK);
    ASSERT_EQ(key.face().PINRetryCount(1, &left, &limit), SAR_OK);
    // The correct PIN checked inside ChangePIN restores the count to the limit of 6.
    EXPECT_EQ(left, 6u);
    // Unblock: the administrator writes a new user PIN.
    ASSERT_EQ(key.face().PINVerify("admin123", 0), SAR_OK);
    // After the administrator PIN, writing a user PIN replaces the old one, as the restart below
    // checks.
    ASSERT_EQ(key.face().PINWrite(1, "fresh123"), SAR_OK);
  }
  // Same state directory, so the applications, the new user PIN and the label come back from the
  // simulator's stored state.
  Mass0Key again(state.path(), keysim::Kind::Mass0, "sg2");
  EXPECT_EQ(again.Apps(), std::string("Default\0App2\0App3\0\0", 19));
  again.OpenApp("App2");
  EXPECT_EQ(again.face().PINVerify("fresh123", 1), SAR_OK);
  Struct_DEVINFO info;
  ASSERT_EQ(again.face().GetDeviceInfo(&info), SAR_OK);
  EXPECT_EQ(std::string(info.Label), "Fresh");
}

TEST(Mass0OnSimulatedKey, InitDevLeavesAKeyWithoutApplications) {
  qtest::TempDir state;
  {
    Mass0Key key(state.path(), keysim::Kind::Mass0, "sg5");
    key.DevAuth();
    ASSERT_EQ(key.face().CreateApp("Old", "admin123", 10, "user1234", 6, SECURE_USER_ACCOUNT), SAR_OK);
    ASSERT_EQ(key.face().InitDev("Fresh"), SAR_OK);
    // Only the closing NUL remains: InitDev removed every application, Default included.
    EXPECT_EQ(key.Apps(), std::string("\0", 1));
  }
  // The initialised key connects again, with its label and the default device key.
  Mass0Key again(state.path(), keysim::Kind::Mass0, "sg5");
  Struct_DEVINFO info;
  ASSERT_EQ(again.face().GetDeviceInfo(&info), SAR_OK);
  EXPECT_EQ(std::string(info.Label), "Fresh");
  // After InitDev the device still authenticates with kAuthKey.
  again.DevAuth();
  ASSERT_EQ(again.face().CreateApp("New", "admin123", 10, "user1234", 6, SECURE_USER_ACCOUNT), SAR_OK);
  // Default is not recreated, so New is the only name.
  EXPECT_EQ(again.Apps(), std::string("New\0\0", 5));
  again.OpenApp("New");
  EXPECT_EQ(again.face().PINVerify("user1234", 1), SAR_OK);
}

TEST(Mass0OnSimulatedKey, OnCardKeysSignWhatLibcryptoVerifies) {
  qtest::TempDir state;
  Mass0Key key(state.path(), keysim::Kind::Mass0Gen1, "sg3");
  key.DevAuth();
  ASSERT_EQ(key.face().CreateApp("Keys", "admin123", 10, "user1234", 6, SECURE_USER_ACCOUNT), SAR_OK);
  key.OpenApp("Keys");
  ASSERT_EQ(key.face().PINVerify("user1234", 1), SAR_OK);
  const Bytes hash(32, 0x3C);

  for (unsigned int bits : {1024u, 2048u}) {
    SCOPED_TRACE(bits);
    // The public file is 0x5000 for 1024 bits and 0x5002 for 2048, with the private file one id
    // above it.
    const unsigned int pubFid = bits == 1024 ? 0x5000 : 0x5002, prvFid = pubFid + 1;
    // The public file gets bits/8 + 32 bytes and the private file five times bits/8.
    ASSERT_EQ(key.face().CreateEF(10, pubFid, 0x0F, 0x11, bits / 8 + 32), SAR_OK);
    ASSERT_EQ(key.face().CreateEF(11, prvFid, 0x11, 0x11, bits / 8 * 5), SAR_OK);
    ASSERT_EQ(CRSAMass0Base::RSA_GenKeyPair(&key.face(), pubFid, prvFid), SAR_OK);
    Struct_RSAPUBLICKEYBLOB pub;
    ASSERT_EQ(CRSAMass0Base::RSA_Export(&key.face(), pubFid, &pub), SAR_OK);
    ASSERT_EQ(pub.BitLen, bits);
    Bytes sig;
    ASSERT_EQ(CRSAMass0Base::RSA_Sign(&key.face(), bits, prvFid, hash.data(), 32, sig), SAR_OK);
    // The modulus is the last bits/8 bytes of the blob's array.
    const Bytes n(pub.Modulus + sizeof pub.Modulus - bits / 8, pub.Modulus + sizeof pub.Modulus);
    Bytes opened;
    // Opening the signature with exponent 65537 must give the type 1 block of the raw 32-byte
    // hash.
    ASSERT_TRUE(alg::RsaPublicRaw(alg::RsaPublicKey{n, {1, 0, 1}}, sig.data(), sig.size(), opened));
    EXPECT_EQ(opened, Type1(hash, bits / 8));
    EXPECT_EQ(CRSAMass0Base::RSA_Verify(&key.face(), bits, pubFid, hash.data(), 32, sig.data(),
                                        static_cast<unsigned int>(sig.size())),
              SAR_OK);
    // Flipping one bit must make verification fail.
    sig[7] ^= 1;
    EXPECT_NE(CRSAMass0Base::RSA_Verify(&key.face(), bits, pubFid, hash.data(), 32, sig.data(), bits / 8),
              SAR_OK);
  }

  ASSERT_EQ(key.face().CreateEF(6, 0x5010, 0x0F, 0x11, 132), SAR_OK);
  ASSERT_EQ(key.face().CreateEF(7, 0x5011, 0x11, 0x11, 32), SAR_OK);
  ASSERT_EQ(CApduMgrMass0SM2::SM2_GenKeyPair(&key.face(), 0x5010, 0x5011), SAR_OK);
  Struct_ECCPUBLICKEYBLOB epub;
  ASSERT_EQ(CApduMgrMass0SM2::SM2_Export(&key.face(), 0x5010, &epub), SAR_OK);
  Struct_ECCSIGNATUREBLOB sig;
  ASSERT_EQ(CApduMgrMass0SM2::SM2_Sign(&key.face(), 0x5011, hash.data(), 32, &sig), SAR_OK);
  // The 32-byte coordinates and signature halves sit in the second half of their 64-byte fields.
  // libcrypto checks r||s against X||Y.
  Bytes xy(epub.XCoordinate + 32, epub.XCoordinate + 64), rs(sig.r + 32, sig.r + 64);
  xy.insert(xy.end(), epub.YCoordinate + 32, epub.YCoordinate + 64);
  rs.insert(rs.end(), sig.s + 32, sig.s + 64);
  EXPECT_TRUE(alg::Sm2VerifyDigest(xy.data(), 64, hash.data(), 32, rs.data(), rs.size()));
  EXPECT_EQ(CApduMgrMass0SM2::SM2_Verify(&key.face(), 0x5010, hash.data(), 32, &sig), SAR_OK);
  // Verification works both by public file id and with an external public key blob.
  EXPECT_EQ(CApduMgrMass0SM2::SM2_Verify(&key.face(), &epub, hash.data(), 32, &sig), SAR_OK);
  // Byte 40 lies in the used half of s.
  sig.s[40] ^= 1;
  EXPECT_NE(CApduMgrMass0SM2::SM2_Verify(&key.face(), &epub, hash.data(), 32, &sig), SAR_OK);

  // SM2 encryption by the public file, decryption by the private one.
  const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't', '!'};
  // Room for the 7 ciphertext bytes after the blob's fixed part.
  Bytes storage(sizeof(Struct_ECCCIPHERBLOB) + plain.size());
  auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(storage.data());
  ASSERT_EQ(CApduMgrMass0SM2::SM2_Encrypt(&key.face(), 0x5010, plain.data(), 7, cipher), SAR_OK);
  Bytes opened;
  ASSERT_EQ(CApduMgrMass0SM2::SM2_Decrypt(&key.face(), 0x5011, cipher, opened), SAR_OK);
  EXPECT_EQ(opened, plain);

  // Temporary pairs at device level hold working keys.
  Struct_RSAPUBLICKEYBLOB tpub;
  Struct_RSAPRIVATEKEYBLOB tprv;
  ASSERT_EQ(key.face().RSA_GenKeyPair(1024, &tpub, &tprv), SAR_OK);
  alg::RsaPrivateKey k;
  // Private fields are right-aligned. The 128-byte modulus and private exponent fill the second
  // half of 256-byte arrays; the 64-byte primes and CRT values fill the second half of 128-byte
  // arrays.
  k.n.assign(tprv.Modulus + 128, tprv.Modulus + 256);
  k.e = {1, 0, 1};
  k.d.assign(tprv.PrivateExponent + 128, tprv.PrivateExponent + 256);
  k.p.assign(tprv.Prime1 + 64, tprv.Prime1 + 128);
  k.q.assign(tprv.Prime2 + 64, tprv.Prime2 + 128);
  k.dp.assign(tprv.Prime1Exponent + 64, tprv.Prime1Exponent + 128);
  k.dq.assign(tprv.Prime2Exponent + 64, tprv.Prime2Exponent + 128);
  k.qinv.assign(tprv.Coefficient + 64, tprv.Coefficient + 128);
  // RsaCheck ties all the parts together, and the public blob must carry the same modulus.
  EXPECT_TRUE(alg::RsaCheck(k));
  EXPECT_EQ(Bytes(tpub.Modulus + 128, tpub.Modulus + 256), k.n);
  Struct_ECCPRIVATEKEYBLOB eprv;
  ASSERT_EQ(key.face().ECCGenerate(SGD_SM2_1, &epub, &eprv), SAR_OK);
  Bytes derived, blobXy(epub.XCoordinate + 32, epub.XCoordinate + 64);
  blobXy.insert(blobXy.end(), epub.YCoordinate + 32, epub.YCoordinate + 64);
  // The public key derived from the returned private scalar must equal the returned public blob.
  ASSERT_TRUE(alg::Sm2PublicOf(eprv.PrivateKey + 32, 32, derived));
  EXPECT_EQ(derived, blobXy);
}

TEST(Mass0OnSimulatedKey, SigningNeedsTheUserPinUntilTheStateIsCleared) {
  qtest::TempDir state;
  Mass0Key key(state.path(), keysim::Kind::Mass0Gen1, "sg8");
  key.DevAuth();
  ASSERT_EQ(key.face().CreateApp("Sig", "admin123", 10, "user1234", 6, SECURE_USER_ACCOUNT), SAR_OK);
  const unsigned int fid = key.OpenApp("Sig");
  ASSERT_EQ(key.face().PINVerify("user1234", 1), SAR_OK);
  ASSERT_EQ(CApduMgrMass0SM2::SM2_GenKeyPair(&key.face(), 0x5020, 0x5021), SAR_OK);
  // Clearing the DF's security state drops the user PIN verification.
  ASSERT_EQ(key.face().ClearSecureState(fid), SAR_OK);
  const Bytes hash(32, 0x5A);
  Struct_ECCSIGNATUREBLOB sig;
  // Signing now fails until the PIN is verified again.
  EXPECT_EQ(CApduMgrMass0SM2::SM2_Sign(&key.face(), 0x5021, hash.data(), 32, &sig), SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(key.face().PINVerify("user1234", 1), SAR_OK);
  EXPECT_EQ(CApduMgrMass0SM2::SM2_Sign(&key.face(), 0x5021, hash.data(), 32, &sig), SAR_OK);
}

// SM4-ECB of one block under SM3(name || key)[0..15]: the documented stand-in of the
// simulated cards for SM1 and SSF33.
Bytes Substitute(const std::string& name, const Bytes& key, const Bytes& in, bool encrypt) {
  // The seed is the name bytes followed by the key bytes.
  Bytes seed(name.begin(), name.end());
  seed.insert(seed.end(), key.begin(), key.end());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dn = 0;
  EXPECT_EQ(EVP_Digest(seed.data(), seed.size(), digest, &dn, EVP_sm3(), nullptr), 1);
  Bytes out(32);
  int n = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // Only the first 16 bytes of the 32-byte SM3 digest are used, since SM4 takes a 16-byte key.
  EVP_CipherInit_ex(c, EVP_sm4_ecb(), nullptr, digest, nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_CipherUpdate(c, out.data(), &n, in.data(), 16);
  EVP_CIPHER_CTX_free(c);
  // Drops the spare room beyond the one block produced.
  out.resize(16);
  return out;
}

TEST(Mass0OnSimulatedKey, BlockCiphersOnTheThreeCommandSequence) {
  qtest::TempDir state;
  Mass0Key key(state.path(), keysim::Kind::Mass0, "sg7");
  Bytes k(16), in(16);
  for (int i = 0; i < 16; ++i) k[i] = static_cast<unsigned char>(3 * i + 1), in[i] = static_cast<unsigned char>(0xA0 + i);
  using Op = unsigned int (CApduMass0VOK::*)(const unsigned char*, const unsigned char*, unsigned char*);
  const struct {
    Op op;
    const char* name;
    bool encrypt;
  } cases[] = {{&CApduMass0VOK::Enc_SM1, "SM1", true},
               {&CApduMass0VOK::Dec_SM1, "SM1", false},
               {&CApduMass0VOK::Enc_SSF33, "SSF33", true},
               {&CApduMass0VOK::Dec_SSF33, "SSF33", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.encrypt ? " enc" : " dec"));
    Bytes out(16);
    ASSERT_EQ((key.face().*c.op)(k.data(), in.data(), out.data()), SAR_OK);
    EXPECT_EQ(out, Substitute(c.name, k, in, c.encrypt));
  }
}

// The request frames of a generation-1 key carry their first 8 bytes DES-encrypted under
// "marbling", on the wire.
TEST(Mass0OnSimulatedKey, GenerationOneFramesAreEncryptedOnTheWire) {
  qtest::TempDir state;
  const std::string trace = state.file("trace.txt");
  // The last constructor argument makes the simulator log each request to trace.
  Mass0Key key(state.path(), keysim::Kind::Mass0Gen1, "sg6", "", "", trace);
  Bytes random;
  // GenRandom(8) sends 00 84 00 00 08, the APDU framed below.
  ASSERT_EQ(key.face().GenRandom(8, random), SAR_OK);
  ASSERT_EQ(random.size(), 8u);

  // The clear frame of 00 84 00 00 08: 00, length 5 little-endian, the APDU.
  DES_cblock k = {'m', 'a', 'r', 'b', 'l', 'i', 'n', 'g'};
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  // The 8-byte frame fills exactly one DES block, so the whole frame is encrypted.
  DES_cblock clear = {0x00, 0x05, 0x00, 0x00, 0x84, 0x00, 0x00, 0x08}, wire;
  DES_ecb_encrypt(&clear, &wire, &ks, DES_ENCRYPT);
  const std::string expect = qtest::Hex(Bytes(wire, wire + 8));

  // The last request on the F1 F1 pair is that frame.
  std::istringstream lines(qtest::ReadFile(trace));
  std::string line, last;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string node, dir, cdb, len, out;
    // Each trace line holds the node, the direction, the block in hex, the length and the data in
    // hex.
    f >> node >> dir >> cdb >> len >> out;
    // Keeps the data of the last write whose block starts F1 F1.
    if (dir == "to" && cdb.rfind("F1F1", 0) == 0) last = out;
  }
  EXPECT_EQ(last, expect);
  // The wire bytes must differ from the clear frame.
  EXPECT_NE(last, qtest::Hex(Bytes(clear, clear + 8)));
}

TEST(Mass0OnSimulatedKey, PcieCardAsSlot1) {
  qtest::TempDir state;
  // Connected by the name SLOT1 rather than by a node path.
  Mass0Key key(state.path(), keysim::Kind::Pcie, "sdb", "SLOT1");
  ASSERT_NE(key.dev(), nullptr);
  ASSERT_NE(dynamic_cast<CUKeyMass0VOKSlot*>(key.dev()), nullptr);
  const unsigned char* v = key.dev()->GetVersion();
  // The PCIe card reports version bytes 1 0 2 0.
  EXPECT_EQ(Bytes(v, v + 4), (Bytes{1, 0, 2, 0}));
  Bytes random;
  ASSERT_EQ(key.face().GenRandom(16, random), SAR_OK);
  EXPECT_EQ(random.size(), 16u);
  EXPECT_EQ(key.Apps(), std::string("Default\0\0", 9));
  key.DevAuth();
  ASSERT_EQ(key.face().CreateApp("Card", "admin123", 10, "user1234", 6, SECURE_USER_ACCOUNT), SAR_OK);
  // The new application is listed after Default.
  EXPECT_EQ(key.Apps(), std::string("Default\0Card\0\0", 14));
}

}  // namespace
