/*
 * Implements the frame formats that carry APDUs inside each key family's vendor SCSI writes and
 * reads. Classify recognizes a family's 16-byte write and read CDBs and fills VendorCommand.
 * DecodeRequest checks a write's data-out and extracts the APDU, and EncodeReply wraps the card's
 * response for the following read, applying any requested frame faults. TaggedFraming covers
 * frames made of a tag byte, a 16-bit length and the APDU; PcieFraming adds a slot number;
 * MakeFraming picks one framing per Kind and none for a memory stick.
 */
#include "framing.h"

#include <cstring>

#include "qk_crypto.h"

namespace keysim {

const uint8_t kMass0FrameKey[8] = {'m', 'a', 'r', 'b', 'l', 'i', 'n', 'g'};

namespace {

constexpr uint8_t kTrailingByte = 0xA5;

// Matches only a 16-byte CDB whose first bytes equal want and whose remaining bytes are all zero.
bool BlockIs(const uint8_t* cdb, unsigned cdb_len, const uint8_t* want, size_t want_len) {
  if (cdb_len != 16) return false;
  for (size_t i = 0; i < 16; ++i)
    if (cdb[i] != (i < want_len ? want[i] : 0)) return false;
  return true;
}

// The trailing bytes come after the length field, so the stated length doesn't cover them;
// wrong_tag inverts every bit of the first byte.
void ApplyFrameFaults(Bytes* frame, const FrameFaults& f) {
  frame->insert(frame->end(), f.trailing, kTrailingByte);
  if (f.wrong_tag && !frame->empty()) (*frame)[0] ^= 0xFF;
}

// Families whose frame is: tag, 16-bit APDU length, APDU.
class TaggedFraming : public Framing {
 public:
  TaggedFraming(uint8_t request_tag, uint8_t reply_tag, bool big_endian)
      : request_tag_(request_tag), reply_tag_(reply_tag), big_endian_(big_endian) {}

  bool DecodeRequest(const VendorCommand& cmd, const Bytes& frame, Bytes* apdu,
                     FrameContext*) const override {
    // For pairs whose CDB states a length, that length must equal the data-out size exactly.
    if (cmd.has_length && cmd.length != frame.size()) return false;
    Bytes clear = frame;
    // The encrypted pair decrypts only the first 8 bytes, one DES block in ECB mode, in a copy of
    // the frame; the bytes after them are used as they arrive.
    if (cmd.pair == Pair::Mass0Crypt) {
      if (clear.size() < 8 ||
          !alg::EcbCrypt(alg::Cipher::DES, false, kMass0FrameKey, clear.data(), 8, clear.data()))
        return false;
    }
    if (clear.size() < 3 || clear[0] != request_tag_) return false;
    // Example: the big-endian frame 12 00 05 followed by 5 bytes gives n = 5 and must be exactly 8
    // bytes long, otherwise it is rejected.
    size_t n = big_endian_ ? GetBE16(&clear[1]) : GetLE16(&clear[1]);
    if (clear.size() != 3 + n) return false;
    apdu->assign(clear.begin() + 3, clear.end());
    return true;
  }

  Bytes EncodeReply(const Bytes& response, const FrameContext&,
                    const FrameFaults& faults) const override {
    Bytes frame{reply_tag_};
    // A 2-byte response with overstate 8 states a length of 10 while carrying only 2 bytes.
    size_t stated = response.size() + faults.overstate;
    if (big_endian_)
      PutBE16(&frame, stated);
    else
      PutLE16(&frame, stated);
    frame.insert(frame.end(), response.begin(), response.end());
    ApplyFrameFaults(&frame, faults);
    return frame;
  }

  size_t ApduOffset() const override { return 3; }
  size_t ReplyDataOffset() const override { return 3; }

