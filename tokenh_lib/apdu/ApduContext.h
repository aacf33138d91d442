// The face of a device object through which a command set sends raw APDUs (the Mass1
// command set receives it as its context). Slot 0 is transmit.
#pragma once

class ApduContext {
 public:
  virtual ~ApduContext() = default;
  // Sends cmd (*cmdLen bytes) and stores the whole response, status word included, in resp.
  // *respLen in: the capacity of resp; out: the response length (also when resp is null,
  // which asks for the size). 0, or the transmitter's or transport's result.
  virtual unsigned int transmit(const unsigned char* cmd, unsigned int* cmdLen, unsigned char* resp,
                                unsigned int* respLen) = 0;
};
