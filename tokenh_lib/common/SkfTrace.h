// Trace records of the SKF and Crypt API entry points.
//
// Each entry point writes one glog INFO record on entry and one on exit, tagged with its
// source unit and line:
//
//   QK_TRACE("tokenh_lib/SKF_DevMgr.cpp") << "SKF_GetDevState szDevName = " << qk::trace::Text(name)
//                                         << ", pulDevState = " << qk::trace::Ptr(pulDevState);
//
// While INFO records are not logged (glog's minimum level above INFO, as GLOG_minloglevel=1
// gives) nothing of a record is built: no operand after QK_TRACE is evaluated.
//
// Values are written with the helpers below so that every unit formats them alike:
// pointers and handles as pointers, texts as texts (a null text fails the stream, so the
// rest of that record is dropped), flags as one raw byte, results in hexadecimal without
// prefix or in decimal, out-values only when their pointer is not null.
#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <ios>
#include <optional>
#include <ostream>
#include <type_traits>

// One INFO record attributed to `unit` (a string literal) and the calling line. An
// expression of type void, usable wherever a statement is.
#define QK_TRACE(unit)                        \
  !::qk::trace::InfoLogged() ? static_cast<void>(0) \
                             : ::google::LogMessageVoidify() & ::qk::trace::Record((unit), __LINE__).stream()

// A plain glog INFO record (the source file and line as glog gives them) that, like
// QK_TRACE, evaluates nothing when INFO records are not kept.
#define QK_INFO LOG_IF(INFO, ::qk::trace::InfoLogged())

namespace qk {
namespace trace {

// Whether glog keeps INFO records at all.
inline bool InfoLogged() { return FLAGS_minloglevel <= ::google::GLOG_INFO; }

struct ThreadRecord;

// One INFO record: built in stream(), written when the object goes (at the end of the full
// expression of QK_TRACE). When the logging set-up of this library started glog and INFO
// records go to the log files only, the record is formatted here, in glog's record layout,
// and handed to glog's INFO log file: this spares glog's per-record set-up (a fresh stream,
// the time zone, the thread id and a back-trace check). Otherwise (glog started by the host
// program, records on standard error, a record written while another one of the same
// thread is being built) it is an ordinary glog record.
class Record {
 public:
  Record(const char* unit, int line);
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  std::ostream& stream() { return *stream_; }

 private:
  ThreadRecord* direct_ = nullptr;
  std::optional<::google::LogMessage> message_;
  std::ostream* stream_ = nullptr;
};

// Lets Record write straight to glog's INFO log file when the files are all INFO records
// reach. Turned on by the logging set-up once it has started glog itself; a program that
// starts glog on its own keeps every record on glog's ordinary path (and its log sinks).
void SetDirectWrites(bool on);

// Whether a record made now would take the direct way (for the logging tests).
bool DirectWritesNow();

// A text argument. Null puts the stream in its failed state: nothing more of the record is
// written.
struct Text {
  explicit Text(const char* s) : s(s) {}
  const char* s;
};
inline std::ostream& operator<<(std::ostream& os, const Text& t) {
  if (t.s == nullptr) {
    os.setstate(std::ios_base::badbit);
    return os;
  }
  return os << t.s;
}

// A pointer or handle, written as a pointer.
struct Ptr {
  explicit Ptr(const void* p) : p(p) {}
  const void* p;
};
inline std::ostream& operator<<(std::ostream& os, const Ptr& v) { return os << v.p; }

// A flag written as one raw byte (its low byte).
struct Byte {
  explicit Byte(int32_t v) : v(v) {}
  int32_t v;
};
inline std::ostream& operator<<(std::ostream& os, const Byte& b) {
  return os << static_cast<char>(static_cast<unsigned char>(b.v & 0xFF));
}

// A 32-bit number in hexadecimal without prefix (lower case); the stream's base is restored.
struct Hex {
  explicit Hex(uint32_t v) : v(v) {}
  uint32_t v;
};
inline std::ostream& operator<<(std::ostream& os, const Hex& h) {
  std::ios_base::fmtflags old = os.flags();
  os << std::hex << std::noshowbase << h.v;
  os.flags(old);
  return os;
}

// A number in decimal, whatever the stream's base.
struct Dec {
  explicit Dec(int64_t v) : v(v) {}
  int64_t v;
};
inline std::ostream& operator<<(std::ostream& os, const Dec& d) {
  std::ios_base::fmtflags old = os.flags();
  os << std::dec << d.v;
  os.flags(old);
  return os;
}

// `label` followed by the value behind `p`, both written only when `p` is not null.
// Numbers are written in decimal, handles as pointers.
template <class T>
struct Out {
  Out(const char* label, const T* p) : label(label), p(p) {}
  const char* label;
  const T* p;
};
template <class T>
inline std::ostream& operator<<(std::ostream& os, const Out<T>& o) {
  if (o.p == nullptr) return os;
  os << o.label;
  if constexpr (std::is_pointer_v<T>) {
    return os << Ptr(*o.p);
  } else {
    return os << Dec(static_cast<int64_t>(*o.p));
  }
}

}  // namespace trace
}  // namespace qk
