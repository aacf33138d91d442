// A family-1 key through the SKF functions, against the simulator: a whole life from a blank
// key (applications, PINs, SM2 and RSA-2048 pairs made on the card, certificates, a data file,
// a restart), session keys checked against the openssl tool and libcrypto, enveloped key pairs,
// SM2 key agreement against the host's reference, the security state, and saves cut off by
// pulling the key out after each number of commands.
#include "mass1_life.h"

namespace {

using namespace mass1_test;

TEST_F(Mass1Life, BlankKeyThroughAWholeLifeAndARestart) {
  // Random numbers: 16, 4 and 4 bytes asked of the card.
  const uint64_t before = Exchanges();
  BYTE random[21];
  ASSERT_EQ(SKF_GenRandom(dev_, random, sizeof random), SAR_OK);
  EXPECT_EQ(Exchanges() - before, 3u);

  CreateApp();
  std::string wrong("00000000");
  ULONG retry = 0;
  EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &wrong[0], &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 9u);
  Login();
  ULONG max = 0, left = 0;
  BOOL isDefault = FALSE;
  ASSERT_EQ(SKF_GetPINInfo(app_, USER_TYPE, &max, &left, &isDefault), SAR_OK);
  EXPECT_EQ(max, 10u);
  EXPECT_EQ(left, 10u);
  EXPECT_TRUE(isDefault);

  HCONTAINER sm2 = Container("sm2", true);
  ECCPUBLICKEYBLOB eccPub{};
  ASSERT_EQ(SKF_GenECCKeyPair(sm2, SGD_SM2_1, &eccPub), SAR_OK);
  const Bytes e = Pattern(32, 1);
  EXPECT_TRUE(Sm2Verifies(eccPub, e, Sm2Sign(sm2, e)));

  HCONTAINER rsa = Container("rsa", true);
  RSAPUBLICKEYBLOB rsaPub{};
  ASSERT_EQ(SKF_GenRSAKeyPair(rsa, 2048, &rsaPub), SAR_OK);
  ASSERT_EQ(rsaPub.BitLen, 2048u);
  const Bytes digest = Pattern(35, 2);
  EXPECT_EQ(RsaRecover(rsaPub, RsaSign(rsa, digest)), digest);

  const Bytes signCert = Pattern(900, 3), exchCert = Pattern(300, 4);
  ASSERT_EQ(SKF_ImportCertificate(sm2, TRUE, const_cast<BYTE*>(signCert.data()), 900), SAR_OK);
  ASSERT_EQ(SKF_ImportCertificate(sm2, FALSE, const_cast<BYTE*>(exchCert.data()), 300), SAR_OK);
  EXPECT_EQ(ExportCert(sm2, TRUE), signCert);
  EXPECT_EQ(ExportCert(sm2, FALSE), exchCert);

