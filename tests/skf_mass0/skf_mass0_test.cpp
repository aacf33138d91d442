// Family-0 keys through the SKF functions, against the simulator: a whole life from a blank
// key of each USB generation (applications, PINs, SM2 and RSA-2048 pairs made on the card,
// certificates, a data file, a restart), the object index as the card holds it, objects that
// are not token objects, two processes creating containers at once, and saves cut off by
// pulling the key out.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "SkfInternal.h"
#include "key_fixture.h"
#include "libcrypto_checks.h"
#include "mass0_fixture.h"
#include "skf_session_fixture.h"

namespace {

using namespace skf_checks;

// Attribute types in the stored records.
constexpr uint32_t kPrivate = 2;              // CKA_PRIVATE
constexpr uint32_t kContainerName = 0x80001001;

class Mass0Life : public qtest::SkfLife<qtest::Mass0Fixture> {
 protected:
  ULONG Sm2Sign(HCONTAINER h, const Bytes& e, ECCSIGNATUREBLOB* sig) {
    *sig = ECCSIGNATUREBLOB{};
    return SKF_ECCSignData(h, const_cast<BYTE*>(e.data()), static_cast<ULONG>(e.size()), sig);
  }
  Bytes RsaSign(HCONTAINER h, const Bytes& data, ULONG expect = SAR_OK) {
    Bytes sig(256);
    ULONG len = static_cast<ULONG>(sig.size());
    EXPECT_EQ(SKF_RSASignData(h, const_cast<BYTE*>(data.data()), static_cast<ULONG>(data.size()), sig.data(), &len),
              expect);
    sig.resize(expect == SAR_OK ? len : 0);
    return sig;
  }
  std::string Containers() {
    char names[512];
    ULONG size = sizeof names;
    EXPECT_EQ(SKF_EnumContainer(app_, names, &size), SAR_OK);
    return std::string(names, size);
  }
};

TEST_P(Mass0Life, BlankKeyThroughAWholeLifeAndARestart) {
  BYTE random[21];
  ASSERT_EQ(SKF_GenRandom(dev_, random, sizeof random), SAR_OK);

  CreateApp();
  std::string wrong("00000000");
  ULONG retry = 0;
  EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &wrong[0], &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 9u);
  Login();
  ULONG max = 0, left = 0;
  BOOL isDefault = TRUE;
  ASSERT_EQ(SKF_GetPINInfo(app_, USER_TYPE, &max, &left, &isDefault), SAR_OK);
  EXPECT_EQ(max, 10u);
  EXPECT_EQ(left, 10u);

  HCONTAINER sm2 = Container("sm2", true);
  ECCPUBLICKEYBLOB eccPub{};
  ASSERT_EQ(SKF_GenECCKeyPair(sm2, SGD_SM2_1, &eccPub), SAR_OK);
  const Bytes e = Pattern(32, 1);
  ECCSIGNATUREBLOB sig{};
  ASSERT_EQ(Sm2Sign(sm2, e, &sig), SAR_OK);
  EXPECT_TRUE(Sm2Verifies(eccPub, e, sig));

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

  // A data file written and read across the card's 200- and 220-byte pieces.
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
  const std::string list = Containers();
  EXPECT_TRUE(list == std::string("sm2\0rsa\0\0", 9) || list == std::string("rsa\0sm2\0\0", 9)) << list;
  EXPECT_EQ(ReadFile("data", 600), expected);  // readable by anyone
  sm2 = Container("sm2", false);
  rsa = Container("rsa", false);
  // The private keys sign only after the user PIN.
  EXPECT_NE(Sm2Sign(sm2, e, &sig), SAR_OK);
  RsaSign(rsa, digest, SAR_USER_NOT_LOGGED_IN);
  Login();
  EXPECT_EQ(ExportCert(sm2, TRUE), signCert);
  EXPECT_EQ(ExportCert(sm2, FALSE), exchCert);
  const ECCPUBLICKEYBLOB again = qtest::PublicKey<ECCPUBLICKEYBLOB>(sm2, TRUE);
  EXPECT_EQ(std::memcmp(&again, &eccPub, sizeof eccPub), 0);
  ASSERT_EQ(Sm2Sign(sm2, e, &sig), SAR_OK);
  EXPECT_TRUE(Sm2Verifies(eccPub, e, sig));
  EXPECT_EQ(RsaRecover(rsaPub, RsaSign(rsa, digest)), digest);
  SKF_CloseContainer(sm2);
  SKF_CloseContainer(rsa);
}

// The card's SM1 is the documented substitute: SM4 under SM3("SM1" || key)[0..15]. A session
// key runs it block by block through the three-command cipher, on the USB keys and on the PCIe
// card alike; decryption gives the input back.
TEST_P(Mass0Life, Sm1SessionKeyComputesTheCardCipher) {
  const Bytes key = Pattern(16, 7), plain = Pattern(48, 8);
  Bytes seed{'S', 'M', '1'};
  seed.insert(seed.end(), key.begin(), key.end());
  Bytes digest;
  ASSERT_TRUE(alg::Hash(alg::Digest::SM3, seed.data(), seed.size(), digest));
  Bytes expect(plain.size());
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, digest.data(), plain.data(), plain.size(), expect.data()));

  HANDLE h = nullptr;
  ASSERT_EQ(SKF_SetSymmKey(dev_, const_cast<BYTE*>(key.data()), SGD_SM1_ECB, &h), SAR_OK);
  BLOCKCIPHERPARAM param{};
  ASSERT_EQ(SKF_EncryptInit(h, param), SAR_OK);
  Bytes out(plain.size());
  ULONG len = static_cast<ULONG>(out.size());
  ASSERT_EQ(SKF_Encrypt(h, const_cast<BYTE*>(plain.data()), static_cast<ULONG>(plain.size()), out.data(), &len), SAR_OK);
  out.resize(len);
  EXPECT_EQ(out, expect);

  ASSERT_EQ(SKF_DecryptInit(h, param), SAR_OK);
  Bytes back(plain.size());
  len = static_cast<ULONG>(back.size());
  ASSERT_EQ(SKF_Decrypt(h, out.data(), static_cast<ULONG>(out.size()), back.data(), &len), SAR_OK);
  back.resize(len);
  EXPECT_EQ(back, plain);
  SKF_CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Keys, Mass0Life,
                         ::testing::Values(keysim::Kind::Mass0, keysim::Kind::Mass0Gen1, keysim::Kind::Pcie),
                         qtest::Mass0KindName);

