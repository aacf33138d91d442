// The device of the reply fuzz targets: answers each exchange with the next reply the input
// gives, then with 6F00 once they run out; a reply larger than the caller's buffer fails the
// exchange as a transport would.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <deque>
#include <vector>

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

}  // namespace fuzz
