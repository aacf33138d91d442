// The node layer: the one place that talks to a device node. A character device gets
// ioctl(SG_IO); a Unix-domain socket is a simulated key spoken to with the framed protocol
// of sg_wire.h. Everything above calls only these three functions.
#include <errno.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "libDeviceProtocol.h"
#include "sg_wire.h"

namespace {

constexpr unsigned kSenseLen = 32;

int OpenSocketNode(const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = strlen(path);
  if (len >= sizeof(addr.sun_path)) return -ENAMETOOLONG;
  memcpy(addr.sun_path, path, len + 1);

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  timeval tv{};
  tv.tv_sec = SG_WIRE_TIMEOUT_MS / 1000;
  tv.tv_usec = (SG_WIRE_TIMEOUT_MS % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    int e = errno;
    close(fd);
    return -e;
  }
  int r;
  do {
    r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    close(fd);
    return -e;
  }
  return fd;
}

// A socket error as a negative result; a timed-out receive or send reads as -ETIMEDOUT.
int SocketError(int e) { return (e == EAGAIN || e == EWOULDBLOCK) ? -ETIMEDOUT : -e; }

int SendAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return SocketError(errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// Reads exactly n bytes; a connection closed early is -EIO (the key went away).
int RecvAll(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return SocketError(errno);
    }
    if (r == 0) return -EIO;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

int WireCommand(int fd, const unsigned char* cdb, int cdb_len, int direction,
                unsigned char* data, unsigned int data_len, unsigned int* received) {
  if (data_len > SG_WIRE_MAX_DATA) return -EMSGSIZE;
  uint8_t hdr[SG_WIRE_REQ_HEADER];
  if (sg_wire_make_request(hdr, cdb, static_cast<unsigned>(cdb_len), direction, data_len) != 0)
    return -EINVAL;
  int r = SendAll(fd, hdr, sizeof hdr);
  if (r == 0 && direction == SG_DXFER_TO_DEV && data_len > 0) r = SendAll(fd, data, data_len);
  if (r != 0) return r;

  uint8_t ans[SG_WIRE_ANS_HEADER];
  r = RecvAll(fd, ans, sizeof ans);
  if (r != 0) return r;
  int32_t status = static_cast<int32_t>(sg_wire_get32(ans));
  uint32_t in_len = sg_wire_get32(ans + 4);
  // Data-in only for a read, never more than the request allowed: anything else is a
  // broken answer, refused before a byte of it lands in the caller's buffer.
  uint32_t allowed = direction == SG_DXFER_FROM_DEV ? data_len : 0;
  if (in_len > allowed) return -EPROTO;
  if (status < 0) return in_len == 0 ? status : -EPROTO;
  if (in_len > 0) {
    r = RecvAll(fd, data, in_len);
    if (r != 0) return r;
  }
  if (received) *received = in_len;
  return 0;
}

int SgIoCommand(int fd, const unsigned char* cdb, int cdb_len, int direction,
                unsigned char* data, unsigned int data_len, unsigned int* received) {
  unsigned char block[SG_WIRE_MAX_CDB];
  memcpy(block, cdb, static_cast<size_t>(cdb_len));
  unsigned char sense[kSenseLen] = {};
  sg_io_hdr_t io;
  memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.dxfer_direction = direction;
  io.cmd_len = static_cast<unsigned char>(cdb_len);
  io.mx_sb_len = kSenseLen;
  io.iovec_count = 0;
  io.dxfer_len = data_len;
  io.dxferp = data;
  io.cmdp = block;
  io.sbp = sense;
  io.timeout = SG_WIRE_TIMEOUT_MS;
  io.flags = SG_FLAG_LUN_INHIBIT;
  int r = ioctl(fd, SG_IO, &io);
  if (r < 0) return r;
  // A kernel reports a timed-out or lost command through the header, not the ioctl's result.
  r = sg_io_outcome(io.host_status, io.driver_status);
  if (r < 0) return r;
  if (received) {
    unsigned int got = 0;
    if (direction == SG_DXFER_FROM_DEV) {
      long long n = static_cast<long long>(data_len) - io.resid;
      if (n < 0) n = 0;
      if (n > data_len) n = data_len;
      got = static_cast<unsigned int>(n);
    }
    *received = got;
  }
  return r;
}

}  // namespace

extern "C" {

int sg_io_outcome(int host_status, int driver_status) {
  // Host codes of the SCSI midlayer (DID_*) and the driver's own code in the low nibble of
  // driver_status (DRIVER_*; the high bits are suggestions, DRIVER_SENSE only says that sense
  // data came with the status).
  constexpr int kDidNoConnect = 0x01, kDidTimeOut = 0x03;
  constexpr int kDriverTimeout = 0x06, kDriverSense = 0x08;
  const int driver = driver_status & 0x0F;
  if (host_status == kDidTimeOut || driver == kDriverTimeout) return -ETIMEDOUT;
  if (host_status == kDidNoConnect) return -ENODEV;
  if (host_status != 0 || (driver != 0 && driver != kDriverSense)) return -EIO;
  return 0;
}

const char* sg_dev_dir(void) {
  const char* dir = getenv("QUIRNO_DEV_DIR");
  return dir && *dir ? dir : "/dev";
}

int sg_node_open(const char* path) {
  if (!path) return -1;
  struct stat st;
  if (stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) return OpenSocketNode(path);
  return open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC, 0666);
}

int sg_node_command(int fd, const unsigned char* cdb, int cdb_len, int direction,
                    unsigned char* data, unsigned int data_len, unsigned int* received) {
  if (received) *received = 0;
  if (fd < 0 || !cdb || cdb_len <= 0 || cdb_len > SG_WIRE_MAX_CDB) return -EINVAL;
  if (direction != SG_DXFER_NONE && direction != SG_DXFER_TO_DEV &&
      direction != SG_DXFER_FROM_DEV)
    return -EINVAL;
  if (direction == SG_DXFER_NONE) data_len = 0;
  if (data_len > 0 && !data) return -EINVAL;
  struct stat st;
  if (fstat(fd, &st) != 0) return -errno;
  if (S_ISSOCK(st.st_mode)) return WireCommand(fd, cdb, cdb_len, direction, data, data_len, received);
  return SgIoCommand(fd, cdb, cdb_len, direction, data, data_len, received);
}

void sg_node_close(int fd) {
  if (fd >= 0) close(fd);
}

}  // extern "C"
