// The transmitter of a device: wraps a command APDU in the family's request frame, runs the
// family's SCSI command pair and unwraps the reply frame. One object per device object.
#pragma once

class IBehavorTransmit {
 public:
  virtual ~IBehavorTransmit() = default;
  // cmd: the command APDU, *cmdLen bytes; out: the number of APDU bytes sent.
  // resp: room for *respLen bytes; out: the reply data (response APDU) length.
  // 0, the command pair's negative result, or the transmitter's own code.
  virtual unsigned int transmit(const unsigned char* cmd, unsigned int* cmdLen, unsigned char* resp,
                                unsigned int* respLen) = 0;
};
