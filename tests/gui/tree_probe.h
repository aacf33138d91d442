// Reading the main window's device tree and waiting on it from a test.
#pragma once

#include <QApplication>
#include <QMutex>
#include <QStandardItemModel>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "cdevice.h"
#include "cglobal.h"
#include "iobjtree.h"

namespace guitest {

// The device names behind the tree's top-level items, in row order ("?" for an item whose
// node is no device).
inline QStringList ShownNames(QStandardItemModel* model) {
  QStringList names;
  for (int row = 0; row < model->rowCount(); ++row) {
    void* node = model->item(row)->data(TREE_NODE_ROLE).value<void*>();
    auto* device = dynamic_cast<CDevice*>(static_cast<IObjTree*>(node));
    names << (device ? device->GetName() : QString("?"));
  }
  return names;
}

// Processes the GUI thread's events until cond holds or timeoutMs pass; cond's last value.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 15000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    QApplication::processEvents();
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Collects the debug lines the program writes, while it is alive.
class DebugLines {
 public:
  DebugLines() {
    s_self = this;
    s_previous = qInstallMessageHandler(&DebugLines::Handler);
  }
  ~DebugLines() {
    qInstallMessageHandler(s_previous);
    s_self = nullptr;
  }
  QStringList Lines() {
    QMutexLocker lock(&mutex_);
    return lines_;
  }
  int Count(const QString& line) { return Lines().count(line); }

 private:
  // Debug lines are kept (and not printed); everything else goes on as before.
  static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    DebugLines* self = s_self;
    if (type != QtDebugMsg || !self) {
      if (s_previous)
        s_previous(type, context, text);
      else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
      return;
    }
    QMutexLocker lock(&self->mutex_);
    self->lines_ << text;
  }
  static inline std::atomic<DebugLines*> s_self{nullptr};
  static inline QtMessageHandler s_previous = nullptr;
  QMutex mutex_;
  QStringList lines_;
};

}  // namespace guitest
