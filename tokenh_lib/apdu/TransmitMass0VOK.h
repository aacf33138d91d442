// Family 0 transmitters: the USB disk (TransmitMass0VOK) and the PCIe slot variants.
#pragma once

#include "IBehavorTransmit.h"

class CUKeyBase;
class CUKeyMass0VOKSlot;

// Result of every exchange of a slot transmitter that finds no node path.
constexpr unsigned int kTransmitNoPath = 0x8A000040;

// Request 00, length little-endian, APDU. Keys of hardware generation 0 or 1 (third version
// byte of the device) get the first 8 bytes of the frame DES-encrypted under "marbling" and
// the F1 F1 pair; later ones the clear frame and the F1 00 pair. Reply: one byte not
// examined, length little-endian, the response.
class TransmitMass0VOK : public IBehavorTransmit {
 public:
  explicit TransmitMass0VOK(CUKeyBase* ukey) : m_pUKey(ukey) {}
  // A generation 0 or 1 key needs an APDU of at least 5 bytes (an 8-byte frame to encrypt);
  // a shorter one gives SAR_INDATALENERR without traffic.
  unsigned int transmit(const unsigned char* cmd, unsigned int* cmdLen, unsigned char* resp,
                        unsigned int* respLen) override;

 private:
  CUKeyBase* m_pUKey;
};

// The PCIe card: request 00, (APDU length + 2) little-endian, the slot number little-endian,
// APDU, over F1 00 to the node GetPath names. Reply: one byte not examined, L little-endian
// (2 + data), 2 bytes not examined, L - 2 data bytes cut to the caller's capacity.
class TransmitMass0VOKSlot : public IBehavorTransmit {
 public:
  explicit TransmitMass0VOKSlot(CUKeyMass0VOKSlot* ukey) : m_pUKey(ukey) {}
  unsigned int transmit(const unsigned char* cmd, unsigned int* cmdLen, unsigned char* resp,
                        unsigned int* respLen) override;
  // The node path (CPCIEGetPath::GetPath); null ends the exchange with kTransmitNoPath.
  virtual char* GetPath(char* buffer, int size);
  // CDrvIOCTRL::Transmit1 on path.
  virtual int PCIETransmit(const char* path, const unsigned char* req, unsigned int reqLen,
                           unsigned char* reply, unsigned int replySize, unsigned int* received);

 protected:
  CUKeyMass0VOKSlot* m_pUKey;
};

// A slot device without a node path: every exchange ends with kTransmitNoPath.
class TransmitMass0VOKJMCI : public TransmitMass0VOKSlot {
 public:
  using TransmitMass0VOKSlot::TransmitMass0VOKSlot;
  char* GetPath(char* buffer, int size) override;
  int PCIETransmit(const char* path, const unsigned char* req, unsigned int reqLen,
                   unsigned char* reply, unsigned int replySize, unsigned int* received) override;
};

// A slot device named with "SPCIE": every exchange ends with kTransmitNoPath.
class TransmitMass0VOKSPCIE : public TransmitMass0VOKSlot {
 public:
  using TransmitMass0VOKSlot::TransmitMass0VOKSlot;
  char* GetPath(char* buffer, int size) override;
  int PCIETransmit(const char* path, const unsigned char* req, unsigned int reqLen,
                   unsigned char* reply, unsigned int replySize, unsigned int* received) override;
};
