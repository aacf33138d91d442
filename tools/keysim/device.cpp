/*
 * Turns SCSI commands sent to one simulated key into answers. Execute answers a 6-byte INQUIRY
 * from the precomputed inquiry_ bytes, then offers the command to the card's RawCommand, and
 * otherwise lets the family's Framing classify it as the vendor write or read. Write decodes the
 * frame, runs the APDU through the card and keeps the encoded reply in the pending_ fields; the
 * matching Read hands that reply over once and clears it. Secret ranges mark PIN or key bytes in
 * the data phases so a recording can mask them.
 */
#include "device.h"

#include <algorithm>
#include <cstring>

namespace keysim {

namespace {

// Direction codes as WireRequest documents them: -2 carries data to the device, -3 carries data
// from it.
constexpr int kToDevice = -2;
constexpr int kFromDevice = -3;
constexpr size_t kInquiryLength = 36;

struct Signature {
  uint8_t header[8];
  const char* vendor;   // 8 bytes
  const char* product;  // 16 bytes (NULs included)
};

const Signature& SignatureOf(Kind kind) {
  static const Signature mass0 = {{0, 0, 0, 0, 0, 0, 0, 0}, "QUIRNO  ", "VOK vudadazo  \0\0"};
  static const Signature mass1 = {{0, 0, 2, 2, 0x1F, 0, 0, 0}, "QUIRNO  ", "VOK_SK_Ukey     "};
  static const Signature mass2 = {{0, 0, 2, 2, 0x1F, 0, 0, 0}, "QUIRNO  ", "VEVOVE          "};
  static const Signature pcie = {{0, 0, 0, 0, 0, 0, 0, 0}, "QUIRNO  ", "PCI vudadazo  \0\0"};
  // An ordinary removable USB disk.
  static const Signature stick = {{0, 0x80, 6, 2, 0x1F, 0, 0, 0}, "Generic ", "Flash Disk      "};
  switch (kind) {
    case Kind::Mass2: return mass2;
    case Kind::Mass1: return mass1;
    case Kind::Mass0:
    case Kind::Mass0Gen1: return mass0;
    case Kind::Pcie: return pcie;
    case Kind::Stick: return stick;
  }
  return stick;
}

}  // namespace

const char* DefaultRevision(Kind kind) { return kind == Kind::Stick ? "8.07" : "1.00"; }

Bytes InquiryData(Kind kind, const std::string& revision) {
  const Signature& s = SignatureOf(kind);
  // Prefilled with spaces, so a revision shorter than 4 characters leaves blanks; the header fills
  // bytes 0-7, the vendor 8-15, the product 16-31 and the revision 32-35.
  Bytes d(kInquiryLength, ' ');
  std::memcpy(&d[0], s.header, 8);
  std::memcpy(&d[8], s.vendor, 8);
  std::memcpy(&d[16], s.product, 16);
  std::string rev = revision.empty() ? DefaultRevision(kind) : revision;
  // Copies at most 4 revision characters: "1.0" becomes "1.0 " and "12345" becomes "1234".
  std::memcpy(&d[32], rev.data(), std::min<size_t>(rev.size(), 4));
  return d;
}

Device::Device(const KeySpec& key_spec, CardStore* store)
    : inquiry_(InquiryData(key_spec.kind, key_spec.revision)),
      framing_(MakeFraming(key_spec.kind)),
      card_(MakeCardOs(key_spec.kind, store)) {
  if (card_) card_->SetRevision(key_spec.revision.empty() ? DefaultRevision(key_spec.kind) : key_spec.revision);
}

WireAnswer Device::Execute(const WireRequest& request, const Fault& fault) {
  // INQUIRY is handled first, so every kind answers it, including one without a card.
  if (request.cdb_len == 6 && request.cdb[0] == 0x12) return Inquiry(request);
  if (card_ && (request.direction == kToDevice || request.direction == kFromDevice)) {
    WireAnswer raw;
    bool secret = false;
    bool to_device = request.direction == kToDevice;
    if (card_->RawCommand(request.cdb, request.cdb_len, to_device, request.data_out,
                          &raw.data_in, &secret)) {
      if (to_device) raw.data_in.clear();
      if (secret && !request.data_out.empty())
        raw.secret_out.emplace_back(0, request.data_out.size());
      pending_ = false;  // a frame reply still waiting is lost, as with any other write
      raw.exchange = !to_device;
      return raw;
    }
  }
  VendorCommand cmd;
  WireAnswer unknown;
  unknown.protocol_error = true;  // a real device would end it with CHECK CONDITION
  // A command that is neither raw nor classified, or that arrives in the wrong direction for its
  // pair, is flagged as a protocol error and leaves the pending reply untouched.
  if (!framing_ || !card_ || !framing_->Classify(request.cdb, request.cdb_len, &cmd))
    return unknown;
  if (cmd.write) {
    if (request.direction != kToDevice) return unknown;
    return Write(cmd, request, fault);
  }
  if (request.direction != kFromDevice) return unknown;
  return Read(cmd, request);
}

WireAnswer Device::Inquiry(const WireRequest& request) {
  WireAnswer a;
  // Standard INQUIRY only (no vital product data pages).
  if (request.direction != kFromDevice || (request.cdb[1] & 1) || request.cdb[2]) {
    a.protocol_error = true;
    return a;
  }
  // The allocation length is the big-endian value in CDB bytes 3-4, and the copy takes the
  // smallest of 36, that length and the caller's buffer: allocation 96 with buffer 255 gives all
  // 36 bytes, and allocation 5 gives 5.
  size_t alloc = static_cast<size_t>(request.cdb[3]) << 8 | request.cdb[4];
  size_t n = std::min({kInquiryLength, alloc, static_cast<size_t>(request.data_len)});
  a.data_in.assign(inquiry_.begin(), inquiry_.begin() + static_cast<long>(n));
  return a;
}

WireAnswer Device::Write(const VendorCommand& cmd, const WireRequest& request,
                         const Fault& fault) {
  WireAnswer a;
  if (pending_) {
    a.interleaved = true;  // the reply of the previous write was never read: it is lost
    pending_ = false;
  }
  Bytes apdu;
  FrameContext ctx;
  if (!framing_->DecodeRequest(cmd, request.data_out, &apdu, &ctx)) {
    a.protocol_error = true;  // the key drops the request; the read finds no reply
    return a;
  }
  // The flags come from the request APDU, before Process runs, and decide whether Read marks the
  // reply data as secret.
  unsigned flags = card_->FlagsOf(apdu);
  a.secret_out = SecretIn(cmd, request.data_out, apdu);

  Bytes response = card_->Process(apdu, fault);
  if (response.size() > 0xFFF0) response = {0x6F, 0x00};  // beyond a 16-bit frame length
  FrameFaults ff;
  ff.wrong_tag = fault.malformed_reply;
  // Each of these faults adds 8: the stated length grows by 8, or 8 filler bytes follow the reply.
  ff.overstate = fault.overstated_reply ? 8 : 0;
  ff.trailing = fault.trailing_reply ? 8 : 0;
  pending_reply_ = framing_->EncodeReply(response, ctx, ff);
  pending_ = true;
  // The pair and, for pairs whose CDB carries one, the length are kept so that Read can reject a
  // read that doesn't match this write.
  pending_pair_ = cmd.pair;
  pending_has_length_ = cmd.has_length;
  pending_length_ = cmd.length;
  pending_secret_ = (flags & CardOs::kSecretOut) != 0;
  return a;
}

Ranges Device::SecretIn(const VendorCommand&, const Bytes& frame, const Bytes& apdu) const {
  Ranges r;
  // Secret bytes start after the four APDU header bytes inside the frame, at offset 7 for tagged
  // frames (3 + 4) and offset 9 for PCIe (5 + 4); a frame no longer than that yields no range.
  size_t from = framing_->ApduOffset() + 4;  // everything after CLA INS P1 P2
  if ((card_->FlagsOf(apdu) & CardOs::kSecretIn) && frame.size() > from)
    r.emplace_back(from, frame.size() - from);
  return r;
}

Ranges Device::SecretRanges(const WireRequest& request) const {
  // The family-0 block cipher's first step carries its key.
  if (request.cdb_len == 16 && request.cdb[0] == 0xF1 && request.cdb[1] == 0xF2 &&
      request.direction == kToDevice && request.cdb[4] == 0 && !request.data_out.empty())
    return {{0, request.data_out.size()}};
  // Otherwise decodes the write the same way Write does without running it, so the ranges agree
  // with Write's; reads and undecodable frames yield none.
  VendorCommand cmd;
  Bytes apdu;
  FrameContext ctx;
  if (!framing_ || !card_ || !framing_->Classify(request.cdb, request.cdb_len, &cmd) ||
      !cmd.write || !framing_->DecodeRequest(cmd, request.data_out, &apdu, &ctx))
    return {};
  return SecretIn(cmd, request.data_out, apdu);
}

WireAnswer Device::Read(const VendorCommand& cmd, const WireRequest& request) {
  WireAnswer a;
  // No reply waiting, or a read that doesn't belong to the write: the device transfers
  // nothing (and keeps what it has).
  if (!pending_ || cmd.pair != pending_pair_ ||
      (pending_has_length_ && cmd.length != pending_length_)) {
    a.protocol_error = true;
    return a;
  }
  // The reply is cut to the reader's buffer, and whatever doesn't fit is lost, because the reply
  // is cleared either way.
  size_t n = std::min(pending_reply_.size(), static_cast<size_t>(request.data_len));
  a.data_in.assign(pending_reply_.begin(), pending_reply_.begin() + static_cast<long>(n));
  size_t from = framing_->ReplyDataOffset();
  // Only reply data past the frame header that was actually transferred is marked secret.
  if (pending_secret_ && n > from) a.secret_in.emplace_back(from, n - from);
  a.exchange = true;
  pending_ = false;
  pending_reply_.clear();
  return a;
}

}  // namespace keysim
