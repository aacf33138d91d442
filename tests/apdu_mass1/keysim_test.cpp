// The family-1 command set against a simulated family-1 key, connected through SKF_ConnectDev:
// device set-up, applications, PINs, on-card RSA and SM2 (signatures checked with libcrypto),
// stored files, and what survives a restart of the simulator on the same state.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <skf.h>

#include <memory>
#include <string>
#include <vector>

#include "CApduMass1.h"
#include "CApduMgrMass1.h"
#include "CApduMgrMass1App.h"
#include "CApduMgrMass1BinaryFile.h"
#include "CApduMgrMass1ECC.h"
#include "CApduMgrMass1PIN.h"
#include "CApduMgrMass1RSA.h"
#include "CUKeyMass1.h"
#include "qk_crypto.h"
#include "sim_keys.h"

namespace {

using Bytes = std::vector<unsigned char>;
// The name the simulator plugs is also the key used to read its statistics.
const char kNode[] = "vok_sk_ukey0";  // the family marker word in the name
// Its 16 ASCII bytes are the SM4 device authentication key.
const std::string kAuthKey = "1234567812345678";

// No copy is made. The pointer is valid only while the string lives, which for a temporary is
// until the end of the full expression.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The simulator on a state directory, one family-1 key connected through the SKF functions.
class Mass1Key {
 public:
  // Plugs a family-1 simulated key on the given state directory and connects to its path through
  // SKF_ConnectDev. The device object is then looked up by the returned handle so the family-1
  // calls can be made on it directly.
  explicit Mass1Key(const std::string& state) {
    keysim::Options o;
    o.state_dir = state;
    sim_ = std::make_unique<qtest::SimKeys>(o);
    EXPECT_TRUE(sim_->Plug(kNode, keysim::Kind::Mass1));
    std::string path = sim_->Path(kNode);
    EXPECT_EQ(SKF_ConnectDev(&path[0], &hDev_), SAR_OK);
    dev_ = CBaseObject::FindInstanceByHandleAs<CUKeyMass1>(hDev_);
    EXPECT_NE(dev_, nullptr);
  }
  // Disconnects only when a handle was obtained.
  ~Mass1Key() {
    if (hDev_) {
      EXPECT_EQ(SKF_DisConnectDev(hDev_), SAR_OK);
    }
  }
  // The device object itself serves as the APDU context for the static command helpers.
  ApduContext* ctx() { return dev_; }
  CUKeyMass1* dev() { return dev_; }
  CApduMass1& face() { return *dev_->GetApduMass1(); }
  qtest::SimKeys& sim() { return *sim_; }

  // SM4-ECB under the device key of 8 challenge bytes and 8 zero bytes.
  void DevAuth() {
    // The 8 challenge bytes are padded with 8 zeros to one 16-byte SM4 block. Only the first 16
    // bytes of the 32-byte output buffer are sent.
    Bytes in;
    ASSERT_EQ(CApduMgrMass1::GetChallenge(ctx(), 8, in), SAR_OK);
    in.resize(16, 0);
    Bytes out(32);
    int n = 0;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_sm4_ecb(), nullptr, U(kAuthKey), nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), 16);
    EVP_CIPHER_CTX_free(c);
    ASSERT_EQ(face().DevAuth(out.data(), 16), SAR_OK);
  }

  std::string Apps() {
    unsigned int len = 0;
    // Two-call form: the first call with a null buffer only reports the length, and the second
    // fills a buffer of that size.
    EXPECT_EQ(face().EnumApp(nullptr, &len), SAR_OK);
    std::string names(len, '\0');
    EXPECT_EQ(face().EnumApp(&names[0], &len), SAR_OK);
    return names;
  }

  // Finds the application record by name, then selects its DF so later file and PIN commands work
  // inside that application. It returns the DF ID.
  unsigned short OpenApp(const std::string& name) {
    Mass1AppRecord rec;
    EXPECT_EQ(CApduMgrMass1App::FindApp(ctx(), name.c_str(), &rec, nullptr), SAR_OK);
    EXPECT_EQ(CApduMgrMass1::SelectFile(ctx(), rec.DfId()), SAR_OK);
    return rec.DfId();
  }

 private:
  std::unique_ptr<qtest::SimKeys> sim_;
  DEVHANDLE hDev_ = nullptr;
  CUKeyMass1* dev_ = nullptr;
};

