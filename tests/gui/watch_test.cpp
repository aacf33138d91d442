// The device watch end to end: the main window under the offscreen platform, a simulator that
// announces plugs and unplugs on the uevent group, all in a child process in a private network
// namespace (root only). The keys carry the demo preset, so that the tree shows their label.
#include <gtest/gtest.h>

#include <keysim.h>
#include <unistd.h>

#include <QApplication>
#include <QStandardItemModel>
#include <memory>
#include <string>

#include "cdevice.h"
#include "cglobal.h"
#include "cuitreectrl.h"
#include "gui_app.h"
#include "mainwindow.h"
#include "netns.h"
#include "test_util.h"
#include "tree_probe.h"

namespace {

using guitest::ShownNames;
using guitest::WaitUntil;

constexpr int kListenMs = 10000;

// A simulator announcing its keys, the device directory pointing at it, and a window started
// as main() starts it. Lives inside the child.
class WatchedWindow {
 public:
  WatchedWindow() : env_("QUIRNO_DEV_DIR", dir_.path()), sim_(dir_.path(), Options()) {}
  ~WatchedWindow() {
    window_.reset();
    g_global.Exit();
  }

  static keysim::Options Options() {
    keysim::Options o;
    o.uevent = true;
    o.control_socket = false;
    return o;
  }

  void Start() {
    window_ = std::make_unique<MainWindow>();
    window_->setFixedSize(582, 438);
    window_->OnInitDialog();
    window_->show();
    QApplication::processEvents();
  }

  // Plugs or pulls once the watch listens, so that no announcement goes unheard.
  void Plug(const std::string& node, keysim::Kind kind = keysim::Kind::Mass2) {
    ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
    keysim::KeySpec key_spec;
    key_spec.node = node;
    key_spec.kind = kind;
    key_spec.preset = "demo";
    std::string error;
    ASSERT_TRUE(sim_.Plug(key_spec, &error)) << error;
  }
  void Unplug(const std::string& node) {
    ASSERT_TRUE(watchtest::WaitForUeventListener(kListenMs));
    ASSERT_TRUE(sim_.Unplug(node));
  }
  // Plugged before the window starts: found by the start-up enumeration.
  void PlugQuietly(const std::string& node) {
    keysim::KeySpec key_spec;
    key_spec.node = node;
    key_spec.preset = "demo";
    std::string error;
    ASSERT_TRUE(sim_.Plug(key_spec, &error)) << error;
  }

  QString Path(const std::string& node) const { return QString::fromStdString(dir_.file(node)); }
  CUITreeCtrl* Tree() { return window_->findChild<CUITreeCtrl*>("treeView"); }
  QStandardItemModel* Model() { return qobject_cast<QStandardItemModel*>(Tree()->model()); }
  QStringList Shown() { return ShownNames(Model()); }
  bool ShownBecomes(const QStringList& names) {
    return WaitUntil([&] { return Shown() == names; });
  }
  CDevice* Node(const std::string& node) {
    return g_global.GetInstance(dir_.file(node).c_str());
  }
  void Press(int row) {
    QModelIndex index = Model()->index(row, 0);
    Tree()->setCurrentIndex(index);
    window_->on_treeView_pressed(index);
  }

