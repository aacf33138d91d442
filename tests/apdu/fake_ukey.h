// A device object whose transmitter answers from a script, for tests of the layers above the
// transmitters: records every command APDU it is given and answers with the response APDU
// the script returns (or a failure code).
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "CApduTransmitBase.h"
#include "CUKeyBase.h"
#include "IBehavorTransmit.h"
#include "IBehavorUKey.h"

namespace apdu_test {

using Bytes = std::vector<unsigned char>;

class ScriptedTransmit : public IBehavorTransmit {
 public:
  // The response APDU to a command (data, SW1, SW2).
  using Script = std::function<Bytes(const Bytes& command)>;

  unsigned int transmit(const unsigned char* cmd, unsigned int* cmdLen, unsigned char* resp,
                        unsigned int* respLen) override {
    Bytes command(cmd, cmd + *cmdLen);
    std::lock_guard<std::mutex> lock(mu);
    sent.push_back(command);
    if (fail != 0) return fail;
    Bytes r;
    if (!replies.empty()) {
      r = replies.front();
      replies.pop_front();
    } else if (script) {
      r = script(command);
    }
    if (r.size() > *respLen) return 0x0A000020;
    if (!r.empty()) std::memcpy(resp, r.data(), r.size());
    *respLen = static_cast<unsigned int>(r.size());
    return 0;
  }

  std::mutex mu;
  std::vector<Bytes> sent;
  std::deque<Bytes> replies;  // used first, one per exchange
  Script script;              // then this
  unsigned int fail = 0;      // when non-zero, every exchange fails with it
};

class FakeUKey : public CUKeyBase {
 public:
  explicit FakeUKey(std::unique_ptr<CApduTransmitBase> sender = std::make_unique<CApduTransmitBase>(),
                    std::unique_ptr<IBehavorUKey> behavor = nullptr) {
    auto transmit = std::make_unique<ScriptedTransmit>();
    m_transmit = transmit.get();
    Parts parts;
    parts.transmit = std::move(transmit);
    parts.apduTransmit = std::move(sender);
    parts.behavor = std::move(behavor);
    Install(std::move(parts));
  }
  ScriptedTransmit& Script() { return *m_transmit; }

 private:
  ScriptedTransmit* m_transmit;
};

}  // namespace apdu_test
