// The family-2 commands byte for byte, their replies, their status words and the arguments
// they refuse before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CApduMgrMass2.h"
#include "fake_card.h"

namespace {

using m2test::Bytes;
using m2test::FakeDevice;
using m2test::H;

// The application and container IDs have different high and low bytes, so each expected APDU shows
// them big-endian. For example, kApp goes out as 01 02, both in the data field and, for the file
// commands, as P1 P2.
constexpr unsigned short kApp = 0x0102;
constexpr unsigned short kCon = 0x0304;

// Gives hex text for n zero bytes, two characters per byte. Zeros(30) is 60 '0' characters: the
// padding that brings the two-byte name "f1" up to CreateFile's 32-byte name field.
std::string Zeros(size_t n) { return std::string(2 * n, '0'); }

// One command under check: the call made on a fresh manager, the data the fake card answers with,
// and the single APDU that call must produce.
struct CommandCase {
  const char* name;
  std::function<unsigned int(CApduMgrMass2&)> call;
  std::string reply;     // response data (hex); status 9000
  std::string expected;  // the command APDU (hex, blanks ignored)
};

// IV bytes are A0..AF and the padding type is 1. The memset leaves every other field at zero, so
// the block EncryptInit sends ends in the padding word 00000001 followed by four zero bytes.
Struct_BLOCKCIPHERPARAM CbcParam() {
  Struct_BLOCKCIPHERPARAM p;
  std::memset(&p, 0, sizeof p);
  for (int i = 0; i < 16; ++i) p.IV[i] = static_cast<BYTE>(0xA0 + i);
  p.IVLen = 16;
  p.PaddingType = 1;
  return p;
}

// Sixteen distinct bytes, used as key, data and MAC input. k16Hex holds the same bytes as hex, so
// a case that sends only a prefix of k16 shows exactly how many bytes went out.
const unsigned char k16[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::string k16Hex = "000102030405060708090A0B0C0D0E0F";

// Each expected APDU reads CLA INS P1 P2, then 00 and a two-byte Lc, then the data, and for
// commands that return data a two-byte Le. InitDev("LBL") gives 80 00 00 02, then 00 00 03, then
// 4C 42 4C.
TEST(Mass2Commands, EachCommandIsBuiltByteForByte) {
  const std::vector<CommandCase> cases = {
      {"InitDev", [](CApduMgrMass2& m) { return m.InitDev("LBL"); }, "", "80 00 00 02 00 00 03 4C424C"},
      {"SetLabel", [](CApduMgrMass2& m) { return m.SetLabel(reinterpret_cast<const unsigned char*>("ab"), 2); },
       "", "80 02 00 00 00 00 02 6162"},
      {"DevAuth", [](CApduMgrMass2& m) { return m.DevAuth(0, k16, 16); }, "",
       "80 10 00 00 00 00 10" + k16Hex},
      {"ChangeDevAuthKey", [](CApduMgrMass2& m) { return m.ChangeDevAuthKey(0, k16, 4); }, "",
       "80 12 00 00 00 00 04 00010203"},
      {"ClearSecureState", [](CApduMgrMass2& m) { return m.ClearSecureState(kApp); }, "",
       "80 1C 00 00 00 00 02 0102"},
      {"EnumApplication",
       [](CApduMgrMass2& m) {
         // A null buffer with size 0 is the size query; the command carries no data, so Lc is 00
         // 00.
         unsigned int size = 0;
         return m.EnumApplication(nullptr, &size);
       },
       "", "80 22 00 00 00 00 00"},
      {"DeleteApplication", [](CApduMgrMass2& m) { return m.DeleteApplication("APP"); }, "",
       "80 24 00 00 00 00 03 415050"},
      {"CloseApplication", [](CApduMgrMass2& m) { return m.CloseApplication(kApp); }, "",
       "80 28 00 00 00 00 02 0102"},
      {"CreateFile",
       [](CApduMgrMass2& m) {
         // The 44-byte data field (Lc 2C) is the 32-byte zero-padded name followed by size, read
         // rights and write rights, each a 4-byte big-endian word: 32 + 3 × 4 = 44.
         Struct_FILEATTRIBUTE a;
         std::memset(&a, 0xEE, sizeof a);  // bytes after the name's terminator are not sent
         std::strcpy(a.FileName, "f1");
         a.FileSize = 0x100;
         a.ReadRights = 0xFF;
         a.WriteRights = 0x10;
         return m.CreateFile(kApp, &a);
       },
       "", "80 30 01 02 00 00 2C 6631" + Zeros(30) + "00000100 000000FF 00000010"},
      {"DeleteFile", [](CApduMgrMass2& m) { return m.DeleteFile(kApp, "f1"); }, "",
       "80 32 01 02 00 00 02 6631"},
      {"EnumFile",
       [](CApduMgrMass2& m) {
         // EnumFile names the application in P1 P2 instead of in the data, so Lc is zero.
         unsigned int size = 0;
         return m.EnumFile(kApp, nullptr, &size);
       },
       "", "80 34 01 02 00 00 00"},
      {"ReadFile",
       [](CApduMgrMass2& m) {
         // The data is app, offset, length, name length and name: 2+2+2+2+2 = 10, so Lc is 0A. The
         // requested length 0x20 is repeated as Le.
         Bytes out;
         return m.ReadFile(kApp, 0x10, 0x20, "f1", out);
       },
       "", "80 38 00 00 00 00 0A 0102 0010 0020 0002 6631 0020"},
      {"WriteFile",
       [](CApduMgrMass2& m) {
         // The data is app, offset 5, name length, name, data length and data: 2+2+2+2+2+2 = 12
         // bytes, so Lc is 0C, and no Le follows.
         const unsigned char d[] = {0xAA, 0xBB};
         return m.WriteFile(kApp, 5, "f1", d, 2);
       },
       "", "80 3A 00 00 00 00 0C 0102 0005 0002 6631 0002 AABB"},
      {"CloseContainer", [](CApduMgrMass2& m) { return m.CloseContainer(kApp, kCon); }, "",
       "80 44 00 00 00 00 04 0102 0304"},
      {"EnumContainer",
       [](CApduMgrMass2& m) {
         // EnumContainer carries the application ID as its only data, so Lc is 02.
         unsigned int size = 0;
         return m.EnumContainer(kApp, nullptr, &size);
       },
       "", "80 46 00 00 00 00 02 0102"},
      {"DeleteContainer", [](CApduMgrMass2& m) { return m.DeleteContainer(kApp, "c"); }, "",
       "80 48 00 00 00 00 03 0102 63"},
      {"ImportCertificate",
       [](CApduMgrMass2& m) {
         // The data is app, container, the kind byte, a 4-byte length and the certificate:
         // 2+2+1+4+3 = 12.
         const unsigned char cert[] = {0x30, 0x01, 0x00};
         return m.ImportCertificate(kApp, kCon, 1, cert, 3);
       },
       "", "80 4C 00 00 00 00 0C 0102 0304 01 00000003 300100"},
      {"ImportCertificate kind above 2",
       [](CApduMgrMass2& m) {
         // A kind of 7 goes out as kind byte 02, the same byte kind 2 would give.
         const unsigned char cert[] = {0x30};
         return m.ImportCertificate(kApp, kCon, 7, cert, 1);
       },
       "", "80 4C 00 00 00 00 0A 0102 0304 02 00000001 30"},
      {"GenRandom",
       [](CApduMgrMass2& m) {
         // With no data the APDU is the header, the 00 marker and the two-byte Le 0010 for the 16
         // requested bytes; the reply carries exactly those 16 bytes.
         Bytes out;
         return m.GenRandom(16, out);
       },
       "00112233445566778899AABBCCDDEEFF", "80 50 00 00 00 00 10"},
      {"RSASignData",
       [](CApduMgrMass2& m) {
         // The third argument, 2, becomes P1. The data is app, container and the three input bytes
         // (Lc 07), and Le 0000 leaves the reply length open.
         const unsigned char d[] = {1, 2, 3};
         Bytes out;
         return m.RSASignData(kApp, kCon, 2, 0, d, 3, out);
       },
       "5151", "80 58 02 00 00 00 07 0102 0304 010203 0000"},
      {"ImportRSAKeyPair",
       [](CApduMgrMass2& m) {
         // Every length goes out as a 4-byte word: 0x401, then length 1 and the byte AA, then 1024
         // as 00000400, then length 2 and BB CC. With app and container that is 2+2+4+4+1+4+4+2 =
         // 23 bytes, so Lc is 17.
         const unsigned char w[] = {0xAA}, e[] = {0xBB, 0xCC};
         return m.ImportRSAKeyPair(kApp, kCon, 0x401, w, 1, 1024, e, 2);
       },
       "", "80 56 00 00 00 00 17 0102 0304 00000401 00000001 AA 00000400 00000002 BBCC"},
      {"ExportPublicKey",
       [](CApduMgrMass2& m) {
         // The selector argument 1 becomes P1, the data is app and container, and Le is 0000.
         Bytes out;
         return m.ExportPublicKey(kApp, kCon, 1, out);
       },
       "00000100", "80 88 01 00 00 00 04 0102 0304 0000"},
      {"ImportSessionKeyRSA",
       [](CApduMgrMass2& m) {
         // Lc 0E is 2+2+4+4+2. Le 0002 asks for the two-byte session key ID, which the reply 0009
         // carries.
         const unsigned char w[] = {0xAA, 0xBB};
         unsigned short id = 0;
         return m.ImportSessionKeyRSA(kApp, kCon, 0x401, w, 2, &id);
       },
       "0009", "80 A0 00 00 00 00 0E 0102 0304 00000401 00000002 AABB 0002"},
      {"ImportSessionKey",
       [](CApduMgrMass2& m) {
         // This form names no application or container. The data is the 4-byte 0x401 word, the key
         // length 0010 and the 16 key bytes: 4+2+16 = 22, so Lc is 16, with Le 0002 for the
         // returned ID.
         unsigned short id = 0;
         return m.ImportSessionKey(0x401, k16, 16, &id);
       },
       "0001", "80 A3 00 00 00 00 16 00000401 0010" + k16Hex + "0002"},
      {"EncryptInit",
       [](CApduMgrMass2& m) {
         // Lc 24 is 36 bytes: app 2, container 2, key ID 2, the 0x402 word 4, IV length 2, IV 16,
         // and the two trailing 4-byte words.
         Struct_BLOCKCIPHERPARAM p = CbcParam();
         return m.EncryptInit(kApp, kCon, 5, 0x402, &p);
       },
       "", "80 A4 00 00 00 00 24 0102 0304 0005 00000402 0010 A0A1A2A3A4A5A6A7A8A9AAABACADAEAF 00000001 00000000"},
      {"DecryptInit",
       [](CApduMgrMass2& m) {
         Struct_BLOCKCIPHERPARAM p = CbcParam();
         // With IVLen 0 the IV bytes are left out and only the length 0000 stays. The data shrinks
         // by 16 to 20 bytes (Lc 14), and INS AC sets it apart from EncryptInit.
         p.IVLen = 0;
         return m.DecryptInit(kApp, kCon, 5, 0x401, &p);
       },
       "", "80 AC 00 00 00 00 14 0102 0304 0005 00000401 0000 00000001 00000000"},
      {"Encrypt",
       [](CApduMgrMass2& m) {
         // Six bytes of app, container and key ID, then the 16 input bytes, then Le 0000: 22 bytes
         // of data, so Lc is 16.
         Bytes out;
         return m.Encrypt(kApp, kCon, 5, k16, 16, out);
       },
       "", "80 A6 00 00 00 00 16 0102 0304 0005" + k16Hex + "0000"},
      {"DecryptUpdate",
       [](CApduMgrMass2& m) {
         // Only the first 3 bytes of k16 (00 01 02) are sent, as the length argument asks, giving
         // Lc 09.
         Bytes out;
         return m.DecryptUpdate(kApp, kCon, 5, k16, 3, out);
       },
       "", "80 B0 00 00 00 00 09 0102 0304 0005 000102 0000"},
      {"EncryptFinal without data",
       [](CApduMgrMass2& m) {
         // A null input with length 0 sends only app, container and key ID, still followed by Le
         // 0000.
         Bytes out;
         return m.EncryptFinal(kApp, kCon, 5, nullptr, 0, out);
       },
       "", "80 AA 00 00 00 00 06 0102 0304 0005 0000"},
      {"MacUpdate", [](CApduMgrMass2& m) { return m.MacUpdate(kApp, kCon, 5, k16, 2); }, "",
       "80 C0 00 00 00 00 08 0102 0304 0005 0001"},
      {"MacFinal",
       [](CApduMgrMass2& m) {
         // MacFinal's reply is the 16 MAC bytes. MacUpdate just above sends only 00 01, the two
         // bytes its length asks for, and has no Le.
         Bytes out;
         return m.MacFinal(kApp, kCon, 5, nullptr, 0, out);
       },
       k16Hex, "80 C2 00 00 00 00 06 0102 0304 0005 0000"},
      {"DigestInit without a key", [](CApduMgrMass2& m) { return m.DigestInit(1, nullptr, 0, nullptr); }, "",
       "80 B4 00 01"},
      {"Digest",
       [](CApduMgrMass2& m) {
         // Digest sends "abc" as 61 62 63 with Le 0000. DigestInit above, given no key, is a bare
         // four-byte header with algorithm 1 in P2 and no Lc.
         Bytes out;
         return m.Digest(reinterpret_cast<const unsigned char*>("abc"), 3, out);
       },
       "", "80 B6 00 00 00 00 03 616263 0000"},
      {"DigestUpdate",
       [](CApduMgrMass2& m) { return m.DigestUpdate(reinterpret_cast<const unsigned char*>("abc"), 3); }, "",
       "80 B8 00 00 00 00 03 616263"},
      {"DigestFinal without data",
       [](CApduMgrMass2& m) {
         // DigestFinal with no data sends Lc 00 00 and, unlike Digest, no Le.
         Bytes out;
         return m.DigestFinal(nullptr, 0, out);
       },
       "", "80 BA 00 00 00 00 00"},
      {"DestroySessionKey in a container", [](CApduMgrMass2& m) { return m.DestroySessionKey(kApp, kCon, 5); },
       "", "80 C4 00 00 00 00 06 0102 0304 0005"},
      {"DestroySessionKey by ID", [](CApduMgrMass2& m) { return m.DestroySessionKey(5); }, "",
       "80 C5 00 00 00 00 02 0005 0000"},
  };
  // Each case gets its own fake device, so Sent() counts only that case's APDUs.
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice d;
    // The reply data comes back with status 9000, per the struct's field comment, so each call is
    // expected to return 0.
    d.Reply(c.reply);
    CApduMgrMass2 mgr(d.dev());
    EXPECT_EQ(c.call(mgr), 0u);
    // If no APDU or more than one was sent, ASSERT returns from the whole test body here, so
    // SentHex(0) is never read and the remaining cases do not run.
    ASSERT_EQ(d.Sent(), 1u);
    EXPECT_EQ(d.SentHex(0), H(c.expected));
  }
}

// One device and manager serve every call here, so SentHex(i) counts all APDUs sent so far and
// each index below includes the earlier calls.
TEST(Mass2Commands, RepliesAreReadIntoTheirOutputs) {
  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());

