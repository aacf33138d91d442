// A family-2 device object whose transmitter is a scripted card: every command APDU that
// reaches it is recorded, and it answers the scripted response APDUs (data, SW1 SW2) in order.
// The real family-2 sender (continuations, status-word mapping) sits in between.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CApduTransmitMass2.h"
#include "CUKeyMass2.h"
#include "FactoryUKeyBase.h"
#include "IBehavorUKey.h"
#include "IBehavorTransmit.h"
#include "test_util.h"

namespace m2test {

using Bytes = std::vector<uint8_t>;

class ScriptedCard : public IBehavorTransmit {
 public:
  unsigned int transmit(const unsigned char* cmd, unsigned int* cmdLen, unsigned char* resp,
                        unsigned int* respLen) override {
    sent.emplace_back(cmd, cmd + *cmdLen);
    Bytes reply{0x6F, 0x00};  // nothing scripted: a card error the test will see
    if (!replies.empty()) {
      reply = replies.front();
      replies.pop_front();
    } else {
      ++unscripted;
    }
    if (reply.size() > *respLen) return 0x0A000001;
    std::memcpy(resp, reply.data(), reply.size());
    *respLen = static_cast<unsigned int>(reply.size());
    return 0;
  }

  std::vector<Bytes> sent;
  std::deque<Bytes> replies;
  int unscripted = 0;
};

// A CUKeyMass2 that sends through the real family-2 sender into a ScriptedCard.
class FakeDevice {
 public:
  FakeDevice() {
    auto card = std::make_unique<ScriptedCard>();
    card_ = card.get();
    CUKeyBase::Parts parts;
    parts.transmit = std::move(card);
    parts.apduTransmit = std::make_unique<CApduTransmitMass2>();
    dev_.Install(std::move(parts));
  }
  CUKeyMass2* dev() { return &dev_; }
  ScriptedCard& card() { return *card_; }

  // Queues a reply: hex data followed by the status word.
  void Reply(const std::string& hexData, uint16_t sw = 0x9000) {
    Bytes r = qtest::Unhex(hexData);
    r.push_back(static_cast<uint8_t>(sw >> 8));
    r.push_back(static_cast<uint8_t>(sw));
    card_->replies.push_back(r);
  }
  void Reply(const Bytes& data, uint16_t sw = 0x9000) { Reply(qtest::Hex(data), sw); }

  size_t Sent() const { return card_->sent.size(); }
  std::string SentHex(size_t i) const { return qtest::Hex(card_->sent.at(i)); }

 private:
  CUKeyMass2 dev_;
  ScriptedCard* card_ = nullptr;
};

// A packed record field by value (gtest would bind a reference to it).
template <class T>
T V(T v) {
  return v;
}

// Upper-case hex without blanks, for comparing with SentHex.
inline std::string H(const std::string& text) { return qtest::Hex(qtest::Unhex(text)); }

}  // namespace m2test
