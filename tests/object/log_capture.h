// Collects the log records written while it exists.
#pragma once

#include <glog/logging.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t length) override {
    std::string text(message, length);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(m_mu);
      m_records.push_back(text);
      hook = m_hook;
    }
    m_cv.notify_all();
    if (hook) hook(text);
  }

  // Called with each new record, on the logging thread (it must not log).
  void SetHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_hook = std::move(hook);
  }

  // Records that begin with prefix.
  int Count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(m_mu);
    int n = 0;
    for (const std::string& r : m_records) n += r.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  bool Has(const std::string& record) const {
    std::lock_guard<std::mutex> lock(m_mu);
    for (const std::string& r : m_records) {
      if (r == record) return true;
    }
    return false;
  }
  // Blocks until done() holds; done is checked again after every new record.
  void WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(m_mu);
    for (;;) {
      const size_t seen = m_records.size();
      lock.unlock();
      const bool ok = done();
      lock.lock();
      if (ok) return;
      m_cv.wait(lock, [&] { return m_records.size() != seen; });
    }
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_records.clear();
  }

 private:
  mutable std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<std::string> m_records;
  std::function<void(const std::string&)> m_hook;
};