  // The three reply bytes become the limit, the tries left and the default flag: 10, 5 and 1.
  d.Reply("0A 05 01");
  unsigned char limit = 0, left = 0, isDefault = 0;
  ASSERT_EQ(mgr.GetPinInfo(kApp, 1, &limit, &left, &isDefault), 0u);
  // The PIN type 1 is P2, the app ID is the data, and Le 0003 asks for the three reply bytes.
  EXPECT_EQ(d.SentHex(0), H("80 14 00 01 00 00 02 0102 0003"));
  EXPECT_EQ(limit, 10);
  EXPECT_EQ(left, 5);
  EXPECT_EQ(isDefault, 1);
  // This second GetPinInfo is APDU 1, so OpenApplication below is APDU 2.
  d.Reply("0A 05 01");
  EXPECT_EQ(mgr.GetPinInfo(kApp, 0, nullptr, nullptr, nullptr), 0u);  // each output may be null

  // Ten bytes read big-endian: the rights word 000000FF, the single bytes 01 and 03, the word 0005
  // and the app ID 0102.
  d.Reply("000000FF 01 03 0005 0102");
  Struct_cosAPPLICATIONINFO_status st;
  ASSERT_EQ(mgr.OpenApplication("APP", &st), 0u);
  EXPECT_EQ(d.SentHex(2), H("80 26 00 00 00 00 03 415050"));
  EXPECT_EQ(m2test::V(st.CreateFileRights), 0xFFu);
  EXPECT_EQ(st.Byte4, 1);
  EXPECT_EQ(st.Byte5, 3);
  EXPECT_EQ(st.Word6, 5);
  EXPECT_EQ(m2test::V(st.ApplicationID), 0x0102);