// The card's files as the simulator keeps them, by path ("3F00-4F04-4E02": EF 4E02 of DF 4F04).
class Mass0Card : public Mass0Life {
 protected:
  Bytes CardFile(const std::string& path) {
    std::ifstream in(state_.file("state/") + Node() + "/m0/data/" + path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::map<std::string, Bytes> CardFiles() { return qtest::FilesUnder(state_.file("state/") + Node() + "/m0"); }
  // An SM2 exchange pair (*d, *xy) made on the host, brought into con enveloped for its
  // signature pair signPub; the envelope is left in *envelope.
  void ImportSm2Exchange(HCONTAINER con, const ECCPUBLICKEYBLOB& signPub, alg::Bytes* d, alg::Bytes* xy,
                         Bytes* envelope) {
  ASSERT_TRUE(alg::Sm2Generate(*d, *xy));
  alg::Bytes session(16);
  ASSERT_TRUE(alg::RandomBytes(session.data(), session.size()));
  Bytes& room = *envelope;
  room.assign(sizeof(ENVELOPEDKEYBLOB) + 15, 0);
  auto* env = reinterpret_cast<ENVELOPEDKEYBLOB*>(room.data());
  env->Version = 1;
  env->ulSymmAlgID = SGD_SM4_ECB;
  env->ulBits = 256;
  std::memcpy(env->cbEncryptedPriKey + 32, d->data(), 32);
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, session.data(), env->cbEncryptedPriKey + 32, 32,
                            env->cbEncryptedPriKey + 32));
  env->PubKey.BitLen = 256;
  std::memcpy(env->PubKey.XCoordinate + 32, xy->data(), 32);
  std::memcpy(env->PubKey.YCoordinate + 32, xy->data() + 32, 32);
  alg::Sm2Cipher c;
  alg::Bytes signXy(signPub.XCoordinate + 32, signPub.XCoordinate + 64);
  signXy.insert(signXy.end(), signPub.YCoordinate + 32, signPub.YCoordinate + 64);
  ASSERT_TRUE(alg::Sm2Encrypt(signXy.data(), signXy.size(), session.data(), session.size(), c));
  ECCCIPHERBLOB& cb = env->ECCCipherBlob;
  std::memcpy(cb.XCoordinate + 32, c.x.data(), 32);
  std::memcpy(cb.YCoordinate + 32, c.y.data(), 32);
  std::memcpy(cb.HASH, c.hash.data(), 32);
  cb.CipherLen = static_cast<ULONG>(c.cipher.size());
  std::memcpy(cb.Cipher, c.cipher.data(), c.cipher.size());
  ASSERT_EQ(SKF_ImportECCKeyPair(con, env), SAR_OK);
  }
  // Replaces an EF's content in the simulator's state (the simulator must not be running);
  // its header keeps the size (bytes 4 and 5, big-endian).
  void PutCardFile(const std::string& path, const Bytes& content) {
    const std::string root = state_.file("state/") + Node() + "/m0/";
    std::ofstream(root + "data/" + path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    std::ifstream in(root + "fs/" + path, std::ios::binary);
    Bytes header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(header.size(), 7u) << path;
    header[4] = static_cast<unsigned char>(content.size() >> 8);
    header[5] = static_cast<unsigned char>(content.size());
    std::ofstream(root + "fs/" + path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  }
  static unsigned Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
  static std::string FidText(unsigned fid) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", fid);
    return text;
  }
  // The attributes of a family-0 attribute record: type (4), length (2), value, little-endian.
  static std::map<uint32_t, Bytes> Attributes(const Bytes& record) {
    std::map<uint32_t, Bytes> out;
    size_t at = 0;
    while (at + 6 <= record.size()) {
      const uint32_t type = record[at] | (record[at + 1] << 8) | (record[at + 2] << 16) |
                            (static_cast<uint32_t>(record[at + 3]) << 24);
      const size_t len = Le16(&record[at + 4]);
      if (at + 6 + len > record.size()) return {};
      out[type] = Bytes(record.begin() + at + 6, record.begin() + at + 6 + len);
      at += 6 + len;
    }
    return at == record.size() ? out : std::map<uint32_t, Bytes>{};
  }
};

// Applications in the directory records 0, 1 and 2 live in DFs 4F02, 4F03 and 4F04; the third
// one's object index holds a container entry and the entries of an SM2 and an RSA pair, each
// naming the attribute file that holds the object's attribute record.
TEST_P(Mass0Card, IndexEntriesAndAttributeFilesAsTheCardHoldsThem) {
  CreateApp("FIRST");
  SKF_CloseApplication(app_);
  CreateApp("SECOND");
  SKF_CloseApplication(app_);
  CreateApp("THIRD");
  Login();
  HCONTAINER con = Container("c1", true);
  ECCPUBLICKEYBLOB ecc{};
  ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &ecc), SAR_OK);
  HCONTAINER rsa = Container("r1", true);
  RSAPUBLICKEYBLOB pub{};
  ASSERT_EQ(SKF_GenRSAKeyPair(rsa, 2048, &pub), SAR_OK);
  SKF_CloseContainer(con);
  SKF_CloseContainer(rsa);

  EXPECT_TRUE(CardFile("3F00-4F02-4E02").size() > 0);
  EXPECT_TRUE(CardFile("3F00-4F03-4E02").size() > 0);
  const Bytes index = CardFile("3F00-4F04-4E02");
  ASSERT_GE(index.size(), 18u * 6);
  std::map<unsigned, int> kinds;
  std::set<unsigned> fids;
  for (size_t at = 0; at + 18 <= index.size(); at += 18) {
    const unsigned char* e = &index[at];
    if (e[1] != 1) {
      EXPECT_EQ(Bytes(e, e + 18), Bytes(18, 0xFF)) << "free entry " << at / 18;
      continue;
    }
    ++kinds[e[0]];
    SCOPED_TRACE("entry " + std::to_string(at / 18) + " kind " + std::to_string(e[0]));
    EXPECT_EQ(Bytes(e + 2, e + 6), Bytes(4, 0));
    const unsigned attrFid = Le16(e + 6), valueFid = Le16(e + 8);
    EXPECT_GE(attrFid, 0x5000u);
    EXPECT_TRUE(fids.insert(attrFid).second);
    const Bytes record = CardFile("3F00-4F04-" + FidText(attrFid));
    EXPECT_EQ(record.size(), Le16(e + 10));
    const std::map<uint32_t, Bytes> attrs = Attributes(record);
    ASSERT_FALSE(attrs.empty());
    switch (e[0]) {
      case 0: {
        EXPECT_EQ(valueFid, 0u);
        const Bytes& name = attrs.at(kContainerName);
        const std::string text(name.begin(), name.end());
        EXPECT_TRUE(text == std::string("c1", 3) || text == std::string("r1", 3)) << text;
        break;
      }
      case 18: {
        // The public key blob: bit length 256 (little-endian), X and Y right-aligned.
        const Bytes value = CardFile("3F00-4F04-" + FidText(valueFid));
        ASSERT_EQ(value.size(), sizeof(ECCPUBLICKEYBLOB));
        EXPECT_EQ(std::memcmp(value.data(), &ecc, sizeof ecc), 0);
        EXPECT_TRUE(fids.insert(valueFid).second);
        break;
      }
      case 2:
      case 3:
        // RSA keys: the key length in bytes.
        EXPECT_EQ(Bytes(e + 14, e + 18), Bytes({0x00, 0x01, 0x00, 0x00}));
        EXPECT_TRUE(fids.insert(valueFid).second);
        break;
      case 19:
        EXPECT_EQ(attrs.at(kPrivate), Bytes{1});
        EXPECT_TRUE(fids.insert(valueFid).second);
        break;
    }
  }
  EXPECT_EQ(kinds, (std::map<unsigned, int>{{0, 2}, {2, 1}, {3, 1}, {18, 1}, {19, 1}}));
}

