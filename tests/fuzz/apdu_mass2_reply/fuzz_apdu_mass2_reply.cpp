// Arbitrary key replies into every family-2 command that sends an APDU (CApduMgrMass2, the
// device face CApduMass2 and the device's own information read).
//
// Input: a selector byte, then the replies of the command's exchanges, each as a length byte
// and that many bytes (data and status word; length 255 takes the rest of the input). Once
// the replies run out the key answers 6F00. The selector picks the command (selector modulo
// the number of commands, kCommands below, whose order is fixed: new commands go at the end)
// and a variant of its arguments (selector divided by that number: 0 for selectors below it),
// such as the bit length of a key, the size of a read or the room of a name list buffer.
//
// Every command must end with a result and never read past a reply or write past an output;
// what a successful command hands back must also agree with what it was asked for (checked
// below, abort() when not).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>


#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "CApduMass2.h"
#include "CApduMgrMass2.h"
#include "CApduTransmitMass2.h"
#include "CUKeyMass2.h"
#include "FactoryUKeyBase.h"
#include "IBehavorTransmit.h"
#include "../replay_card.h"
#include "IBehavorUKey.h"

namespace {

using fuzz::Bytes;
using fuzz::Check;

constexpr size_t kCipherFixed = offsetof(Struct_ECCCIPHERBLOB, Cipher);

// What one command gets: the command set bound to the replaying device, the variant of its
// arguments (0, 1 or 2) and a few ready-made arguments.
struct Ctx {
  Ctx(CUKeyMass2* d, CApduMgrMass2& mgr, CApduMass2& f, unsigned v)
      : dev(d), m(mgr), face(f), variant(v) {}
  CUKeyMass2* dev;
  CApduMgrMass2& m;
  CApduMass2& face;
  unsigned variant;

  template <class T>
  T Pick(T a, T b, T c) const {
    return variant == 0 ? a : variant == 1 ? b : c;
  }

  unsigned char data[32] = {1, 2, 3, 4};
  Bytes out;
  unsigned short id = 0;
  unsigned int left = 0;
  Struct_ECCSIGNATUREBLOB sig{};
  Struct_BLOCKCIPHERPARAM param{};

