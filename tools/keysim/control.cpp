/*
 * Serves a line-based text protocol on a Unix-domain stream socket and provides the client call
 * for it. Start refuses a path that a live process still answers on, replaces a stale socket file,
 * binds, listens and runs Run on its own thread. Stop wakes Run through an eventfd, joins it, then
 * closes and unlinks the socket. Run polls the eventfd, the listener and up to kMaxClients
 * clients, splits each client's input into lines and sends back handler_'s answer plus a newline.
 * ControlRequest connects, sends one line and reads up to the first newline.
 */
#include "control.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "keysim.h"

namespace keysim {

const char* const kControlSocketName = ".keysim-control";

namespace {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxClients = 16;

// Fails when the path and its terminating NUL don't fit in sun_path; memset leaves the unused
// bytes zero.
bool Address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Connects to a socket path; -errno on failure.
int Connect(const std::string& path) {
  sockaddr_un addr;
  if (!Address(path, &addr)) return -ENAMETOOLONG;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

bool SendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // MSG_NOSIGNAL turns sending to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    ssize_t w = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

ControlServer::ControlServer(std::string path, Handler handler)
    : path_(std::move(path)), handler_(std::move(handler)) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Start(std::string* error) {
  sockaddr_un addr;
  if (!Address(path_, &addr)) {
    if (error) *error = "control socket path too long: " + path_;
    return false;
  }
  struct stat st;
  // An existing file at the path is probed by connecting: an accepted connection means a live
  // server, and a failure means a leftover socket that is unlinked so bind can succeed.
  if (::lstat(path_.c_str(), &st) == 0) {
    int fd = Connect(path_);
    if (fd >= 0) {
      ::close(fd);
      if (error) *error = "another simulator is serving " + path_;
      return false;
    }
    ::unlink(path_.c_str());  // left behind by a simulator that died
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool ok = listen_fd_ >= 0 && wake_fd_ >= 0 &&
            ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok) {
    if (error) *error = "can't create " + path_ + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
    return false;
  }
  // Stop closes and unlinks the socket that is already bound; the thread hasn't started yet, so
  // Stop skips the join.
  if (::listen(listen_fd_, 16) != 0) {
    if (error) *error = "can't listen on " + path_ + ": " + std::strerror(errno);
    Stop();
    return false;
  }
  thread_ = std::thread(&ControlServer::Run, this);
  return true;
}

void ControlServer::Stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    // Any write makes the eventfd readable, which wakes Run's poll; Run leaves its loop as soon as
    // fds[0] reports an event.
    ssize_t w = ::write(wake_fd_, &one, sizeof one);
    (void)w;
    thread_.join();
  }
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

void ControlServer::Run() {
  struct Client {
    int fd;
    std::string in;
  };
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  while (true) {
    fds.clear();
    // Index 0 is the wake eventfd, index 1 the listener, and client i sits at index 2 + i, which
    // the loop below relies on.
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    std::vector<bool> drop(clients.size(), false);
    for (size_t i = 0; i < clients.size(); ++i) {
      if (!fds[2 + i].revents) continue;
      char buf[1024];
      // EAGAIN or EINTR leaves the client as it is; 0 (the peer closed) or any other error marks
      // it for dropping.
      ssize_t r = ::recv(clients[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (r <= 0) {
        drop[i] = true;
        continue;
      }
      std::string& in = clients[i].in;
      in.append(buf, static_cast<size_t>(r));
      size_t nl;
      // Every complete line is answered in arrival order, and a trailing partial line stays in the
      // buffer for the next read.
      while ((nl = in.find('\n')) != std::string::npos) {
        std::string line = in.substr(0, nl);
        in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Answers are short; a client that doesn't read them only delays itself.
        if (!SendAll(clients[i].fd, handler_(line) + "\n")) drop[i] = true;
      }
      // More than kMaxLine (4096) bytes with no newline drops the client, so its buffer can't grow
      // without limit.
      if (in.size() > kMaxLine) drop[i] = true;
    }
    // Walking backwards keeps the indices of the clients not yet visited, and their drop flags,
    // aligned after each erase.
    for (size_t i = clients.size(); i-- > 0;) {
      if (!drop[i]) continue;
      ::close(clients[i].fd);
      clients.erase(clients.begin() + static_cast<long>(i));
    }
    if (fds[1].revents & POLLIN) {
      while (true) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        // Connections beyond kMaxClients are accepted and closed at once, so they don't sit in the
        // backlog.
        if (clients.size() >= kMaxClients) {
          ::close(fd);
          continue;
        }
        timeval tv{5, 0};  // a client that stops reading can't hold the simulator
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        clients.push_back({fd, {}});
      }
    }
  }
  for (Client& c : clients) ::close(c.fd);
}

bool ControlRequest(const std::string& dir, const std::string& line, std::string* answer,
                    std::string* error) {
  std::string path = dir + "/" + kControlSocketName;
  int fd = Connect(path);
  if (fd < 0) {
    if (error) *error = "no simulator is serving " + dir + " (" + std::strerror(-fd) + ")";
    return false;
  }
  // The receive timeout bounds the wait for a simulator that accepts the connection but never
  // answers; recv then fails, and the request reports no answer.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (!SendAll(fd, line + "\n")) {
    ::close(fd);
    if (error) *error = "can't send to the simulator";
    return false;
  }
  std::string in;
  char buf[1024];
  // Stops at the first newline, at more than kMaxLine bytes, or on close or error; anything after
  // the first newline is discarded.
  while (in.find('\n') == std::string::npos && in.size() <= kMaxLine) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    in.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  size_t nl = in.find('\n');
  if (nl == std::string::npos) {
    if (error) *error = "no answer from the simulator";
    return false;
  }
  *answer = in.substr(0, nl);
  return true;
}

}  // namespace keysim