// The container "JDZM7614        " is no token object: making it writes nothing to the card,
// and it is gone after a restart. Without its blanks it is an ordinary container.
TEST_P(Mass0Card, AContainerThatIsNoTokenObjectWritesNothing) {
  CreateApp();
  Login();
  const std::map<std::string, Bytes> before = CardFiles();
  HCONTAINER special = Container("JDZM7614        ", true);
  ASSERT_NE(special, nullptr);
  EXPECT_EQ(Containers(), std::string("JDZM7614        \0\0", 18));
  EXPECT_EQ(CardFiles(), before);
  HCONTAINER plain = Container("JDZM7614", true);
  EXPECT_NE(CardFiles(), before);
  SKF_CloseContainer(special);
  SKF_CloseContainer(plain);
  Start();
  OpenApp();
  EXPECT_EQ(Containers(), std::string("JDZM7614\0\0", 10));
}

// Two processes creating containers on one key at the same time take distinct slots and
// distinct files: every container is there afterwards.
TEST_P(Mass0Card, TwoProcessesCreatingContainersGetDistinctSlots) {
  CreateApp();
  Disconnect();
  constexpr int kEach = 6;
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    pids[p] = fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      int failures = 0;
      DEVHANDLE dev = nullptr;
      HAPPLICATION app = nullptr;
      std::string name = name_, appName(kApp), user(kUser);
      ULONG retry = 0;
      if (SKF_ConnectDev(&name[0], &dev) != SAR_OK || SKF_OpenApplication(dev, &appName[0], &app) != SAR_OK ||
          SKF_VerifyPIN(app, USER_TYPE, &user[0], &retry) != SAR_OK)
        _exit(100);
      for (int i = 0; i < kEach; ++i) {
        std::string con = "p" + std::to_string(p) + "-" + std::to_string(i);
        HCONTAINER h = nullptr;
        if (SKF_CreateContainer(app, &con[0], &h) != SAR_OK) ++failures;
        else SKF_CloseContainer(h);
      }
      SKF_CloseApplication(app);
      SKF_DisConnectDev(dev);
      _exit(failures);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  Connect();
  OpenApp();
  std::set<std::string> names;
  const std::string list = Containers();
  for (size_t at = 0; at < list.size() && list[at] != '\0'; at = list.find('\0', at) + 1)
    names.insert(list.substr(at, list.find('\0', at) - at));
  EXPECT_EQ(names.size(), 2u * kEach) << list;
  const Bytes index = CardFile("3F00-4F02-4E02");
  std::set<unsigned> fids;
  int used = 0;
  for (size_t at = 0; at + 18 <= index.size(); at += 18)
    if (index[at + 1] == 1) {
      ++used;
      EXPECT_TRUE(fids.insert(Le16(&index[at + 6])).second);
    }
  EXPECT_EQ(used, 2 * kEach);
}