  Struct_ECCPUBLICKEYBLOB Pub() const {
    Struct_ECCPUBLICKEYBLOB p{};
    p.BitLen = 256;
    p.XCoordinate[63] = 1;
    p.YCoordinate[63] = 2;
    return p;
  }
  Struct_ECCPRIVATEKEYBLOB Prv(unsigned long bits) const {
    Struct_ECCPRIVATEKEYBLOB p{};
    p.BitLen = static_cast<ULONG>(bits);
    p.PrivateKey[63] = 3;
    return p;
  }
  Struct_RSAPUBLICKEYBLOB RsaPub() const {
    Struct_RSAPUBLICKEYBLOB p{};
    p.AlgID = SGD_RSA;
    p.BitLen = 1024;
    p.Modulus[128] = 0xC1;
    p.Modulus[255] = 0x01;
    p.PublicExponent[1] = 1;
    p.PublicExponent[3] = 1;
    return p;
  }
};

// A cipher blob with room for len cipher bytes (zero-filled), CipherLen set.
struct CipherRoom {
  explicit CipherRoom(unsigned int len) : bytes(sizeof(Struct_ECCCIPHERBLOB) + len, 0) {
    Blob()->CipherLen = len;
  }
  Struct_ECCCIPHERBLOB* Blob() { return reinterpret_cast<Struct_ECCCIPHERBLOB*>(bytes.data()); }
  Bytes bytes;
};

// A successful name list fits the caller's buffer and ends with an empty name.
void NameList(unsigned int r, const char* names, unsigned int room, unsigned int size) {
  if (r != SAR_OK) return;
  Check(size >= 1);
  if (!names) return;
  Check(size <= room);
  Check(names[size - 1] == 0 && (size == 1 || names[size - 2] == 0));
}

// room 0: a size query (null buffer); otherwise a heap buffer of exactly that size, so that a
// write past it is caught.
void NameListCommand(Ctx& c, unsigned int room, unsigned int (*run)(Ctx&, char*, unsigned int*)) {
  std::vector<char> names(room);
  char* buffer = room ? names.data() : nullptr;
  unsigned int size = room;
  NameList(run(c, buffer, &size), buffer, room, size);
}

// A successful cipher comes back as the image of a cipher blob holding all of its bytes.
void CipherImage(unsigned int r, const Bytes& blob) {
  if (r != SAR_OK) return;
  Check(blob.size() >= sizeof(Struct_ECCCIPHERBLOB));
  ULONG len = 0;
  std::memcpy(&len, blob.data() + offsetof(Struct_ECCCIPHERBLOB, CipherLen), sizeof len);
  Check(kCipherFixed + len <= blob.size());
}

using Command = void (*)(Ctx&);

// Selector order is part of the input format (seed corpora name commands by it): append only.
const Command kCommands[] = {
    // 0
    [](Ctx& c) { Struct_DEVINFO info; c.face.GetDeviceInfo(&info); },
    [](Ctx& c) {
      unsigned int len = c.Pick(16u, 1u, 300u);
      if (c.m.GenRandom(len, c.out) == SAR_OK) Check(c.out.size() == len);
    },
    [](Ctx& c) {
      unsigned char a, b, d;
      c.m.GetPinInfo(1, c.Pick(1u, 0u, 1u), &a, &b, &d);
    },
    [](Ctx& c) { Struct_cosAPPLICATIONINFO_status st; c.m.OpenApplication("A", &st); },
    [](Ctx& c) { Struct_FILEATTRIBUTE a; c.m.GetFileInfo(1, "f", &a); },
    // 5
    [](Ctx& c) {
      unsigned int size = c.Pick(64u, 1u, 4096u);
      if (c.m.ReadFile(1, 0, size, "f", c.out) == SAR_OK) Check(c.out.size() <= size);
    },
    [](Ctx& c) { c.m.CreateContainer(1, "c", &c.id); },
    [](Ctx& c) { Struct_cosCONTAINERINFO ci; c.m.GetContainerInfo(1, "c", &ci); },
    [](Ctx& c) { c.m.ExportCertificate(1, 1, c.Pick(0, 1, 2), c.out); },
    [](Ctx& c) {
      Struct_RSAPUBLICKEYBLOB p;
      c.m.GenRSAKeyPair(1, 1, c.Pick(1024u, 2048u, 8u), &p);
    },
    // 10
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB p;
      c.m.GenECCKeyPair(1, 1, c.Pick(256u, 192u, 512u), &p);
    },
    [](Ctx& c) {
      const unsigned char signer[] = "1234567812345678";
      c.m.ECCSignData(1, 1, c.Pick<unsigned char>(2, 1, 0), signer, 16, c.data, 32, &c.sig);
    },
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB pub = c.Pub();
      CipherImage(c.m.ECCExportSessionKey(1, 1, &pub, 0x401, &c.id, c.out), c.out);
    },
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB pub = c.Pub();
      CipherImage(c.m.ExtECCEncrypt(&pub, c.data, c.Pick(32u, 1u, 16u), c.out), c.out);
    },
    [](Ctx& c) {
      Struct_ECCPRIVATEKEYBLOB prv = c.Prv(c.Pick(256ul, 192ul, 512ul));
      c.m.ExtECCSign(&prv, c.data, 32, &c.sig);
    },
    // 15
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB t;
      unsigned int handle = 0;
      c.m.GenerateAgreementDataWithECC(1, 1, 0x401, c.data, 4, &t, &handle);
    },
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB pub = c.Pub(), t;
      c.m.GenerateAgreementDataAndKeyWithECC(1, 1, 0x401, &pub, &pub, c.data, 4, c.data, 4, &t, &c.id);
    },
    [](Ctx& c) {
      NameListCommand(c, c.Pick(64u, 4u, 0u),
                      [](Ctx& x, char* n, unsigned int* s) { return x.m.EnumApplication(n, s); });
    },
    [](Ctx& c) {
      NameListCommand(c, c.Pick(0u, 64u, 4u),
                      [](Ctx& x, char* n, unsigned int* s) { return x.m.EnumContainer(1, n, s); });
    },
    [](Ctx& c) { c.m.VerifyPin(1, c.Pick(1u, 0u, 1u), "12345678", &c.left); },
    // 20
    [](Ctx& c) { c.m.ChangePin(1, c.Pick(1u, 0u, 1u), "12345678", "87654321", &c.left); },
    [](Ctx& c) {
      int len = c.Pick(32, 1, 31);
      CipherRoom room(static_cast<unsigned int>(len));
      Struct_ECCPUBLICKEYBLOB pub = c.Pub();
      c.face.SM2_Encrypt(&pub, c.data, len, room.Blob());
    },
    [](Ctx& c) {
      unsigned int len = c.Pick(32u, 0u, 200u);
      CipherRoom room(len);
      Bytes plain(len ? len : 1);  // exactly the room the cipher needs
      Struct_ECCPRIVATEKEYBLOB prv = c.Prv(256);
      c.face.SM2_Decrypt(&prv, room.Blob(), plain.data());
    },
    [](Ctx& c) {
      c.m.RSAExportSessionKey(1, 1, 0x401, nullptr, &c.id, c.out);
      c.m.DevAuth1(0, c.data, 16);
    },
    [](Ctx& c) {
      Bytes label;
      c.dev->LoadDeviceInfo(label);
    },
    // 25
    [](Ctx& c) { Struct_cosDEVINFO info; c.m.GetDevInfo(&info); },
    [](Ctx& c) { c.m.InitDev("init"); },
    [](Ctx& c) { c.m.SetLabel(c.data, 8); },
    [](Ctx& c) { c.m.DevAuth(0, c.data, 16); },
    [](Ctx& c) { c.m.ChangeDevAuthKey(0, c.data, 16); },
    // 30: authentication with the key (a challenge, the answer), then the protected change
    // under it (a challenge, the command).
    [](Ctx& c) {
      if (c.m.DevAuth1(0, c.data, 16) == SAR_OK) c.m.ChangeDevAuthKey1(0, c.data + 16, 16);
    },
    [](Ctx& c) { c.m.UnblockPin(1, "88888888", "12345678", &c.left); },
    [](Ctx& c) { c.m.ClearSecureState(1); },
    [](Ctx& c) {
      Struct_cosAPPLICATIONINFO rec{};
      std::memcpy(rec.AppName, "A", 2);
      c.m.CreateApplication(&rec);
    },
    [](Ctx& c) { c.m.DeleteApplication("A"); },
    // 35
    [](Ctx& c) { c.m.CloseApplication(1); },
    [](Ctx& c) {
      Struct_FILEATTRIBUTE a{};
      std::memcpy(a.FileName, "f", 2);
      a.FileSize = 16;
      c.m.CreateFile(1, &a);
    },
    [](Ctx& c) { c.m.DeleteFile(1, "f"); },
    [](Ctx& c) {
      NameListCommand(c, c.Pick(64u, 4u, 0u),
                      [](Ctx& x, char* n, unsigned int* s) { return x.m.EnumFile(1, n, s); });
    },
    [](Ctx& c) { c.m.WriteFile(1, 0, "f", c.data, 32); },
    // 40
    [](Ctx& c) { c.m.OpenContainer(1, "c", &c.id); },
    [](Ctx& c) { c.m.CloseContainer(1, 1); },
    [](Ctx& c) { c.m.DeleteContainer(1, "c"); },
    [](Ctx& c) { c.m.ImportCertificate(1, 1, c.Pick(0, 1, 2), c.data, 32); },
    [](Ctx& c) { c.m.ImportRSAKeyPair(1, 1, 0x401, c.data, 16, 1024, c.data, 32); },
    // 45
    [](Ctx& c) { c.m.RSASignData(1, 1, 0, 0, c.data, 32, c.out); },
    [](Ctx& c) {
      Struct_RSAPUBLICKEYBLOB pub = c.RsaPub();
      c.m.RSAExportSessionKey(1, 1, 0x401, &pub, &c.id, c.out);
    },
    [](Ctx& c) {
      Struct_RSAPUBLICKEYBLOB pub = c.RsaPub();
      c.m.RSAExportSessionKeyEx(1, 1, 7, &pub, c.out);
    },
    [](Ctx& c) {
      Struct_RSAPUBLICKEYBLOB pub = c.RsaPub();
      c.m.RSAVerify(0, 0, &pub, c.data, 32, c.data, 32);
    },
    [](Ctx& c) {
      Struct_RSAPUBLICKEYBLOB pub = c.RsaPub();
      c.m.ExtRSAPubKeyOperation(&pub, c.data, 32, c.out);
    },
    // 50
    [](Ctx& c) {
      Struct_ENVELOPEDKEYBLOB blob{};
      blob.ulSymmAlgID = 0x401;
      blob.ulBits = 256;
      blob.PubKey = c.Pub();
      c.m.ImportECCKeyPair(1, 1, &blob);
    },
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB pub = c.Pub();
      c.m.ECCVerify(&pub, c.data, 32, &c.sig);
    },
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB pub = c.Pub();
      CipherImage(c.m.ECCExportSessionKeyEx(1, 1, &pub, 7, c.out), c.out);
    },
    [](Ctx& c) {
      CipherRoom room(c.Pick(32u, 0u, 200u));
      Struct_ECCPRIVATEKEYBLOB prv = c.Prv(c.Pick(256ul, 192ul, 512ul));
      c.m.ExtECCDecrypt(&prv, room.Blob(), c.out);
    },
    [](Ctx& c) {
      CipherRoom room(c.Pick(32u, 0u, 200u));
      c.m.ECCDecrypt(1, 1, room.Blob(), c.out);
    },
    // 55
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB pub = c.Pub();
      unsigned int key = 0;
      c.m.GenerateAgreementKeyWithECC(1, 1, 1, &pub, &pub, c.data, 4, &key);
    },
    [](Ctx& c) { c.m.ExportPublicKey(1, 1, c.variant % 2, c.out); },
    [](Ctx& c) { c.m.ImportSessionKeyRSA(1, 1, 0x401, c.data, 32, &c.id); },
    [](Ctx& c) {
      CipherRoom room(16);
      c.m.ImportSessionKeyECC(1, 1, 0x401, room.Blob(), &c.id);
    },
    [](Ctx& c) { c.m.ImportSessionKey(0x401, c.data, 16, &c.id); },
    // 60
    [](Ctx& c) { c.m.EncryptInit(1, 1, 7, 0x402, &c.param); },
    [](Ctx& c) { c.m.DecryptInit(1, 1, 7, 0x402, &c.param); },
    [](Ctx& c) { c.m.MacInit(1, 1, 7, 0x410, &c.param); },
    [](Ctx& c) { c.m.Encrypt(1, 1, 7, c.data, 32, c.out); },
    [](Ctx& c) { c.m.EncryptUpdate(1, 1, 7, c.data, 32, c.out); },
    // 65
    [](Ctx& c) { c.m.EncryptFinal(1, 1, 7, nullptr, 0, c.out); },
    [](Ctx& c) { c.m.Decrypt(1, 1, 7, c.data, 32, c.out); },
    [](Ctx& c) { c.m.DecryptUpdate(1, 1, 7, c.data, 32, c.out); },
    [](Ctx& c) { c.m.DecryptFinal(1, 1, 7, nullptr, 0, c.out); },
    [](Ctx& c) { c.m.Mac(1, 1, 7, c.data, 32, c.out); },
    // 70
    [](Ctx& c) { c.m.MacUpdate(1, 1, 7, c.data, 32); },
    [](Ctx& c) { c.m.MacFinal(1, 1, 7, nullptr, 0, c.out); },
    [](Ctx& c) { c.m.DestroySessionKey(1, 1, 7); },
    [](Ctx& c) { c.m.DestroySessionKey(7); },
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB pub = c.Pub();
      c.m.DigestInit(c.Pick(1u, 2u, 4u), c.data, 16, c.variant == 0 ? &pub : nullptr);
    },
    // 75
    [](Ctx& c) { c.m.Digest(c.data, 32, c.out); },
    [](Ctx& c) { c.m.DigestUpdate(c.data, 32); },
    [](Ctx& c) { c.m.DigestFinal(nullptr, 0, c.out); },
    [](Ctx& c) {
      Bytes key(16, 0x11), cmd{0x80, 0x12, 0, 0, 0, 0, 4};
      if (c.m.SecureMac(key, cmd, c.out) == SAR_OK) Check(c.out.size() == 4);
    },
    [](Ctx& c) { c.face.InitDev("init"); },
    // 80
    [](Ctx& c) { c.face.CreateApp("A", "88888888", 6, "12345678", 6, 0xFF); },
    [](Ctx& c) {
      int len = c.Pick(16, 1, 300);
      if (c.face.GenRandom(len, c.out) == SAR_OK) Check(c.out.size() == static_cast<size_t>(len));
    },
    [](Ctx& c) { c.face.WriteLabel("label"); },
    [](Ctx& c) { c.face.DevAuth(c.data, 16); },
    [](Ctx& c) { c.face.ChangeDevAuthKey(c.data, 16); },
    // 85
    [](Ctx& c) {
      NameListCommand(c, c.Pick(64u, 4u, 0u),
                      [](Ctx& x, char* n, unsigned int* s) { return x.face.EnumApp(n, s); });
    },
    [](Ctx& c) { c.face.DeleteApp("A"); },
    [](Ctx& c) {
      Struct_ECCPRIVATEKEYBLOB prv = c.Prv(c.Pick(256ul, 192ul, 512ul));
      c.face.SM2_Sign(&prv, c.data, 32, &c.sig);
    },
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB pub = c.Pub();
      c.face.SM2_Verify(&pub, c.data, 32, &c.sig);
    },
};

constexpr unsigned kCommandCount = sizeof kCommands / sizeof kCommands[0];
static_assert(kCommandCount * 3 > 255, "three variants cover every selector byte");

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CUKeyMass2 dev;
  unsigned int selector = 0;
  if (!fuzz::InstallReplies(data, size, &dev, std::make_unique<CApduTransmitMass2>(), &selector)) return 0;
  CApduMgrMass2 m(&dev);
  CApduMass2 face(&dev);
  Ctx ctx(&dev, m, face, selector / kCommandCount);
  kCommands[selector % kCommandCount](ctx);
  return 0;
}
