#include "SkfTrace.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <locale>
#include <mutex>
#include <new>
#include <streambuf>

namespace qk {
namespace trace {

namespace {

std::atomic<bool> g_direct{false};

// The size of glog's record buffer; as in glog, the last two places are kept for the line end
// and what does not fit is dropped.
constexpr size_t kRecordSize = 30000;
// Room in the buffer for a head with the longest unit name taken on the direct way.
constexpr size_t kMaxUnitName = 1024;

class RecordBuf : public std::streambuf {
 public:
  void Reset() { setp(buf_, buf_ + kRecordSize - 2); }
  void Advance(std::ptrdiff_t n) { pbump(static_cast<int>(n)); }
  char* data() { return pbase(); }
  size_t size() const { return static_cast<size_t>(pptr() - pbase()); }
  // Room for the newline the record may still need.
  void EndLine() {
    if (size() == 0 || pptr()[-1] != '\n') {
      *pptr() = '\n';
      pbump(1);
    }
  }

 protected:
  int_type overflow(int_type ch) override { return ch; }

 private:
  char buf_[kRecordSize + 1];
};

}  // namespace

// What one thread keeps from record to record: the buffer and its stream, its thread id and
// the broken-down time of the last second it wrote in.
struct ThreadRecord {
  RecordBuf buf;
  std::ostream os{&buf};
  std::locale locale = os.getloc();
  bool plain_numbers = true;  // `locale` groups no digits
  bool busy = false;     // a record is being built
  time_t timestamp = 0;  // of that record
  int saved_errno = 0;   // errno when it began, as it is left after it (as glog does)
  unsigned int tid = 0;  // 0: not looked up yet (again after a fork)
  // The date and time of the last second a record was made in, as glog writes them.
  time_t second = -1;
  bool utc = false;
  bool year = false;
  char stamp[32] = {};
  size_t stamp_len = 0;
};

namespace {

// The thread's record, made at its first record and freed when the thread ends; kGone after
// that (records made during the thread's last destructors take glog's ordinary path).
thread_local ThreadRecord* t_record = nullptr;
ThreadRecord* const kGone = reinterpret_cast<ThreadRecord*>(1);

struct ThreadRecordOwner {
  ThreadRecord* record = nullptr;
  ~ThreadRecordOwner() {
    delete record;
    t_record = kGone;
  }
};
thread_local ThreadRecordOwner t_owner;

// The child of a fork runs in a thread of its own id.
void ForgetTidInChild() {
  if (t_record != nullptr && t_record != kGone) t_record->tid = 0;
}

ThreadRecord* ThisThreadRecord() {
  if (t_record == nullptr) {
    static std::once_flag atfork;
    std::call_once(atfork, [] { pthread_atfork(nullptr, nullptr, ForgetTidInChild); });
    t_record = new (std::nothrow) ThreadRecord;
    if (t_record == nullptr) return nullptr;
    t_owner.record = t_record;  // frees it when the thread ends
  }
  return t_record == kGone ? nullptr : t_record;
}

// Records go to the log files only, each with glog's usual head. (Two rarely used glog
// options are not looked at on this way: a back-trace asked for one file and line, and
// records sent by mail.)
bool DirectWritesApply() {
  return g_direct.load(std::memory_order_relaxed) && google::IsGoogleLoggingInitialized() &&
         FLAGS_log_prefix && !FLAGS_logtostderr && !FLAGS_logtostdout && !FLAGS_alsologtostderr &&
         FLAGS_stderrthreshold > google::GLOG_INFO;
}

// `v` in decimal, at least `width` characters wide, filled with `fill` on the left.
char* PutNumber(char* p, unsigned long v, int width, char fill) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) *p++ = fill;
  while (n > 0) *p++ = digits[--n];
  return p;
}

// The part of the head that changes once a second: "[yyyy]mmdd hh:mm:ss.".
void PutSecond(ThreadRecord& r, time_t seconds, bool utc, bool year) {
  std::tm tm;
  if (utc) {
    gmtime_r(&seconds, &tm);
  } else {
    localtime_r(&seconds, &tm);
  }
  char* p = r.stamp;
  if (year) p = PutNumber(p, static_cast<unsigned long>(1900 + tm.tm_year), 4, '0');
  p = PutNumber(p, static_cast<unsigned long>(1 + tm.tm_mon), 2, '0');
  p = PutNumber(p, static_cast<unsigned long>(tm.tm_mday), 2, '0');
  *p++ = ' ';
  p = PutNumber(p, static_cast<unsigned long>(tm.tm_hour), 2, '0');
  *p++ = ':';
  p = PutNumber(p, static_cast<unsigned long>(tm.tm_min), 2, '0');
  *p++ = ':';
  p = PutNumber(p, static_cast<unsigned long>(tm.tm_sec), 2, '0');
  *p++ = '.';
  r.stamp_len = static_cast<size_t>(p - r.stamp);
  r.second = seconds;
  r.utc = utc;
  r.year = year;
}

// Writes glog's record head: "I", [year], month, day, time to the microsecond, the thread
// id, the base name of the unit and the line, e.g.
// "I20260312 14:05:09.123456  4711 SKF_DevMgr.cpp:52] ". The time is taken as glog takes it.
void PutHead(ThreadRecord& r, const char* base, size_t base_len, int line) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  const double now = static_cast<double>(static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec) * 0.000001;
  const time_t seconds = static_cast<time_t>(now);
  const int usecs = static_cast<int>((now - static_cast<double>(seconds)) * 1000000);
  const bool utc = FLAGS_log_utc_time;
  const bool year = FLAGS_log_year_in_prefix;
  if (seconds != r.second || utc != r.utc || year != r.year) PutSecond(r, seconds, utc, year);
  if (r.tid == 0) r.tid = static_cast<unsigned int>(syscall(SYS_gettid));