TEST(Mass1OnSimulatedKey, ApplicationsLiveAcrossARestart) {
  qtest::TempDir state;
  {
    Mass1Key key(state.path());
    // Creating needs the device authentication.
    EXPECT_EQ(key.face().CreateApp("App1", "admin123", 6, "user1234", 5, SECURE_USER_ACCOUNT),
              SAR_USER_NOT_LOGGED_IN);
    key.DevAuth();
    ASSERT_EQ(key.face().InitDev("Fresh Label"), SAR_OK);
    key.DevAuth();  // the initialisation ends with a reset
    ASSERT_EQ(key.face().CreateApp("App1", "admin123", 6, "user1234", 5, SECURE_USER_ACCOUNT), SAR_OK);
    ASSERT_EQ(key.face().CreateApp("App2", "admin123", 6, "user1234", 5, SECURE_ANYONE_ACCOUNT), SAR_OK);
    EXPECT_EQ(key.face().CreateApp("App1", "admin123", 6, "user1234", 5, SECURE_USER_ACCOUNT),
              SAR_APPLICATION_EXISTS);
    // The list is each name null-terminated, with one more null at the end: 11 bytes for two
    // four-letter names.
    EXPECT_EQ(key.Apps(), std::string("App1\0App2\0\0", 11));
    ASSERT_EQ(key.face().DeleteApp("App1"), SAR_OK);
    EXPECT_EQ(key.face().DeleteApp("App1"), SAR_APPLICATION_NOT_EXISTS);
    ASSERT_EQ(key.face().CreateApp("App3", "admin123", 6, "user1234", 5, SECURE_ADM_ACCOUNT), SAR_OK);
    EXPECT_EQ(key.Apps(), std::string("App3\0App2\0\0", 11));  // the freed record is reused

    // A stored file across several pieces.
    key.OpenApp("App2");
    Bytes data(500);
    // i * 7 is truncated to a byte, so byte 499 holds 499 * 7 mod 256.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(CApduMgrMass1BinaryFile::SaveFile(key.ctx(), 0x2201, data, 0xF0, 0xF0), SAR_OK);
    Bytes longer(data.begin(), data.end());
    longer.insert(longer.end(), data.begin(), data.begin() + 100);
    // Saving 600 bytes over the 500-byte file replaces it; the reload after the restart finds 600
    // bytes.
    ASSERT_EQ(CApduMgrMass1BinaryFile::SaveFile(key.ctx(), 0x2201, longer, 0xF0, 0xF0), SAR_OK);

    Struct_DEVINFO info;
    ASSERT_EQ(key.face().GetDeviceInfo(&info), SAR_OK);
    EXPECT_EQ(std::string(info.Label), "Fresh Label");
    EXPECT_EQ(std::string(info.SerialNumber, 3), "QK1");
    EXPECT_EQ(ULONG{info.DevAuthAlgId}, static_cast<ULONG>(SGD_SM4_ECB));
    EXPECT_EQ(ULONG{info.TotalSpace}, 65536u);
    EXPECT_LT(ULONG{info.FreeSpace}, 65536u - 600u);
  }
  // The first Mass1Key was disconnected at the closing brace. This one starts a new simulator on
  // the same state directory.
  Mass1Key again(state.path());
  EXPECT_EQ(again.Apps(), std::string("App3\0App2\0\0", 11));
  again.OpenApp("App2");
  Bytes loaded;
  ASSERT_EQ(CApduMgrMass1BinaryFile::LoadFile(again.ctx(), 0x2201, loaded), SAR_OK);
  ASSERT_EQ(loaded.size(), 600u);
  EXPECT_EQ(loaded[499], static_cast<unsigned char>(499 * 7));
  EXPECT_EQ(loaded[599], static_cast<unsigned char>(99 * 7));
  Bytes state2;
  ASSERT_EQ(CApduMgrMass1PIN::GetPinState(again.ctx(), 1, state2), SAR_OK);
  EXPECT_EQ(state2, (Bytes{0x00, 0x55}));  // a default PIN, 5 of 5 tries
}

