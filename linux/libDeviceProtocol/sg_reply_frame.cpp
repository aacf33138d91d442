// The 'R' reply frame of the framed exchange, checked against the bytes that arrived.
#include <errno.h>

#include "libDeviceProtocol.h"

extern "C" {

int sg_parse_reply_frame(const unsigned char* frame, unsigned int got, unsigned int* data_off,
                         unsigned int* data_len) {
  if (!frame || !data_off || !data_len) return -EINVAL;
  if (got < 3 || frame[0] != 'R') return -EPROTO;
  unsigned int len = static_cast<unsigned int>(frame[1]) << 8 | frame[2];
  if (len > got - 3) return -EPROTO;
  *data_off = 3;
  *data_len = len;
  return 0;
}

}  // extern "C"
