/*
 * Plays a parsed recording back over a Unix stream socket. ParseRecording turns text lines into
 * RecordedCommand values, and the constructor keeps those of one node as script_. Start binds and
 * listens at path_ and runs Run on its own thread. Run polls the eventfd, the listener and each
 * accepted connection, and hands readable connections to Serve. Serve reads one request, checks it
 * against the next script entry through Differs under mu_, and answers with the recorded status
 * and data or with -EIO. The destructor signals the eventfd so that Run returns before it is
 * joined.
 */
#include "replay_node.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "sg_wire.h"
#include "test_util.h"

namespace qtest {

namespace {

// Direction codes are -2 for data to the device and -3 for data from it; any other value,
// including -1, prints as "none".
const char* DirectionName(int direction) {
  return direction == -2 ? "to" : direction == -3 ? "from" : "none";
}

bool ParseDirection(const std::string& word, int* direction) {
  if (word == "to") *direction = -2;
  else if (word == "from") *direction = -3;
  else if (word == "none") *direction = -1;
  else return false;
  return true;
}

// A stream recv may return fewer bytes than asked, so it loops; EINTR retries, while 0 (peer
// closed) or an error gives false.
bool RecvAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The family-2 frame "12", length (big-endian), body: the body, or empty.
std::vector<uint8_t> FrameBody(const std::vector<uint8_t>& frame) {
  // For example, 12 00 02 AA BB gives AA BB, while 12 00 05 AA BB gives empty because the length
  // runs past the frame.
  if (frame.size() < 3 || frame[0] != 0x12) return {};
  const size_t n = static_cast<size_t>(frame[1]) << 8 | frame[2];
  if (n > frame.size() - 3) return {};
  return std::vector<uint8_t>(frame.begin() + 3, frame.begin() + 3 + static_cast<long>(n));
}

}  // namespace

bool ParseRecording(const std::string& text, std::vector<RecordedCommand>* commands,
                    std::string* error) {
  std::istringstream lines(text);
  std::string line;
  // Blank and comment lines are counted too, so the number in an error matches the text's own
  // lines.
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string dir, cdb, len, out, in, status, extra;
    RecordedCommand c;
    try {
      // Exactly seven fields; if an eighth word can still be read, the line has too many.
      if (!(words >> c.node >> dir >> cdb >> len >> out >> in >> status) || (words >> extra))
        throw std::invalid_argument("not 7 fields");
      if (!ParseDirection(dir, &c.direction)) throw std::invalid_argument("bad direction " + dir);
      c.cdb = Unhex(cdb);
      // std::stoul and std::stol throw on a non-number, and the catch below reports that as a bad
      // line.
      c.data_len = static_cast<uint32_t>(std::stoul(len));
      // Kept as hex text rather than bytes so that masked "**" bytes survive for Differs.
      if (out != "-") c.out = out;
      // The replay must send real bytes to the client, so masked data from the key can't be used.
      if (in.find('*') != std::string::npos)
        throw std::invalid_argument("masked data from the key can't be played back");
      if (in != "-") c.in = Unhex(in);
      // A "none" status marks a command the key never answered, and Serve then drops the
      // connection.
      c.answered = status != "none";
      if (c.answered) c.status = static_cast<int32_t>(std::stol(status));
    } catch (const std::exception& e) {
      if (error) *error = "line " + std::to_string(number) + ": " + e.what();
      return false;
    }
    commands->push_back(std::move(c));
  }
  return true;
}

std::vector<uint8_t> Mass2Response(const RecordedCommand& read) {
  if (read.direction != -3 || read.cdb.size() < 2 || read.cdb[0] != 0xFE || read.cdb[1] != 0x02)
    return {};
  return FrameBody(read.in);
}

std::vector<uint8_t> Mass2Command(const RecordedCommand& write) {
  // Masked data can't be turned back into bytes, so such a write gives empty.
  if (write.direction != -2 || write.cdb.size() < 2 || write.cdb[0] != 0xFE ||
      write.cdb[1] != 0x01 || write.out.find('*') != std::string::npos)
    return {};
  return FrameBody(Unhex(write.out));
}

ReplayNode::ReplayNode(std::string path, const std::vector<RecordedCommand>& recording,
                       const std::string& node)
    : path_(std::move(path)) {
  // The filter keeps this node's commands in recording order.
  for (const RecordedCommand& c : recording)
    if (c.node == node) script_.push_back(c);
}

