// The families' vendor SCSI command pairs and the request and reply frames that carry an
// APDU inside their data phases.
//
//   Mass2      write FE 01 11 8B 51 09 18 53 88 09 09 58, read FE 02
//              request 12 lenBE APDU, reply 12 LBE data
//   Mass1      write F1 3A, read F2 08
//              request 'C' lenBE APDU, reply 'R' LBE data
//   Mass0 USB  write F1 F1 00 00 00 00 02 Ll Lh FF, read the same with 01 in byte 6
//              request 00 lenLE APDU with its first 8 bytes DES-ECB encrypted under
//              "marbling"; generation 2 also takes F1 00 .. (the same frame in clear);
//              reply 00 LLE data
//   PCIe slot  write F1 00 00 00 00 00 02 Ll Lh FF, read the same with 01 in byte 6
//              request 00 (len + 2)LE slotLE APDU, reply 00 (L + 2)LE slotLE data
//
// Ll Lh is the length of the write's data; the read repeats it.
//
// Family 0's USB keys also take commands without a frame: the property query (8 fixed bytes on
// the F1 F1 pair) and the F1 F2 block cipher steps. The card takes those before any framing
// (CardOs::RawCommand), so the query is never decoded as a request.
#pragma once
#include <cstdint>
#include <memory>

#include "bytes.h"
#include "keysim.h"

namespace keysim {

// Which command pair a vendor command belongs to.
enum class Pair { Mass2, Mass1, Mass0Clear, Mass0Crypt };

struct VendorCommand {
  bool write = false;
  Pair pair = Pair::Mass1;
  bool has_length = false;  // the block carries Ll Lh
  uint16_t length = 0;
};

// What a request frame said besides its APDU, needed to build the reply.
struct FrameContext {
  uint16_t slot = 0;
};

// Reply frame faults.
struct FrameFaults {
  bool wrong_tag = false;    // first byte wrong
  size_t overstate = 0;      // length field states this many bytes more than carried
  size_t trailing = 0;       // this many bytes follow the stated data
};

class Framing {
 public:
  virtual ~Framing() = default;

  // Recognises one of the family's vendor command blocks (cdb_len must be 16).
  virtual bool Classify(const uint8_t* cdb, unsigned cdb_len, VendorCommand* cmd) const = 0;
  // Takes the APDU out of a write's data; false when the frame is malformed or its length
  // disagrees with the command block or with the bytes sent.
  virtual bool DecodeRequest(const VendorCommand& cmd, const Bytes& frame, Bytes* apdu,
                             FrameContext* ctx) const = 0;
  // Wraps a response APDU in the reply frame.
  virtual Bytes EncodeReply(const Bytes& response, const FrameContext& ctx,
                            const FrameFaults& faults) const = 0;
  // Where the APDU starts in a request frame and the data in a reply frame.
  virtual size_t ApduOffset() const = 0;
  virtual size_t ReplyDataOffset() const = 0;
};

// The framing of a kind of key; null for a kind without vendor commands (a memory stick).
std::unique_ptr<Framing> MakeFraming(Kind kind);

// The fixed key of the generation 0/1 frame encryption: the ASCII text "marbling".
extern const uint8_t kMass0FrameKey[8];

}  // namespace keysim
