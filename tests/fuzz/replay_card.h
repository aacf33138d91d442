// The device of the reply fuzz targets: answers each exchange with the next reply the input
// gives, then with 6F00 once they run out; a reply larger than the caller's buffer fails the
// exchange as a transport would. Also the part every reply target shares: decoding its input
// and quiet logs.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <glog/logging.h>

#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "CApduTransmitBase.h"
#include "CUKeyBase.h"
#include "IBehavorTransmit.h"

namespace fuzz {

using Bytes = std::vector<unsigned char>;

class ReplayCard : public IBehavorTransmit {
 public:
  unsigned int transmit(const unsigned char*, unsigned int*, unsigned char* resp,
                        unsigned int* respLen) override {
    Bytes r{0x6F, 0x00};
    if (!replies.empty()) {
      r = replies.front();
      replies.pop_front();
    }
    if (r.size() > *respLen) return 0x0A000001;
    if (!r.empty()) std::memcpy(resp, r.data(), r.size());
    *respLen = static_cast<unsigned int>(r.size());
    return 0;
  }
  std::deque<Bytes> replies;
};

// What a successful command hands back must agree with what it was asked for.
inline void Check(bool ok) {
  if (!ok) abort();
}

// For LLVMFuzzerInitialize: the traces would drown the run.
inline void QuietLogs() {
  FLAGS_minloglevel = google::GLOG_FATAL;
  FLAGS_logtostderr = true;
}

// The input of a reply target: a selector byte, then the replies, each as a length byte and
// that many bytes (length 255, or one running past the end, takes the rest of the input).
// Installs a ReplayCard with those replies (and sender, when given) into dev; the selector
// into *selector. False for an empty input (nothing to run).
inline bool InstallReplies(const uint8_t* data, size_t size, CUKeyBase* dev,
                           std::unique_ptr<CApduTransmitBase> sender, unsigned int* selector) {
  if (size < 1) return false;
  auto card = std::make_unique<ReplayCard>();
  size_t at = 1;
  while (at < size) {
    size_t n = data[at++];
    if (n == 255 || n > size - at) n = size - at;
    card->replies.emplace_back(data + at, data + at + n);
    at += n;
  }
  CUKeyBase::Parts parts;
  parts.transmit = std::move(card);
  parts.apduTransmit = std::move(sender);
  dev->Install(std::move(parts));
  *selector = data[0];
  return true;
}

}  // namespace fuzz