ReplayNode::~ReplayNode() {
  // Run sees the eventfd readable, leaves its loop and closes its connections, so the join
  // returns.
  if (thread_.joinable()) {
    uint64_t one = 1;
    ssize_t w = ::write(wake_fd_, &one, sizeof one);
    (void)w;
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool ReplayNode::Start(std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, hence >=.
  if (path_.size() >= sizeof addr.sun_path) {
    if (error) *error = "node path too long: " + path_;
    return false;
  }
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (wake_fd_ < 0 || fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    if (error) *error = "can't serve " + path_ + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  // From here on, script_ and the descriptors must not change, because Run uses them without
  // locking.
  thread_ = std::thread(&ReplayNode::Run, this);
  return true;
}

std::string ReplayNode::Mismatch() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mismatch_;
}

void ReplayNode::Run() {
  std::vector<int> conns;
  while (true) {
    // Rebuilt each round: index 0 is the eventfd, 1 the listener and 2+i the i-th connection.
    std::vector<pollfd> fds = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (int c : conns) fds.push_back({c, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    // Walking backward lets conns[i] be erased while the earlier indexes still line up with
    // fds[2+i].
    for (size_t i = conns.size(); i-- > 0;) {
      if (fds[2 + i].revents == 0) continue;
      // POLLHUP still goes to Serve, whose failed read closes the connection; POLLERR or POLLNVAL
      // alone close it here.
      if (!(fds[2 + i].revents & (POLLIN | POLLHUP)) || !Serve(conns[i])) {
        ::close(conns[i]);
        conns.erase(conns.begin() + static_cast<long>(i));
      }
    }
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        timeval tv{5, 0};  // a request arrives whole: never wait long for the rest of one
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        conns.push_back(c);
      }
    }
  }
  for (int c : conns) ::close(c);
}

std::string ReplayNode::Differs(const RecordedCommand& want, int direction, const uint8_t* cdb,
                                unsigned cdb_len, uint32_t data_len,
                                const std::vector<uint8_t>& out) const {
  const std::string got_out = Hex(out);
  bool same = want.direction == direction && want.data_len == data_len &&
              want.cdb == std::vector<uint8_t>(cdb, cdb + cdb_len) &&
              want.out.size() == got_out.size();
  for (size_t i = 0; same && i < got_out.size(); ++i)
    same = want.out[i] == '*' || want.out[i] == got_out[i];
  if (same) return std::string();
  return std::string("sent ") + DirectionName(direction) + " " + Hex(cdb, cdb_len) + " " +
         std::to_string(data_len) + " " + (got_out.empty() ? "-" : got_out) + ", recorded " +
         DirectionName(want.direction) + " " + Hex(want.cdb) + " " +
         std::to_string(want.data_len) + " " + (want.out.empty() ? "-" : want.out);
}

bool ReplayNode::Serve(int fd) {
  uint8_t hdr[SG_WIRE_REQ_HEADER];
  if (!RecvAll(fd, hdr, sizeof hdr)) return false;  // the client closed the node
  const unsigned cdb_len = hdr[2];
  // Byte 3 is read as signed so that the codes -1 to -3 survive; bytes 4 onward are the command
  // block and 20 to 23 the data length.
  const int direction = static_cast<int8_t>(hdr[3]);
  const uint32_t data_len = sg_wire_get32(hdr + 20);
  // A malformed header closes the connection without an answer.
  if (hdr[0] != SG_WIRE_MAGIC || hdr[1] != SG_WIRE_VERSION || cdb_len == 0 ||
      cdb_len > SG_WIRE_MAX_CDB || data_len > SG_WIRE_MAX_DATA)
    return false;
  std::vector<uint8_t> out;
  if (direction == -2) {
    out.resize(data_len);
    if (!RecvAll(fd, out.data(), out.size())) return false;
  }

  const size_t n = served_;
  std::string why;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Once a mismatch is stored, every later request gets it again and -EIO, and served_ no longer
    // advances.
    if (!mismatch_.empty()) {
      why = mismatch_;
    } else if (n >= script_.size()) {
      why = mismatch_ = "command " + std::to_string(n + 1) + " is past the recording's " +
                        std::to_string(script_.size());
    } else {
      why = Differs(script_[n], direction, hdr + 4, cdb_len, data_len, out);
      if (!why.empty()) mismatch_ = why = "command " + std::to_string(n + 1) + ": " + why;
    }
  }
  uint8_t ans[SG_WIRE_ANS_HEADER];
  if (!why.empty()) {
    // An -EIO status with no data, as from a key that went away; the connection stays open.
    sg_wire_put32(ans, static_cast<uint32_t>(-EIO));
    sg_wire_put32(ans + 4, 0);
    return SendAll(fd, ans, sizeof ans);
  }
  const RecordedCommand& c = script_[n];
  served_ = n + 1;
  // A command the key never answered is still counted as served, and then the connection is closed
  // without a reply.
  if (!c.answered) return false;
  sg_wire_put32(ans, static_cast<uint32_t>(c.status));
  sg_wire_put32(ans + 4, static_cast<uint32_t>(c.in.size()));
  return SendAll(fd, ans, sizeof ans) && SendAll(fd, c.in.data(), c.in.size());
}

}  // namespace qtest