 private:
  uint8_t request_tag_, reply_tag_;
  bool big_endian_;
};

class Mass2Framing : public TaggedFraming {
 public:
  Mass2Framing() : TaggedFraming(0x12, 0x12, true) {}
  bool Classify(const uint8_t* cdb, unsigned cdb_len, VendorCommand* cmd) const override {
    // The write block: FE 01 and ten fixed bytes.
    static const uint8_t kWriteBytes[] = {0xFE, 0x01, 0x11, 0x8B, 0x51, 0x09,
                                          0x18, 0x53, 0x88, 0x09, 0x09, 0x58};
    static const uint8_t kRead[] = {0xFE, 0x02};
    cmd->pair = Pair::Mass2;
    cmd->has_length = false;
    if (BlockIs(cdb, cdb_len, kWriteBytes, sizeof kWriteBytes)) {
      cmd->write = true;
      return true;
    }
    if (BlockIs(cdb, cdb_len, kRead, sizeof kRead)) {
      cmd->write = false;
      return true;
    }
    return false;
  }
};

class Mass1Framing : public TaggedFraming {
 public:
  Mass1Framing() : TaggedFraming('C', 'R', true) {}
  bool Classify(const uint8_t* cdb, unsigned cdb_len, VendorCommand* cmd) const override {
    static const uint8_t kWrite[] = {0xF1, 0x3A};
    static const uint8_t kRead[] = {0xF2, 0x08};
    cmd->pair = Pair::Mass1;
    cmd->has_length = false;
    if (BlockIs(cdb, cdb_len, kWrite, sizeof kWrite)) {
      cmd->write = true;
      return true;
    }
    if (BlockIs(cdb, cdb_len, kRead, sizeof kRead)) {
      cmd->write = false;
      return true;
    }
    return false;
  }
};

// F1 xx 00 00 00 00 02|01 Ll Lh FF: xx = F1 for the encrypted pair, 00 for the clear one.
bool ClassifyMass0(const uint8_t* cdb, unsigned cdb_len, bool take_clear, bool take_crypt,
                   VendorCommand* cmd) {
  // Byte 6 gives the direction (2 write, 1 read), bytes 7-8 the little-endian data length, byte 9
  // must be FF and the other listed bytes zero; byte 1 then picks the pair, and the take flags let
  // a family refuse one of the two pairs.
  if (cdb_len != 16 || cdb[0] != 0xF1 || (cdb[6] != 0x01 && cdb[6] != 0x02) || cdb[9] != 0xFF)
    return false;
  for (int i : {2, 3, 4, 5, 10, 11, 12, 13, 14, 15})
    if (cdb[i] != 0) return false;
  if (cdb[1] == 0xF1 && take_crypt)
    cmd->pair = Pair::Mass0Crypt;
  else if (cdb[1] == 0x00 && take_clear)
    cmd->pair = Pair::Mass0Clear;
  else
    return false;
  cmd->write = cdb[6] == 0x02;
  cmd->has_length = true;
  // Example: cdb[7] = 0x10 and cdb[8] = 0x01 give a length of 0x0110, which is 272.
  cmd->length = GetLE16(cdb + 7);
  return true;
}

class Mass0UsbFraming : public TaggedFraming {
 public:
  // Tag 0 with little-endian lengths; take_clear false restricts the family to the encrypted pair.
  explicit Mass0UsbFraming(bool take_clear)
      : TaggedFraming(0x00, 0x00, false), take_clear_(take_clear) {}
  bool Classify(const uint8_t* cdb, unsigned cdb_len, VendorCommand* cmd) const override {
    return ClassifyMass0(cdb, cdb_len, take_clear_, true, cmd);
  }

 private:
  bool take_clear_;
};

// 00, (APDU length + 2) LE, slot LE, APDU; the reply echoes the slot.
class PcieFraming : public Framing {
 public:
  bool Classify(const uint8_t* cdb, unsigned cdb_len, VendorCommand* cmd) const override {
    // Only the clear pair is accepted here.
    return ClassifyMass0(cdb, cdb_len, true, false, cmd);
  }

  bool DecodeRequest(const VendorCommand& cmd, const Bytes& frame, Bytes* apdu,
                     FrameContext* ctx) const override {
    // ClassifyMass0 always sets a length, so it is compared directly; the length field counts the
    // 2 slot bytes plus the APDU, so a value below 2 is malformed.
    if (cmd.length != frame.size() || frame.size() < 5 || frame[0] != 0) return false;
    size_t n = GetLE16(&frame[1]);
    // Example: 00 06 00 01 00 followed by a 4-byte APDU gives n = 6, a total of 9 bytes, and slot
    // 1.
    if (n < 2 || frame.size() != 3 + n) return false;
    ctx->slot = GetLE16(&frame[3]);
    apdu->assign(frame.begin() + 5, frame.end());
    return true;
  }

  Bytes EncodeReply(const Bytes& response, const FrameContext& ctx,
                    const FrameFaults& faults) const override {
    Bytes frame{0x00};
    // The stated length again includes the 2 slot bytes, and the reply carries the slot of its
    // request.
    PutLE16(&frame, response.size() + 2 + faults.overstate);
    PutLE16(&frame, ctx.slot);
    frame.insert(frame.end(), response.begin(), response.end());
    ApplyFrameFaults(&frame, faults);
    return frame;
  }

  size_t ApduOffset() const override { return 5; }
  size_t ReplyDataOffset() const override { return 5; }
};

}  // namespace

std::unique_ptr<Framing> MakeFraming(Kind kind) {
  switch (kind) {
    case Kind::Mass2: return std::make_unique<Mass2Framing>();
    case Kind::Mass1: return std::make_unique<Mass1Framing>();
    case Kind::Mass0: return std::make_unique<Mass0UsbFraming>(true);
    case Kind::Mass0Gen1: return std::make_unique<Mass0UsbFraming>(false);
    case Kind::Pcie: return std::make_unique<PcieFraming>();
    // Without a framing, Device answers every vendor command for a stick as unknown.
    case Kind::Stick: return nullptr;
  }
  return nullptr;
}

}  // namespace keysim