  // The buffer is empty and far larger than any head.
  char* const start = r.buf.data();
  char* p = start;
  *p++ = 'I';
  std::memcpy(p, r.stamp, r.stamp_len);
  p += r.stamp_len;
  p = PutNumber(p, static_cast<unsigned long>(usecs), 6, '0');
  *p++ = ' ';
  p = PutNumber(p, r.tid, 5, ' ');
  *p++ = ' ';
  std::memcpy(p, base, base_len);
  p += base_len;
  *p++ = ':';
  p = PutNumber(p, static_cast<unsigned long>(line), 0, '0');
  *p++ = ']';
  *p++ = ' ';
  r.buf.Advance(p - start);
  r.timestamp = seconds;
}

// Puts the stream as a fresh one is: no error, decimal, no width, the global locale of the
// moment. False when that locale groups digits: glog's head then has its numbers grouped as
// well, and the record is left to glog.
bool ResetStream(ThreadRecord& r) {
  const std::locale global;
  if (r.locale != global) {
    r.os.imbue(global);
    r.locale = global;
    r.plain_numbers = std::use_facet<std::numpunct<char>>(global).grouping().empty();
  }
  if (!r.plain_numbers) return false;
  std::ostream& os = r.os;
  os.clear();
  os.flags(std::ios_base::skipws | std::ios_base::dec);
  os.width(0);
  os.precision(6);
  os.fill(' ');
  return true;
}

}  // namespace

void SetDirectWrites(bool on) { g_direct.store(on, std::memory_order_relaxed); }

bool DirectWritesNow() {
  if (!DirectWritesApply()) return false;
  ThreadRecord* r = ThisThreadRecord();
  return r != nullptr && !r->busy && ResetStream(*r);
}

Record::Record(const char* unit, int line) {
  if (DirectWritesApply()) {
    ThreadRecord* r = ThisThreadRecord();
    const char* base = std::strrchr(unit, '/');  // as glog names the unit
    base = base != nullptr ? base + 1 : unit;
    const size_t base_len = std::strlen(base);
    if (r != nullptr && !r->busy && base_len <= kMaxUnitName && ResetStream(*r)) {
      r->saved_errno = errno;
      r->busy = true;
      r->buf.Reset();
      PutHead(*r, base, base_len, line);
      direct_ = r;
      stream_ = &r->os;
      return;
    }
  }
  message_.emplace(unit, line, google::GLOG_INFO);
  stream_ = &message_->stream();
}

Record::~Record() {
  if (direct_ == nullptr) return;  // the glog record writes itself
  ThreadRecord& r = *direct_;
  r.buf.EndLine();
  google::base::Logger* logger = google::base::GetLogger(google::GLOG_INFO);
  if (logger != nullptr)
    logger->Write(google::GLOG_INFO > FLAGS_logbuflevel, r.timestamp, r.buf.data(), r.buf.size());
  r.busy = false;
  errno = r.saved_errno;
}

}  // namespace trace
}  // namespace qk
