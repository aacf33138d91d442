/*
 * Serves one simulated Device over a Unix stream socket. Start binds the path, first removing a
 * stale socket, creates an eventfd for wakeups and runs Run on its own thread; Stop signals the
 * eventfd, joins the thread and tears down. Run polls the wake, listening and connection
 * descriptors, and each connection holds at most one request being received or one answer being
 * sent. Serve passes a complete request to the device under the current Fault and queues the
 * answer. fault_ and stats_ are shared with callers under mu_; a pull-out fault ends the loop,
 * removes the socket and calls on_pulled_.
 */
#include "node_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sg_wire.h"

namespace keysim {

namespace {

// Connections accepted beyond this count are closed at once.
constexpr size_t kMaxConnections = 128;
constexpr size_t kReceiveChunk = 64 * 1024;

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path must fit together with its NUL terminator, so a path exactly as long as sun_path is
  // rejected.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when path is a socket nobody listens on any more.
bool StaleSocket(const std::string& path) {
  struct stat st;
  // Only an existing socket file can be stale, so a regular file at the path is never unlinked.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int e = errno;
  ::close(fd);
  // Stale means connect was refused. Success or any other error leaves the file alone.
  return r != 0 && e == ECONNREFUSED;
}

}  // namespace

bool ValidNodeName(const std::string& name) {
  // Accepts 1 to 64 ASCII letters, digits, '.', '_' or '-', not starting with '.'. "key-1.a"
  // passes; "../x" fails on both the dot and the slash.
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct NodeServer::Connection {
  int fd = -1;
  Bytes in;     // the request being received (never more than one)
  Bytes out;    // the answer being sent
  // Bytes of out already written; Sending() holds while some remain.
  size_t sent = 0;
  bool Sending() const { return sent < out.size(); }
};

NodeServer::NodeServer(std::string name, std::string path, std::unique_ptr<Device> device,
                       Recorder* recorder, std::function<void()> on_pulled)
    : name_(std::move(name)),
      path_(std::move(path)),
      device_(std::move(device)),
      recorder_(recorder),
      on_pulled_(std::move(on_pulled)) {}

NodeServer::~NodeServer() { Stop(); }

bool NodeServer::Start(std::string* error) {
  sockaddr_un addr;
  if (!MakeAddress(path_, &addr)) {
    if (error) *error = "node path too long: " + path_;
    return false;
  }
  // A live socket is left in place, so the bind below then fails with EADDRINUSE.
  if (StaleSocket(path_)) ::unlink(path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listen_fd_ < 0 || wake_fd_ < 0) {
    if (error) *error = std::string("can't create the node: ") + std::strerror(errno);
    Teardown();
    return false;
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    if (error)
      *error = e == EADDRINUSE ? "node " + path_ + " exists"
                               : "can't create node " + path_ + ": " + std::strerror(e);
    ::close(listen_fd_);
    listen_fd_ = -1;  // not ours: Teardown must not remove it
    Teardown();
    return false;
  }
  if (::listen(listen_fd_, 64) != 0) {
    if (error) *error = std::string("can't listen on the node: ") + std::strerror(errno);
    Teardown();
    return false;
  }
  thread_ = std::thread(&NodeServer::Run, this);
  return true;
}

void NodeServer::Stop() {
  // stopped_ lets Stop run once, since the destructor calls it again.
  if (stopped_) return;
  stopped_ = true;
  if (thread_.joinable()) {
    uint64_t one = 1;
    // The eventfd write makes fds[0] readable, which breaks Run out of poll so the join can
    // finish.
    ssize_t w = ::write(wake_fd_, &one, sizeof one);
    (void)w;
    thread_.join();
  }
  Teardown();
}

// The path is unlinked only while listen_fd_ is held, so a socket another server bound is never
// removed.
void NodeServer::Teardown() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(path_.c_str());
  }
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

void NodeServer::SetFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  fault_ = fault;
}

Fault NodeServer::GetFault() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fault_;
}

Stats NodeServer::GetStats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stats_;
}

void NodeServer::Run() {
  std::vector<Connection> conns;
  std::vector<pollfd> fds;
  bool pulled = false;
  while (!pulled) {
    fds.clear();
    // Slot 0 is wake, slot 1 is listen, and slot 2+i is connection i; the revents lookups below
    // depend on this order.
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const Connection& c : conns)
      fds.push_back({c.fd, static_cast<short>(c.Sending() ? POLLOUT : POLLIN), 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;  // Stop

    // Closing is deferred so conns stays aligned with fds for the whole pass.
    std::vector<bool> close(conns.size(), false);
    for (size_t i = 0; i < conns.size() && !pulled; ++i) {
      short rev = fds[2 + i].revents;
      Connection& c = conns[i];
      if (rev & (POLLERR | POLLNVAL)) {
        close[i] = true;
      } else if (c.Sending() && (rev & (POLLOUT | POLLHUP))) {
        ssize_t w = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno != EAGAIN && errno != EINTR)
          close[i] = true;
        else if (w > 0)
          c.sent += static_cast<size_t>(w);
        if (!c.Sending()) {
          c.out.clear();
          c.sent = 0;
        }
      } else if (!c.Sending() && (rev & (POLLIN | POLLHUP))) {
        Outcome o = Receive(&c);
        if (o == Outcome::Close) close[i] = true;
        if (o == Outcome::Pulled) pulled = true;
      }
    }
    // Erasing from the back keeps the lower indices still to be visited valid.
    for (size_t i = conns.size(); i-- > 0;) {
      if (!close[i]) continue;
      ::close(conns[i].fd);
      conns.erase(conns.begin() + static_cast<long>(i));
    }

    // Accepting runs until accept4 fails, which drains the backlog. New connections join poll in
    // the next round.
    if (!pulled && (fds[1].revents & POLLIN)) {
      while (true) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (conns.size() >= kMaxConnections) {
          ::close(fd);
          continue;
        }
        Connection c;
        c.fd = fd;
        conns.push_back(std::move(c));
      }
    }
  }
  // The node's socket is removed before gone_ is set and on_pulled_ runs.
  if (pulled) {
    // The key is gone, and its node with it, before its clients notice.
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      ::unlink(path_.c_str());
    }
    gone_ = true;
    if (on_pulled_) on_pulled_();
  }
  for (Connection& c : conns) ::close(c.fd);
}

