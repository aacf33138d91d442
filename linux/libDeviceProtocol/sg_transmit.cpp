// The F1 3A / F2 08 vendor command pair on an open node.
#include <errno.h>
#include <scsi/sg.h>

#include "libDeviceProtocol.h"

extern "C" {

int tsend(int fd, const unsigned char* data, int len) {
  static const unsigned char cdb[16] = {0xF1, 0x3A};
  if (len < 0) return -EINVAL;
  // The node layer only reads from the buffer of a write command.
  return sg_node_command(fd, cdb, sizeof cdb, SG_DXFER_TO_DEV, const_cast<unsigned char*>(data),
                         static_cast<unsigned int>(len), nullptr);
}

int trecv(int fd, unsigned char* buf, int size, unsigned int* received) {
  static const unsigned char cdb[16] = {0xF2, 0x08};
  if (received) *received = 0;
  if (size < 0) return -EINVAL;
  return sg_node_command(fd, cdb, sizeof cdb, SG_DXFER_FROM_DEV, buf,
                         static_cast<unsigned int>(size), received);
}

}  // extern "C"
