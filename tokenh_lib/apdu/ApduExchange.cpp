#include "ApduExchange.h"

#include <cstring>
#include <memory>

#include "skf.h"

namespace apdu {

unsigned int SendWithContinuations(const RawExchange& exchange, const unsigned char* cmd,
                                   unsigned int len, size_t bufferSize,
                                   std::vector<unsigned char>& data, unsigned int* sw) {
  data.clear();
  if (sw == nullptr || (cmd == nullptr && len != 0) || bufferSize < 5 || len > bufferSize)
    return SAR_INVALIDPARAMERR;

  // The command as sent; room for a GET RESPONSE and for the P3 byte a 6Cxx rewrites.
  std::vector<unsigned char> command(len < 5 ? 5 : len, 0);
  if (len != 0) std::memcpy(command.data(), cmd, len);
  unsigned int sendLen = len;
  std::unique_ptr<unsigned char[]> response(new unsigned char[bufferSize]);

  unsigned int idle = 0;
  for (unsigned int continuations = 0;; ++continuations) {
    unsigned int got = static_cast<unsigned int>(bufferSize);
    unsigned int rc = exchange(command.data(), sendLen, response.get(), &got);
    if (rc != 0) return rc;
    if (got < 2 || got > bufferSize) return SAR_FAIL;

    const unsigned char sw1 = response[got - 2];
    const unsigned char sw2 = response[got - 1];
    const unsigned int body = got - 2;
    if (sw1 != 0x61 && sw1 != 0x6C) {
      if (data.size() + body > bufferSize) return SAR_FAIL;
      data.insert(data.end(), response.get(), response.get() + body);
      *sw = static_cast<unsigned int>(sw1) << 8 | sw2;
      return SAR_OK;
    }

    if (sw1 == 0x61 && body != 0) {
      // Part of the response arrived before the key asked to be polled for the rest.
      if (data.size() + body > bufferSize) return SAR_FAIL;
      data.insert(data.end(), response.get(), response.get() + body);
      idle = 0;
    } else if (++idle > kMaxIdleContinuations) {
      return SAR_FAIL;
    }
    if (continuations + 1 > kMaxContinuations) return SAR_FAIL;

    if (sw1 == 0x6C) {
      // Wrong length: the same command again with the length the key named.
      command[4] = sw2;
    } else {
      command.assign({0x00, 0xC0, 0x00, 0x00, sw2});
      sendLen = 5;
    }
  }
}

}  // namespace apdu
