// Arbitrary key replies into every family-1 command that sends an APDU: the basic command set
// (CApduMgrMass1: sender, files, challenge, authentication, WRITE KEY, status), token
// information, application index and applications (CApduMgrMass1App, CApduMgrMass1Device),
// PINs, on-card RSA and SM2, stored binary files, the device face CApduMass1 and the device's
// own information read.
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
#include <deque>
#include <memory>
#include <vector>

#include "CApduMass1.h"
#include "CApduMgrMass1.h"
#include "CApduMgrMass1App.h"
#include "CApduMgrMass1BinaryFile.h"
#include "CApduMgrMass1ECC.h"
#include "CApduMgrMass1PIN.h"
#include "CApduMgrMass1RSA.h"
#include "CUKeyMass1.h"
#include "IBehavorTransmit.h"
#include "../replay_card.h"

namespace {

using fuzz::Bytes;
using fuzz::Check;

// What one command gets: the replaying device (also the commands' context), its face, the
// variant of the arguments and a few ready-made arguments.
struct Ctx {
  Ctx(CUKeyMass1* d, unsigned v) : dev(d), ctx(d), face(*d->GetApduMass1()), variant(v) {}
  CUKeyMass1* dev;
  ApduContext* ctx;
  CApduMass1& face;
  unsigned variant;

  template <class T>
  T Pick(T a, T b, T c) const {
    return variant == 0 ? a : variant == 1 ? b : c;
  }
  unsigned int Bits() const { return Pick(1024u, 2048u, 512u); }

