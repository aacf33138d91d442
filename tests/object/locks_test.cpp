// The lock files, the recursive per-thread lock and the lock objects.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "CMutexObject.h"
#include "Pkcs_UserMutex.h"
#include "log_capture.h"
#include "test_util.h"

namespace {

// Each failed attempt to take a held lock file logs a record starting with this text, so counting
// these records tells how many attempts Lock made.
const std::string kRetryRecord = "flock LOCK_EX error: ";
// Logged once, when Lock gives up after its last attempt.
const std::string kTimeoutRecord = "flock LOCK_EX WaitTimeOut and return EINTR";

// Whether a separate open of the file (as another process would have) finds it locked.
bool LockedElsewhere(const std::string& path) {
  // A new open is needed because flock locks belong to the open file, so a descriptor of the
  // mutex's own open would share its lock instead of competing with it.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return false;
  }
  // LOCK_NB makes the probe fail at once instead of waiting; if the probe does get the lock, the
  // close below drops it again.
  const bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return busy;
}

// A child process that holds the lock file until told to let go.
class LockHolder {
 public:
  // The ready pipe carries one byte from the child (1 if it holds the lock, 0 if open or flock
  // failed), and the release pipe is what the child waits on; if pipe2 fails, m_pid stays -1 and
  // held() is false.
  explicit LockHolder(const std::string& path) {
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      close(release[1]);
      // The child makes its own open, so its lock competes with the test process's descriptors.
      int fd = open(path.c_str(), O_RDWR);
      char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      // The read returns on the byte Signal writes or on end of file once Finish closes the write
      // end, so either call makes the child let go; EINTR is retried.
      while (read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);  // the lock goes with the process
    }
    close(ready[1]);
    close(release[0]);
    m_release = release[1];
    char ok = 0;
    // held() is true only if fork succeeded and the child reported 1; a child that exits without
    // writing makes read return 0.
    m_held = m_pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  // Finish in the destructor releases the child even when an ASSERT leaves the scope early.
  ~LockHolder() { Finish(); }

  bool held() const { return m_held; }
  // Tells the child to let go, without waiting (safe from a log hook).
  void Signal() {
    char c = 'x';
    if (write(m_release, &c, 1) != 1) {
    }
  }
  // Lets go and waits until the child is gone.
  void Finish() {
    // Closing the write end gives the child end of file, so this works whether or not Signal ran;
    // resetting the fields to -1 makes a second call do nothing.
    if (m_release >= 0) close(m_release);
    m_release = -1;
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_release = -1;
  bool m_held = false;
};

class LockFileTest : public testing::Test {
 protected:
  std::string LockPath(const std::string& name) const { return m_dir.file("quirno_flock_" + name); }

