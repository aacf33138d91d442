// Arbitrary key replies into every family-0 command that sends an APDU: the file system
// commands (CApduMass0Base: selection with its FCI and size answers, binary transfer in the
// three modes, file creation, PIN records and retry counts, random bytes), the device face
// CApduMass0VOK (application selection and directory, device set-up, label and space, device
// authentication, SM2 and RSA through the face), on-card RSA (CRSAMass0Base) and SM2
// (CApduMgrMass0SM2), and the device's own information read. The F1 F2 block ciphers are left
// out: they talk to the device node directly, not through the replaying device.
//
// Input: a selector byte, then the replies of the command's exchanges, each as a length byte
// and that many bytes (data and status word; length 255 takes the rest of the input). Once
// the replies run out the key answers 6F00. The selector picks the command (selector modulo
// the number of commands, kCommands below, whose order is fixed: new commands go at the end)
// and a variant of its arguments (selector divided by that number, 2 and above alike), such as
// the bit length of a key, the size of a read or the room of a name list buffer.
//
// Every command must end with a result and never read past a reply or write past an output;
// what a successful command hands back must also agree with what it was asked for (checked
// below, abort() when not).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>


#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CApduMass0VOK.h"
#include "CApduMgrMass0SM2.h"
#include "CApduTransmitBase.h"
#include "CRSAMass0Base.h"
#include "CUKeyMass0Base.h"
#include "IBehavorTransmit.h"
#include "../replay_card.h"

namespace {

using fuzz::Bytes;
using fuzz::Check;

// A cipher blob with room for a cipher text of up to 256 bytes.
struct CipherRoom {
  CipherRoom() { std::memset(raw, 0, sizeof raw); }
  Struct_ECCCIPHERBLOB* blob() { return reinterpret_cast<Struct_ECCCIPHERBLOB*>(raw); }
  alignas(Struct_ECCCIPHERBLOB) unsigned char raw[sizeof(Struct_ECCCIPHERBLOB) + 256];
};

// What one command gets: the replaying device, its face, the variant of the arguments and a
// few ready-made arguments.
struct Ctx {
  Ctx(CUKeyMass0VOKVOK* d, unsigned v) : dev(d), face(*d->GetApduMass0VOK()), variant(v) {
    std::memset(&pub, 0, sizeof pub);
    pub.BitLen = 256;
    std::memset(pub.XCoordinate + 32, 0x11, 32);
    std::memset(pub.YCoordinate + 32, 0x22, 32);
    std::memset(&prv, 0, sizeof prv);
    prv.BitLen = 256;
    std::memset(prv.PrivateKey + 32, 0x33, 32);
    std::memset(&sig, 0x44, sizeof sig);
    for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
  }
  CUKeyMass0VOKVOK* dev;
  CApduMass0VOK& face;
  unsigned variant;

  template <class T>
  T Pick(T a, T b, T c) const {
    return variant == 0 ? a : variant == 1 ? b : c;
  }
  unsigned int Bits() const { return Pick(1024u, 2048u, 1024u); }
  unsigned int Mode() const { return Pick<unsigned int>(kMass0Normal, kMass0NoPrivilege, kMass0Encrypt); }