// PINs: a wrong old PIN changes nothing and tells the tries left; a locked user PIN is set
// anew under the administrator PIN; the security state follows the logins (user 2,
// administrator 1).
TEST_P(Mass0Card, PinsAndTheSecurityState) {
  CreateApp();
  std::string user(kUser), admin(kAdmin), wrong("00000000"), next("24681357");
  ULONG retry = 0;
  EXPECT_EQ(SKF_ChangePIN(app_, USER_TYPE, &wrong[0], &next[0], &retry), SAR_PIN_INCORRECT);
  EXPECT_EQ(retry, 9u);
  ASSERT_EQ(SKF_ChangePIN(app_, USER_TYPE, &user[0], &next[0], &retry), SAR_OK);
  EXPECT_EQ(retry, 10u);
  EXPECT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &user[0], &retry), SAR_PIN_INCORRECT);
  ASSERT_EQ(SKF_VerifyPIN(app_, USER_TYPE, &next[0], &retry), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 2u);
  ASSERT_EQ(SKF_VerifyPIN(app_, ADMIN_TYPE, &admin[0], &retry), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 1u);

  ULONG r = SAR_OK;
  for (int i = 0; i < 10 && r != SAR_PIN_LOCKED; ++i) r = SKF_VerifyPIN(app_, USER_TYPE, &wrong[0], &retry);
  EXPECT_EQ(r, SAR_PIN_LOCKED);
  EXPECT_EQ(SKF_UnblockPIN(app_, &wrong[0], &user[0], &retry), SAR_PIN_INCORRECT);
  ASSERT_EQ(SKF_UnblockPIN(app_, &admin[0], &user[0], &retry), SAR_OK);
  Login();
}

