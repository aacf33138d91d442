/*
 * Frames an APDU for family 2 and runs it on the named device into a 65536-byte reply, returning
 * the stated reply data without cutting it to the caller's capacity.
 */
#include "TransmitMass2.h"

#include <libDeviceProtocol.h>

#include "CUKeyBase.h"
#include "TransmitFrame.h"

using apdu_frame::Order;

unsigned int TransmitMass2::transmit(const unsigned char* cmd, unsigned int* cmdLen,
                                     unsigned char* resp, unsigned int* respLen) {
  if (unsigned int r = apdu_frame::CheckRequest(cmd, cmdLen, respLen)) return r;
  const auto frame = apdu_frame::Build(0x12, *cmdLen, Order::Big, cmd, *cmdLen);
  return apdu_frame::RunFramed(&CDrvIOCTRL::TransmitVEVOve, m_pUKey->getDevName(), frame, 65536,
                               Order::Big, 0, false, resp, respLen);
}
