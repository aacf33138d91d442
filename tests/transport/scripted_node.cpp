/*
 * Runs a scripted node on a Unix stream socket, in a thread of its own. Serve accepts one
 * connection at a time. ServeConnection reads a fixed 24-byte header, and the data-out bytes when
 * the direction asks for them, records the request under the mutex and writes back the handler's
 * reply. The destructor wakes the thread through the stop pipe and joins it before closing the
 * descriptors and removing the socket file. Numbers on the wire are four-byte little-endian.
 */
#include "scripted_node.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace transport_test {

namespace {

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    // A read of zero (the peer closed) or an error fails the whole read, even when part of the
    // data has already arrived.
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

}  // namespace

std::string WireAnswerStating(int32_t status, uint32_t stated, const std::vector<uint8_t>& data) {
  std::string s;
  Put32(s, static_cast<uint32_t>(status));
  Put32(s, stated);
  s.append(data.begin(), data.end());
  return s;
}

std::string WireAnswer(int32_t status, const std::vector<uint8_t>& data) {
  return WireAnswerStating(status, static_cast<uint32_t>(data.size()), data);
}

ScriptedNode::ScriptedNode(const std::string& path, Handler handler)
    : path_(path), handler_(std::move(handler)) {
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (listen_fd_ < 0 || path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 || pipe(stop_pipe_) != 0)
    throw std::runtime_error("bind/listen");
  thread_ = std::thread([this] { Serve(); });
}

ScriptedNode::~ScriptedNode() {
  // A byte on the stop pipe makes Serve's poll return and the thread end, and join waits for that.
  // Only then are the descriptors closed, so the thread never polls a closed one.
  if (write(stop_pipe_[1], "x", 1) != 1) {
  }
  thread_.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  unlink(path_.c_str());
}

std::vector<WireRequest> ScriptedNode::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void ScriptedNode::Serve() {
  int number = 0;
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connections are numbered from 1 in accept order. A second client waits in the listen backlog
    // until the current connection is finished.
    ServeConnection(fd, ++number);
    close(fd);
  }
}

// One connection at a time, requests one after another until the client closes.
void ScriptedNode::ServeConnection(int fd, int number) {
  for (;;) {
    uint8_t hdr[24];
    if (!ReadAll(fd, hdr, sizeof hdr)) return;
    WireRequest req;
    req.magic = hdr[0];
    req.version = hdr[1];
    req.cdb_len = hdr[2];
    req.direction = static_cast<int8_t>(hdr[3]);
    req.cdb.assign(hdr + 4, hdr + 20);
    req.data_len = Get32(hdr + 20);
    req.connection = number;
    // Only direction -2 carries data-out after the header. A stated length over 1 MiB drops the
    // connection instead of allocating that much.
    if (req.direction == -2 && req.data_len > 0) {
      if (req.data_len > (1u << 20)) return;
      req.data.resize(req.data_len);
      if (!ReadAll(fd, req.data.data(), req.data.size())) return;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
    }
    Reply reply = handler_(req);
    const std::string& answer = reply.bytes;
    if (answer.empty()) return;
    size_t off = 0;
    while (off < answer.size()) {
      // With MSG_NOSIGNAL, a client that has hung up raises no SIGPIPE; the send fails instead and
      // the connection is dropped.
      ssize_t w = send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return;
      off += size_t(w);
    }
    if (reply.close) return;
  }
}

}  // namespace transport_test