  d.Reply("00000100 000000FF 00000010");
  Struct_FILEATTRIBUTE attr;
  // Filling with 0xEE shows what GetFileInfo writes. The reply has no name, yet FileName ends up
  // "f1" with byte 31 zero, so the name is taken from the argument.
  std::memset(&attr, 0xEE, sizeof attr);
  ASSERT_EQ(mgr.GetFileInfo(kApp, "f1", &attr), 0u);
  // Le 000C asks for 12 bytes: size, read rights and write rights, the same three words CreateFile
  // sends.
  EXPECT_EQ(d.SentHex(3), H("80 36 01 02 00 00 02 6631 000C"));
  EXPECT_STREQ(attr.FileName, "f1");
  EXPECT_EQ(attr.FileName[31], 0);
  EXPECT_EQ(m2test::V(attr.FileSize), 0x100u);
  EXPECT_EQ(m2test::V(attr.ReadRights), 0xFFu);
  EXPECT_EQ(m2test::V(attr.WriteRights), 0x10u);

  // CreateContainer and OpenContainer share one layout (app, name 63, Le 0002) and differ only in
  // INS 40 versus 42. Each returns the two-byte ID from its reply.
  d.Reply("0007");
  unsigned short con = 0;
  ASSERT_EQ(mgr.CreateContainer(kApp, "c", &con), 0u);
  EXPECT_EQ(d.SentHex(4), H("80 40 00 00 00 00 03 0102 63 0002"));
  EXPECT_EQ(con, 7);
  d.Reply("0009");
  ASSERT_EQ(mgr.OpenContainer(kApp, "c", &con), 0u);
  EXPECT_EQ(d.SentHex(5), H("80 42 00 00 00 00 03 0102 63 0002"));
  EXPECT_EQ(con, 9);

