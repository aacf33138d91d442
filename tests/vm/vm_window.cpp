// The window's device watch inside the test guest, under Qt's offscreen platform: the keys
// plugged at start are listed; the key whose gadget is unbound (pulled) leaves the tree and
// comes back under its new node when bound again, all through the kernel's own uevents.
//
//   quirno-vm-window UDC_FILE UDC_NAME NODE KEYNODE...
//
// UDC_FILE is the key's gadget file (emptied: pulled; UDC_NAME written: plugged), NODE its
// node now, KEYNODE... every key node present at start. Prints "ok ..." or "FAIL ...".
#include <QApplication>
#include <QStandardItemModel>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "cdevice.h"
#include "cglobal.h"
#include "cuitreectrl.h"
#include "iobjtree.h"
#include "mainwindow.h"

namespace {

QStringList Shown(QStandardItemModel* model) {
  QStringList names;
  for (int row = 0; row < model->rowCount(); ++row) {
    void* node = model->item(row)->data(TREE_NODE_ROLE).value<void*>();
    auto* device = dynamic_cast<CDevice*>(static_cast<IObjTree*>(node));
    names << (device ? device->GetName() : QString("?"));
  }
  names.sort();
  return names;
}

bool WaitUntil(const std::function<bool()>& cond, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    QApplication::processEvents();
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A socket bound to the kernel's uevent group exists (the watch listens).
bool Listening() {
  std::ifstream table("/proc/net/netlink");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string sk, groups;
    int protocol = -1;
    unsigned long port = 0;
    f >> sk >> protocol >> port >> groups;
    if (protocol == 15 && groups == "00000001") return true;
  }
  return false;
}

int Fail(const std::string& what, const QStringList& shown) {
  printf("FAIL %s; the tree shows: %s\n", what.c_str(), shown.join(" ").toStdString().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 5) {
    fprintf(stderr, "usage: quirno-vm-window UDC_FILE UDC_NAME NODE KEYNODE...\n");
    return 2;
  }
  const std::string udc = argv[1], udcName = argv[2];
  const QString node = argv[3];
  QStringList keys;
  for (int i = 4; i < argc; ++i) keys << argv[i];
  keys.sort();

  QApplication app(argc, argv);
  int status = 0;
  {
    MainWindow window;
    window.OnInitDialog();
    window.show();
    auto* model = qobject_cast<QStandardItemModel*>(
        window.findChild<CUITreeCtrl*>("treeView")->model());
    QStringList without = keys;
    without.removeAll(node);
    QStringList after;
    if (!WaitUntil([&] { return Shown(model) == keys; })) {
      status = Fail("the keys at start", Shown(model));
    } else if (!WaitUntil(Listening)) {
      status = Fail("the watch does not listen", Shown(model));
    } else if (!(std::ofstream(udc) << "\n")) {
      status = Fail("can't pull the key", Shown(model));
    } else if (!WaitUntil([&] { return Shown(model) == without; })) {
      status = Fail("the pulled key stays", Shown(model));
    } else if (!WaitUntil(Listening)) {
      status = Fail("the watch does not listen again", Shown(model));
    } else if (!(std::ofstream(udc) << udcName << "\n")) {
      status = Fail("can't plug the key", Shown(model));
    } else if (!WaitUntil([&] {
                 after = Shown(model);
                 return after.size() == keys.size() && !after.contains("?");
               })) {
      status = Fail("the key plugged back is not added", Shown(model));
    } else {
      QStringList added = after;
      for (const QString& k : without) added.removeAll(k);
      printf("ok window: %s removed and added back as %s\n", node.toStdString().c_str(),
             added.join(" ").toStdString().c_str());
    }
  }
  g_global.Exit();
  return status;
}