  qtest::TempDir m_dir;
  // m_dir is declared first, so it exists before this ScopedEnv reads its path; every lock file of
  // these tests lands there.
  qtest::ScopedEnv m_env{"QUIRNO_LOCK_DIR", m_dir.path()};
  LogCapture m_log;
  // A case's plant step may set this to move the lock directory; empty means m_dir.
  std::string m_dirOverride;
};

TEST_F(LockFileTest, CreatesASharedFileWithoutTouchingTheUmask) {
  const std::string name = "Quirno_$dev$sg2";
  // With umask 077 a mode of 0666 can only come from the mutex setting it itself, and umask(077)
  // returning 077 inside the block shows the constructor left the umask as it was.
  const mode_t saved = umask(077);
  {
    Pkcs_UserMutex0 mutex(name.c_str());
    EXPECT_TRUE(mutex.IsOpen());
    EXPECT_STREQ(mutex.GetName(), name.c_str());
    EXPECT_EQ(mutex.GetPath(), LockPath(name));
    struct stat st;
    ASSERT_EQ(stat(LockPath(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(umask(077), 077u);
  }
  umask(saved);
  // Never removed, and opened again by the next user.
  EXPECT_EQ(access(LockPath(name).c_str(), F_OK), 0);
  Pkcs_UserMutex0 again(name.c_str());
  EXPECT_TRUE(again.IsOpen());
  EXPECT_EQ(again.Lock(0), 0u);
  EXPECT_TRUE(m_log.Has("Lock, success --" + name + " ret = 0"));
  EXPECT_EQ(again.UnLock(), 0);
  EXPECT_TRUE(m_log.Has("Unlock, " + name));
}

TEST_F(LockFileTest, LockDirectoryDefaultsToTmp) {
  EXPECT_EQ(UserMutexLockDir(), m_dir.path());
  // An empty value counts as unset, so the default applies.
  qtest::ScopedEnv unset("QUIRNO_LOCK_DIR", "");
  EXPECT_EQ(UserMutexLockDir(), "/tmp");
}

TEST_F(LockFileTest, RefusesAnythingButItsOwnRegularFileAndFailsAtOnce) {
  const std::string target = m_dir.file("target");
  struct Case {
    const char* what;
    std::string name;
    std::function<void()> plant;
    std::function<void()> check;
  } cases[] = {
      {"dangling symbolic link", "dangling",
       [&] { ASSERT_EQ(symlink(target.c_str(), LockPath("dangling").c_str()), 0); },
       [&] { EXPECT_NE(access(target.c_str(), F_OK), 0) << "link target created"; }},
      {"symbolic link to a file", "linked",
       [&] {
         qtest::WriteFile(target, "keep");
         ASSERT_EQ(chmod(target.c_str(), 0600), 0);
         ASSERT_EQ(symlink(target.c_str(), LockPath("linked").c_str()), 0);
       },
       [&] {
         struct stat st;
         ASSERT_EQ(stat(target.c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0600u);
         EXPECT_EQ(qtest::ReadFile(target), "keep");
         unlink(target.c_str());
       }},
      {"directory", "dir", [&] { ASSERT_EQ(mkdir(LockPath("dir").c_str(), 0700), 0); }, [] {}},
      {"fifo", "fifo", [&] { ASSERT_EQ(mkfifo(LockPath("fifo").c_str(), 0600), 0); }, [] {}},
      {"name with a slash", "sub/name", [&] { ASSERT_EQ(mkdir(LockPath("sub").c_str(), 0700), 0); },
       [&] { EXPECT_NE(access(LockPath("sub/name").c_str(), F_OK), 0); }},
      {"missing directory", "x", [&] { m_dirOverride = m_dir.file("missing"); }, [] {}},
  };
  // Each case plants something at the lock path; opening must then fail with exactly one record,
  // and even an unlimited Lock must return kUserMutexNoLockFile without a single retry record.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_log.Clear();
    m_dirOverride.clear();
    c.plant();
    // Built after plant, because the missing-directory case sets m_dirOverride there.
    qtest::ScopedEnv dir("QUIRNO_LOCK_DIR", m_dirOverride.empty() ? m_dir.path() : m_dirOverride);
    {
      Pkcs_UserMutex0 mutex(c.name.c_str());
      EXPECT_FALSE(mutex.IsOpen());
      EXPECT_EQ(m_log.Count("open failed " + mutex.GetPath() + " "), 1);
      // Even an unlimited wait gives up at once: the lock can never be had.
      EXPECT_EQ(mutex.Lock(kUserMutexWaitForever), kUserMutexNoLockFile);
      EXPECT_EQ(m_log.Count(kRetryRecord), 0);
    }
    c.check();
  }
}

TEST_F(LockFileTest, LockObjectWithoutLockFileFailsAtOnce) {
  qtest::ScopedEnv dir("QUIRNO_LOCK_DIR", m_dir.file("missing"));
  CMutexObject object("dev");
  EXPECT_EQ(object.lock(kUserMutexWaitForever), 0x0A000001u);
  EXPECT_EQ(object.unlock(), 0xFFFFFFFFu);
  EXPECT_EQ(m_log.Count(kRetryRecord), 0);
}

TEST_F(LockFileTest, TimesOutWhileAnotherProcessHoldsTheFile) {
  const std::string name = "held";
  Pkcs_UserMutex0 mutex(name.c_str());
  ASSERT_TRUE(mutex.IsOpen());
  {
    LockHolder holder(mutex.GetPath());
    ASSERT_TRUE(holder.held());
    // Retries N: N+1 attempts, one second apart, then the time-out result.
    for (unsigned long retries : {0ul, 1ul}) {
      m_log.Clear();
      EXPECT_EQ(mutex.Lock(retries), kUserMutexTimeout);
      EXPECT_EQ(m_log.Count(kRetryRecord), static_cast<int>(retries + 1)) << retries;
      EXPECT_TRUE(m_log.Has(kRetryRecord + std::strerror(EWOULDBLOCK) +
                            ", it will retry after 1 second!"));
      EXPECT_EQ(m_log.Count(kTimeoutRecord), 1);
    }
  }
  // The holder's scope has ended and Finish waited for the child, so the file is free again.
  EXPECT_EQ(mutex.Lock(0), 0u);
  EXPECT_TRUE(LockedElsewhere(mutex.GetPath()));
  EXPECT_EQ(mutex.UnLock(), 0);
  EXPECT_FALSE(LockedElsewhere(mutex.GetPath()));
}

TEST_F(LockFileTest, GetsTheLockOnceTheOtherProcessLetsGo) {
  Pkcs_UserMutex0 mutex("released");
  LockHolder holder(mutex.GetPath());
  ASSERT_TRUE(holder.held());
  // On the first retry record the hook tells the child to let go; Signal does not wait, so the
  // logging call is not held up, and a later attempt of Lock(30) succeeds.
  m_log.SetHook([&](const std::string& record) {
    if (record.compare(0, kRetryRecord.size(), kRetryRecord) == 0) holder.Signal();
  });
  EXPECT_EQ(mutex.Lock(30), 0u);
  m_log.SetHook(nullptr);
  EXPECT_GE(m_log.Count(kRetryRecord), 1);
  EXPECT_EQ(m_log.Count(kTimeoutRecord), 0);
  EXPECT_EQ(mutex.UnLock(), 0);
}

TEST_F(LockFileTest, RecursivePerThreadAndReleasedByTheMatchingUnlock) {
  CMutexObject object("dev");
  const std::string path = object.GetMutex().GetFileLock().GetPath();
  ASSERT_EQ(object.lock(kUserMutexWaitForever), 0u);
  // The owning thread may lock again; the depth is now 2.
  ASSERT_EQ(object.lock(0), 0u);  // again, without waiting
  EXPECT_TRUE(LockedElsewhere(path));

  std::atomic<bool> acquired{false};
  std::thread other([&] {
    EXPECT_EQ(object.lock(kUserMutexWaitForever), 0u);
    acquired = true;
    EXPECT_EQ(object.unlock(), 0u);
  });
  // Returns once the other thread has either got in, which is a failure, or logged a retry, which
  // shows it is waiting.
  m_log.WaitUntil([&] { return acquired || m_log.Count(kRetryRecord) >= 1; });
  EXPECT_FALSE(acquired) << "another thread got in while the lock was held";

  // The depth drops to 1; the file lock and the ownership stay.
  EXPECT_EQ(object.unlock(), 0u);  // one of two
  const int tries = m_log.Count(kRetryRecord);
  // The other thread tries again and still finds the lock taken.
  m_log.WaitUntil([&] { return acquired || m_log.Count(kRetryRecord) > tries; });
  EXPECT_FALSE(acquired);
  EXPECT_TRUE(LockedElsewhere(path));

  EXPECT_EQ(object.unlock(), 0u);  // the matching one: the other thread gets in
  other.join();
  EXPECT_TRUE(acquired);
  EXPECT_FALSE(LockedElsewhere(path));
}

TEST_F(LockFileTest, UnlockByAThreadThatDoesNotOwnTheLockChangesNothing) {
  CMutexObject object("dev");
  const std::string path = object.GetMutex().GetFileLock().GetPath();
  ASSERT_EQ(object.lock(0), 0u);
  // An unlock from a thread that does not own the lock returns 0xFFFFFFFF and leaves the depth and
  // the file lock as they were.
  std::thread([&] { EXPECT_EQ(object.unlock(), 0xFFFFFFFFu); }).join();
  EXPECT_TRUE(LockedElsewhere(path));
  EXPECT_TRUE(object.GetMutex().IsOwnedByCurrentThread());
  EXPECT_EQ(object.unlock(), 0u);
  EXPECT_FALSE(LockedElsewhere(path));
  EXPECT_EQ(object.unlock(), 0xFFFFFFFFu);  // not held at all any more
}

TEST_F(LockFileTest, KeepsThreadsOfOneProcessApart) {
  // Every thread uses the same descriptor, so flock alone would let them all in.
  CMutexObject object("shared");
  ASSERT_EQ(object.lock(0), 0u);
  // A single attempt from another thread is refused by the per-thread ownership check, although
  // flock on the shared descriptor would grant it.
  std::thread([&] { EXPECT_EQ(object.lock(0), kUserMutexTimeout); }).join();
  ASSERT_EQ(object.unlock(), 0u);

  // Under contention a waiting thread comes in as soon as the holder lets go.
  constexpr int kRounds = 200;
  int counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(object.lock(kUserMutexWaitForever), 0u);
      // inside counts threads between lock and unlock, so a non-zero earlier value means two
      // threads were in at once; counter is a plain int guarded only by the lock, so the final
      // total of 2 * kRounds also reflects the exclusion.
      if (inside.fetch_add(1) != 0) overlap = true;
      ++counter;
      std::this_thread::yield();  // give the other thread every chance to come in
      inside.fetch_sub(1);
      ASSERT_EQ(object.unlock(), 0u);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, 2 * kRounds);
}

}  // namespace