TEST(Mass1OnSimulatedKey, PinVerifyChangeReloadUnlock) {
  qtest::TempDir state;
  Mass1Key key(state.path());
  key.DevAuth();
  // The user PIN is created with 3 tries, so a wrong PIN answers 63Cx, with x the tries left: 63C2
  // after the first miss.
  ASSERT_EQ(key.face().CreateApp("Pins", "admin123", 6, "user1234", 3, SECURE_USER_ACCOUNT), SAR_OK);
  key.OpenApp("Pins");
  ApduContext* c = key.ctx();
  unsigned char st = 0;

  EXPECT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 1, U("wrong99"), 7), 0x63C2u);
  ASSERT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 1, U("user1234"), 8), SAR_OK);
  ASSERT_EQ(CApduMgrMass1::GetSecurityState(c, &st), SAR_OK);
  EXPECT_EQ(CApduMgrMass1::GetDeviceRight(st), 2u);

  // Change the user PIN; the old one no longer verifies.
  ASSERT_EQ(CApduMgrMass1PIN::PinChange(c, 1, U("user1234"), 8, U("user5678"), 8), SAR_OK);
  // The earlier successful verify reset the counter, so this first miss again leaves 2.
  EXPECT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 1, U("user1234"), 8), 0x63C2u);
  ASSERT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 1, U("user5678"), 8), SAR_OK);

  // The administrator changes his PIN (and his key with it), then reloads the user PIN.
  ASSERT_EQ(CApduMgrMass1PIN::PinChange(c, 0, U("admin123"), 8, U("admin999"), 8), SAR_OK);
  ASSERT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 0, U("admin999"), 8), SAR_OK);
  ASSERT_EQ(CApduMgrMass1::GetSecurityState(c, &st), SAR_OK);
  // After the administrator verify, the security state maps to right 1, where the user verify gave
  // right 2.
  EXPECT_EQ(CApduMgrMass1::GetDeviceRight(st), 1u);
  ASSERT_EQ(CApduMgrMass1PIN::PinReload(c, 1, U("admin999"), 8, U("reload12"), 8), SAR_OK);
  ASSERT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 1, U("reload12"), 8), SAR_OK);

  // Lock the user PIN, then unblock it with a 7-byte PIN.
  for (unsigned left : {2u, 1u}) EXPECT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 1, U("nope000"), 7), 0x63C0u | left);
  EXPECT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 1, U("nope000"), 7), 0x63C0u);
  EXPECT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 1, U("reload12"), 8), SAR_PIN_LOCKED);
  // A wrong administrator PIN makes a wrong MAC, which counts on the administrator PIN.
  EXPECT_EQ(CApduMgrMass1PIN::PinUnlock(c, 1, U("badadmin"), 8, U("unlock7"), 7), 0x63C5u);
  ASSERT_EQ(CApduMgrMass1PIN::PinUnlock(c, 1, U("admin999"), 8, U("unlock7"), 7), SAR_OK);
  ASSERT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 1, U("unlock7"), 7), SAR_OK);
  // Clearing the status takes the security state back to right 0.
  ASSERT_EQ(CApduMgrMass1PIN::ClearStatus(c), SAR_OK);
  ASSERT_EQ(CApduMgrMass1::GetSecurityState(c, &st), SAR_OK);
  EXPECT_EQ(CApduMgrMass1::GetDeviceRight(st), 0u);
}

// PKCS #1 type 1 block of k bytes around data.
Bytes Type1(const Bytes& data, size_t k) {
  // Requires data.size() + 3 <= k. For k = 128 and a 32-byte hash the block is 00 01, 93 bytes of
  // FF, 00, then the hash.
  Bytes b(k, 0xFF);
  b[0] = 0;
  b[1] = 1;
  b[k - data.size() - 1] = 0;
  std::copy(data.begin(), data.end(), b.end() - static_cast<long>(data.size()));
  return b;
}