 private:
  qtest::TempDir dir_;
  qtest::ScopedEnv env_;
  keysim::Simulator sim_;
  std::unique_ptr<MainWindow> window_;
};

TEST(DeviceWatch, PluggedKeyIsAddedAndPulledSelectedKeyLeavesTheSelectionToItsNeighbour) {
  ASSERT_NE(guitest::App(), nullptr);
  WATCH_IN_PRIVATE_NETNS([] {
    guitest::DebugLines debug;
    {
      WatchedWindow w;
      w.PlugQuietly("sg1");
      w.Start();
      ASSERT_EQ(w.Shown(), QStringList{w.Path("sg1")});

      w.Plug("sg2");
      ASSERT_TRUE(w.ShownBecomes({w.Path("sg1"), w.Path("sg2")}))
          << w.Shown().join(",").toStdString();
      EXPECT_EQ(w.Model()->item(1)->text(), "Karvel Demo");
      EXPECT_EQ(g_global.GetDevCount(), 2);

      // The second key is selected and pulled: the first becomes current and selected.
      w.Press(1);
      ASSERT_EQ(g_global.m_pDevice, w.Node("sg2"));
      w.Unplug("sg2");
      ASSERT_TRUE(w.ShownBecomes({w.Path("sg1")}));
      EXPECT_EQ(w.Tree()->currentIndex(), w.Model()->index(0, 0));
      EXPECT_EQ(g_global.m_pDevice, w.Node("sg1"));
      EXPECT_TRUE(WaitUntil([] { return g_global.GetRetiredCount() == 0; }));

      // Now the first, the only one selected, goes the same way and a new one comes.
      w.Plug("sg3");
      ASSERT_TRUE(w.ShownBecomes({w.Path("sg1"), w.Path("sg3")}));
      w.Press(0);
      w.Unplug("sg1");
      ASSERT_TRUE(w.ShownBecomes({w.Path("sg3")}));
      EXPECT_EQ(g_global.m_pDevice, w.Node("sg3"));
      w.Unplug("sg3");
      ASSERT_TRUE(w.ShownBecomes({}));
      EXPECT_EQ(g_global.m_pDevice, nullptr);
      // The node is retired by a watch thread of its own, which may come after the item is
      // gone: wait until all three pulled nodes were reclaimed.
      EXPECT_TRUE(WaitUntil([&] { return debug.Count("CDevice::OnRemove\n") == 3; }));
      EXPECT_TRUE(WaitUntil([] { return g_global.GetRetiredCount() == 0; }));
    }
    // The watch's own account of it; closing the window ended its wait.
    const QStringList lines = debug.Lines();
    EXPECT_EQ(lines.count("pthread start!\n"), 1);
    EXPECT_EQ(lines.count("Device Insert!\n"), 2);
    EXPECT_EQ(lines.count("Device Remove!\n"), 3);
    EXPECT_EQ(lines.count("\nulEvent=1\n"), 2);
    EXPECT_EQ(lines.count("\nulEvent=2\n"), 3);
    EXPECT_EQ(lines.count("InsertDevice watch thread\n"), 2);
    EXPECT_EQ(lines.count("CDevice::OnInsert\n"), 2);
    EXPECT_EQ(lines.count("WatchThread_RemoveDevice watch thread\n"), 3);
    EXPECT_EQ(lines.count("CDevice::OnRemove\n"), 3);
    EXPECT_EQ(lines.count("SAR_OK watch thread\n"), 6);
    EXPECT_EQ(lines.count("\nulEvent=0\n"), 1);
  });
}

TEST(DeviceWatch, MemoryStickIsNeverAdded) {
  ASSERT_NE(guitest::App(), nullptr);
  WATCH_IN_PRIVATE_NETNS([] {
    guitest::DebugLines debug;
    WatchedWindow w;
    w.Start();
    w.Plug("sg4", keysim::Kind::Stick);
    w.Plug("sg5");
    // The key plugged after the stick shows up alone.
    ASSERT_TRUE(w.ShownBecomes({w.Path("sg5")})) << w.Shown().join(",").toStdString();
    w.Unplug("sg4");  // its removal is reported, and finds nothing to remove
    w.Unplug("sg5");  // announced at once: the watch still hears it
    ASSERT_TRUE(WaitUntil([&] { return debug.Count("Device Remove!\n") == 2; }));
    ASSERT_TRUE(w.ShownBecomes({}));
    EXPECT_EQ(g_global.GetDevCount(), 0);
  });
}

TEST(DeviceWatch, FiftyPlugCyclesLeaveOneItemPerKeyAndNothingBehind) {
  ASSERT_NE(guitest::App(), nullptr);
  WATCH_IN_PRIVATE_NETNS([] {
    WatchedWindow w;
    w.PlugQuietly("sg1");
    w.Start();
    for (int i = 0; i < 50; ++i) {
      SCOPED_TRACE(i);
      w.Plug("sg2");
      ASSERT_TRUE(w.ShownBecomes({w.Path("sg1"), w.Path("sg2")}));
      if (i % 2) w.Press(1);  // every other time the pulled key is the selected one
      w.Unplug("sg2");
      ASSERT_TRUE(w.ShownBecomes({w.Path("sg1")}));
      ASSERT_EQ(g_global.m_pDevice, w.Node("sg1"));
    }
    EXPECT_EQ(g_global.GetDevCount(), 1);
    EXPECT_TRUE(WaitUntil([] { return g_global.GetRetiredCount() == 0; }));
  });
}

}  // namespace
