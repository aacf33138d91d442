// The 'C' framed exchange: one APDU out through F1 3A, one reply in through F2 08.
#include <errno.h>
#include <string.h>

#include "libDeviceProtocol.h"

extern "C" {

int transmit_apdu(int fd, const unsigned char* apdu, int n, unsigned char* reply, int* reply_len) {
  if (n < 0 || (n > 0 && !apdu) || !reply || !reply_len) return -EINVAL;
  if (n > SG_APDU_MAX) return -EMSGSIZE;

  unsigned char req[SG_APDU_FRAME_SIZE] = {};
  req[0] = 'C';
  req[1] = static_cast<unsigned char>(n >> 8);
  req[2] = static_cast<unsigned char>(n);
  if (n > 0) memcpy(req + 3, apdu, static_cast<size_t>(n));
  int r = tsend(fd, req, n + 3);
  if (r < 0) return r;

  unsigned char rep[SG_APDU_FRAME_SIZE] = {};
  unsigned int got = 0;
  r = trecv(fd, rep, sizeof rep, &got);
  if (r < 0) return r;
  unsigned int off = 0, len = 0;
  r = sg_parse_reply_frame(rep, got, &off, &len);
  if (r < 0) return r;
  memcpy(reply, rep + off, len);
  *reply_len = static_cast<int>(len);
  return 0;
}

int transmit_apdu_dev(const char* path, const unsigned char* apdu, int n, unsigned char* reply,
                      int* reply_len) {
  // Refuse an over-long APDU before touching the node.
  if (n > SG_APDU_MAX) return -EMSGSIZE;
  int fd = sg_node_open(path);
  if (fd < 0) return fd;
  int r = transmit_apdu(fd, apdu, n, reply, reply_len);
  sg_node_close(fd);
  return r;
}

}  // extern "C"