  // An 11-byte reply, matching the Le 000B sent.
  d.Reply("02 01 01 01 01 00 0100 0100 00");
  Struct_cosCONTAINERINFO ci;
  ASSERT_EQ(mgr.GetContainerInfo(kApp, "c", &ci), 0u);
  EXPECT_EQ(d.SentHex(6), H("80 4A 00 00 00 00 03 0102 63 000B"));
  EXPECT_EQ(m2test::V(ci.ContainerType), 2);
  EXPECT_EQ(m2test::V(ci.HasSignKeyPair), 1);
  EXPECT_EQ(m2test::V(ci.HasCACert), 0);
  EXPECT_EQ(ci.SignKeyBits[0], 1);

  // The certificate after its length; kind -1 is the CA slot (P1 = 2).
  d.Reply("00000002 3082");
  // cert starts non-empty so the check below shows the exported bytes are appended after 0x99, not
  // written over it. Only the 2 bytes named by the length word 00000002 are taken.
  Bytes cert{0x99};
  ASSERT_EQ(mgr.ExportCertificate(kApp, kCon, -1, cert), 0u);
  // Kind -1 becomes P1 02, and Le is 0000.
  EXPECT_EQ(d.SentHex(7), H("80 4E 02 00 00 00 04 0102 0304 0000"));
  EXPECT_EQ(qtest::Hex(cert), "993082");  // appended

  // A ReadFile reply exactly as long as the 4 bytes asked for is taken in full.
  d.Reply("AABBCCDD");
  Bytes data;
  ASSERT_EQ(mgr.ReadFile(kApp, 0, 4, "f1", data), 0u);
  EXPECT_EQ(qtest::Hex(data), "AABBCCDD");
}

