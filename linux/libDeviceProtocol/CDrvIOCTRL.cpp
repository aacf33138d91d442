// Vendor command pairs issued to a node named by path: a write carrying the request,
// then, when it succeeded, a read into the caller's reply buffer.
#include <errno.h>
#include <scsi/sg.h>
#include <string.h>

#include "libDeviceProtocol.h"

namespace {

// Every command goes to the device as a block of this size; IOCTL refuses longer commands and
// zero-fills shorter ones.
constexpr int kBlockLen = 16;

struct Pair {
  unsigned char write[kBlockLen];
  unsigned char read[kBlockLen];
};

// Transmit0 and Transmit1 state the request length in bytes 7 (low) and 8 (high) of
// both commands of the pair.
int StateLength(Pair& pair, unsigned int reqLen) {
  // The length must fit in two bytes. For example, 300 (0x012C) puts 0x2C in byte 7 and 0x01 in
  // byte 8, while 65536 is refused before anything is sent.
  if (reqLen > 0xFFFF) return -EMSGSIZE;
  pair.write[7] = pair.read[7] = static_cast<unsigned char>(reqLen);
  pair.write[8] = pair.read[8] = static_cast<unsigned char>(reqLen >> 8);
  return 0;
}

// The read runs only after the write returned 0, so a failed write returns its own result and
// leaves *received at 0.
int RunPair(const char* path, const Pair& pair, const unsigned char* req, unsigned int reqLen,
            unsigned char* reply, unsigned int replySize, unsigned int* received) {
  // This is reset first so that every failure path reports no reply bytes.
  if (received) *received = 0;
  // The write command only reads from its data buffer.
  int r = CDrvIOCTRL::IOCTL(path, pair.write, kBlockLen, 1, const_cast<unsigned char*>(req),
                            reqLen);
  if (r != 0) return r;
  // The read's own count replaces the reset value, and its result is the result of the pair.
  return CDrvIOCTRL::IOCTL(path, pair.read, kBlockLen, 0, reply, replySize, received);
}

}  // namespace

int CDrvIOCTRL::IOCTL(const char* path, const unsigned char* cmd, int cmdLen, int toDevice,
                      unsigned char* data, unsigned int dataLen, unsigned int* received) {
  if (received) *received = 0;
  // Limiting cmdLen to 1..16 keeps the memcpy below inside block.
  if (!cmd || cmdLen <= 0 || cmdLen > kBlockLen) return -EINVAL;
  // This is zero-initialised so the bytes after a short command are sent as zeros.
  unsigned char block[kBlockLen] = {};
  memcpy(block, cmd, static_cast<size_t>(cmdLen));
  int fd = sg_node_open(path);
  if (fd < 0) return fd;
  int r = sg_node_command(fd, block, kBlockLen, toDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV,
                          data, dataLen, received);
  // The node is closed whatever the command returned, because each call opens it afresh.
  sg_node_close(fd);
  return r;
}

int CDrvIOCTRL::Transmit0(const char* path, const unsigned char* req, unsigned int reqLen,
                          unsigned char* reply, unsigned int replySize, unsigned int* received) {
  // This is a local rather than static, because StateLength writes bytes 7 and 8 on every call and
  // a shared table would mix lengths between concurrent callers.
  Pair pair = {{0xF1, 0xF1, 0, 0, 0, 0, 0x02, 0, 0, 0xFF}, {0xF1, 0xF1, 0, 0, 0, 0, 0x01, 0, 0, 0xFF}};
  if (int r = StateLength(pair, reqLen)) {
    if (received) *received = 0;
    return r;
  }
  return RunPair(path, pair, req, reqLen, reply, replySize, received);
}

int CDrvIOCTRL::Transmit1(const char* path, const unsigned char* req, unsigned int reqLen,
                          unsigned char* reply, unsigned int replySize, unsigned int* received) {
  Pair pair = {{0xF1, 0x00, 0, 0, 0, 0, 0x02, 0, 0, 0xFF}, {0xF1, 0x00, 0, 0, 0, 0, 0x01, 0, 0, 0xFF}};
  if (int r = StateLength(pair, reqLen)) {
    if (received) *received = 0;
    return r;
  }
  return RunPair(path, pair, req, reqLen, reply, replySize, received);
}

int CDrvIOCTRL::Transmit2(const char* path, const unsigned char* req, unsigned int reqLen,
                          unsigned char* reply, unsigned int replySize, unsigned int* received) {
  // This pair states no length, so it can be static const; the bytes not listed are zero.
  static const Pair pair = {{0xF1, 0x3A}, {0xF2, 0x08}};
  return RunPair(path, pair, req, reqLen, reply, replySize, received);
}

int CDrvIOCTRL::TransmitVEVOve(const char* path, const unsigned char* req, unsigned int reqLen,
                               unsigned char* reply, unsigned int replySize,
                               unsigned int* received) {
  // The family-2 write block: FE 01 and ten fixed bytes.
  static const Pair pair = {{0xFE, 0x01, 0x11, 0x8B, 0x51, 0x09, 0x18, 0x53, 0x88, 0x09, 0x09, 0x58},
                            {0xFE, 0x02}};
  return RunPair(path, pair, req, reqLen, reply, replySize, received);
}
