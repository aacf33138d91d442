// INQUIRY and the family tests built on it.
#include <errno.h>
#include <scsi/sg.h>
#include <string.h>

#include "libDeviceProtocol.h"
#include "sg_signature.h"

namespace sg {

// Header 00 x8, vendor "QUIRNO  ", product "VOK vudadazo  " 00 00.
const unsigned char kMass0Signature[kSignatureLen] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'Q', 'U', 'I', 'R', 'N', 'O', ' ', ' ',
    'V',  'O',  'K',  ' ',  'v',  'u',  'd',  'a',  'd', 'a', 'z', 'o', ' ', ' ', 0,   0};
// Header: direct access, version 2, response format 2, additional length 31.
const unsigned char kMass1Signature[kSignatureLen] = {
    0x00, 0x00, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00, 'Q', 'U', 'I', 'R', 'N', 'O', ' ', ' ',
    'V',  'O',  'K',  '_',  'S',  'K',  '_',  'U',  'k', 'e', 'y', ' ', ' ', ' ', ' ', ' '};
const unsigned char kMass2Signature[kSignatureLen] = {
    0x00, 0x00, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00, 'Q', 'U', 'I', 'R', 'N', 'O', ' ', ' ',
    'V',  'E',  'V',  'O',  'V',  'E',  ' ',  ' ',  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Clears the buffer and *got first, so a failed or short INQUIRY leaves no stale bytes. Success
// only means inquiry_dev returned a non-negative value, so callers still check *got.
bool InquiryPath(const char* path, unsigned char (&data)[kInquiryLen], unsigned int* got) {
  memset(data, 0, sizeof data);
  *got = 0;
  return inquiry_dev(path, data, kInquiryLen, got) >= 0;
}

}  // namespace sg

namespace {

// These are bit flags, so one INQUIRY can be tested against several families; kAny is all three
// bits (1|2|4 = 7).
enum Family { kMass0 = 1, kMass1 = 2, kMass2 = 4, kAny = 7 };

// The signature must have arrived in full: a short answer padded by our zeroed buffer
// would otherwise pass for the Mass0 row, whose last bytes are zero.
int Matches(const char* path, int families) {
  unsigned char data[sg::kInquiryLen];
  unsigned int got;
  if (!sg::InquiryPath(path, data, &got) || got < sg::kSignatureLen) return 0;
  // The rows are tried in the order Mass0, Mass1, Mass2, and the first match returns 1.
  if ((families & kMass0) && memcmp(data, sg::kMass0Signature, sg::kSignatureLen) == 0) return 1;
  if ((families & kMass1) && memcmp(data, sg::kMass1Signature, sg::kSignatureLen) == 0) return 1;
  if ((families & kMass2) && memcmp(data, sg::kMass2Signature, sg::kSignatureLen) == 0) return 1;
  return 0;
}

}  // namespace

extern "C" {

int inquiry(int fd, unsigned char* data, int size, unsigned int* received) {
  // The opcode is 0x12 and the allocation length is 0x24 = 36, which is kInquiryLen. The device is
  // asked for 36 bytes whatever size is.
  static const unsigned char cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
  if (received) *received = 0;
  // A negative size is refused here, before the cast to unsigned would turn it into a huge length.
  if (size < 0) return -EINVAL;
  return sg_node_command(fd, cdb, sizeof cdb, SG_DXFER_FROM_DEV, data,
                         static_cast<unsigned int>(size), received);
}

// After a successful open, the node is closed on every path. A failed open returns its negative
// result unchanged.
int inquiry_dev(const char* path, unsigned char* data, int size, unsigned int* received) {
  if (received) *received = 0;
  int fd = sg_node_open(path);
  if (fd < 0) return fd;
  int r = inquiry(fd, data, size, received);
  sg_node_close(fd);
  return r;
}

// Each test returns 1 on a match and 0 otherwise, including when the INQUIRY fails.
int checkdevMass0(const char* path) { return Matches(path, kMass0); }
int checkdevMass1(const char* path) { return Matches(path, kMass1); }
int checkdevMass2(const char* path) { return Matches(path, kMass2); }
int checkdev(const char* path) { return Matches(path, kAny); }

int checkdev01(const char* path, char* rev) {
  if (!rev) return 0;
  unsigned char data[sg::kInquiryLen];
  unsigned int got;
  if (!sg::InquiryPath(path, data, &got)) return 0;
  // Copies bytes 32..35, the four that follow the signature, into rev with no NUL, so rev must
  // hold at least 4 bytes.
  memcpy(rev, data + 32, 4);
  return 1;
}

}  // extern "C"