// The status words the sender hands over unchanged get their meaning per command; others
// come through the family's status-word table.
TEST(Mass2Commands, StatusWordsMeanWhatTheirCommandSays) {
  // sw is the status word the fake card returns with empty data; result is what the call must
  // return for it.
  struct Case {
    const char* name;
    std::function<unsigned int(CApduMgrMass2&)> call;
    uint16_t sw;
    unsigned int result;
  };
  // The calls are named lambdas so one command can be tried with several status words.
  auto writeFile = [](CApduMgrMass2& m) {
    const unsigned char b[] = {1};
    return m.WriteFile(kApp, 0, "f1", b, 1);
  };
  auto createFile = [](CApduMgrMass2& m) {
    Struct_FILEATTRIBUTE a;
    std::memset(&a, 0, sizeof a);
    std::strcpy(a.FileName, "f1");
    return m.CreateFile(kApp, &a);
  };
  auto readFile = [](CApduMgrMass2& m) {
    Bytes out;
    return m.ReadFile(kApp, 0, 1, "f1", out);
  };
  auto fileInfo = [](CApduMgrMass2& m) {
    Struct_FILEATTRIBUTE a;
    return m.GetFileInfo(kApp, "f1", &a);
  };
  auto openCon = [](CApduMgrMass2& m) {
    unsigned short c;
    return m.OpenContainer(kApp, "c", &c);
  };
  auto createCon = [](CApduMgrMass2& m) {
    unsigned short c;
    return m.CreateContainer(kApp, "c", &c);
  };
  auto createApp = [](CApduMgrMass2& m) {
    Struct_cosAPPLICATIONINFO rec;
    std::memset(&rec, 0, sizeof rec);
    std::strcpy(rec.AppName, "A");
    return m.CreateApplication(&rec);
  };
  auto openApp = [](CApduMgrMass2& m) {
    Struct_cosAPPLICATIONINFO_status st;
    return m.OpenApplication("A", &st);
  };
  // One status word maps differently per command. 6B00 is SAR_WRITEFILEERR for WriteFile but stays
  // 0x6B00 for ReadFile. 6A89 means the file exists for CreateFile and the application exists for
  // CreateApplication, but stays raw for CreateContainer.
  const std::vector<Case> cases = {
      {"WriteFile 6B00", writeFile, 0x6B00, SAR_WRITEFILEERR},
      {"WriteFile 6A93", writeFile, 0x6A93, SAR_FILE_NOT_EXIST},
      {"WriteFile 6982", writeFile, 0x6982, SAR_USER_NOT_LOGGED_IN},
      {"CreateFile 6A92", createFile, 0x6A92, SAR_FILE_ALREADY_EXIST},
      {"CreateFile 6A89", createFile, 0x6A89, SAR_FILE_ALREADY_EXIST},
      {"DeleteFile 6A93", [](CApduMgrMass2& m) { return m.DeleteFile(kApp, "f1"); }, 0x6A93, SAR_FILE_NOT_EXIST},
      {"GetFileInfo 6A93", fileInfo, 0x6A93, SAR_FILE_NOT_EXIST},
      {"ReadFile 6A93", readFile, 0x6A93, SAR_FILE_NOT_EXIST},
      {"ReadFile 6B00 stays a status word", readFile, 0x6B00, 0x6B00},
      {"OpenContainer 6A93", openCon, 0x6A93, SAR_CONTAINER_NOT_EXISTS},
      {"DeleteContainer 6A93", [](CApduMgrMass2& m) { return m.DeleteContainer(kApp, "c"); }, 0x6A93,
       SAR_CONTAINER_NOT_EXISTS},
      {"CreateContainer 6A89 stays a status word", createCon, 0x6A89, 0x6A89},
      {"CreateApplication 6A89", createApp, 0x6A89, SAR_APPLICATION_EXISTS},
      {"OpenApplication 6A8B", openApp, 0x6A8B, SAR_APPLICATION_NOT_EXISTS},
      {"OpenApplication 6A84", openApp, 0x6A84, SAR_NO_ROOM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice d;
    d.Reply("", c.sw);
    CApduMgrMass2 mgr(d.dev());
    EXPECT_EQ(c.call(mgr), c.result);
    // Exactly one APDU is sent even with an error status, so a failed command is not repeated.
    EXPECT_EQ(d.Sent(), 1u);
  }
}

TEST(Mass2Commands, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<unsigned int(CApduMgrMass2&)> call;
    unsigned int result;
  };
  // Every case captures these by reference; each call fails before sending, so no reply can fill
  // them.
  unsigned short con = 0;
  Bytes out;
  // 35 characters is one past the 34 that LongestNamesAndDataThatFitAreSent gets accepted.
  const std::string name35(35, 'n');
  // 65536 bytes of 0x5A, enough for every oversize case; shorter lengths are passed from the same
  // buffer.
  const std::vector<unsigned char> big(0x10000, 0x5A);
  // WriteFile with 0xFFF0 bytes would need 4+3+2+2+2+1+2+0xFFF0 = 0x10000 bytes, one past the
  // largest APDU; 0xFFEF bytes fit in the later test. ChangeDevAuthKey1 fails only because this
  // fresh manager has not run DevAuth1.
  const std::vector<Case> cases = {
      {"CreateContainer 35 characters", [&](CApduMgrMass2& m) { return m.CreateContainer(kApp, name35.c_str(), &con); },
       SAR_NAMELENERR},
      {"CreateContainer empty", [&](CApduMgrMass2& m) { return m.CreateContainer(kApp, "", &con); }, SAR_NAMELENERR},
      {"CreateContainer null ID", [&](CApduMgrMass2& m) { return m.CreateContainer(kApp, "c", nullptr); },
       SAR_INVALIDPARAMERR},
      {"DeleteApplication empty", [&](CApduMgrMass2& m) { return m.DeleteApplication(""); }, SAR_INVALIDPARAMERR},
      {"DeleteApplication null", [&](CApduMgrMass2& m) { return m.DeleteApplication(nullptr); }, SAR_INVALIDPARAMERR},
      {"WriteFile empty name",
       [&](CApduMgrMass2& m) { return m.WriteFile(kApp, 0, "", big.data(), 1); }, SAR_INVALIDPARAMERR},
      {"WriteFile 65536 bytes",
       [&](CApduMgrMass2& m) { return m.WriteFile(kApp, 0, "f", big.data(), 0x10000); }, SAR_INDATALENERR},
      {"WriteFile data that fills the APDU",
       [&](CApduMgrMass2& m) { return m.WriteFile(kApp, 0, "f", big.data(), 0xFFF0); }, SAR_INDATALENERR},
      {"SetLabel longer than an APDU",
       [&](CApduMgrMass2& m) { return m.SetLabel(big.data(), 0x10000); }, SAR_INDATALENERR},
      {"ReadFile offset past 16 bits", [&](CApduMgrMass2& m) { return m.ReadFile(kApp, 0x10000, 1, "f", out); },
       SAR_INVALIDPARAMERR},
      {"ReadFile nothing to read", [&](CApduMgrMass2& m) { return m.ReadFile(kApp, 0, 0, "f", out); },
       SAR_INVALIDPARAMERR},
      {"GetFileInfo 33-character name",
       [&](CApduMgrMass2& m) {
         Struct_FILEATTRIBUTE a;
         return m.GetFileInfo(kApp, std::string(33, 'f').c_str(), &a);
       },
       SAR_NAMELENERR},
      {"EnumApplication null size", [&](CApduMgrMass2& m) { return m.EnumApplication(nullptr, nullptr); },
       SAR_INVALIDPARAMERR},
      {"GenRandom 0 bytes", [&](CApduMgrMass2& m) { return m.GenRandom(0, out); }, SAR_INVALIDPARAMERR},
      {"GetDevInfo null", [&](CApduMgrMass2& m) { return m.GetDevInfo(nullptr); }, SAR_INVALIDPARAMERR},
      {"GetPinInfo type 2", [&](CApduMgrMass2& m) { return m.GetPinInfo(kApp, 2, nullptr, nullptr, nullptr); },
       SAR_INVALIDPARAMERR},
      {"VerifyPin null PIN", [&](CApduMgrMass2& m) { return m.VerifyPin(kApp, 1, nullptr, nullptr); },
       SAR_INVALIDPARAMERR},
      {"ChangePin 5-character new PIN",
       [&](CApduMgrMass2& m) { return m.ChangePin(kApp, 1, "123456", "12345", nullptr); }, SAR_PIN_LEN_RANGE},
      {"ChangePin 17-character new PIN",
       [&](CApduMgrMass2& m) { return m.ChangePin(kApp, 1, "123456", "12345678901234567", nullptr); },
       SAR_PIN_LEN_RANGE},
      {"UnblockPin 17-character new PIN",
       [&](CApduMgrMass2& m) { return m.UnblockPin(kApp, "admin123", "12345678901234567", nullptr); },
       SAR_PIN_LEN_RANGE},
      {"DevAuth1 id 1", [&](CApduMgrMass2& m) { return m.DevAuth1(1, k16, 16); }, SAR_NOTSUPPORTYETERR},
      {"ChangeDevAuthKey1 id 1", [&](CApduMgrMass2& m) { return m.ChangeDevAuthKey1(1, k16, 16); },
       SAR_NOTSUPPORTYETERR},
      {"ChangeDevAuthKey1 before DevAuth1", [&](CApduMgrMass2& m) { return m.ChangeDevAuthKey1(0, k16, 16); },
       SAR_FAIL},
      {"ImportCertificate empty", [&](CApduMgrMass2& m) { return m.ImportCertificate(kApp, kCon, 0, k16, 0); },
       SAR_INVALIDPARAMERR},
      {"EncryptInit IV longer than 32",
       [&](CApduMgrMass2& m) {
         Struct_BLOCKCIPHERPARAM p = CbcParam();
         p.IVLen = 33;
         return m.EncryptInit(kApp, kCon, 1, 0x402, &p);
       },
       SAR_INVALIDPARAMERR},
      {"ECCVerify bit length 0",
       [&](CApduMgrMass2& m) {
         Struct_ECCPUBLICKEYBLOB pub;
         std::memset(&pub, 0, sizeof pub);
         Struct_ECCSIGNATUREBLOB sig;
         std::memset(&sig, 0, sizeof sig);
         return m.ECCVerify(&pub, k16, 16, &sig);
       },
       SAR_INVALIDPARAMERR},
      {"GenRSAKeyPair 4096 bits",
       [&](CApduMgrMass2& m) {
         Struct_RSAPUBLICKEYBLOB pub;
         return m.GenRSAKeyPair(kApp, kCon, 4096, &pub);
       },
       SAR_INVALIDPARAMERR},
      {"DigestInit algorithm past one byte", [&](CApduMgrMass2& m) { return m.DigestInit(0x100, nullptr, 0, nullptr); },
       SAR_INVALIDPARAMERR},
  };
  // No reply is queued and Sent() must stay 0: each argument check runs before the manager builds
  // an APDU.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice d;
    CApduMgrMass2 mgr(d.dev());
    EXPECT_EQ(c.call(mgr), c.result);
    EXPECT_EQ(d.Sent(), 0u);
  }
}