// Data files: the card guards their content with the file's rights; names, sizes and rights
// are kept across a restart; bounds and duplicates are refused.
TEST_P(Mass0Card, DataFilesKeepTheirRights) {
  CreateApp();
  Login();
  std::string open("open"), secret("secret");
  ASSERT_EQ(SKF_CreateFile(app_, &open[0], 300, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
  ASSERT_EQ(SKF_CreateFile(app_, &secret[0], 64, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  EXPECT_EQ(SKF_CreateFile(app_, &open[0], 10, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_FILE_ALREADY_EXIST);
  const Bytes data = Pattern(64, 7);
  ASSERT_EQ(SKF_WriteFile(app_, &secret[0], 0, const_cast<BYTE*>(data.data()), 64), SAR_OK);
  EXPECT_EQ(SKF_WriteFile(app_, &secret[0], 1, const_cast<BYTE*>(data.data()), 64), SAR_REQUEST_REFUSED);
  SKF_CloseApplication(app_);
  app_ = nullptr;

  Start();
  OpenApp();
  char names[64];
  ULONG size = sizeof names;
  ASSERT_EQ(SKF_EnumFiles(app_, names, &size), SAR_OK);
  EXPECT_EQ(std::string(names, size), std::string("open\0secret\0\0", 13));
  FILEATTRIBUTE info{};
  ASSERT_EQ(SKF_GetFileInfo(app_, &secret[0], &info), SAR_OK);
  EXPECT_EQ(info.FileSize, 64u);
  EXPECT_EQ(info.ReadRights, static_cast<ULONG>(SECURE_USER_ACCOUNT));
  Bytes out(64);
  ULONG len = 64;
  EXPECT_NE(SKF_ReadFile(app_, &secret[0], 0, 64, out.data(), &len), SAR_OK);
  EXPECT_NE(SKF_WriteFile(app_, &secret[0], 0, const_cast<BYTE*>(data.data()), 8), SAR_OK);
  EXPECT_EQ(ReadFile("open", 300), Bytes(300, 0));
  Login();
  EXPECT_EQ(ReadFile("secret", 64), data);
  ASSERT_EQ(SKF_DeleteFile(app_, &secret[0]), SAR_OK);
  size = sizeof names;
  ASSERT_EQ(SKF_EnumFiles(app_, names, &size), SAR_OK);
  EXPECT_EQ(std::string(names, size), std::string("open\0\0", 6));
}

// A container held open by a caller is not deleted (SAR_CANCEL); closed again, it is, with its
// keys, and it stays gone after a restart.
TEST_P(Mass0Card, DeletingAContainer) {
  CreateApp();
  Login();
  HCONTAINER made = Container("gone", true);
  ECCPUBLICKEYBLOB pub{};
  ASSERT_EQ(SKF_GenECCKeyPair(made, SGD_SM2_1, &pub), SAR_OK);
  HCONTAINER held = Container("gone", false);
  std::string name("gone"), none("none");
  EXPECT_EQ(SKF_DeleteContainer(app_, &name[0]), SAR_CANCEL);
  SKF_CloseContainer(held);
  EXPECT_EQ(SKF_DeleteContainer(app_, &none[0]), SAR_CONTAINER_NOT_EXISTS);
  ASSERT_EQ(SKF_DeleteContainer(app_, &name[0]), SAR_OK);
  EXPECT_EQ(Containers(), std::string("\0", 1));
  Start();
  OpenApp();
  EXPECT_EQ(Containers(), std::string("\0", 1));
  const Bytes index = CardFile("3F00-4F02-4E02");
  for (size_t at = 0; at + 18 <= index.size(); at += 18) EXPECT_NE(index[at + 1], 1) << "entry " << at / 18;
}

// The application "Default" of a blank key lives in DF 4F01 without a directory record: it
// opens with the key's default PINs and keeps a container with its pair across a restart.
TEST_P(Mass0Card, TheDefaultApplicationOfABlankKey) {
  OpenApp("Default");
  Login();
  HCONTAINER con = Container("d", true);
  ECCPUBLICKEYBLOB pub{};
  ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &pub), SAR_OK);
  SKF_CloseContainer(con);
  Start();
  OpenApp("Default");
  EXPECT_EQ(Containers(), std::string("d\0\0", 3));
  Login();
  con = Container("d", false);
  const Bytes e = Pattern(32, 9);
  ECCSIGNATUREBLOB sig{};
  ASSERT_EQ(Sm2Sign(con, e, &sig), SAR_OK);
  EXPECT_TRUE(Sm2Verifies(pub, e, sig));
  SKF_CloseContainer(con);
  EXPECT_FALSE(CardFile("3F00-4F01-4E02").empty());
}

// A session key wrapped for the container's own RSA exchange pair (made on the card) comes
// back in through SKF_ImportSessionKey, unwrapped by the card, as the same key.
TEST_P(Mass0Card, SessionKeyThroughTheExchangePair) {
  CreateApp();
  Login();
  HCONTAINER con = Container("x", true);
  RSAPUBLICKEYBLOB exch{};
  ASSERT_EQ(SKF_GenRSAKeyPairEx(con, 0, 1024, &exch), SAR_OK);
  Bytes wrapped(128);
  ULONG len = static_cast<ULONG>(wrapped.size());
  HANDLE exported = nullptr, imported = nullptr;
  ASSERT_EQ(SKF_RSAExportSessionKey(con, SGD_SM4_ECB, &exch, wrapped.data(), &len, &exported), SAR_OK);
  ASSERT_EQ(SKF_ImportSessionKey(con, SGD_SM4_ECB, wrapped.data(), len, &imported), SAR_OK);
  const Bytes block = Pattern(16, 11);
  Bytes out[2];
  int i = 0;
  for (HANDLE k : {exported, imported}) {
    BLOCKCIPHERPARAM param{};
    ASSERT_EQ(SKF_EncryptInit(k, param), SAR_OK);
    out[i].resize(16);
    ULONG n = 16;
    ASSERT_EQ(SKF_Encrypt(k, const_cast<BYTE*>(block.data()), 16, out[i].data(), &n), SAR_OK);
    ++i;
  }
  EXPECT_EQ(out[0], out[1]);
  wrapped[5] ^= 1;
  HANDLE none = nullptr;
  EXPECT_NE(SKF_ImportSessionKey(con, SGD_SM4_ECB, wrapped.data(), len, &none), SAR_OK);
  for (HANDLE k : {exported, imported}) EXPECT_EQ(SKF_CloseHandle(k), SAR_OK);
  SKF_CloseContainer(con);
}

// An SM2 exchange pair made on the host comes in enveloped for the card's signature pair: the
// container then shows its public key, and a session key wrapped for it is unwrapped by the
// card with the imported private key, also after a restart.
TEST_P(Mass0Card, EnvelopedSm2PairImported) {
  CreateApp();
  Login();
  HCONTAINER con = Container("env", true);
  ECCPUBLICKEYBLOB signPub{};
  ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &signPub), SAR_OK);
  alg::Bytes d, xy;
  Bytes room;
  ASSERT_NO_FATAL_FAILURE(ImportSm2Exchange(con, signPub, &d, &xy, &room));
  const auto* env = reinterpret_cast<const ENVELOPEDKEYBLOB*>(room.data());
  SKF_CloseContainer(con);

  Start();
  OpenApp();
  Login();
  con = Container("env", false);
  ECCPUBLICKEYBLOB exch = qtest::PublicKey<ECCPUBLICKEYBLOB>(con, FALSE);
  EXPECT_EQ(std::memcmp(&exch, &env->PubKey, sizeof exch), 0);
  Bytes blob(offsetof(ECCCIPHERBLOB, Cipher) + 16);
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
  HANDLE exported = nullptr, imported = nullptr;
  ASSERT_EQ(SKF_ECCExportSessionKey(con, SGD_SM4_ECB, &exch, cipher, &exported), SAR_OK);
  ASSERT_EQ(SKF_ImportSessionKey(con, SGD_SM4_ECB, blob.data(), static_cast<ULONG>(blob.size()), &imported), SAR_OK);
  const Bytes block = Pattern(16, 12);
  Bytes out[2];
  int i = 0;
  for (HANDLE k : {exported, imported}) {
    BLOCKCIPHERPARAM param{};
    ASSERT_EQ(SKF_EncryptInit(k, param), SAR_OK);
    out[i].resize(16);
    ULONG n = 16;
    ASSERT_EQ(SKF_Encrypt(k, const_cast<BYTE*>(block.data()), 16, out[i].data(), &n), SAR_OK);
    ++i;
  }
  EXPECT_EQ(out[0], out[1]);
  for (HANDLE k : {exported, imported}) EXPECT_EQ(SKF_CloseHandle(k), SAR_OK);
  SKF_CloseContainer(con);
}

// SM2 key agreement with the exchange pair kept in a card file: the key as sponsor against a
// responder computed on the host, and two containers of the key agreeing with each other; the
// sponsor's temporary key serves one agreement.
TEST_P(Mass0Card, Sm2KeyAgreementWithTheExchangePair) {
  CreateApp();
  Login();
  alg::Bytes d[2], xy[2];
  HCONTAINER con[2];
  for (int i = 0; i < 2; ++i) {
    con[i] = Container(i == 0 ? "a" : "b", true);
    ECCPUBLICKEYBLOB signPub{};
    ASSERT_EQ(SKF_GenECCKeyPair(con[i], SGD_SM2_1, &signPub), SAR_OK);
    Bytes envelope;
    ASSERT_NO_FATAL_FAILURE(ImportSm2Exchange(con[i], signPub, &d[i], &xy[i], &envelope));
  }
  auto blobOf = [](const alg::Bytes& v) {
    ECCPUBLICKEYBLOB b{};
    b.BitLen = 256;
    std::memcpy(b.XCoordinate + 32, v.data(), 32);
    std::memcpy(b.YCoordinate + 32, v.data() + 32, 32);
    return b;
  };
  auto encrypt = [](HANDLE key) {
    BLOCKCIPHERPARAM p{};
    Bytes out(16);
    ULONG len = 16;
    BYTE block[16] = {7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(SKF_EncryptInit(key, p), SAR_OK);
    EXPECT_EQ(SKF_Encrypt(key, block, 16, out.data(), &len), SAR_OK);
    return out;
  };
  BYTE aId[] = "alice", bId[] = "bob";

  // Sponsor "a" on the key, responder on the host with b's pairs.
  alg::Bytes peerR, peerRXy;
  ASSERT_TRUE(alg::Sm2Generate(peerR, peerRXy));
  ECCPUBLICKEYBLOB aTemp{}, bPub = blobOf(xy[1]), peerTemp = blobOf(peerRXy);
  HANDLE agreement = nullptr, aKey = nullptr;
  ASSERT_EQ(SKF_GenerateAgreementDataWithECC(con[0], SGD_SM4_ECB, &aTemp, aId, 5, &agreement), SAR_OK);
  alg::Bytes zA, zB, expected;
  ASSERT_TRUE(alg::Sm2Z(xy[0].data(), 64, aId, 5, zA));
  ASSERT_TRUE(alg::Sm2Z(xy[1].data(), 64, bId, 3, zB));
  alg::Bytes aTempXy(aTemp.XCoordinate + 32, aTemp.XCoordinate + 64);
  aTempXy.insert(aTempXy.end(), aTemp.YCoordinate + 32, aTemp.YCoordinate + 64);
  alg::Sm2Agreement responder{d[1], peerR, xy[0], aTempXy, zA, zB};
  ASSERT_TRUE(alg::Sm2AgreeKey(responder, 16, expected));
  ASSERT_EQ(SKF_GenerateKeyWithECC(agreement, &bPub, &peerTemp, bId, 3, &aKey), SAR_OK);
  BYTE block[16] = {7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  Bytes want(16);
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, expected.data(), block, 16, want.data()));
  EXPECT_EQ(encrypt(aKey), want);
  EXPECT_EQ(SKF_CloseHandle(aKey), SAR_OK);
  aKey = nullptr;
  EXPECT_NE(SKF_GenerateKeyWithECC(agreement, &bPub, &peerTemp, bId, 3, &aKey), SAR_OK);
  EXPECT_EQ(SKF_CloseHandle(agreement), SAR_OK);

  // Both parties on the key: "a" sponsors, "b" responds; they hold the same key.
  ECCPUBLICKEYBLOB aPub = blobOf(xy[0]), bTemp{};
  HANDLE bKey = nullptr;
  ASSERT_EQ(SKF_GenerateAgreementDataWithECC(con[0], SGD_SM4_ECB, &aTemp, aId, 5, &agreement), SAR_OK);
  ASSERT_EQ(SKF_GenerateAgreementDataAndKeyWithECC(con[1], SGD_SM4_ECB, &aPub, &aTemp, &bTemp, bId, 3, aId, 5, &bKey),
            SAR_OK);
  ASSERT_EQ(SKF_GenerateKeyWithECC(agreement, &bPub, &bTemp, bId, 3, &aKey), SAR_OK);
  EXPECT_EQ(encrypt(aKey), encrypt(bKey));
  for (HANDLE k : {agreement, aKey, bKey}) EXPECT_EQ(SKF_CloseHandle(k), SAR_OK);

  // A container without an SM2 exchange pair has nothing to agree with.
  HCONTAINER bare = Container("bare", true);
  EXPECT_EQ(SKF_GenerateAgreementDataWithECC(bare, SGD_SM4_ECB, &aTemp, nullptr, 0, &agreement), SAR_KEYNOTFOUNTERR);
  for (HCONTAINER h : {con[0], con[1], bare}) SKF_CloseContainer(h);
}

// Keys and certificates another program wrote into "Default" name their container by
// CKA_LABEL, not through the container's record: the application gives them to that
// container (the signature pair and certificate here, by their usage). Another application
// names its members through the record only.
TEST_P(Mass0Card, DefaultMatchesUnnamedObjectsByLabel) {
  struct Row {
    const char* app;
    unsigned short df;
    bool matched;
  };
  for (const Row& row : {Row{"Default", 0x4F01, true}, Row{kApp, 0x4F02, false}}) {
    SCOPED_TRACE(row.app);
    Start();
    if (row.matched) {
      OpenApp(row.app);
    } else {
      CreateApp(row.app);
    }
    Login();
    HCONTAINER con = Container("Signer", true);
    ECCPUBLICKEYBLOB pub{};
    ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &pub), SAR_OK);
    const Bytes cert = Pattern(700, 21);
    ASSERT_EQ(SKF_ImportCertificate(con, TRUE, const_cast<BYTE*>(cert.data()), 700), SAR_OK);
    SKF_CloseContainer(con);
    Disconnect();
    sim_.reset();

    // The container's record names nothing; every other object gets the label "signer".
    const std::string dir = "3F00-" + FidText(row.df) + "-";
    Bytes index = CardFile(dir + "4E02");
    const Bytes label{0x03, 0x00, 0x00, 0x00, 0x06, 0x00, 's', 'i', 'g', 'n', 'e', 'r'};
    for (size_t at = 0; at + 18 <= index.size(); at += 18) {
      unsigned char* e = &index[at];
      if (e[1] != 1) continue;
      const std::string file = dir + FidText(Le16(e + 6));
      Bytes record = CardFile(file);
      if (e[0] == 0) {
        for (size_t i = 0; i + 6 <= record.size(); i += 6 + Le16(&record[i + 4])) {
          const uint32_t type = record[i] | (record[i + 1] << 8) | (record[i + 2] << 16) |
                                (static_cast<uint32_t>(record[i + 3]) << 24);
          if (type >= 0x80001002 && type <= 0x8000100A)
            std::fill(record.begin() + i + 6, record.begin() + i + 6 + Le16(&record[i + 4]), 0xFF);
        }
      } else {
        record.insert(record.end(), label.begin(), label.end());
        e[10] = static_cast<unsigned char>(record.size());
        e[11] = static_cast<unsigned char>(record.size() >> 8);
      }
      ASSERT_NO_FATAL_FAILURE(PutCardFile(file, record));
    }
    ASSERT_NO_FATAL_FAILURE(PutCardFile(dir + "4E02", index));

    Start();
    OpenApp(row.app);
    Login();
    con = Container("Signer", false);
    Bytes out(1024);
    ULONG len = static_cast<ULONG>(out.size());
    const ULONG exported = SKF_ExportCertificate(con, TRUE, out.data(), &len);
    ECCPUBLICKEYBLOB now{};
    ULONG pubLen = sizeof now;
    const ULONG pubResult = SKF_ExportPublicKey(con, TRUE, reinterpret_cast<BYTE*>(&now), &pubLen);
    const Bytes e = Pattern(32, 22);
    ECCSIGNATUREBLOB sig{};
    if (row.matched) {
      ASSERT_EQ(exported, SAR_OK);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + len), cert);
      ASSERT_EQ(pubResult, SAR_OK);
      EXPECT_EQ(std::memcmp(&now, &pub, sizeof now), 0);
      ASSERT_EQ(Sm2Sign(con, e, &sig), SAR_OK);
      EXPECT_TRUE(Sm2Verifies(pub, e, sig));
    } else {
      EXPECT_NE(exported, SAR_OK);
      EXPECT_NE(pubResult, SAR_OK);
      EXPECT_NE(Sm2Sign(con, e, &sig), SAR_OK);
    }
    SKF_CloseContainer(con);
  }
}

