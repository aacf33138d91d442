/*
 * Logs each final status word in hex, then maps it with the family-2 table rather than CMDToSAR.
 */
#include "CApduTransmitMass2.h"

#include "CHelpUtil.h"
#include "SkfTrace.h"

unsigned int CApduTransmitMass2::MapStatus(unsigned int sw) {
  QK_TRACE("tokenh_lib/ApduTransmitMass2.cpp") << "APDU_Send, sw = 0x" << qk::trace::Hex(sw);
  return CHelpUtil::CMDToSAR_2(sw);
}