TEST(Mass2Commands, LongestNamesAndDataThatFitAreSent) {
  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  // A 34-character name is sent and succeeds, one under the 35 that is refused earlier.
  const std::string name34(34, 'n');
  d.Reply("0001");
  unsigned short con = 0;
  EXPECT_EQ(mgr.CreateContainer(kApp, name34.c_str(), &con), 0u);
  ASSERT_EQ(d.Sent(), 1u);
  // Byte 6 is the low byte of the three-byte Lc (bytes 4 to 6). Its value is 2 for the app ID plus
  // 34 for the name; the name has no length prefix.
  EXPECT_EQ(d.card().sent[0][6], 2 + 34);

  // 65535-byte APDU: 4 header, 3 Lc, 2 app, 2 offset, 2 name length, 1 name, 2 data length.
  const std::vector<unsigned char> data(0xFFFF - 16, 0x5A);
  d.Reply("");
  EXPECT_EQ(mgr.WriteFile(kApp, 0, "f", data.data(), static_cast<unsigned int>(data.size())), 0u);
  ASSERT_EQ(d.Sent(), 2u);
  // 0xFFEF data bytes plus the 16 bytes listed above make 0xFFFF in total. The Lc 00FFF8 among the
  // first 7 bytes is that total minus the 7 header and Lc bytes, and no Le follows.
  EXPECT_EQ(d.card().sent[1].size(), 0xFFFFu);
  EXPECT_EQ(qtest::Hex(Bytes(d.card().sent[1].begin(), d.card().sent[1].begin() + 7)), "803A000000FFF8");
}

