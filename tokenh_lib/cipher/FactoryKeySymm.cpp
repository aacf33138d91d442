// The session-key factories of the families.
#include <memory>

#include "CApduMgrMass2.h"
#include "CUKeyMass2.h"
#include "FactoryKeySymm.h"
#include "ObjectKeySession.h"
#include "ObjectKeySymm.h"
#include "skf.h"

namespace {
// Both factories read exactly 16 bytes from key, so the caller's buffer must hold at least that
// many.
constexpr unsigned int kKeyBytes = 16;
// Bits 8 to 15 of algId name the cipher; the low byte names the mode. Example: 0x00000402 gives
// cipher 0x04, mode 0x02.
unsigned int CipherByte(unsigned int algId) { return (algId >> 8) & 0xFF; }
}  // namespace

ObjectKeySessionBase* FactoryKeySymmMass0::Create(const unsigned char* key, unsigned int algId, unsigned int*) {
  const unsigned int cipher = CipherByte(algId);
  // Refuses without writing result, so the caller's preset reason stands.
  if (key == nullptr || (cipher != 0x01 && cipher != 0x02 && cipher != 0x04)) return nullptr;
  // Only the cipher byte is shifted back, so the mode is dropped: algId 0x00000102 yields 0x100
  // for the block object.
  auto symm = std::make_unique<ObjectKeySymmApdu>(GetUKey(), cipher << 8);
  symm->SetKey(key, kKeyBytes);
  return new ObjectKeySessionBase1(GetUKey(), algId, std::move(symm));
}

ObjectKeySessionBase* FactoryKeySymmMass2::Create(const unsigned char* key, unsigned int algId,
                                                  unsigned int* result) {
  const unsigned int cipher = CipherByte(algId);
  auto* ukey = dynamic_cast<CUKeyMass2*>(GetUKey());
  // A null key, a device that is not family 2, or another cipher all report SAR_NOTSUPPORTYETERR.
  if (key == nullptr || ukey == nullptr || (cipher != 0x01 && cipher != 0x04)) {
    if (result != nullptr) *result = SAR_NOTSUPPORTYETERR;
    return nullptr;
  }
  unsigned short index = 0;
  // index receives the slot the device gave the imported key; the session keeps it so that its
  // destruction can drop the key from the device.
  const unsigned int r = CApduMgrMass2(ukey).ImportSessionKey(algId, key, kKeyBytes, &index);
  if (r != SAR_OK) {
    if (result != nullptr) *result = r;
    return nullptr;
  }
  return new ObjectKeySessionMass2_(ukey, algId, index);
}
