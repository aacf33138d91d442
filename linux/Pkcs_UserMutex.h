// Inter-process locks on lock files: the plain file lock (Pkcs_UserMutex0) and its
// recursive per-thread wrapper (Pkcs_UserMutex) that device and application objects use.
//
// Lock files live in "<dir>/quirno_flock_<name>", where <dir> is "/tmp" unless the
// environment variable QUIRNO_LOCK_DIR names another directory. They are shared with every
// other process that uses the middleware, created with mode 0666 and never removed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Result of Lock when the retries are used up (the value of EINTR).
constexpr uint32_t kUserMutexTimeout = 4;
// Result of every Lock of an object whose lock file could not be opened (SAR_FAIL).
constexpr uint32_t kUserMutexNoLockFile = 0x0A000001;
// Result of Pkcs_UserMutex::unlock called by a thread that does not own the lock.
constexpr uint32_t kUserMutexNotOwner = 0xFFFFFFFF;
// Retry count that waits without practical limit.
constexpr unsigned long kUserMutexWaitForever = static_cast<unsigned long>(-1);

// The directory of the lock files: QUIRNO_LOCK_DIR, or "/tmp" when unset or empty.
std::string UserMutexLockDir();

// An exclusive flock on a lock file, shared between processes. Inside one process the
// object also keeps threads apart (every thread uses the same descriptor, which flock
// alone would not tell apart). Not recursive: use Pkcs_UserMutex for that.
class Pkcs_UserMutex0 {
 public:
  // Opens (creating if missing) the lock file of name. A symbolic link or anything other
  // than a regular file at that path is refused; a lock file that cannot be opened is
  // logged and makes every Lock fail at once with kUserMutexNoLockFile.
  explicit Pkcs_UserMutex0(const char* name);
  ~Pkcs_UserMutex0();
  Pkcs_UserMutex0(const Pkcs_UserMutex0&) = delete;
  Pkcs_UserMutex0& operator=(const Pkcs_UserMutex0&) = delete;

  // One attempt, then per retry one second of waiting and another attempt; retries N gives
  // N+1 attempts. 0 on success, kUserMutexTimeout when the retries are used up.
  // While another thread of this process holds the lock, its release ends the wait early.
  uint32_t Lock(unsigned long retries);
  // Releases the lock; the result of flock (0, or -1 on failure).
  int UnLock();

  const char* GetName() const { return m_szName; }
  const std::string& GetPath() const { return m_path; }
  bool IsOpen() const { return m_fd >= 0; }

 private:
  // One non-blocking attempt, with m_mu held. 0 on success, else an errno value;
  // *local tells whether the holder is a thread of this process.
  int TryLockLocked(bool* local);
  uint32_t LockSucceeded();

  char m_szName[128];
  int m_fd = -1;
  std::string m_path;
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_held = false;  // guarded by m_mu
};

// The recursive wrapper: a thread that holds the lock may take it again; the file lock is
// released when the matching number of unlock calls has been made.
class Pkcs_UserMutex {
 public:
  explicit Pkcs_UserMutex(const char* name) : m_mutex(name) {}
  Pkcs_UserMutex(const Pkcs_UserMutex&) = delete;
  Pkcs_UserMutex& operator=(const Pkcs_UserMutex&) = delete;

  // 0 on success (also when the caller already owns the lock); otherwise the result of
  // Pkcs_UserMutex0::Lock, with nothing changed.
  uint32_t lock(unsigned long retries);
  // 0, or kUserMutexNotOwner (nothing changed) when the caller does not own the lock
  // (device and application objects answer 0 in that case).
  uint32_t unlock();

  bool IsOwnedByCurrentThread() const {
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  Pkcs_UserMutex0& GetFileLock() { return m_mutex; }
  const Pkcs_UserMutex0& GetFileLock() const { return m_mutex; }

 private:
  Pkcs_UserMutex0 m_mutex;
  // Only the owner writes its own id here, so a thread that reads its own id owns the lock.
  std::atomic<std::thread::id> m_owner{};
  int64_t m_count = 0;  // touched by the owner only
};