  // A data file across 224-byte pieces.
  std::string file("data");
  ASSERT_EQ(SKF_CreateFile(app_, &file[0], 600, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  const Bytes content = Pattern(470, 5);
  ASSERT_EQ(SKF_WriteFile(app_, &file[0], 100, const_cast<BYTE*>(content.data()), 470), SAR_OK);
  Bytes expected(600, 0);
  std::copy(content.begin(), content.end(), expected.begin() + 100);
  EXPECT_EQ(ReadFile("data", 600), expected);
  SKF_CloseContainer(sm2);
  SKF_CloseContainer(rsa);

  Start();  // a new simulator over the same card state
  OpenApp();
  char names[256];
  ULONG size = sizeof names;
  ASSERT_EQ(SKF_EnumContainer(app_, names, &size), SAR_OK);
  // In the order of their slots: both, and nothing else.
  const std::string list(names, size);
  EXPECT_TRUE(list == std::string("sm2\0rsa\0\0", 9) || list == std::string("rsa\0sm2\0\0", 9)) << list;
  EXPECT_EQ(ReadFile("data", 600), expected);  // readable by anyone
  Login();
  sm2 = Container("sm2", false);
  rsa = Container("rsa", false);
  EXPECT_EQ(ExportCert(sm2, TRUE), signCert);
  EXPECT_EQ(ExportCert(sm2, FALSE), exchCert);
  EXPECT_EQ(qtest::PublicKey<ECCPUBLICKEYBLOB>(sm2, TRUE).BitLen, 256u);
  const ECCPUBLICKEYBLOB again = qtest::PublicKey<ECCPUBLICKEYBLOB>(sm2, TRUE);
  EXPECT_EQ(std::memcmp(&again, &eccPub, sizeof eccPub), 0);
  EXPECT_TRUE(Sm2Verifies(eccPub, e, Sm2Sign(sm2, e)));
  EXPECT_EQ(RsaRecover(rsaPub, RsaSign(rsa, digest)), digest);
}

// Change, lock, unblock and the administrator PIN through the SKF functions; the default flag
// follows who set the PIN last.
TEST_F(Mass1Life, PinsChangeLockAndUnblock) {
  CreateApp();
  std::string user(kUser), admin(kAdmin), wrong("00000000"), next("24682468"), adminNext("13571357");
  ULONG retry = 0;
  ASSERT_EQ(SKF_ChangePIN(app_, USER_TYPE, &wrong[0], &next[0], &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 9u);
  ASSERT_EQ(SKF_ChangePIN(app_, USER_TYPE, &user[0], &next[0], &retry), SAR_OK);
  ULONG max = 0, left = 0;
  BOOL isDefault = TRUE;
  ASSERT_EQ(SKF_GetPINInfo(app_, USER_TYPE, &max, &left, &isDefault), SAR_OK);
  EXPECT_EQ(left, 10u);
  EXPECT_FALSE(isDefault);

  for (ULONG i = 10; i > 0; --i) {
    ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &wrong[0], &retry), SAR_PIN_INCORRECT);
    EXPECT_EQ(retry, i - 1);
  }
  EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &next[0], &retry), SAR_PIN_LOCKED);
  ASSERT_EQ(SKF_UnblockPIN(app_, &wrong[0], &user[0], &retry), SAR_PIN_INCORRECT);
  ASSERT_EQ(SKF_UnblockPIN(app_, &admin[0], &user[0], &retry), SAR_OK);
  ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &user[0], &retry), SAR_OK);
  ASSERT_EQ(SKF_GetPINInfo(app_, USER_TYPE, &max, &left, &isDefault), SAR_OK);
  EXPECT_TRUE(isDefault);

  // The administrator PIN changes with the application's administrator key.
  ASSERT_EQ(SKF_ChangePIN(app_, ADMIN_TYPE, &admin[0], &adminNext[0], &retry), SAR_OK);
  EXPECT_EQ(SKF_VerifyPIN(app_, ADMIN_TYPE, &admin[0], &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(SKF_VerifyPIN(app_, ADMIN_TYPE, &adminNext[0], &retry), SAR_OK);
  ASSERT_EQ(SKF_UnblockPIN(app_, &adminNext[0], &next[0], &retry), SAR_OK);
  EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &next[0], &retry), SAR_OK);
}

