/*
 * Builds request frames and checks reply frames for the transmitters. RunFramed ties the pieces
 * together: it runs one command pair, validates the reply header against the bytes received and
 * copies out the data that follows the header and the skipped bytes.
 */
#include "TransmitFrame.h"

#include <cstring>
#include <memory>

#include "SkfGuard.h"
#include "skf.h"

namespace apdu_frame {

// Writes only the low 16 bits: 0x1234 becomes 12 34 in Big order and 34 12 in Little order.
void PutLength(std::vector<unsigned char>& frame, unsigned int value, Order order) {
  const unsigned char hi = static_cast<unsigned char>(value >> 8);
  const unsigned char lo = static_cast<unsigned char>(value);
  if (order == Order::Big) {
    frame.push_back(hi);
    frame.push_back(lo);
  } else {
    frame.push_back(lo);
    frame.push_back(hi);
  }
}

unsigned int GetLength(const unsigned char* p, Order order) {
  return order == Order::Big ? (static_cast<unsigned int>(p[0]) << 8 | p[1])
                             : (static_cast<unsigned int>(p[1]) << 8 | p[0]);
}

unsigned int CheckRequest(const unsigned char* cmd, const unsigned int* cmdLen,
                          const unsigned int* respLen, unsigned int reserve) {
  if (cmdLen == nullptr || respLen == nullptr) return SAR_INVALIDPARAMERR;
  if (cmd == nullptr && *cmdLen != 0) return SAR_INVALIDPARAMERR;
  // With reserve 2 the largest APDU is 0xFFFD bytes, so a stated length of *cmdLen + 2 still fits
  // in 16 bits.
  if (*cmdLen > 0xFFFFu - reserve) return SAR_INVALIDPARAMERR;
  return SAR_OK;
}

std::vector<unsigned char> Build(unsigned char first, unsigned int statedLength, Order order,
                                 const unsigned char* cmd, unsigned int cmdLen) {
  std::vector<unsigned char> frame;
  frame.reserve(3 + cmdLen + 2);
  frame.push_back(first);
  PutLength(frame, statedLength, order);
  if (cmdLen != 0) frame.insert(frame.end(), cmd, cmd + cmdLen);
  return frame;
}

unsigned int ParseReply(const unsigned char* reply, unsigned int received, Order order,
                        unsigned int* dataLen) {
  if (received < 3) return SAR_FAIL;
  const unsigned int n = GetLength(reply + 1, order);
  // The earlier size check keeps received - 3 from wrapping: with 10 bytes received, a stated 7
  // passes and a stated 8 fails.
  if (n > received - 3) return SAR_FAIL;
  *dataLen = n;
  return SAR_OK;
}


unsigned int RunFramed(const CommandPair& pair, const char* path, const std::vector<unsigned char>& frame,
                       unsigned int replySize, Order order, unsigned int skip, bool cut,
                       unsigned char* resp, unsigned int* respLen) {
  std::unique_ptr<unsigned char[]> reply(new unsigned char[replySize]);
  unsigned int received = 0;
  int rc = pair(path, frame.data(), static_cast<unsigned int>(frame.size()), reply.get(), replySize,
                &received);
  // A negative transport result becomes a large unsigned code here.
  if (rc != 0) return static_cast<unsigned int>(rc);
  if (received > replySize) return SAR_FAIL;
  unsigned int stated = 0;
  unsigned int r = ParseReply(reply.get(), received, order, &stated);
  if (r != 0) return r;
  if (stated < skip) return SAR_FAIL;
  const unsigned char* data = reply.get() + 3 + skip;
  unsigned int n = stated - skip;
  // Example: stated 20 with skip 2 gives 18 data bytes; with cut and *respLen 10, only 10 are
  // copied.
  if (cut && n > *respLen) n = *respLen;
  return qk::SkfCopyOut(data, n, resp, respLen);
}

}  // namespace apdu_frame