TEST(Mass1OnSimulatedKey, OnCardKeysSignWhatLibcryptoVerifies) {
  qtest::TempDir state;
  Mass1Key key(state.path());
  key.DevAuth();
  ASSERT_EQ(key.face().CreateApp("Keys", "admin123", 6, "user1234", 5, SECURE_USER_ACCOUNT), SAR_OK);
  key.OpenApp("Keys");
  ApduContext* c = key.ctx();
  ASSERT_EQ(CApduMgrMass1PIN::VerifyPIN(c, 1, U("user1234"), 8), SAR_OK);
  // One EF for each key below: 1102 holds the 1024-bit RSA key, 1105 the 2048-bit one and 1108 the
  // SM2 pair. The user PIN was verified first.
  ASSERT_EQ(CApduMgrMass1::CreateFile_EF(c, 0x1102, 0x0100, 0x2A, 0x22, 0x22), SAR_OK);
  ASSERT_EQ(CApduMgrMass1::CreateFile_EF(c, 0x1105, 0x0300, 0x2A, 0x22, 0x22), SAR_OK);
  ASSERT_EQ(CApduMgrMass1::CreateFile_EF(c, 0x1108, 0x0100, 0x2A, 0x22, 0x22), SAR_OK);
  const Bytes hash(32, 0x3C);

  for (unsigned int bits : {1024u, 2048u}) {
    const unsigned short fid = bits == 1024 ? 0x1102 : 0x1105;
    Bytes n, n2, sig;
    ASSERT_EQ(CApduMgrMass1RSA::RSAGenerateKey(c, bits, fid, n), SAR_OK) << bits;
    ASSERT_EQ(n.size(), bits / 8);
    ASSERT_EQ(CApduMgrMass1RSA::RSA_ExportN(c, bits, fid, n2), SAR_OK);
    EXPECT_EQ(n, n2);
    ASSERT_EQ(CApduMgrMass1RSA::RSA_Sign(c, bits, fid, hash.data(), 32, sig), SAR_OK) << bits;
    Bytes opened;
    // Opening the signature with exponent 65537 must yield the type 1 block around the bare hash,
    // with no DigestInfo between them.
    ASSERT_TRUE(alg::RsaPublicRaw(alg::RsaPublicKey{n, {1, 0, 1}}, sig.data(), sig.size(), opened));
    EXPECT_EQ(opened, Type1(hash, bits / 8)) << bits;
    EXPECT_EQ(CApduMgrMass1RSA::RSA_Verify(c, bits, fid, hash.data(), 32, sig.data(),
                                               static_cast<unsigned int>(sig.size())),
              SAR_OK);
    // Flipping one bit of the signature must make the card's verification fail.
    sig[5] ^= 1;
    EXPECT_NE(CApduMgrMass1RSA::RSA_Verify(c, bits, fid, hash.data(), 32, sig.data(), bits / 8), SAR_OK);
  }
  Bytes n;
  EXPECT_EQ(CApduMgrMass1RSA::RSAGenerateKey(c, 1536, 0x1102, n), SAR_NOTSUPPORTYETERR);

  Bytes xy, rs;
  ASSERT_EQ(CApduMgrMass1ECC::ECC_GenerateKeyPair(c, 0x1108, xy), SAR_OK);
  ASSERT_EQ(xy.size(), 64u);
  Bytes exported;
  ASSERT_EQ(CApduMgrMass1ECC::ECC_ExportPub(c, 0x1108, exported), SAR_OK);
  EXPECT_EQ(exported, xy);
  ASSERT_EQ(CApduMgrMass1ECC::ECC_Sign(c, 0x1108, hash.data(), 32, rs), SAR_OK);
  EXPECT_TRUE(alg::Sm2VerifyDigest(xy.data(), 64, hash.data(), 32, rs.data(), rs.size()));
  EXPECT_EQ(CApduMgrMass1ECC::ECC_Verify(c, 0x1108, hash.data(), 32, rs.data(), 64), SAR_OK);

  // Temporary pairs at device level: the blobs hold a working key.
  Struct_RSAPUBLICKEYBLOB pub;
  Struct_RSAPRIVATEKEYBLOB prv;
  ASSERT_EQ(key.face().RSA_GenKeyPair(1024, &pub, &prv), SAR_OK);
  alg::RsaPrivateKey k;
  // The blob fields are wider than the 1024-bit values and are filled from the end. The modulus
  // and private exponent sit in the last 128 of 256 bytes, and the CRT parts in the last 64 of
  // 128.
  k.n.assign(prv.Modulus + 128, prv.Modulus + 256);
  k.e = {1, 0, 1};
  k.d.assign(prv.PrivateExponent + 128, prv.PrivateExponent + 256);
  k.p.assign(prv.Prime1 + 64, prv.Prime1 + 128);
  k.q.assign(prv.Prime2 + 64, prv.Prime2 + 128);
  k.dp.assign(prv.Prime1Exponent + 64, prv.Prime1Exponent + 128);
  k.dq.assign(prv.Prime2Exponent + 64, prv.Prime2Exponent + 128);
  k.qinv.assign(prv.Coefficient + 64, prv.Coefficient + 128);
  EXPECT_TRUE(alg::RsaCheck(k));
  Struct_ECCPUBLICKEYBLOB epub;
  Struct_ECCPRIVATEKEYBLOB eprv;
  ASSERT_EQ(key.face().ECCGenerate(SGD_SM2_1, &epub, &eprv), SAR_OK);
  // The ECC blob fields are 64 bytes with the 32-byte coordinates in their second half. Deriving
  // the public point from the private key must reproduce X followed by Y.
  Bytes derived, blobXy(epub.XCoordinate + 32, epub.XCoordinate + 64);
  blobXy.insert(blobXy.end(), epub.YCoordinate + 32, epub.YCoordinate + 64);
  ASSERT_TRUE(alg::Sm2PublicOf(eprv.PrivateKey + 32, 32, derived));
  EXPECT_EQ(derived, blobXy);
}

TEST(Mass1OnSimulatedKey, RandomOf21BytesTakesThreeRequests) {
  qtest::TempDir state;
  Mass1Key key(state.path());
  // The exchange count is read after connecting, so the difference counts only the exchanges of
  // the random request.
  const uint64_t before = key.sim().GetStats(kNode).exchanges;
  Bytes out;
  ASSERT_EQ(key.dev()->PerformGenRandom(21, out), SAR_OK);
  EXPECT_EQ(out.size(), 21u);
  EXPECT_EQ(key.sim().GetStats(kNode).exchanges - before, 3u);
}

}  // namespace
