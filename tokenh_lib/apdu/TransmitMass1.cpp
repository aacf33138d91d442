/*
 * Frames an APDU for family 1 and runs it on the device that getDevName names; the 512-byte reply
 * buffer limits the response to 509 data bytes after the 3-byte header.
 */
#include "TransmitMass1.h"

#include <libDeviceProtocol.h>

#include "CUKeyBase.h"
#include "TransmitFrame.h"

using apdu_frame::Order;

unsigned int TransmitMass1::transmit(const unsigned char* cmd, unsigned int* cmdLen,
                                     unsigned char* resp, unsigned int* respLen) {
  if (unsigned int r = apdu_frame::CheckRequest(cmd, cmdLen, respLen)) return r;
  const auto frame = apdu_frame::Build('C', *cmdLen, Order::Big, cmd, *cmdLen);
  return apdu_frame::RunFramed(&CDrvIOCTRL::Transmit2, m_pUKey->getDevName(), frame, 512,
                               Order::Big, 0, false, resp, respLen);
}
