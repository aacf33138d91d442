/*
 * Sends APDUs on behalf of command builders through the sender that the held device object
 * supplies; when the device object or its sender is null, both Transmit_Apdu overloads return
 * SAR_FAIL without any traffic.
 */
#include "CApduBase.h"

#include "CApduTransmitBase.h"
#include "CUKeyBase.h"
#include "skf.h"

namespace {

CApduTransmitBase* SenderOf(CUKeyBase* ukey) {
  return ukey != nullptr ? ukey->GetApduTransmit() : nullptr;
}

}  // namespace

unsigned int CApduBase::Transmit_Apdu(const std::vector<unsigned char>& cmd) {
  CApduTransmitBase* sender = SenderOf(GetUKey());
  return sender != nullptr ? sender->Transmit_Apdu(cmd) : SAR_FAIL;
}

unsigned int CApduBase::Transmit_Apdu(const std::vector<unsigned char>& cmd,
                                      std::vector<unsigned char>& resp) {
  CApduTransmitBase* sender = SenderOf(GetUKey());
  return sender != nullptr ? sender->Transmit_Apdu(cmd, resp) : SAR_FAIL;
}
