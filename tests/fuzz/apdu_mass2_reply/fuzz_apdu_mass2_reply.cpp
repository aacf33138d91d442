// Arbitrary key replies into the family-2 command set. The input picks a command (first byte)
// and then carries the replies of its exchanges, each as a length byte and that many bytes
// (data and status word; length 255 takes the rest of the input). The command must end with a
// result and never read past a reply or write past an output.
#include <stddef.h>
#include <stdint.h>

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
#include "IBehavorUKey.h"

namespace {

using Bytes = std::vector<unsigned char>;

class ReplayCard : public IBehavorTransmit {
 public:
  unsigned int transmit(const unsigned char*, unsigned int*, unsigned char* resp,
                        unsigned int* respLen) override {
    Bytes r{0x6F, 0x00};
    if (!replies.empty()) {
      r = replies.front();
      replies.pop_front();
    }
    if (r.size() > *respLen) return 0x0A000001;
    if (!r.empty()) std::memcpy(resp, r.data(), r.size());
    *respLen = static_cast<unsigned int>(r.size());
    return 0;
  }
  std::deque<Bytes> replies;
};

Struct_ECCPUBLICKEYBLOB Pub() {
  Struct_ECCPUBLICKEYBLOB p;
  std::memset(&p, 0, sizeof p);
  p.BitLen = 256;
  return p;
}

void Run(CUKeyMass2* dev, uint8_t which) {
  CApduMgrMass2 m(dev);
  CApduMass2 face(dev);
  Bytes out;
  char names[64];
  unsigned int size = sizeof names;
  unsigned short id = 0;
  unsigned int left = 0, handle = 0;
  const unsigned char data[32] = {1};
  Struct_ECCPUBLICKEYBLOB pub = Pub();
  Struct_ECCPRIVATEKEYBLOB prv;
  std::memset(&prv, 0, sizeof prv);
  prv.BitLen = 256;
  Struct_ECCSIGNATUREBLOB sig;
  switch (which % 24) {
    case 0: { Struct_DEVINFO info; face.GetDeviceInfo(&info); break; }
    case 1: m.GenRandom(16, out); break;
    case 2: { unsigned char a, b, c; m.GetPinInfo(1, 1, &a, &b, &c); break; }
    case 3: { Struct_cosAPPLICATIONINFO_status st; m.OpenApplication("A", &st); break; }
    case 4: { Struct_FILEATTRIBUTE a; m.GetFileInfo(1, "f", &a); break; }
    case 5: m.ReadFile(1, 0, 64, "f", out); break;
    case 6: m.CreateContainer(1, "c", &id); break;
    case 7: { Struct_cosCONTAINERINFO ci; m.GetContainerInfo(1, "c", &ci); break; }
    case 8: m.ExportCertificate(1, 1, 0, out); break;
    case 9: { Struct_RSAPUBLICKEYBLOB p; m.GenRSAKeyPair(1, 1, 1024, &p); break; }
    case 10: { Struct_ECCPUBLICKEYBLOB p; m.GenECCKeyPair(1, 1, 256, &p); break; }
    case 11: m.ECCSignData(1, 1, 2, nullptr, 0, data, 32, &sig); break;
    case 12: m.ECCExportSessionKey(1, 1, &pub, 0x401, &id, out); break;
    case 13: m.ExtECCEncrypt(&pub, data, 32, out); break;
    case 14: m.ExtECCSign(&prv, data, 32, &sig); break;
    case 15: { Struct_ECCPUBLICKEYBLOB t; m.GenerateAgreementDataWithECC(1, 1, 0x401, data, 4, &t, &handle); break; }
    case 16: { Struct_ECCPUBLICKEYBLOB t; m.GenerateAgreementDataAndKeyWithECC(1, 1, 0x401, &pub, &pub, data, 4, data, 4, &t, &id); break; }
    case 17: m.EnumApplication(names, &size); break;
    case 18: m.EnumContainer(1, nullptr, &size); break;
    case 19: m.VerifyPin(1, 1, "12345678", &left); break;
    case 20: m.ChangePin(1, 1, "12345678", "87654321", &left); break;
    case 21: {
      std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + 31, 0);
      face.SM2_Encrypt(&pub, data, 32, reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data()));
      break;
    }
    case 22: {
      std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + 31, 0);
      auto* c = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
      c->CipherLen = 32;
      unsigned char plain[32];
      face.SM2_Decrypt(&prv, c, plain);
      break;
    }
    default: m.RSAExportSessionKey(1, 1, 0x401, nullptr, &id, out); m.DevAuth1(0, data, 16); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto card = std::make_unique<ReplayCard>();
  size_t at = 1;
  while (at < size) {
    size_t n = data[at++];
    if (n == 255 || n > size - at) n = size - at;
    card->replies.emplace_back(data + at, data + at + n);
    at += n;
  }
  CUKeyMass2 dev;
  CUKeyBase::Parts parts;
  parts.transmit = std::move(card);
  parts.apduTransmit = std::make_unique<CApduTransmitMass2>();
  dev.Install(std::move(parts));
  Run(&dev, data[0]);
  return 0;
}