TEST(Mass2Commands, NameListsFollowTheSizeQueryRule) {
  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  // Passing the length 11 keeps the embedded NULs: two names, each ending in NUL, plus the NUL
  // that closes the list.
  const std::string list("APP1\0APP2\0\0", 11);

  // Each call sends its own APDU, so a reply is queued before each one.
  d.Reply(Bytes(list.begin(), list.end()));
  unsigned int size = 0;
  // A null buffer reports the needed size, 11, and succeeds.
  ASSERT_EQ(mgr.EnumApplication(nullptr, &size), 0u);
  EXPECT_EQ(size, 11u);

  d.Reply(Bytes(list.begin(), list.end()));
  char small[5];
  size = sizeof small;
  // A 5-byte buffer fails with SAR_BUFFER_TOO_SMALL but still reports the needed 11 in size.
  EXPECT_EQ(mgr.EnumApplication(small, &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 11u);

  d.Reply(Bytes(list.begin(), list.end()));
  char names[32];
  size = sizeof names;
  // With enough room the whole list, NULs included, is copied, and size becomes the length used
  // rather than the buffer's 32.
  ASSERT_EQ(mgr.EnumApplication(names, &size), 0u);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(std::string(names, size), list);

  // No names: the empty list. A list that stops short of its terminators gets them.
  d.Reply("");
  size = sizeof names;
  ASSERT_EQ(mgr.EnumContainer(kApp, names, &size), 0u);
  // An empty reply becomes a list of one NUL, so size is 1.
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(names[0], 0);
  d.Reply("4142");
  size = sizeof names;
  ASSERT_EQ(mgr.EnumFile(kApp, names, &size), 0u);
  // "AB" (41 42) arrives without terminators and gets both a NUL ending the name and a NUL ending
  // the list, so size is 4.
  EXPECT_EQ(qtest::Hex(reinterpret_cast<uint8_t*>(names), size), "41420000");
}

// Replies shorter than what they must carry fail without touching the outputs.
TEST(Mass2Commands, ShortRepliesFailWithoutReadingPastThem) {
  // reply is the short data the card returns; out is the byte output a call may write, checked
  // after the call.
  struct Case {
    const char* name;
    std::string reply;
    std::function<unsigned int(CApduMgrMass2&, Bytes&)> call;
  };
  // Each case is short of what the call needs. GetPinInfo needs 3 bytes and gets 2,
  // OpenApplication needs 10 and gets 9, CreateContainer needs 2 and gets 1. ExportCertificate
  // states 0x10 bytes but carries 1. ReadFile gets 3 where 2 were asked, so a longer reply fails
  // too.
  const std::vector<Case> cases = {
      {"GetDevInfo 287 bytes", std::string(2 * 287, '1'),
       [](CApduMgrMass2& m, Bytes&) {
         Struct_cosDEVINFO info;
         return m.GetDevInfo(&info);
       }},
      {"GenRandom short", "0102",
       [](CApduMgrMass2& m, Bytes& out) { return m.GenRandom(8, out); }},
      {"GetPinInfo 2 bytes", "0A05",
       [](CApduMgrMass2& m, Bytes&) {
         unsigned char l;
         return m.GetPinInfo(kApp, 1, &l, &l, &l);
       }},
      {"OpenApplication 9 bytes", "000000FF0103000501",
       [](CApduMgrMass2& m, Bytes&) {
         Struct_cosAPPLICATIONINFO_status st;
         return m.OpenApplication("A", &st);
       }},
      {"CreateContainer 1 byte", "07",
       [](CApduMgrMass2& m, Bytes&) {
         unsigned short c;
         return m.CreateContainer(kApp, "c", &c);
       }},
      {"ExportCertificate stating more than it carries", "0000001030",
       [](CApduMgrMass2& m, Bytes& out) { return m.ExportCertificate(kApp, kCon, 0, out); }},
      {"ExportCertificate without its length", "0000",
       [](CApduMgrMass2& m, Bytes& out) { return m.ExportCertificate(kApp, kCon, 0, out); }},
      {"ReadFile more than asked", "010203",
       [](CApduMgrMass2& m, Bytes& out) { return m.ReadFile(kApp, 0, 2, "f", out); }},
      {"GenRSAKeyPair without the exponent", std::string(2 * 64, 'C'),
       [](CApduMgrMass2& m, Bytes&) {
         // For 512 bits the 64 bytes cover 512 / 8 and nothing follows them.
         Struct_RSAPUBLICKEYBLOB pub;
         return m.GenRSAKeyPair(kApp, kCon, 512, &pub);
       }},
      {"ECCSignData cut in s", "00000100" + std::string(2 * 40, 'A'),
       [](CApduMgrMass2& m, Bytes&) {
         // The bit length is 0x100 = 256, i.e. 32 bytes per part. The 40 bytes after it hold one
         // full 32-byte part plus only 8 bytes of the next.
         Struct_ECCSIGNATUREBLOB sig;
         return m.ECCSignData(kApp, kCon, 2, nullptr, 0, k16, 16, &sig);
       }},
      {"ECCSignData bit length 513", "00000201" + std::string(2 * 128, 'A'),
       [](CApduMgrMass2& m, Bytes&) {
         // A bit length of 0x201 = 513 fails even though 128 bytes follow it.
         Struct_ECCSIGNATUREBLOB sig;
         return m.ECCSignData(kApp, kCon, 2, nullptr, 0, k16, 16, &sig);
       }},
      {"ExtECCEncrypt cipher length past the reply",
       "00000100" + std::string(2 * 96, 'B') + "00000010 0102",
       [](CApduMgrMass2& m, Bytes& out) {
         // The key states 256 bits. In the reply, the length word 0x10 = 16 after the 96 bytes of
         // 0xBB claims more than the 2 bytes that follow.
         Struct_ECCPUBLICKEYBLOB pub;
         std::memset(&pub, 0, sizeof pub);
         pub.BitLen = 256;
         return m.ExtECCEncrypt(&pub, k16, 2, out);
       }},
      {"ExtECCEncrypt huge cipher length", "00000100" + std::string(2 * 96, 'B') + "FFFFFFFF 0102",
       [](CApduMgrMass2& m, Bytes& out) {
         // Same layout, but the length word FFFFFFFF stands against only 2 remaining bytes.
         Struct_ECCPUBLICKEYBLOB pub;
         std::memset(&pub, 0, sizeof pub);
         pub.BitLen = 256;
         return m.ExtECCEncrypt(&pub, k16, 2, out);
       }},
      {"GenerateAgreementKeyWithECC 3 bytes", "000001",
       [](CApduMgrMass2& m, Bytes&) {
         // The same key is passed for both key arguments; the 3-byte reply is too short to yield
         // the returned ID.
         Struct_ECCPUBLICKEYBLOB pub;
         std::memset(&pub, 0, sizeof pub);
         pub.BitLen = 256;
         unsigned int id;
         return m.GenerateAgreementKeyWithECC(kApp, kCon, 1, &pub, &pub, nullptr, 0, &id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice d;
    d.Reply(c.reply);
    CApduMgrMass2 mgr(d.dev());
    // out starts as 77 so the check below catches any byte appended or overwritten. The struct
    // outputs of the other cases are not compared.
    Bytes out{0x77};
    EXPECT_EQ(c.call(mgr, out), SAR_FAIL);
    EXPECT_EQ(qtest::Hex(out), "77");
  }
}

TEST(Mass2Commands, FailuresOfTheSenderArePassedOn) {
  FakeDevice d;
  CApduMgrMass2 mgr(d.dev());
  // Status 6D00 becomes SAR_FAIL for ClearSecureState.
  d.Reply("", 0x6D00);
  EXPECT_EQ(mgr.ClearSecureState(kApp), SAR_FAIL);
  d.Reply("", 0x63C3);  // an unmapped status word is the result itself
  EXPECT_EQ(mgr.CloseApplication(kApp), 0x63C3u);

  // A device without a sender.
  CUKeyMass2 bare;
  // Without a sender, ClearSecureState returns SAR_FAIL, the same result the 6D00 status gives
  // above.
  CApduMgrMass2 none(&bare);
  EXPECT_EQ(none.ClearSecureState(kApp), SAR_FAIL);
}

}  // namespace