// Reads no further than the end of the current request, so bytes of a following request stay in
// the socket. Once the request is complete, it is built and passed to Serve.
NodeServer::Outcome NodeServer::Receive(Connection* c) {
  // How many bytes the request needs: its header, then its data-out.
  size_t need = SG_WIRE_REQ_HEADER;
  if (c->in.size() >= SG_WIRE_REQ_HEADER) {
    const uint8_t* h = c->in.data();
    int8_t direction = static_cast<int8_t>(h[3]);
    uint32_t len = sg_wire_get32(h + 20);
    // Only direction -2 carries data after the header. With len 512, for example, need becomes the
    // header size plus 512.
    if (direction == -2) need += len;
  }
  uint8_t buf[kReceiveChunk];
  size_t want = std::min(need - c->in.size(), sizeof buf);
  ssize_t r = ::recv(c->fd, buf, want, MSG_DONTWAIT);
  if (r == 0) return Outcome::Close;
  if (r < 0) return (errno == EAGAIN || errno == EINTR) ? Outcome::Keep : Outcome::Close;
  c->in.insert(c->in.end(), buf, buf + r);
  if (c->in.size() < SG_WIRE_REQ_HEADER) return Outcome::Keep;

  const uint8_t* h = c->in.data();
  int8_t direction = static_cast<int8_t>(h[3]);
  uint32_t len = sg_wire_get32(h + 20);
  // A broken header ends the connection: nothing more on it can be trusted.
  if (h[0] != SG_WIRE_MAGIC || h[1] != SG_WIRE_VERSION || h[2] == 0 || h[2] > SG_WIRE_MAX_CDB ||
      direction < -3 || direction > -1 || len > SG_WIRE_MAX_DATA)
    return Outcome::Close;
  // For -1 and -3 the length is not sent data; for -3 it caps the data returned.
  size_t total = SG_WIRE_REQ_HEADER + (direction == -2 ? len : 0);
  if (c->in.size() < total) return Outcome::Keep;

  WireRequest req;
  req.cdb_len = h[2];
  std::memcpy(req.cdb, h + 4, req.cdb_len);
  req.direction = direction;
  req.data_len = len;
  req.data_out.assign(c->in.begin() + SG_WIRE_REQ_HEADER, c->in.end());
  // Clearing lets the next request start from an empty buffer.
  c->in.clear();
  return Serve(c, req);
}

NodeServer::Outcome NodeServer::Serve(Connection* c, const WireRequest& req) {
  Fault fault;
  bool pull = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.commands;
    // pull_out_after counts commands down. At 0 this command pulls the key and the counter becomes
    // -1, so the pull happens once. Starting from 2, the third command pulls.
    if (fault_.pull_out_after == 0) {
      pull = true;
      fault_.pull_out_after = -1;
    } else if (fault_.pull_out_after > 0) {
      --fault_.pull_out_after;
    }
    // A copy of the fault is taken so the device runs without holding mu_.
    fault = fault_;
  }

  WireAnswer a;
  // With no answer, only the request's secret ranges go to the recorder.
  if (pull || fault.never_answer) {
    a.answered = false;
    a.secret_out = device_->SecretRanges(req);
  } else if (fault.refuse_open) {
    a.status = -EACCES;
  } else {
    a = device_->Execute(req, fault);
  }
  // Data comes back only for direction -3, trimmed to the requested length.
  if (req.direction != -3) a.data_in.clear();
  if (a.data_in.size() > req.data_len) a.data_in.resize(req.data_len);

  if (recorder_) recorder_->Record(name_, req, a);
  {
    std::lock_guard<std::mutex> lock(mu_);
    stats_.exchanges += a.exchange;
    stats_.interleaved += a.interleaved;
    stats_.protocol_errors += a.protocol_error;
  }
  if (pull) return Outcome::Pulled;
  // With never_answer the connection stays open with nothing queued, so Run goes on reading its
  // next request.
  if (!a.answered) return Outcome::Keep;

  // The answer puts the status at offset 0 and the data length at offset 4, followed by the data.
  c->out.resize(SG_WIRE_ANS_HEADER);
  sg_wire_put32(c->out.data(), static_cast<uint32_t>(a.status));
  sg_wire_put32(c->out.data() + 4, static_cast<uint32_t>(a.data_in.size()));
  c->out.insert(c->out.end(), a.data_in.begin(), a.data_in.end());
  c->sent = 0;
  // The first send is tried at once; Run flushes any remainder when POLLOUT fires.
  ssize_t w = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (w < 0 && errno != EAGAIN && errno != EINTR) return Outcome::Close;
  if (w > 0) c->sent = static_cast<size_t>(w);
  if (!c->Sending()) {
    c->out.clear();
    c->sent = 0;
  }
  return Outcome::Keep;
}

}  // namespace keysim