// An RSA exchange pair made on the host comes in enveloped for the card's RSA signature pair;
// afterwards the card decrypts with it what the host encrypted to its public key.
TEST_P(Mass0Card, EnvelopedRsaPairImported) {
  CreateApp();
  Login();
  HCONTAINER con = Container("renv", true);
  RSAPUBLICKEYBLOB signPub{};
  ASSERT_EQ(SKF_GenRSAKeyPair(con, 1024, &signPub), SAR_OK);
  alg::RsaPrivateKey key;
  ASSERT_TRUE(alg::RsaGenerate(1024, key));
  RSAPRIVATEKEYBLOB blob{};
  blob.AlgID = SGD_RSA;
  blob.BitLen = 1024;
  auto put = [](BYTE* field, size_t size, const alg::Bytes& v) { std::memcpy(field + size - v.size(), v.data(), v.size()); };
  put(blob.Modulus, sizeof blob.Modulus, key.n);
  put(blob.PublicExponent, sizeof blob.PublicExponent, key.e);
  put(blob.PrivateExponent, sizeof blob.PrivateExponent, key.d);
  put(blob.Prime1, sizeof blob.Prime1, key.p);
  put(blob.Prime2, sizeof blob.Prime2, key.q);
  put(blob.Prime1Exponent, sizeof blob.Prime1Exponent, key.dp);
  put(blob.Prime2Exponent, sizeof blob.Prime2Exponent, key.dq);
  put(blob.Coefficient, sizeof blob.Coefficient, key.qinv);
  alg::Bytes session(16);
  ASSERT_TRUE(alg::RandomBytes(session.data(), session.size()));
  Bytes encrypted(sizeof blob + 15 - (sizeof blob + 15) % 16, 0);
  std::memcpy(encrypted.data(), &blob, sizeof blob);
  ASSERT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, session.data(), encrypted.data(), encrypted.size(),
                            encrypted.data()));
  // The session key PKCS#1 v1.5-encrypted by libcrypto to the signature pair.
  EVP_PKEY* evp = RsaPublicEvp(signPub);
  ASSERT_NE(evp, nullptr);
  Bytes wrapped = RsaEncryptPkcs1(evp, session.data(), session.size());
  EVP_PKEY_free(evp);
  const size_t wrappedLen = wrapped.size();
  const bool ok = wrappedLen != 0;
  ASSERT_TRUE(ok);
  ASSERT_EQ(SKF_ImportRSAKeyPair(con, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrappedLen), encrypted.data(),
                                 static_cast<ULONG>(encrypted.size())),
            SAR_OK);
  const RSAPUBLICKEYBLOB exch = qtest::PublicKey<RSAPUBLICKEYBLOB>(con, FALSE);
  EXPECT_EQ(std::memcmp(exch.Modulus, blob.Modulus, sizeof exch.Modulus), 0);
  EXPECT_EQ(std::memcmp(exch.PublicExponent, blob.PublicExponent, sizeof exch.PublicExponent), 0);
  // A session key wrapped for the imported pair is unwrapped by the card.
  Bytes again(128);
  ULONG len = static_cast<ULONG>(again.size());
  HANDLE exported = nullptr, imported = nullptr;
  ASSERT_EQ(SKF_RSAExportSessionKey(con, SGD_SM4_ECB, const_cast<RSAPUBLICKEYBLOB*>(&exch), again.data(), &len,
                                    &exported),
            SAR_OK);
  ASSERT_EQ(SKF_ImportSessionKey(con, SGD_SM4_ECB, again.data(), len, &imported), SAR_OK);
  for (HANDLE k : {exported, imported}) EXPECT_EQ(SKF_CloseHandle(k), SAR_OK);
  SKF_CloseContainer(con);
}

