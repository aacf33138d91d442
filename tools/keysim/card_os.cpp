/*
 * Simulates a card OS. Apdu splits raw command bytes into the ISO 7816 header, body and Le. CardOs
 * routes each command by instruction byte to a registered handler after checking its class byte.
 * Process adds the transport behaviour a Fault asks for: a forced status word, 6Cxx answers that
 * make the host resend with the right Le, and 61xx answers that park a response for GET RESPONSE.
 * A thrown SwError becomes a status-only response.
 */
#include "card_os.h"

#include <algorithm>
#include <exception>

#include "card_os_mass0.h"
#include "card_os_mass1.h"
#include "card_os_mass2.h"
#include "qk_crypto.h"

namespace keysim {

Apdu::Apdu(const Bytes& bytes) : raw(bytes) {
  if (raw.size() < 4) return;
  cla = raw[0];
  ins = raw[1];
  p1 = raw[2];
  p2 = raw[3];
  const uint8_t* b = raw.data() + 4;
  size_t n = raw.size() - 4;
  iso = true;
  if (n == 0) return;  // case 1
  if (n == 1) {        // case 2, short
    has_le = true;
    le = b[0] ? b[0] : 256;
    return;
  }
  if (b[0] != 0) {  // short Lc
    size_t lc = b[0];
    // With Lc 07, eight body bytes make a case 3 command and nine make case 4. Any other count
    // marks the command as non-ISO.
    if (n == 1 + lc) {
      data.assign(b + 1, b + 1 + lc);
    } else if (n == 2 + lc) {
      data.assign(b + 1, b + 1 + lc);
      has_le = true;
      le = b[1 + lc] ? b[1 + lc] : 256;
    } else {
      iso = false;
    }
    return;
  }
  // Extended form: 00 then two bytes.
  extended = true;
  // 00 followed by two bytes and nothing else is an extended case 2 command; Le 0000 stands for
  // 65536.
  if (n == 3) {
    has_le = true;
    le = GetBE16(b + 1) ? GetBE16(b + 1) : 65536;
    return;
  }
  size_t lc = n >= 3 ? GetBE16(b + 1) : 0;
  if (lc == 0) {
    iso = false;
  } else if (n == 3 + lc) {
    data.assign(b + 3, b + 3 + lc);
  } else if (n == 5 + lc) {
    data.assign(b + 3, b + 3 + lc);
    has_le = true;
    le = GetBE16(b + 3 + lc) ? GetBE16(b + 3 + lc) : 65536;
  } else {
    iso = false;
  }
  // A malformed body leaves data empty, so no handler sees partial bytes.
  if (!iso) data.clear();
}

void CardOs::Register(uint8_t ins, std::vector<uint8_t> classes, Handler handler,
                      unsigned flags) {
  table_[ins] = Entry{std::move(classes), std::move(handler), flags};
}

unsigned CardOs::FlagsOf(const Bytes& apdu) const {
  if (apdu.size() < 4) return 0;
  auto it = table_.find(apdu[1]);
  if (it == table_.end()) return 0;
  const auto& cl = it->second.classes;
  // A known instruction sent with an unregistered class byte yields no flags.
  return std::find(cl.begin(), cl.end(), apdu[0]) != cl.end() ? it->second.flags : 0;
}

void CardOs::ApplyPreset(const std::string& preset) {
  if (preset == "demo") store().Put("label", std::string("Karvel Demo"));
}

Response CardOs::RandomResponse(size_t n, size_t max) {
  // An n of zero or above max fails with wrong length, and the error carries the allowed maximum.
  if (n == 0 || n > max) throw SwError(kSwWrongLength, static_cast<uint16_t>(max));
  Response r;
  r.data.resize(n);
  if (!alg::RandomBytes(r.data.data(), n)) throw SwError(kSwNoDiagnosis);
  return r;
}

Response CardOs::Dispatch(const Apdu& apdu) {
  auto it = table_.find(apdu.ins);
  if (it == table_.end()) throw SwError(kSwInsNotSupported);
  const auto& cl = it->second.classes;
  if (std::find(cl.begin(), cl.end(), apdu.cla) == cl.end()) throw SwError(kSwClaNotSupported);
  return it->second.handler(apdu);
}

Bytes CardOs::Flatten(const Response& r) {
  Bytes out = r.data;
  out.push_back(static_cast<uint8_t>(r.sw >> 8));
  out.push_back(static_cast<uint8_t>(r.sw));
  return out;
}

namespace {
Bytes StatusOnly(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }
}  // namespace

Bytes CardOs::Process(const Bytes& command, const Fault& fault) {
  // GET RESPONSE (00 C0 00 00 Le) collects a parked response; any other command drops it.
  if (has_parked_ && command.size() == 5 && command[0] == 0x00 && command[1] == 0xC0 &&
      command[2] == 0 && command[3] == 0) {
    // Le 00 asks for 256 bytes. While data remains, the reply ends in 61xx, where 00 means 256
    // bytes or more are left.
    size_t want = command[4] ? command[4] : 256;
    size_t left = parked_.data.size() - parked_pos_;
    size_t take = std::min(want, left);
    Bytes out(parked_.data.begin() + static_cast<long>(parked_pos_),
              parked_.data.begin() + static_cast<long>(parked_pos_ + take));
    parked_pos_ += take;
    left -= take;
    if (left > 0) {
      out.push_back(0x61);
      out.push_back(static_cast<uint8_t>(std::min<size_t>(left, 256)));
    } else {
      has_parked_ = false;
      out.push_back(static_cast<uint8_t>(parked_.sw >> 8));
      out.push_back(static_cast<uint8_t>(parked_.sw));
    }
    return out;
  }
  has_parked_ = false;

  if (fault.forced_sw >= 0) {
    has_resend_ = false;
    return StatusOnly(static_cast<uint16_t>(fault.forced_sw));
  }
  if (command.size() < 4) {
    has_resend_ = false;
    return StatusOnly(kSwWrongLength);
  }

  Response r;
  // Only an exact byte match with the corrected command counts. A different command clears the
  // pending resend and is dispatched normally.
  if (has_resend_ && command == resend_command_) {
    r = resend_response_;  // carried out once, when it first came
    has_resend_ = false;
  } else {
    has_resend_ = false;
    try {
      r = Dispatch(Apdu(command));
    } catch (const SwError& e) {
      // When the handler rejects the length and names the right Le, a 5-byte command gets 6Cxx at
      // once instead of the error status.
      if (fault.continuation_6c && e.sw == kSwWrongLength && e.right_le && command.size() == 5)
        return StatusOnly(static_cast<uint16_t>(0x6C00 | (e.right_le & 0xFF)));
      r = Response{{}, e.sw};
    } catch (const std::exception&) {
      r = Response{{}, kSwNoDiagnosis};
    }
    // A short case-2 command whose Le differs from what the key has: 6C<length> first.
    if (fault.continuation_6c && command.size() == 5 && !r.data.empty() &&
        r.data.size() <= 256) {
      size_t le = command[4] ? command[4] : 256;
      // For example, Le 00 (256) against 20 data bytes gives 6C14. The same command resent with Le
      // 14 then gets those 20 bytes.
      if (le != r.data.size()) {
        resend_command_ = command;
        resend_command_[4] = static_cast<uint8_t>(r.data.size());
        resend_response_ = r;
        has_resend_ = true;
        return StatusOnly(static_cast<uint16_t>(0x6C00 | (r.data.size() & 0xFF)));
      }
    }
  }

  // The 61 path also applies to a response replayed for a 6C resend, so with both faults set the
  // data still comes back through GET RESPONSE.
  if (fault.continuation_61 && !r.data.empty()) {
    parked_ = r;
    parked_pos_ = 0;
    has_parked_ = true;
    size_t n = std::min<size_t>(r.data.size(), 256);
    return StatusOnly(static_cast<uint16_t>(0x6100 | (n & 0xFF)));
  }
  return Flatten(r);
}

std::unique_ptr<CardOs> MakeCardOs(Kind kind, CardStore* store) {
  switch (kind) {
    case Kind::Mass2: return std::make_unique<CardOsMass2>(store);
    case Kind::Mass1: return std::make_unique<CardOsMass1>(store);
    case Kind::Mass0:
    case Kind::Mass0Gen1:
    case Kind::Pcie: return std::make_unique<CardOsMass0>(store, kind);
    // The stick kind has no simulated card OS, so callers get null.
    case Kind::Stick: return nullptr;
  }
  return nullptr;
}

}  // namespace keysim
