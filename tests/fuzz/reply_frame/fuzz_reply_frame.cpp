// Arbitrary bytes as a key's answer. Two ways in:
//  - the 'R' reply frame parser on the bytes themselves;
//  - a whole framed exchange over a socket pair, the bytes being everything the key sends
//    back (the answer to the write, then the answer to the read, in the simulated-node
//    protocol), so the answer headers and the frame are checked together.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libDeviceProtocol.h"

namespace {

void ParseFrame(const uint8_t* data, size_t size) {
  unsigned int off = 0, len = 0;
  unsigned int got = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(size);
  if (sg_parse_reply_frame(data, got, &off, &len) == 0) {
    if (off + static_cast<size_t>(len) > size) abort();
    // Touch every data byte so that a bad bound shows as an overflow.
    volatile uint8_t sink = 0;
    for (unsigned int i = 0; i < len; ++i) sink ^= data[off + i];
    (void)sink;
  }
}

void Exchange(const uint8_t* data, size_t size) {
  // The answer stream must fit the socket buffer in one go; the key never reads.
  if (size > 32768) return;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  size_t off = 0;
  while (off < size) {
    ssize_t w = write(sv[1], data + off, size - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  shutdown(sv[1], SHUT_WR);  // the client sees the end of the stream, never a wait
  static const unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  unsigned char reply[SG_APDU_MAX];
  int reply_len = -1;
  int r = transmit_apdu(sv[0], apdu, sizeof apdu, reply, &reply_len);
  if (r == 0 && (reply_len < 0 || reply_len > SG_APDU_MAX)) abort();
  close(sv[0]);
  close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParseFrame(data, size);
  Exchange(data, size);
  return 0;
}
