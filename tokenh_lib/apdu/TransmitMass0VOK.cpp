/*
 * Family 0 transmitters frame an APDU, choose the exchange and unwrap the reply through the
 * apdu_frame helpers. The USB disk picks its command pair, and whether to encrypt the head of the
 * frame, from the device's hardware generation. The slot variant addresses a card slot through a
 * node path and reaches the exchange through the virtual PCIETransmit, which the JMCI and SPCIE
 * variants replace.
 */
#include "TransmitMass0VOK.h"

#include <libDeviceProtocol.h>

#include <cstring>

#include "CUKeyBase.h"
#include "CUKeyMass0VOKSlot.h"
#include "TransmitFrame.h"
#include "qk_crypto.h"
#include "skf.h"

using apdu_frame::Order;

namespace {

constexpr unsigned int kReplySize = 65536;
// The fixed DES key of the early frame encryption: the text "marbling".
constexpr unsigned char kFrameKey[8] = {'m', 'a', 'r', 'b', 'l', 'i', 'n', 'g'};

// A PCIe exchange that the slot variants without a node path cannot make.
int NoTransmit(const char*, const unsigned char*, unsigned int, unsigned char*, unsigned int,
               unsigned int* received) {
  // received is cleared so that a caller never reads a stale count.
  if (received != nullptr) *received = 0;
  return static_cast<int>(SAR_NOTSUPPORTYETERR);
}

}  // namespace

unsigned int TransmitMass0VOK::transmit(const unsigned char* cmd, unsigned int* cmdLen,
                                        unsigned char* resp, unsigned int* respLen) {
  if (unsigned int r = apdu_frame::CheckRequest(cmd, cmdLen, respLen)) return r;
  auto frame = apdu_frame::Build(0x00, *cmdLen, Order::Little, cmd, *cmdLen);
  // The third version byte selects the path, so GetVersion has to return at least three bytes.
  const unsigned char generation = m_pUKey->GetVersion()[2];
  apdu_frame::CommandPair pair = &CDrvIOCTRL::Transmit1;
  if (generation <= 1) {
    // The frame is 3 header bytes plus the APDU, so an APDU shorter than 5 bytes leaves no 8-byte
    // block to encrypt.
    if (frame.size() < 8) return SAR_INDATALENERR;
    // Only the first 8 bytes (the header and the start of the APDU) are encrypted in place as one
    // ECB block; the rest of the frame stays clear.
    if (!alg::EcbCrypt(alg::Cipher::DES, true, kFrameKey, frame.data(), 8, frame.data()))
      return SAR_FAIL;
    pair = &CDrvIOCTRL::Transmit0;
  }
  return apdu_frame::RunFramed(pair, m_pUKey->getDevName(), frame, kReplySize, Order::Little, 0,
                               false, resp, respLen);
}

char* TransmitMass0VOKSlot::GetPath(char* buffer, int size) {
  return CPCIEGetPath::GetPath(buffer, size);
}

int TransmitMass0VOKSlot::PCIETransmit(const char* path, const unsigned char* req,
                                       unsigned int reqLen, unsigned char* reply,
                                       unsigned int replySize, unsigned int* received) {
  return CDrvIOCTRL::Transmit1(path, req, reqLen, reply, replySize, received);
}

unsigned int TransmitMass0VOKSlot::transmit(const unsigned char* cmd, unsigned int* cmdLen,
                                            unsigned char* resp, unsigned int* respLen) {
  if (unsigned int r = apdu_frame::CheckRequest(cmd, cmdLen, respLen, 2)) return r;
  char path[256];
  std::memset(path, 0, sizeof path);
  // A missing path fails before any frame is built or sent.
  if (GetPath(path, sizeof path) == nullptr) return kTransmitNoPath;
  path[sizeof path - 1] = '\0';

  std::vector<unsigned char> frame;
  frame.reserve(5 + *cmdLen);
  frame.push_back(0x00);
  // Example: a 5-byte APDU for slot 3 gives 00 07 00 03 00, followed by the APDU.
  apdu_frame::PutLength(frame, *cmdLen + 2, Order::Little);
  apdu_frame::PutLength(frame, static_cast<unsigned int>(m_pUKey->GetSlotID()) & 0xFFFF,
                        Order::Little);
  if (*cmdLen != 0) frame.insert(frame.end(), cmd, cmd + *cmdLen);

  // Calling through this lambda keeps PCIETransmit virtual, so a subclass override is the exchange
  // that actually runs.
  auto pair = [this](const char* p, const unsigned char* req, unsigned int reqLen,
                     unsigned char* reply, unsigned int replySize, unsigned int* received) {
    return PCIETransmit(p, req, reqLen, reply, replySize, received);
  };
  return apdu_frame::RunFramed(pair, path, frame, kReplySize, Order::Little, 2, true, resp,
                               respLen);
}

// Returning null makes transmit stop with kTransmitNoPath, so PCIETransmit is never reached from
// transmit.
char* TransmitMass0VOKJMCI::GetPath(char*, int) { return nullptr; }

int TransmitMass0VOKJMCI::PCIETransmit(const char* path, const unsigned char* req,
                                       unsigned int reqLen, unsigned char* reply,
                                       unsigned int replySize, unsigned int* received) {
  return NoTransmit(path, req, reqLen, reply, replySize, received);
}

char* TransmitMass0VOKSPCIE::GetPath(char*, int) { return nullptr; }

int TransmitMass0VOKSPCIE::PCIETransmit(const char* path, const unsigned char* req,
                                        unsigned int reqLen, unsigned char* reply,
                                        unsigned int replySize, unsigned int* received) {
  return NoTransmit(path, req, reqLen, reply, replySize, received);
}
