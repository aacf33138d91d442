#include "Pkcs_UserMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glog/logging.h>

// The INFO records of the lock files: built only while glog keeps INFO records.
#define LOCK_INFO LOG_IF(INFO, FLAGS_minloglevel <= google::GLOG_INFO)

namespace {

std::string ErrorText(int err) {
  char buf[128];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

// Opens the lock file at path, creating it with mode 0666 when missing. Symbolic links
// are never followed and only a regular file is accepted: the directory is usually the
// world-writable /tmp, where anybody can plant something at the predictable path.
// Returns 0 with *out set, or an errno value.
int OpenLockFile(const std::string& path, int* out) {
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  // A file removed between the two opens below is simply created on the next round.
  for (int round = 0; round < 3; ++round) {
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      // Created here. Widen the mode on the descriptor rather than clearing the process
      // umask, which other threads may rely on at the same moment.
      if (fchmod(fd, 0666) != 0) LOG(WARNING) << "fchmod failed " << path << " " << ErrorText(errno);
      *out = fd;
      return 0;
    }
    if (errno != EEXIST) return errno;
    fd = open(path.c_str(), flags);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return EINVAL;
    }
    *out = fd;
    return 0;
  }
  return ENOENT;
}

}  // namespace

std::string UserMutexLockDir() {
  const char* dir = std::getenv("QUIRNO_LOCK_DIR");
  return (dir != nullptr && *dir != '\0') ? std::string(dir) : std::string("/tmp");
}

Pkcs_UserMutex0::Pkcs_UserMutex0(const char* name) {
  std::snprintf(m_szName, sizeof m_szName, "%s", name != nullptr ? name : "");
  m_path = UserMutexLockDir() + "/quirno_flock_" + m_szName;
  // A name is one path component; anything else would place the file elsewhere.
  int err = std::strchr(m_szName, '/') != nullptr ? EINVAL : OpenLockFile(m_path, &m_fd);
  if (err != 0) {
    m_fd = -1;
    LOG(ERROR) << "open failed " << m_path << " " << m_szName << " " << ErrorText(err);
  }
}

Pkcs_UserMutex0::~Pkcs_UserMutex0() {
  if (m_fd >= 0 && close(m_fd) != 0) {
    LOG(ERROR) << "close error: " << ErrorText(errno);
  }
}

int Pkcs_UserMutex0::TryLockLocked(bool* local) {
  *local = m_held;
  if (m_held) return EWOULDBLOCK;
  if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno;
}

uint32_t Pkcs_UserMutex0::LockSucceeded() {
  m_held = true;
  LOCK_INFO << "Lock, success --" << m_szName << " ret = " << 0;
  return 0;
}

uint32_t Pkcs_UserMutex0::Lock(unsigned long retries) {
  if (m_fd < 0) {
    // Without its file this lock can never be had; waiting would only hang the caller.
    LOG(ERROR) << "Lock, no lock file -- " << m_szName;
    return kUserMutexNoLockFile;
  }
  std::unique_lock<std::mutex> lk(m_mu);
  for (;;) {
    bool local = false;
    int err = TryLockLocked(&local);
    if (err == 0) return LockSucceeded();
    LOCK_INFO << "flock LOCK_EX error: " << ErrorText(err) << ", it will retry after 1 second!\n";

    // Wait out the second. A holder in this process wakes us when it lets go, and then we
    // try again at once; a holder in another process is only retried after the second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (m_cv.wait_until(lk, deadline) == std::cv_status::no_timeout) {
      if (local && !m_held) {
        if (TryLockLocked(&local) == 0) return LockSucceeded();
      }
    }
    if (retries == 0) {
      LOG(WARNING) << "flock LOCK_EX WaitTimeOut and return EINTR\n";
      return kUserMutexTimeout;
    }
    --retries;
  }
}

int Pkcs_UserMutex0::UnLock() {
  if (m_fd < 0) return -1;
  std::lock_guard<std::mutex> lk(m_mu);
  int ret = flock(m_fd, LOCK_UN);
  if (ret == 0) {
    LOCK_INFO << "Unlock, " << m_szName;
  } else {
    LOG(ERROR) << "flock LOCK_EX error: " << ErrorText(errno) << " " << m_szName;
  }
  m_held = false;
  m_cv.notify_all();
  return ret;
}

uint32_t Pkcs_UserMutex::lock(unsigned long retries) {
  if (IsOwnedByCurrentThread()) {
    ++m_count;
    return 0;
  }
  uint32_t ret = m_mutex.Lock(retries);
  if (ret != 0) return ret;
  m_count = 1;
  m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return 0;
}

uint32_t Pkcs_UserMutex::unlock() {
  if (!IsOwnedByCurrentThread()) return kUserMutexNotOwner;
  if (--m_count == 0) {
    // Give up ownership before the file lock, so that the next owner's id is never
    // overwritten by ours.
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.UnLock();
  }
  return 0;
}
