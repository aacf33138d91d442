// Collects the glog records written while it is alive, for checks on exact trace texts.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace qtest {

struct TraceRecord {
  google::LogSeverity severity;
  std::string file;  // the unit the record is attributed to
  int line;
  std::string text;
};

class TraceSink : public google::LogSink {
 public:
  TraceSink() { google::AddLogSink(this); }
  ~TraceSink() override { google::RemoveLogSink(this); }
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;

  void send(google::LogSeverity severity, const char* full_filename, const char*, int line,
            const google::LogMessageTime&, const char* message, size_t message_len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back({severity, full_filename, line, std::string(message, message_len)});
  }

  std::vector<TraceRecord> Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // The texts of the records attributed to `file`.
  std::vector<std::string> Texts(const std::string& file) const {
    std::vector<std::string> out;
    for (const TraceRecord& r : Records())
      if (r.file == file) out.push_back(r.text);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TraceRecord> records_;
};

}  // namespace qtest