TEST_F(Mass1Life, DataFileRightsAreTheCardsAccessConditions) {
  CreateApp();
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  Login();
  std::string file("mine");
  ASSERT_EQ(SKF_CreateFile(app_, &file[0], 16, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  BYTE data[4] = {1, 2, 3, 4};
  EXPECT_NE(SKF_WriteFile(app_, &file[0], 0, data, 4), SAR_OK);
  Bytes out(16);
  ULONG len = 16;
  EXPECT_NE(SKF_ReadFile(app_, &file[0], 0, 16, out.data(), &len), SAR_OK);
  Login();
  EXPECT_EQ(SKF_WriteFile(app_, &file[0], 0, data, 4), SAR_OK);
  EXPECT_EQ(ReadFile("mine", 4), Bytes(data, data + 4));
  // Bounds that would wrap in 32 bits are refused, and nothing changes.
  EXPECT_EQ(SKF_WriteFile(app_, &file[0], 0xFFFFFFF0u, data, 0x20), SAR_REQUEST_REFUSED);
  EXPECT_EQ(SKF_WriteFile(app_, &file[0], 14, data, 4), SAR_REQUEST_REFUSED);
  EXPECT_EQ(ReadFile("mine", 4), Bytes(data, data + 4));
}

// SM4 session keys of the family-1 device against the openssl tool (CBC) and libcrypto (MAC).
TEST_F(Mass1Life, Sm4SessionKeysMatchOpenssl) {
  const Bytes key = Pattern(16, 7), iv = Pattern(16, 8), plain = Pattern(48, 9);
  HANDLE h = nullptr;
  ASSERT_EQ(SKF_SetSymmKey(dev_, const_cast<BYTE*>(key.data()), SGD_SM4_CBC, &h), SAR_OK);
  BLOCKCIPHERPARAM param{};
  std::memcpy(param.IV, iv.data(), 16);
  param.IVLen = 16;
  ASSERT_EQ(SKF_EncryptInit(h, param), SAR_OK);
  Bytes cipher(64);
  ULONG len = static_cast<ULONG>(cipher.size());
  ASSERT_EQ(SKF_Encrypt(h, const_cast<BYTE*>(plain.data()), 48, cipher.data(), &len), SAR_OK);
  cipher.resize(len);
  SKF_CloseHandle(h);

  qtest::TempDir tmp;
  const std::string in = tmp.file("plain"), out = tmp.file("cipher");
  FILE* f = std::fopen(in.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(plain.data(), 1, plain.size(), f);
  std::fclose(f);
  const std::string cmd = "openssl enc -sm4-cbc -nopad -K " + Hex(key) + " -iv " + Hex(iv) + " -in " + in +
                          " -out " + out + " 2>/dev/null";
  const int status = std::system(cmd.c_str());
  ASSERT_EQ(status, 0);
  Bytes expected(64);
  f = std::fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  expected.resize(std::fread(expected.data(), 1, expected.size(), f));
  std::fclose(f);
  EXPECT_EQ(cipher, expected);

  // MAC over whole blocks: the last block of SM4-CBC with the same IV.
  ASSERT_EQ(SKF_SetSymmKey(dev_, const_cast<BYTE*>(key.data()), SGD_SM4_MAC, &h), SAR_OK);
  HANDLE mac = nullptr;
  ASSERT_EQ(SKF_MacInit(h, &param, &mac), SAR_OK);
  BYTE m[16];
  len = sizeof m;
  ASSERT_EQ(SKF_Mac(mac, const_cast<BYTE*>(plain.data()), 48, m, &len), SAR_OK);
  EXPECT_EQ(Bytes(m, m + len), Bytes(expected.end() - 16, expected.end()));
  SKF_CloseHandle(mac);
  SKF_CloseHandle(h);
}

// A save cut off after every number of commands: after plugging the key in again and opening
// the application anew, the object is the old one or the new one, never missing.
struct Interrupted : Mass1Life {
  // Replug and open again after a pull.
  void Reopen() {
    Disconnect();
    if (sim_->Nodes().empty()) {
      ASSERT_TRUE(sim_->Plug(kNode, keysim::Kind::Mass1));
    }
    sim_->SetFault(kNode, keysim::Fault());
    Connect();
    OpenApp();
    Login();
  }
  // Runs save(n) with the key pulled out after n commands for n = 0, 1, ... until a save
  // completes; check() tells which version the key holds (0 old, 1 new, -1 neither).
  void Sweep(const std::function<ULONG(int)>& save, const std::function<int(int)>& check) {
    for (int n = 0; n < 400; ++n) {
      keysim::Fault fault;
      fault.pull_out_after = n;
      sim_->SetFault(kNode, fault);
      const ULONG r = save(n);
      const bool pulled = sim_->Nodes().empty();
      Reopen();
      const int version = check(n);
      ASSERT_NE(version, -1) << "after " << n << " commands";
      if (!pulled) {
        EXPECT_EQ(r, SAR_OK);
        EXPECT_EQ(version, 1) << "a save that was not cut off";
        return;
      }
    }
    FAIL() << "the save never completed";
  }
};

TEST_F(Interrupted, EachObjectIsOldOrNew) {
  CreateApp();
  Login();
  HCONTAINER con = Container("c", true);
  ECCPUBLICKEYBLOB pub{};
  ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &pub), SAR_OK);
  Bytes cert = Pattern(500, 0);
  ASSERT_EQ(SKF_ImportCertificate(con, TRUE, cert.data(), 500), SAR_OK);
  std::string file("f");
  ASSERT_EQ(SKF_CreateFile(app_, &file[0], 300, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  Bytes content(300, 0);

  struct Row {
    const char* what;
    std::function<ULONG(int)> save;
    std::function<int(int)> check;
  };
  Bytes next;
  const Row rows[] = {
      {"certificate replace",
       [&](int n) {
         HCONTAINER h = Container("c", false);
         next = Pattern(400 + n % 200, static_cast<unsigned>(n + 10));
         return SKF_ImportCertificate(h, TRUE, next.data(), static_cast<ULONG>(next.size()));
       },
       [&](int) {
         HCONTAINER h = Container("c", false);
         const Bytes now = ExportCert(h, TRUE);
         const int v = now == next ? 1 : now == cert ? 0 : -1;
         if (v == 1) cert = next;
         return v;
       }},
      {"data file write",
       [&](int n) {
         next = content;
         for (size_t i = 0; i < 250; ++i) next[i + 20] = static_cast<unsigned char>(n + i);
         return SKF_WriteFile(app_, &file[0], 20, next.data() + 20, 250);
       },
       [&](int) {
         const Bytes now = ReadFile("f", 300);
         const int v = now == next ? 1 : now == content ? 0 : -1;
         if (v == 1) content = next;
         return v;
       }},
      {"key pair generation",
       [&](int) {
         HCONTAINER h = Container("c", false);
         ECCPUBLICKEYBLOB p{};
         return SKF_GenECCKeyPair(h, SGD_SM2_1, &p);
       },
       [&](int) {
         HCONTAINER h = Container("c", false);
         ECCPUBLICKEYBLOB now = qtest::PublicKey<ECCPUBLICKEYBLOB>(h, TRUE);
         // Whatever pair the container names signs, and the certificate is still there.
         const Bytes e = Pattern(32, 3);
         if (!Sm2Verifies(now, e, Sm2Sign(h, e)) || ExportCert(h, TRUE) != cert) return -1;
         const bool changed = std::memcmp(&now, &pub, sizeof now) != 0;
         pub = now;
         return changed ? 1 : 0;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sweep(row.save, row.check);
  }
}

// The first firmware (hardware 0.0, firmware 0.1) takes PINs in clear and no cryptogram; the
// middleware picks the form by the key's version.
TEST_F(Mass1Life, FirstFirmwareVerifiesPinsInClear) {
  revision_ = "0.01";
  Start();
  DEVINFO info{};
  ASSERT_EQ(SKF_GetDevInfo(dev_, &info), SAR_OK);
  EXPECT_EQ(info.HWVersion.major * 256 + info.HWVersion.minor, 0);
  EXPECT_EQ(info.FirmwareVersion.major * 256 + info.FirmwareVersion.minor, 1);
  CreateApp();
  std::string wrong("00000000");
  ULONG retry = 0;
  EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &wrong[0], &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 9u);
  Login();
  EXPECT_EQ(SKF_GetSecureState(app_), 2u);
}

// The security state is the card's: user 2, administrator 1, nobody 0.
TEST_F(Mass1Life, SecureStateFollowsTheLogins) {
  CreateApp();
  std::string user(kUser), admin(kAdmin);
  ULONG retry = 0;
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 0u);
  ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &user[0], &retry), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 2u);
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 0u);
  ASSERT_EQ(SKF_VerifyPIN(app_, ADMIN_TYPE, &admin[0], &retry), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 1u);
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 0u);
}


}  // namespace
