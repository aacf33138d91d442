// One simulated key as the SCSI layer sees it: INQUIRY with the family's signature, the
// family's vendor write/read pair around the card operating system, and the reply that
// waits between a write and its read.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "card_os.h"
#include "framing.h"
#include "keysim.h"

namespace keysim {

// One command as it arrived over the wire.
struct WireRequest {
  uint8_t cdb[16] = {};
  unsigned cdb_len = 0;
  int direction = 0;       // -1 none, -2 to device, -3 from device
  uint32_t data_len = 0;   // data-out size, or the reply buffer size
  Bytes data_out;
};

// Byte ranges [first, first + count) that a recording masks.
using Ranges = std::vector<std::pair<size_t, size_t>>;

struct WireAnswer {
  bool answered = true;  // false: nothing goes back (a silent key, one pulled out)
  int32_t status = 0;
  Bytes data_in;
  Ranges secret_out, secret_in;  // PIN or key bytes in the data phases
  // What the command meant for the statistics.
  bool exchange = false, interleaved = false, protocol_error = false;
};

// The 36 INQUIRY bytes of a kind with the given 4-character revision.
Bytes InquiryData(Kind kind, const std::string& revision);
// The revision a kind reports unless told otherwise.
const char* DefaultRevision(Kind kind);

class Device {
 public:
  // store: the key's memory (unused by a memory stick); it must outlive the device.
  Device(const KeySpec& key_spec, CardStore* store);

  // Carries out one command. Faults that concern the wire (refusal, silence, pull-out) are
  // the caller's; this applies the frame and card faults.
  WireAnswer Execute(const WireRequest& request, const Fault& fault);

  // The PIN or key bytes of a command's data-out, found without carrying it out.
  Ranges SecretRanges(const WireRequest& request) const;

  CardOs* card() { return card_.get(); }

 private:
  WireAnswer Inquiry(const WireRequest& request);
  WireAnswer Write(const VendorCommand& cmd, const WireRequest& request, const Fault& fault);
  WireAnswer Read(const VendorCommand& cmd, const WireRequest& request);
  Ranges SecretIn(const VendorCommand& cmd, const Bytes& frame, const Bytes& apdu) const;

  Bytes inquiry_;
  std::unique_ptr<Framing> framing_;
  std::unique_ptr<CardOs> card_;

  // The reply frame of the last write, until a read collects it.
  bool pending_ = false;
  Bytes pending_reply_;
  Pair pending_pair_ = Pair::Mass1;
  bool pending_has_length_ = false;
  uint16_t pending_length_ = 0;
  bool pending_secret_ = false;
};

}  // namespace keysim