  unsigned char data[256] = {1, 2, 3, 4};
  Bytes out;
  unsigned int left = 0;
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

Mass1RsaKey Key(unsigned int bits) {
  Mass1RsaKey k;
  k.n.assign(bits / 8, 0xC5);
  k.e = {0x01, 0x00, 0x01};
  for (Bytes* f : {&k.p, &k.q, &k.dp, &k.dq, &k.qinv}) f->assign(bits / 16, 0x3B);
  return k;
}

using Command = void (*)(Ctx&);

// Selector order is part of the input format (seed corpora name commands by it): append only.
const Command kCommands[] = {
    // 0: the sender, raw (no status processing) into a buffer of exactly its room, then with
    // status processing (61xx and 6Cxx followed).
    [](Ctx& c) {
      const unsigned int room = c.Pick(512u, 2u, 0u);
      Bytes buf(room);
      unsigned int len = room;
      const unsigned int r = CApduMgrMass1::APDU_Send(c.ctx, "0000000108", room ? buf.data() : nullptr, &len);
      if (r == 0 && room) Check(len <= room);
    },
    [](Ctx& c) {
      const unsigned int room = c.Pick(512u, 4u, 0u);
      Bytes buf(room);
      unsigned int len = room;
      const unsigned int r = CApduMgrMass1::TK_DevApdu(c.ctx, "80 CA 00 00 00", room ? buf.data() : nullptr, &len);
      if (r == 0 && room) Check(len <= room);
    },
    [](Ctx& c) { CApduMgrMass1::SelectFile(c.ctx, 0x3F00, c.out); },
    // One READ BINARY hands back what the key answered; the whole transfers check the length.
    [](Ctx& c) { CApduMgrMass1::ReadBinary(c.ctx, 0, c.Pick(16u, 256u, 1u), c.out); },
    [](Ctx& c) {
      // Whole transfers by offset: several pieces, a last piece of 59, a short one.
      const unsigned int n = c.Pick(300u, 59u + 224u, 2u);
      Grew(CApduMgrMass1::ReadBinary(c.ctx, 0x0001, 0x00, 0, n, c.out), c.out, 0, n);
    },
    // 5
    [](Ctx& c) {
      const unsigned int n = c.Pick(210u, 123u, 1u);
      Grew(CApduMgrMass1::ReadBinary(c.ctx, 0x0004, 0x80, 0, n, c.out), c.out, 0, n);
    },
    [](Ctx& c) {
      const Bytes data(c.Pick<size_t>(300, 224, 1), 0x5A);
      CApduMgrMass1::UpdateBinary(c.ctx, 0x0001, c.Pick<unsigned char>(0x00, 0x80, 0x00), 0, data);
    },
    [](Ctx& c) {
      CApduMgrMass1::CreateFile_EF(c.ctx, 0x1101, 0x0100, 0x28, 0xF0, 0xF0);
      CApduMgrMass1::FileDelete(c.ctx, 0x1101);
    },
    [](Ctx& c) {
      CApduMgrMass1::FileDeleteApp(c.ctx, c.Pick<unsigned short>(0x1000, 0x3F00, 0x2000));
      CApduMgrMass1::Reset(c.ctx);
    },
    [](Ctx& c) { CApduMgrMass1::ExternalAuthenticationEx(c.ctx, 0, c.data, 16); },
    // 10
    [](Ctx& c) {
      const unsigned int n = c.Pick(8u, 20u, 4096u);
      Grew(CApduMgrMass1::GetChallenge(c.ctx, n, c.out), c.out, 0, n);
    },
    [](Ctx& c) {
      const unsigned char value[5] = {0x3A, 0xF0, 0x33, 0x03, 0x66};
      CApduMgrMass1::KeyWrite(c.ctx, c.Pick<unsigned char>(0x84, 0x80, 0x84), 0x3A, 1, value, 5,
                              "3132333435363738FFFFFFFFFFFFFFFF");
    },
    [](Ctx& c) {
      unsigned char state = 0;
      CApduMgrMass1::GetSecurityState(c.ctx, &state);
    },
    [](Ctx& c) {
      unsigned int total = 0, free = 0;
      CApduMgrMass1::GetSpace(c.ctx, &total, &free);
    },
    [](Ctx& c) {
      Grew(CApduMgrMass1App::GetTokenInfo(c.ctx, c.out), c.out, 0, CApduMgrMass1App::kTokenInfoSize);
    },
    // 15
    [](Ctx& c) {
      std::vector<Mass1AppRecord> records;
      if (CApduMgrMass1App::GetAppRecords(c.ctx, records) == 0) Check(records.size() == CApduMgrMass1App::kAppCount);
    },
    [](Ctx& c) {
      Mass1AppRecord rec;
      unsigned int slot = 99;
      if (CApduMgrMass1App::FindApp(c.ctx, "Default", &rec, &slot) == 0)
        Check(slot < CApduMgrMass1App::kAppCount && rec.inUse && rec.name == "Default");
    },
    [](Ctx& c) {
      const unsigned int kind = c.Pick(4u, 5u, 4u);
      Grew(CApduMgrMass1App::ReadObjectIndex(c.ctx, kind, c.out), c.out, 0, CApduMgrMass1App::kObjectIndexSize);
    },
    [](Ctx& c) { CApduMgrMass1App::WriteObjectIndex(c.ctx, 4, c.Pick(0u, 200u, 209u), Bytes(1, 3)); },
    [](Ctx& c) { CApduMgrMass1App::GoBoot(c.ctx); },
    // 20
    [](Ctx& c) { CApduMgrMass1Device::InitDev(c.ctx, c.Pick("Karvel Demo", "", "0123456789abcdef0123456789abcdef")); },
    [](Ctx& c) {
      CApduMgrMass1Device::CreateApp(c.ctx, "Default", "88888888", 6, "12345678", c.Pick(6u, 15u, 1u),
                                     c.Pick(0xFFu, 0x10u, 0x11u));
    },
    [](Ctx& c) {
      const unsigned int room = c.Pick(64u, 4u, 0u);
      std::vector<char> names(room);
      char* buffer = room ? names.data() : nullptr;
      unsigned int size = room;
      NameList(CApduMgrMass1Device::EnumApp(c.ctx, buffer, &size), buffer, room, size);
    },
    [](Ctx& c) { CApduMgrMass1Device::DeleteApp(c.ctx, "Default"); },
    [](Ctx& c) {
      Bytes state;
      if (CApduMgrMass1PIN::VerifyPin(c.ctx, c.Pick(1u, 0u, 1u), 1, state) == 0) Check(state.size() == 2);
    },
    // 25
    [](Ctx& c) {
      CApduMgrMass1PIN::VerifyPIN(c.ctx, c.Pick(1u, 0u, 1u), reinterpret_cast<const unsigned char*>("12345678"), 8);
    },
    [](Ctx& c) {
      const unsigned char* old = reinterpret_cast<const unsigned char*>("88888888");
      const unsigned char* now = reinterpret_cast<const unsigned char*>("87654321");
      CApduMgrMass1PIN::PinChange(c.ctx, c.Pick(0u, 1u, 0u), old, 8, now, 8);
    },
    [](Ctx& c) {
      const unsigned char* admin = reinterpret_cast<const unsigned char*>("88888888");
      const unsigned char* now = reinterpret_cast<const unsigned char*>("1234567");
      if (c.variant == 0)
        CApduMgrMass1PIN::PinReload(c.ctx, 1, admin, 8, now, 7);
      else
        CApduMgrMass1PIN::PinUnlock(c.ctx, 1, admin, 8, now, 7);
    },
    [](Ctx& c) {
      if (CApduMgrMass1PIN::GetPinState(c.ctx, c.Pick(1u, 0u, 1u), c.out) == 0) Check(c.out.size() == 2);
    },
    [](Ctx& c) {
      CApduMgrMass1PIN::ClearStatus(c.ctx);
      CApduMgrMass1PIN100::VerifyPIN(c.ctx, 1, reinterpret_cast<const unsigned char*>("12345678"), 8);
    },
    // 30: RSA
    // One component as answered (RSA_TMP_GenerateKeyPair checks the lengths).
    [](Ctx& c) {
      CApduMgrMass1RSABase::RSA_TMP_Export(c.ctx, c.Pick<unsigned char>(0x02, 0x84, 0x06), c.Pick(0x40u, 0x80u, 0x40u),
                                           c.out);
    },
    [](Ctx& c) { CApduMgrMass1RSA::RSA_ImportKey(c.ctx, c.Pick<unsigned short>(0x1102, 0x1102, 0), c.Pick(1024u, 2048u, 2048u), Key(c.Pick(1024u, 2048u, 2048u))); },
    [](Ctx& c) {
      if (CApduMgrMass1RSA::RSAGenerateKey(c.ctx, c.Bits(), 0x1102, c.out) == 0) Check(c.out.size() == c.Bits() / 8);
    },
    [](Ctx& c) {
      Mass1RsaKey k;
      if (CApduMgrMass1RSA::RSA_TMP_GenerateKeyPair(c.ctx, c.Bits(), k) == 0) {
        Check(k.n.size() == c.Bits() / 8);
        for (const Bytes* f : {&k.p, &k.q, &k.dp, &k.dq, &k.qinv}) Check(f->size() == c.Bits() / 16);
      }
    },
    [](Ctx& c) {
      if (CApduMgrMass1RSA::RSA_ExportN(c.ctx, c.Bits(), 0x1102, c.out) == 0) Check(c.out.size() == c.Bits() / 8);
    },
    // 35
    [](Ctx& c) {
      const unsigned int k = c.Bits() / 8;
      if (CApduMgrMass1RSA::RSA_Encrypt(c.ctx, c.Bits(), 0x1102, c.data, k, c.out) == 0) Check(c.out.size() == k);
    },
    [](Ctx& c) {
      const unsigned int k = c.Bits() / 8;
      if (CApduMgrMass1RSA::RSA_Decrypt(c.ctx, c.Bits(), 0x1102, c.data, k, c.out) == 0) Check(c.out.size() == k);
    },
    [](Ctx& c) {
      const unsigned int k = c.Bits() / 8;
      CApduMgrMass1RSA::RSA_DigitalDeEnvelope(c.ctx, c.Bits(), 0x1102, c.data, k, c.out);
    },
    [](Ctx& c) {
      if (CApduMgrMass1RSA::RSA_Sign(c.ctx, c.Bits(), 0x1102, c.data, c.Pick(35u, 51u, 1u), c.out) == 0)
        Check(c.out.size() == c.Bits() / 8);
    },
    [](Ctx& c) {
      const unsigned int k = c.Bits() / 8;
      CApduMgrMass1RSA::RSA_Verify(c.ctx, c.Bits(), 0x1102, c.data, 35, c.data, k);
    },
    // 40: SM2
    [](Ctx& c) {
      Bytes xy, d;
      if (CApduMgrMass1ECC::ECC_TMP_GenerateKeyPair(c.ctx) != 0) return;
      if (CApduMgrMass1ECC::ECC_TMP_ExportPub(c.ctx, xy) == 0) Check(xy.size() == 64);
      if (CApduMgrMass1ECC::ECC_TMP_ExportPrv(c.ctx, d) == 0) Check(d.size() == 32);
    },
    [](Ctx& c) {
      if (CApduMgrMass1ECC::ECC_GenerateKeyPair(c.ctx, 0x1117, c.out) == 0) Check(c.out.size() == 64);
    },
    [](Ctx& c) {
      if (CApduMgrMass1ECC::ECC_ExportPub(c.ctx, 0x1117, c.out) == 0) Check(c.out.size() == 64);
    },
    [](Ctx& c) {
      if (c.variant == 0)
        CApduMgrMass1ECC::ECC_TMP_ImportPub(c.ctx, c.data, 64);
      else
        CApduMgrMass1ECC::ECC_ImportPub(c.ctx, 0x1117, c.data, 64);
    },
    [](Ctx& c) {
      if (c.variant == 0)
        CApduMgrMass1ECC::ECC_TMP_ImportPrv(c.ctx, c.data, 32);
      else
        CApduMgrMass1ECC::ECC_ImportPrv(c.ctx, 0x1117, c.data, 32);
    },
    // 45
    [](Ctx& c) { CApduMgrMass1ECC::ECC_Encrypt(c.ctx, 0x1117, c.data, c.Pick(16u, 127u, 1u), c.out); },
    [](Ctx& c) { CApduMgrMass1ECC::ECC_Decrypt(c.ctx, 0x1117, c.data, c.Pick(96u + 16u, 96u + 127u, 97u), c.out); },
    [](Ctx& c) {
      if (CApduMgrMass1ECC::ECC_Sign(c.ctx, 0x1117, c.data, 32, c.out) == 0) Check(c.out.size() == 64);
    },
    [](Ctx& c) { CApduMgrMass1ECC::ECC_Verify(c.ctx, 0x1117, c.data, 32, c.data, 64); },
    [](Ctx& c) { CApduMgrMass1ECC::ECC_GetZ(c.ctx, c.data, c.Pick(80u, 64u, 1u), c.out); },
    // 50
    [](Ctx& c) {
      const Bytes keys(c.Pick<size_t>(194, 130, 1), 0x11);
      const Bytes own(c.Pick<size_t>(33, 32, 1), 0x22);
      CApduMgrMass1ECC::ECC_KeyExchange(c.ctx, keys, own, c.out);
    },
    [](Ctx& c) { CApduMgrMass1ECC::ECC_DigitalReEnvelope_DecryptKey(c.ctx, 0x1117, c.data, 112, c.out); },
    [](Ctx& c) { CApduMgrMass1ECC::ECC_DigitalReEnvelope_InternalAuth(c.ctx, c.data, 16, c.out); },
    // Stored files.
    [](Ctx& c) {
      CApduMgrMass1BinaryFile::SaveFile(c.ctx, 0x1101, Bytes(c.Pick<size_t>(10, 400, 0), 0x77), 0xF0, 0xF0);
    },
    [](Ctx& c) { CApduMgrMass1BinaryFile::LoadFile(c.ctx, 0x1101, c.out); },
    // 55: the device face and the device.
    [](Ctx& c) {
      Struct_DEVINFO info;
      c.face.GetDeviceInfo(&info);
    },
    [](Ctx& c) {
      const int n = c.Pick(16, 4, 300);
      if (c.face.GenRandom(n, c.out) == 0) Check(c.out.size() == static_cast<size_t>(n));
    },
    [](Ctx& c) { c.face.WriteLabel(c.Pick("Karvel Demo", "", "0123456789abcdef0123456789abcdef")); },
    [](Ctx& c) {
      c.face.DevAuth(c.data, 16);
      c.face.ChangeDevAuthKey(c.data, 16);
    },
    [](Ctx& c) {
      unsigned char out[16];
      c.face.SymmetricBlock(c.Pick<unsigned char>(0x06, 0x09, 0x0D), c.data, 16, c.data + 16, 16, out);
    },
    // 60
    [](Ctx& c) {
      Struct_ECCPUBLICKEYBLOB pub;
      Struct_ECCPRIVATEKEYBLOB prv;
      c.face.ECCGenerate(c.Pick<unsigned int>(SGD_SM2_1, 0, SGD_SM2_3), &pub, &prv);
    },
    [](Ctx& c) {
      Struct_RSAPUBLICKEYBLOB pub;
      Struct_RSAPRIVATEKEYBLOB prv;
      c.face.RSA_GenKeyPair(c.Bits(), &pub, &prv);
    },
    [](Ctx& c) {
      c.face.CreateApp("Default", "88888888", 6, "12345678", 6, 0xFF);
      c.face.DeleteApp("Default");
    },
    [](Ctx& c) {
      const unsigned int room = c.Pick(64u, 4u, 0u);
      std::vector<char> names(room);
      char* buffer = room ? names.data() : nullptr;
      unsigned int size = room;
      NameList(c.face.EnumApp(buffer, &size), buffer, room, size);
    },
    [](Ctx& c) {
      Bytes label;
      if (c.dev->LoadDeviceInfo(label) == 0) Check(label.size() <= 32);
    },
    // 65
    [](Ctx& c) { c.face.InitDev(c.Pick("Karvel Demo", "", "x")); },
};

constexpr unsigned kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CUKeyMass1 dev;
  unsigned int selector = 0;
  if (!fuzz::InstallReplies(data, size, &dev, nullptr, &selector)) return 0;
  Ctx ctx(&dev, selector / kCommandCount);
  kCommands[selector % kCommandCount](ctx);
  return 0;
}