  unsigned char data[256];
  Bytes out;
  Struct_ECCPUBLICKEYBLOB pub;
  Struct_ECCPRIVATEKEYBLOB prv;
  Struct_ECCSIGNATUREBLOB sig;
};

// A successful read appended exactly what was asked for.
void Grew(unsigned int r, const Bytes& out, size_t before, size_t n) {
  if (r == 0) Check(out.size() == before + n);
}

// A successful name list fits the caller's buffer and ends with an empty name.
void NameList(unsigned int r, const char* names, unsigned int room, unsigned int size) {
  if (r != 0) return;
  Check(size >= 1);
  if (!names) return;
  Check(size <= room);
  Check(names[size - 1] == 0 && (size == 1 || names[size - 2] == 0));
}

Struct_RSAPUBLICKEYBLOB RsaPub(unsigned int bits) {
  Struct_RSAPUBLICKEYBLOB b;
  std::memset(&b, 0, sizeof b);
  b.AlgID = SGD_RSA;
  b.BitLen = bits;
  std::memset(b.Modulus + sizeof b.Modulus - bits / 8, 0xC5, bits / 8);
  b.PublicExponent[1] = 0x01;
  b.PublicExponent[3] = 0x01;
  return b;
}

using Command = void (*)(Ctx&);

// Selector order is part of the input format (seed corpora name commands by it): append only.
const Command kCommands[] = {
    // 0: selection.
    [](Ctx& c) {
      std::string name;
      if (c.face.SelectMF(c.Pick<std::string*>(&name, nullptr, &name)) == 0) Check(name.size() <= 255);
    },
    [](Ctx& c) {
      Bytes fci;
      c.face.SelectDF(c.Pick(0x4F01u, 0x4F02u, 0x3F00u), c.Pick<Bytes*>(&fci, nullptr, &fci));
    },
    [](Ctx& c) {
      unsigned int size = 0x12345678;
      if (c.face.SelectEF(c.Pick(0x4D00u, 0x2D02u, 0x4D01u), c.Pick<unsigned int*>(&size, nullptr, &size)) == 0 &&
          c.variant != 1)
        Check(size <= 0xFFFF);
    },
    [](Ctx& c) { c.face.SelectDF_AssertName(c.Pick(0x4F01u, 0x4F02u, 0x4F05u)); },
    [](Ctx& c) { c.face.SelectEF_AssertLen(c.Pick(0x4D00u, 0x1Cu, 0x4E02u), c.Pick(176u, 0u, 0xFFFFu)); },
    // 5: binary transfer.
    [](Ctx& c) {
      const unsigned int n = c.Pick(220u, 1u, 208u);
      Grew(c.face.BinaryReadBlock(c.Pick(0u, 0xFFFFu, 220u), n, c.out, c.Mode()), c.out, 0, n);
    },
    [](Ctx& c) {
      // Several pieces, one piece exactly, a short one.
      const unsigned int n = c.Pick(500u, 220u, 417u);
      Grew(c.face.BinaryRead(n, c.out, c.Mode()), c.out, 0, n);
    },
    [](Ctx& c) {
      const unsigned int n = c.Pick(17u, 208u, 0u);
      unsigned int r = 0;
      switch (c.variant) {
        case 0: r = c.face.BinaryReadBlock_NORMAL(0, n, c.out); break;
        case 1: r = c.face.BinaryReadBlock_NOPREVILEGE(0, n, c.out); break;
        default: r = c.face.BinaryReadBlock_ENCRYPT(0, n, c.out); break;
      }
      Grew(r, c.out, 0, n);
    },
    [](Ctx& c) { c.face.ReadWholeEF(c.Pick(0x4D00u, 0x2D02u, 0x4D01u), c.out); },
    [](Ctx& c) { c.face.BinaryWrite(Bytes(c.Pick<size_t>(450, 208, 1), 0x5A), c.Mode()); },
    // 10: PINs.
    [](Ctx& c) {
      unsigned int left = 99, limit = 99;
      if (c.face.PINRetryCount(c.Pick(1u, 0u, 1u), &left, c.variant == 2 ? nullptr : &limit) == 0)
        Check(left <= 15 && (c.variant == 2 || limit <= 15));
    },
    [](Ctx& c) {
      if (c.variant == 0)
        c.face.PINVerify("12345678", 1);
      else
        c.face.PINChange(c.variant == 1 ? 1 : 0, "88888888", "87654321");
    },
    [](Ctx& c) {
      unsigned int left = 99;
      if (c.face.ChangePIN(c.Pick(0x4F01u, 0x4F02u, 0x4F03u), c.Pick(1u, 0u, 1u), "12345678", "1234",
                           &left) == SAR_PIN_INCORRECT)
        Check(left <= 15);
    },
    [](Ctx& c) {
      if (c.variant == 0)
        c.face.PINAdd(1, 0x66, "12345678");
      else
        c.face.PINWrite(c.Pick(1u, 0u, 1u), "12345678");
    },
    [](Ctx& c) { c.face.ClearSecureState(c.Pick(0x4F01u, 0x4F02u, 0x4F01u)); },
    // 15: random bytes.
    [](Ctx& c) {
      const int n = c.Pick(16, 255, 1);
      Grew(c.face.GenRandom(n, c.out), c.out, 0, static_cast<size_t>(n));
    },
    // Applications in the directory.
    [](Ctx& c) {
      unsigned int fid = 0;
      if (c.face.FindApp(c.Pick("Default", "App1", "0123456789012345678901234567890123456789x"), &fid) == 0)
        Check(fid >= CApduMass0VOK::kDefaultAppFid && fid < CApduMass0VOK::kFirstAppFid + CApduMass0VOK::kAppRecords);
    },
    [](Ctx& c) { c.face.ReadAppDir(c.out); },
    [](Ctx& c) {
      const unsigned int room = c.Pick(64u, 4u, 0u);
      std::vector<char> names(room);
      char* buffer = room ? names.data() : nullptr;
      unsigned int size = room;
      NameList(c.face.EnumApp(buffer, &size), buffer, room, size);
    },
    [](Ctx& c) {
      c.face.CreateApp(c.Pick("App1", "Default", "App2"), "88888888", c.Pick(15u, 0u, 40u), "12345678", 6,
                       0xFF);
    },
    // 20
    [](Ctx& c) { c.face.DeleteApp(c.Pick("App1", "Default", "App2")); },
    // The device.
    [](Ctx& c) {
      unsigned int total = 0x12345678, freeSpace = 0x12345678;
      if (c.face.GetSpace(&total, c.variant == 1 ? nullptr : &freeSpace) == 0)
        Check(total <= 0xFFFF && (c.variant == 1 || freeSpace <= 0xFFFF));
    },
    [](Ctx& c) {
      Struct_DEVINFO info;
      if (c.face.GetDeviceInfo(&info) == 0)
        Check(info.TotalSpace <= 0xFFFF && info.FreeSpace <= 0xFFFF);
    },
    [](Ctx& c) { c.face.InitDev(c.Pick("Karvel Demo", "", "0123456789abcdef0123456789abcdefXYZ")); },
    [](Ctx& c) { c.face.WriteLabel(c.Pick("Karvel Demo", "", "0123456789abcdef0123456789abcdef")); },
    // 25
    [](Ctx& c) {
      if (c.variant == 0)
        c.face.DevAuth(c.data, 16);
      else
        c.face.ChangeDevAuthKey(c.data, 16);
    },
    [](Ctx& c) {
      // File creation, activation and deletion.
      switch (c.variant) {
        case 0:
          if (c.face.CreateMF() == 0) c.face.ActiveMF(0x3F00);
          c.face.DeleteMF(c.data, 16);
          break;
        case 1:
          if (c.face.CreateDF(0x4F02) == 0) c.face.ActiveDF(0x4F02);
          c.face.DeleteDF(0x4F02);
          break;
        default:
          if (c.face.CreateEF(0, 0x4D00, 0x0F, 0x0F, 176) == 0) c.face.ActiveEF(0x4D00);
          c.face.DeleteEF(0x4D00);
          break;
      }
    },
    [](Ctx& c) {
      Bytes label;
      if (c.dev->LoadDeviceInfo(label) == 0) Check(label.size() <= 0xFFFF);
    },
    // RSA.
    [](Ctx& c) { CRSAMass0Base::RSA_GenKeyPair(&c.face, 0x0A01u, 0x0B01u); },
    [](Ctx& c) {
      Struct_RSAPUBLICKEYBLOB pub;
      Struct_RSAPRIVATEKEYBLOB prv;
      const unsigned int bits = c.Bits();
      if (CRSAMass0Base::RSA_GenKeyPair(&c.face, bits, &pub, c.variant == 2 ? nullptr : &prv) == 0) {
        Check(pub.BitLen == bits);
        if (c.variant != 2) Check(prv.BitLen == bits);
      }
    },
    // 30
    [](Ctx& c) {
      Struct_RSAPUBLICKEYBLOB pub;
      Struct_RSAPRIVATEKEYBLOB prv;
      if (c.face.RSA_GenKeyPair(c.Bits(), &pub, &prv) == 0) Check(pub.BitLen == c.Bits());
    },
    [](Ctx& c) {
      const unsigned int k = c.Bits() / 8;
      Grew(CRSAMass0Base::RSA_Encrypt(&c.face, c.Bits(), 0x0A01, c.data, k, c.out), c.out, 0, k);
    },
    [](Ctx& c) {
      const unsigned int k = c.Bits() / 8;
      const unsigned int r = k == 128 ? CRSAMass0Base::RSA_Decrypt_1024(&c.face, 0x0B01, c.data, k, c.out)
                                      : CRSAMass0Base::RSA_Decrypt_2048(&c.face, 0x0B01, c.data, k, c.out);
      Grew(r, c.out, 0, k);
    },
    [](Ctx& c) {
      Grew(CRSAMass0Base::RSA_Sign(&c.face, c.Bits(), 0x0B01, c.data, c.Pick(35u, 51u, 117u), c.out), c.out, 0,
           c.Bits() / 8);
    },
    [](Ctx& c) {
      const unsigned int k = c.Bits() / 8;
      CRSAMass0Base::RSA_Verify(&c.face, c.Bits(), 0x0A01, c.data, c.Pick(35u, 51u, 0u), c.data, k);
    },
    // 35
    [](Ctx& c) {
      Struct_RSAPUBLICKEYBLOB pub;
      if (CRSAMass0Base::RSA_Export(&c.face, 0x0A01, &pub) == 0) {
        Check(pub.BitLen == 1024 || pub.BitLen == 2048);
        Check(pub.AlgID == SGD_RSA);
      }
    },
    [](Ctx& c) {
      if (c.variant == 0) {
        const Struct_RSAPUBLICKEYBLOB pub = RsaPub(1024);
        CRSAMass0Base::RSA_Import(&c.face, 0x0A01, 0x0F, 0x12, &pub);
      } else {
        Struct_RSAPRIVATEKEYBLOB prv;
        std::memset(&prv, 0x3B, sizeof prv);
        prv.BitLen = c.Pick(1024u, 2048u, 2048u);
        CRSAMass0Base::RSA_ImportPrivate(&c.face, 0x0B01, 0x12, 0x12, &prv);
      }
    },
    // SM2.
    [](Ctx& c) { CApduMgrMass0SM2::SM2_GenKeyPair(&c.face, 0x0C01, 0x0D01); },
    [](Ctx& c) {
      CipherRoom room;
      const unsigned int n = c.Pick(16u, 159u, 1u);
      unsigned int r = c.variant == 1 ? CApduMgrMass0SM2::SM2_Encrypt(&c.face, &c.pub, c.data, n, room.blob())
                                      : CApduMgrMass0SM2::SM2_Encrypt(&c.face, 0x0C01, c.data, n, room.blob());
      if (r == 0) Check(room.blob()->CipherLen == n);
    },
    [](Ctx& c) {
      CipherRoom room;
      const int n = c.Pick(16, 127, 1);
      if (c.face.SM2_Encrypt(&c.pub, c.data, n, room.blob()) == 0)
        Check(room.blob()->CipherLen == static_cast<ULONG>(n));
    },
    // 40
    [](Ctx& c) {
      CipherRoom room;
      room.blob()->CipherLen = c.Pick(16u, 127u, 1u);
      if (c.variant == 1)
        CApduMgrMass0SM2::SM2_Decrypt(&c.face, &c.prv, room.blob(), c.out);
      else
        CApduMgrMass0SM2::SM2_Decrypt(&c.face, 0x0D01, room.blob(), c.out);
    },
    [](Ctx& c) {
      CipherRoom room;
      room.blob()->CipherLen = c.Pick(16u, 127u, 1u);
      unsigned char plain[256];
      c.face.SM2_Decrypt(&c.prv, room.blob(), plain);
    },
    [](Ctx& c) {
      Struct_ECCSIGNATUREBLOB sig;
      unsigned int r = 0;
      switch (c.variant) {
        case 0: r = CApduMgrMass0SM2::SM2_Sign(&c.face, 0x0D01, c.data, 32, &sig); break;
        case 1: r = CApduMgrMass0SM2::SM2_Sign(&c.face, &c.prv, c.data, 32, &sig); break;
        default: r = c.face.SM2_Sign(&c.prv, c.data, 32, &sig); break;
      }
      if (r == 0) {
        // r and s right-aligned: the upper halves of their fields stay zero.
        for (int i = 0; i < 32; ++i) Check(sig.r[i] == 0 && sig.s[i] == 0);
      }
    },
    [](Ctx& c) {
      switch (c.variant) {
        case 0: CApduMgrMass0SM2::SM2_Verify(&c.face, 0x0C01, c.data, 32, &c.sig); break;
        case 1: CApduMgrMass0SM2::SM2_Verify(&c.face, &c.pub, c.data, 32, &c.sig); break;
        default: c.face.SM2_Verify(&c.pub, c.data, 32, &c.sig); break;
      }
    },
    [](Ctx& c) {
      const Bytes keys(c.Pick<size_t>(128, 64, 255), 0x11);
      CApduMgrMass0SM2::ECC_KeyExchange(&c.face, keys, c.data, c.Pick(32u, 1u, 255u), c.out);
    },
    // 45
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB pub;
      if (CApduMgrMass0SM2::SM2_Export(&c.face, c.Pick(0x0C01u, 0x0C02u, 0x0C01u), &pub) == 0)
        Check(pub.BitLen == 256);
    },
    [](Ctx& c) {
      if (c.variant == 0)
        CApduMgrMass0SM2::SM2_Import(&c.face, 0x0C01, 0x0F, 0x12, &c.pub);
      else
        CApduMgrMass0SM2::SM2_ImportPrivate(&c.face, 0x0D01, 0x12, 0x12, &c.prv);
    },
};

constexpr unsigned kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CUKeyMass0VOKVOK dev;
  unsigned int selector = 0;
  if (!fuzz::InstallReplies(data, size, &dev, std::make_unique<CApduTransmitBase>(), &selector)) return 0;
  Ctx ctx(&dev, selector / kCommandCount);
  kCommands[selector % kCommandCount](ctx);
  return 0;
}
