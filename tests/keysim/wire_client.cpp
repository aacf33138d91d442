/*
 * Implements the test side of the node wire protocol over a Unix stream socket. Each Command sends
 * a request header from sg_wire_make_request, plus the out data for to-device commands. It then
 * reads a fixed answer header with status and data length, followed by that many data bytes.
 * Failures come back as negative errno values in Answer.rc. On top of this, the family helpers
 * build 16-byte vendor command blocks and length-prefixed frames. Exchange runs a write block
 * carrying a frame and then a read block on one connection, and ParseReply and Transmit unwrap the
 * reply into the response APDU.
 */
#include "wire_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sg_wire.h"
#include "test_util.h"

namespace kstest {

WireClient::WireClient(const std::string& path, int timeout_ms) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that doesn't fit leaves fd_ at -1, so Command returns -ENOTCONN. The memcpy includes
  // the NUL terminator.
  if (path.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Milliseconds split into seconds and microseconds: 200 becomes 0 s and 200000 µs.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

WireClient::~WireClient() {
  if (fd_ >= 0) close(fd_);
}

bool WireClient::SendRaw(const Bytes& b) {
  // MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE. A partial send counts as
  // failure.
  return fd_ >= 0 && send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

bool WireClient::ClosedByPeer() {
  uint8_t c;
  ssize_t r = recv(fd_, &c, 1, 0);
  // Only an orderly close or a reset counts. A received byte or a timeout does not.
  return r == 0 || (r < 0 && errno == ECONNRESET);
}

// Loops until all n bytes arrive and retries EINTR. A receive timeout becomes -ETIMEDOUT, and a
// peer close part-way becomes -EIO.
static int RecvAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? -ETIMEDOUT : -errno;
    if (r == 0) return -EIO;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

Answer WireClient::Command(const Bytes& cdb, int direction, const Bytes& out, uint32_t in_size) {
  Answer a;
  if (fd_ < 0) {
    a.rc = -ENOTCONN;
    return a;
  }
  uint8_t hdr[SG_WIRE_REQ_HEADER];
  // The header's length is the out data size for writes and the reply buffer size otherwise.
  sg_wire_make_request(hdr, cdb.data(), static_cast<unsigned>(cdb.size()), direction,
                       direction == kToDevice ? static_cast<uint32_t>(out.size()) : in_size);
  Bytes msg(hdr, hdr + sizeof hdr);
  if (direction == kToDevice) msg.insert(msg.end(), out.begin(), out.end());
  if (!SendRaw(msg)) {
    a.rc = -EPIPE;
    return a;
  }
  uint8_t ans[SG_WIRE_ANS_HEADER];
  a.rc = RecvAll(fd_, ans, sizeof ans);
  if (a.rc) return a;
  a.status = static_cast<int32_t>(sg_wire_get32(ans));
  uint32_t n = sg_wire_get32(ans + 4);
  // More data than the client allowed (any data at all unless reading) is -EPROTO and is left
  // unread.
  if (n > (direction == kFromDevice ? in_size : 0)) {
    a.rc = -EPROTO;
    return a;
  }
  a.data.resize(n);
  a.rc = RecvAll(fd_, a.data.data(), n);
  return a;
}

Answer OneCommand(const std::string& path, const Bytes& cdb, int direction, const Bytes& out,
                  uint32_t in_size) {
  WireClient c(path);
  return c.Command(cdb, direction, out, in_size);
}

Answer Inquiry(const std::string& path) {
  return OneCommand(path, Unhex("12 00 00 00 24 00"), kFromDevice, {}, 36);
}

static Bytes Block16(Bytes b) {
  b.resize(16, 0);
  return b;
}

// Byte 6 is the direction, 2 for write and 1 for read, and bytes 7–8 hold the length,
// little-endian. Length 13 gives 0D 00.
static Bytes Mass0Block(uint8_t second, uint8_t dir, size_t len) {
  return Block16({0xF1, second, 0, 0, 0, 0, dir, static_cast<uint8_t>(len),
                  static_cast<uint8_t>(len >> 8), 0xFF});
}

Bytes WriteBlock(Fam f, size_t len) {
  switch (f) {
    // The Mass2 and Mass1 blocks are fixed and ignore len.
    case Fam::Mass2: return Block16(Unhex("FE 01 11 8B 51 09 18 53 88 09 09 58"));
    case Fam::Mass1: return Block16(Unhex("F1 3A"));
    case Fam::Mass0Crypt: return Mass0Block(0xF1, 2, len);
    case Fam::Mass0Clear:
    case Fam::Pcie: return Mass0Block(0x00, 2, len);
  }
  return {};
}

Bytes ReadBlock(Fam f, size_t len) {
  switch (f) {
    case Fam::Mass2: return Block16(Unhex("FE 02"));
    case Fam::Mass1: return Block16(Unhex("F2 08"));
    case Fam::Mass0Crypt: return Mass0Block(0xF1, 1, len);
    case Fam::Mass0Clear:
    case Fam::Pcie: return Mass0Block(0x00, 1, len);
  }
  return {};
}

size_t ReplyBuffer(Fam f) { return f == Fam::Mass1 ? 512 : 65536; }

Bytes RequestFrame(Fam f, const Bytes& apdu) {
  size_t n = apdu.size();
  Bytes fr;
  switch (f) {
    case Fam::Mass2: fr = {0x12, uint8_t(n >> 8), uint8_t(n)}; break;
    case Fam::Mass1: fr = {'C', uint8_t(n >> 8), uint8_t(n)}; break;
    case Fam::Mass0Clear:
    case Fam::Mass0Crypt: fr = {0x00, uint8_t(n), uint8_t(n >> 8)}; break;
    // The PCIe length counts the two slot bytes 03 00 as well: a 5-byte APDU gives 00 07 00 03 00.
    case Fam::Pcie: fr = {0x00, uint8_t(n + 2), uint8_t((n + 2) >> 8), 0x03, 0x00}; break;
  }
  fr.insert(fr.end(), apdu.begin(), apdu.end());
  return fr;
}

bool Exchange(const std::string& path, Fam f, const Bytes& frame, Bytes* reply,
              size_t request_len_override) {
  // SIZE_MAX means the true frame size. Any other value lets a test declare a mismatched length.
  size_t len = request_len_override == SIZE_MAX ? frame.size() : request_len_override;
  WireClient c(path);
  Answer w = c.Command(WriteBlock(f, len), kToDevice, frame, 0);
  // A failed write skips the read.
  if (w.rc || w.status) return false;
  Answer r = c.Command(ReadBlock(f, len), kFromDevice, {}, static_cast<uint32_t>(ReplyBuffer(f)));
  if (r.rc || r.status) return false;
  *reply = r.data;
  return true;
}

bool ParseReply(Fam f, const Bytes& reply, Bytes* response) {
  size_t hdr = f == Fam::Pcie ? 5 : 3;
  if (reply.size() < hdr) return false;
  size_t n;
  switch (f) {
    case Fam::Mass2: n = size_t(reply[1]) << 8 | reply[2]; break;
    case Fam::Mass1:
      if (reply[0] != 'R') return false;
      n = size_t(reply[1]) << 8 | reply[2];
      break;
    case Fam::Pcie:
      // For PCIe, reply "00040003006D00" gives 4 − 2 = 2 bytes after the 5-byte header.
      n = size_t(reply[2]) << 8 | reply[1];
      if (n < 2) return false;
      n -= 2;
      break;
    default: n = size_t(reply[2]) << 8 | reply[1]; break;
  }
  if (reply.size() != hdr + n) return false;  // neither short nor trailing
  response->assign(reply.begin() + static_cast<long>(hdr), reply.end());
  return true;
}

Bytes Transmit(const std::string& path, Fam f, const Bytes& apdu) {
  Bytes reply, response;
  // Returns empty without sending anything.
  if (f == Fam::Mass0Crypt) return {};  // needs an encrypted frame: the tests build it
  if (!Exchange(path, f, RequestFrame(f, apdu), &reply) || !ParseReply(f, reply, &response))
    return {};
  return response;
}

}  // namespace kstest