// The security state goes back to none when cleared, and the private keys no longer sign.
TEST_P(Mass0Card, ClearingTheSecurityState) {
  CreateApp();
  Login();
  HCONTAINER con = Container("s", true);
  ECCPUBLICKEYBLOB pub{};
  ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &pub), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 2u);
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 0u);
  const Bytes e = Pattern(32, 13);
  ECCSIGNATUREBLOB sig{};
  EXPECT_NE(Sm2Sign(con, e, &sig), SAR_OK);
  std::string admin(kAdmin);
  ULONG retry = 0;
  ASSERT_EQ(SKF_VerifyPIN(app_, ADMIN_TYPE, &admin[0], &retry), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 1u);
  ASSERT_EQ(SKF_ClearSecureState(app_), SAR_OK);
  EXPECT_EQ(SKF_GetSecureState(app_), 0u);
  Login();
  ASSERT_EQ(Sm2Sign(con, e, &sig), SAR_OK);
  EXPECT_TRUE(Sm2Verifies(pub, e, sig));
  SKF_CloseContainer(con);
}

// A save cut off after every number of commands: after plugging the key in again and opening
// the application anew, the object is the old one or the new one, never missing.
struct Mass0Interrupted : Mass0Card {
  void Reopen() {
    Disconnect();
    if (sim_->Nodes().empty()) {
      ASSERT_TRUE(sim_->Plug(Node(), Kind()));
    }
    sim_->SetFault(Node(), keysim::Fault());
    Connect();
    OpenApp();
    Login();
  }
  void Sweep(const std::function<ULONG(int)>& save, const std::function<int(int)>& check) {
    // The PCIe card takes twice the wire commands per APDU.
    const int limit = Kind() == keysim::Kind::Pcie ? 1200 : 400;
    for (int n = 0; n < limit; ++n) {
      keysim::Fault fault;
      fault.pull_out_after = n;
      sim_->SetFault(Node(), fault);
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

TEST_P(Mass0Interrupted, EachObjectIsOldOrNew) {
  CreateApp();
  Login();
  HCONTAINER con = Container("c", true);
  ECCPUBLICKEYBLOB pub{};
  ASSERT_EQ(SKF_GenECCKeyPair(con, SGD_SM2_1, &pub), SAR_OK);
  Bytes cert = Pattern(500, 0);
  ASSERT_EQ(SKF_ImportCertificate(con, TRUE, cert.data(), 500), SAR_OK);
  SKF_CloseContainer(con);

  // A data file written across several of the card's write pieces.
  std::string file("f");
  ASSERT_EQ(SKF_CreateFile(app_, &file[0], 600, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  Bytes content = Pattern(600, 40);
  ASSERT_EQ(SKF_WriteFile(app_, &file[0], 0, content.data(), 600), SAR_OK);

  struct Row {
    const char* what;
    std::function<ULONG(int)> save;
    std::function<int(int)> check;
  };
  Bytes next, nextContent;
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
      {"key pair generation",
       [&](int) {
         HCONTAINER h = Container("c", false);
         ECCPUBLICKEYBLOB p{};
         return SKF_GenECCKeyPair(h, SGD_SM2_1, &p);
       },
       [&](int) {
         HCONTAINER h = Container("c", false);
         ECCPUBLICKEYBLOB now = qtest::PublicKey<ECCPUBLICKEYBLOB>(h, TRUE);
         const Bytes e = Pattern(32, 3);
         ECCSIGNATUREBLOB sig{};
         if (Sm2Sign(h, e, &sig) != SAR_OK || !Sm2Verifies(now, e, sig) || ExportCert(h, TRUE) != cert) return -1;
         const bool changed = std::memcmp(&now, &pub, sizeof now) != 0;
         pub = now;
         return changed ? 1 : 0;
       }},
      {"data file write",
       [&](int n) {
         const Bytes part = Pattern(450, static_cast<unsigned>(n + 50));
         nextContent = content;
         std::copy(part.begin(), part.end(), nextContent.begin() + 100);
         return SKF_WriteFile(app_, &file[0], 100, const_cast<BYTE*>(part.data()), 450);
       },
       [&](int) {
         const Bytes now = ReadFile("f", 600);
         const int v = now == nextContent ? 1 : now == content ? 0 : -1;
         if (v == 1) content = nextContent;
         return v;
       }},
      {"container create",
       [&](int n) {
         std::string name = "n" + std::to_string(n);
         HCONTAINER h = nullptr;
         return SKF_CreateContainer(app_, &name[0], &h);
       },
       [&](int n) {
         const std::string list = Containers();
         const std::string name = "n" + std::to_string(n);
         // Every container made before is whole, and the new one is there or not.
         const bool there = list.find(std::string(1, '\0') + name + '\0') != std::string::npos ||
                            list.compare(0, name.size() + 1, name + '\0') == 0;
         if (list.find('c') == std::string::npos) return -1;
         return there ? 1 : 0;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sweep(row.save, row.check);
  }
}

INSTANTIATE_TEST_SUITE_P(Usb, Mass0Card, ::testing::Values(keysim::Kind::Mass0, keysim::Kind::Mass0Gen1),
                         qtest::Mass0KindName);
INSTANTIATE_TEST_SUITE_P(Keys, Mass0Interrupted,
                         ::testing::Values(keysim::Kind::Mass0, keysim::Kind::Mass0Gen1, keysim::Kind::Pcie),
                         qtest::Mass0KindName);

}  // namespace
