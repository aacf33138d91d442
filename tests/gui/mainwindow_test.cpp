// The main window's form, status bar, start-up without keys and the tree refresh, under the
// offscreen platform. Devices that the tests add by hand have names that no key answers to,
// so every read of them fails the way an unreadable key does.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QSizeGrip>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "cdevice.h"
#include "cglobal.h"
#include "cuitreectrl.h"
#include "gui_app.h"
#include "mainwindow.h"
#include "test_util.h"
#include "tree_probe.h"

#ifdef QUIRNO_HAVE_KEYSIM
#include <keysim.h>
#endif

namespace {

// What the tree shows for a device whose read fails, as every /nonexistent name added by hand
// does.
const QString kUnreadable = QString::fromUtf8("未格式化的设备 !!");

// Text, button text or title by widget type; any other widget gives an empty string, which is what
// the form table lists for containers, layout widgets and bars.
QString WidgetText(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
  return QString();
}

// g_global outlives each window, so its selection and updating flag are reset before and after
// every test; otherwise a test would start with pointers left by the one before.
void ClearSelection() {
  g_global.m_pDevice = nullptr;
  g_global.m_pApplication = nullptr;
  g_global.m_pContainer = nullptr;
  g_global.m_pCert = nullptr;
  g_global.m_bUpdating = false;
}

// A window as main() brings it up, with the device directory pointing at an empty folder.
class MainWindowTest : public testing::Test {
 protected:
  // Builds the window without running OnInitDialog, so tests that skip StartUp see the form as
  // constructed, such as its 598 by 487 size.
  void SetUp() override {
    ASSERT_NE(guitest::App(), nullptr);
    ClearSelection();
    window_ = std::make_unique<MainWindow>();
  }

  // Same steps as main(): fix the size, initialise, show, then process pending events so layout
  // and queued updates are done before a test looks at the widgets.
  void StartUp() {
    window_->setFixedSize(582, 438);
    window_->OnInitDialog();
    window_->show();
    QApplication::processEvents();
  }

  // The window goes before the device list is emptied, and the selection is cleared last, since
  // those pointers may still name nodes from that list.
  void TearDown() override {
    window_.reset();
    g_global.Exit();
    ClearSelection();
  }

  // Searches all descendants by object name; null when no descendant of type T has that name.
  template <class T = QWidget>
  T* Child(const char* name) {
    return window_->findChild<T*>(QString::fromLatin1(name));
  }

  CUITreeCtrl* Tree() { return Child<CUITreeCtrl>("treeView"); }
  // Null when the tree's model is not a QStandardItemModel.
  QStandardItemModel* Model() { return qobject_cast<QStandardItemModel*>(Tree()->model()); }

  // The status bar's own widgets (the size grip aside), in the order they were added.
  QList<QWidget*> StatusWidgets() {
    QList<QWidget*> out;
    // children() keeps insertion order, which the tests rely on: a started window gives label,
    // separator, label, separator, label.
    for (QObject* o : Child<QStatusBar>("statusBar")->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && !qobject_cast<QSizeGrip*>(w)) out.append(w);
    }
    return out;
  }

  // devDir_ must stay declared before devEnv_, whose initializer reads its path; members are built
  // in declaration order, so the variable is set before SetUp builds the window, and they are torn
  // down in reverse.
  qtest::TempDir devDir_;
  qtest::ScopedEnv devEnv_{"QUIRNO_DEV_DIR", devDir_.path()};
  std::unique_ptr<MainWindow> window_;
};

// One widget the form must hold: object name, exact class, parent's object name, geometry, text
// and enabled state.
struct FormWidget {
  const char* name;
  const char* className;
  const char* parent;
  QRect geometry;  // null: placed by a layout
  const char* text;
  bool enabled;
  // The information pane's columns: x and width follow the width of the captions in the font
  // in use; only y and height are the form's.
  bool fitted = false;
};

// Checked after StartUp with no keys, so value labels hold the form's own texts, including the
// 11111 and 2222 placeholders in label_20 and label_21, and five of the eight frame buttons are
// disabled.
const FormWidget kForm[] = {
    {"centralWidget", "QWidget", "MainWindow", {}, "", true},
    {"label", "QLabel", "centralWidget", {0, 0, 591, 101}, "", true},
    {"groupBox", "QGroupBox", "centralWidget", {10, 120, 211, 281}, "设备和证书列表", true},
    {"treeView", "CUITreeCtrl", "groupBox", {10, 30, 191, 241}, "", true},
    {"groupBox_2", "QGroupBox", "centralWidget", {230, 120, 221, 281}, "设备信息", true},
    {"splitter", "QSplitter", "groupBox_2", {40, 40, 71, 231}, "", true, true},
    {"label_2", "QLabel", "splitter", {}, "设备名称:", true},
    {"label_4", "QLabel", "splitter", {}, "    总空间:", true},
    {"label_6", "QLabel", "splitter", {}, "可用空间:", true},
    {"label_8", "QLabel", "splitter", {}, "厂商名称:", true},
    {"label_10", "QLabel", "splitter", {}, "硬件版本:", true},
    {"label_12", "QLabel", "splitter", {}, "固件版本:", true},
    {"layoutWidget", "QWidget", "groupBox_2", {120, 40, 71, 231}, "", true, true},
    {"label_3", "QLabel", "layoutWidget", {}, "", true},
    {"label_5", "QLabel", "layoutWidget", {}, "", true},
    {"label_7", "QLabel", "layoutWidget", {}, "", true},
    {"label_9", "QLabel", "layoutWidget", {}, "", true},
    {"label_11", "QLabel", "layoutWidget", {}, "", true},
    {"label_13", "QLabel", "layoutWidget", {}, "", true},
    {"layoutWidget2", "QWidget", "groupBox_2", {20, 50, 71, 71}, "", true, true},
    {"label_14", "QLabel", "layoutWidget2", {}, "颁发者:", true},
    {"label_15", "QLabel", "layoutWidget2", {}, "颁发给:", true},
    {"layoutWidget4", "QWidget", "groupBox_2", {80, 50, 131, 71}, "", true, true},
    {"label_18", "QLabel", "layoutWidget4", {}, "", true},
    {"label_19", "QLabel", "layoutWidget4", {}, "", true},
    {"layoutWidget1", "QWidget", "groupBox_2", {20, 150, 66, 121}, "", true, true},
    {"label_16", "QLabel", "layoutWidget1", {}, "起始时间:", true},
    {"label_17", "QLabel", "layoutWidget1", {}, "截止时间:", true},
    {"layoutWidget3", "QWidget", "groupBox_2", {90, 150, 111, 121}, "", true, true},
    {"label_20", "QLabel", "layoutWidget3", {}, "11111", true},
    {"label_21", "QLabel", "layoutWidget3", {}, "2222", true},
    {"frame", "QFrame", "centralWidget", {460, 130, 105, 271}, "", true},
    {"pushButton", "QPushButton", "frame", {}, "刷新", true},
    {"pushButton_2", "QPushButton", "frame", {}, "修改密码", true},
    {"pushButton_3", "QPushButton", "frame", {}, "保存证书", true},
    {"pushButton_4", "QPushButton", "frame", {}, "证书详情", false},
    {"pushButton_5", "QPushButton", "frame", {}, "注册证书", false},
    {"pushButton_6", "QPushButton", "frame", {}, "注销证书", false},
    {"pushButton_7", "QPushButton", "frame", {}, "站点管理", false},
    {"pushButton_8", "QPushButton", "frame", {}, "帮助", false},
    {"pushButton_9", "QPushButton", "centralWidget", {0, 410, 601, 1}, "", true},
    {"menuBar", "QMenuBar", "MainWindow", {}, "", true},
    {"statusBar", "QStatusBar", "MainWindow", {}, "", true},
};

TEST_F(MainWindowTest, FormWidgetsMatchTheTable) {
  StartUp();
  EXPECT_EQ(window_->objectName(), "MainWindow");
  // Fitted widgets get only y and height compared, laid-out ones (null geometry) no geometry at
  // all, and the rest their whole rectangle, for example treeView at (10, 30), 191 by 241, inside
  // groupBox.
  for (const FormWidget& f : kForm) {
    SCOPED_TRACE(f.name);
    QWidget* w = Child(f.name);
    ASSERT_NE(w, nullptr);
    // The class name is compared exactly, so a subclass with its own Q_OBJECT would fail here.
    EXPECT_STREQ(w->metaObject()->className(), f.className);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(f.parent));
    if (f.fitted) {
      EXPECT_EQ(w->y(), f.geometry.y());
      EXPECT_EQ(w->height(), f.geometry.height());
    } else if (!f.geometry.isNull()) {
      EXPECT_EQ(w->geometry(), f.geometry);
    }
    EXPECT_EQ(WidgetText(w), QString::fromUtf8(f.text));
    EXPECT_EQ(w->isEnabled(), f.enabled);
  }
  EXPECT_EQ(window_->centralWidget(), Child("centralWidget"));
  EXPECT_EQ(window_->menuBar(), Child("menuBar"));
  EXPECT_EQ(window_->statusBar(), Child("statusBar"));
  EXPECT_TRUE(Child<QMenuBar>("menuBar")->actions().isEmpty());
}

TEST_F(MainWindowTest, WindowIsFixedAtItsSizeWithTitleAndIcon) {
  // The form's own size comes first, then main() fixes the window smaller.
  EXPECT_EQ(window_->size(), QSize(598, 487));
  EXPECT_EQ(Child("menuBar")->geometry(), QRect(0, 0, 598, 36));
  StartUp();
  // Before StartUp the window keeps the form's own size; afterwards minimum, maximum and actual
  // size all equal 582 by 438, so it cannot be resized.
  EXPECT_EQ(window_->size(), QSize(582, 438));
  EXPECT_EQ(window_->minimumSize(), QSize(582, 438));
  EXPECT_EQ(window_->maximumSize(), QSize(582, 438));
  EXPECT_EQ(window_->windowTitle(), "Karvel");
  EXPECT_FALSE(window_->documentMode());
  EXPECT_FALSE(window_->isDockNestingEnabled());
  EXPECT_FALSE(window_->windowIcon().isNull());
}

TEST_F(MainWindowTest, ResourcesHoldTheIconAndTheBanner) {
  EXPECT_FALSE(QIcon(":/resources/quirno.ico").isNull());
  // The banner pixmap must be the same size as its label's form geometry, 591 by 101.
  QPixmap banner = Child<QLabel>("label")->pixmap(Qt::ReturnByValue);
  EXPECT_FALSE(banner.isNull());
  EXPECT_EQ(banner.size(), QSize(591, 101));
}

TEST_F(MainWindowTest, LayoutsAndFrameStyles) {
  struct Box {
    const char* owner;
    std::vector<const char*> items;
  };
  // Each owner's layout must be a QVBoxLayout with spacing 6, margins 11 and exactly these widgets
  // in this order.
  const Box boxes[] = {
      {"layoutWidget", {"label_3", "label_5", "label_7", "label_9", "label_11", "label_13"}},
      {"layoutWidget2", {"label_14", "label_15"}},
      {"layoutWidget4", {"label_18", "label_19"}},
      {"layoutWidget1", {"label_16", "label_17"}},
      {"layoutWidget3", {"label_20", "label_21"}},
      {"frame", {"pushButton", "pushButton_2", "pushButton_3", "pushButton_4", "pushButton_5",
                 "pushButton_6", "pushButton_7", "pushButton_8"}},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.owner);
    QLayout* layout = Child(b.owner)->layout();
    ASSERT_NE(layout, nullptr);
    EXPECT_STREQ(layout->metaObject()->className(), "QVBoxLayout");
    EXPECT_EQ(layout->spacing(), 6);
    EXPECT_EQ(layout->contentsMargins(), QMargins(11, 11, 11, 11));
    ASSERT_EQ(layout->count(), static_cast<int>(b.items.size()));
    for (int i = 0; i < layout->count(); ++i)
      EXPECT_EQ(layout->itemAt(i)->widget()->objectName(), QString::fromLatin1(b.items[i]));
  }

  auto* splitter = Child<QSplitter>("splitter");
  EXPECT_EQ(splitter->orientation(), Qt::Vertical);
  // The captions sit in a vertical splitter rather than a layout, so they are read through
  // splitter->widget().
  const char* captions[] = {"label_2", "label_4", "label_6", "label_8", "label_10", "label_12"};
  ASSERT_EQ(splitter->count(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(splitter->widget(i)->objectName(), captions[i]);

  auto* frame = Child<QFrame>("frame");
  EXPECT_EQ(frame->frameShape(), QFrame::StyledPanel);
  EXPECT_EQ(static_cast<int>(frame->frameShadow()), 32);

  auto* issuer = Child<QLabel>("label_18");
  EXPECT_EQ(issuer->textFormat(), Qt::RichText);
  EXPECT_TRUE(issuer->hasScaledContents());
}

TEST_F(MainWindowTest, StatusBarHasThreeLabelsAndTwoSeparators) {
  StartUp();
  QList<QWidget*> widgets = StatusWidgets();
  ASSERT_EQ(widgets.size(), 5);

  struct Field {
    QSize size;
    const char* text;
  };
  // Labels sit at status positions 0, 2 and 4 and the 1-pixel push-button separators at 1 and 3;
  // each field's minimum equals its maximum, so the bar cannot stretch it.
  const Field labels[] = {{{100, 22}, "Quirno"}, {{241, 22}, "当前设备："}, {{241, 22}, "SN："}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto* label = qobject_cast<QLabel*>(widgets[2 * i]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8(labels[i].text));
    EXPECT_EQ(label->minimumSize(), labels[i].size);
    EXPECT_EQ(label->maximumSize(), labels[i].size);
    EXPECT_EQ(label->frameStyle(), 48);
    EXPECT_TRUE(label->isVisible());
  }
  for (int i : {1, 3}) {
    SCOPED_TRACE(i);
    auto* separator = qobject_cast<QPushButton*>(widgets[i]);
    ASSERT_NE(separator, nullptr);
    EXPECT_TRUE(separator->text().isEmpty());
    EXPECT_EQ(separator->minimumSize(), QSize(1, 22));
    EXPECT_EQ(separator->maximumSize(), QSize(1, 22));
  }
  // Shown left to right in the order they were added.
  for (int i = 1; i < widgets.size(); ++i)
    EXPECT_LT(widgets[i - 1]->geometry().x(), widgets[i]->geometry().x()) << i;
}

TEST_F(MainWindowTest, WithoutKeysTheTreeIsEmptyAndTheFieldsHidden) {
  StartUp();
  // With the device folder empty nothing is listed, so no selection is set, the status fields keep
  // their bare captions and all twenty labels, label_2 to label_21, are hidden.
  EXPECT_EQ(g_global.GetDevCount(), 0);

  CUITreeCtrl* tree = Tree();
  QStandardItemModel* model = Model();
  ASSERT_NE(model, nullptr);
  // The model is parented to the tree, so Qt destroys it with the window.
  EXPECT_EQ(model->parent(), tree);
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_TRUE(tree->isHeaderHidden());
  EXPECT_EQ(tree->editTriggers(), QAbstractItemView::NoEditTriggers);

  EXPECT_EQ(g_global.m_pDevice, nullptr);
  EXPECT_EQ(g_global.m_pApplication, nullptr);
  EXPECT_EQ(g_global.m_pContainer, nullptr);
  EXPECT_EQ(g_global.m_pCert, nullptr);

  QList<QWidget*> status = StatusWidgets();
  ASSERT_EQ(status.size(), 5);
  EXPECT_EQ(WidgetText(status[2]), QString::fromUtf8("当前设备："));
  EXPECT_EQ(WidgetText(status[4]), QString::fromUtf8("SN："));

  for (int n = 2; n <= 21; ++n) {
    QWidget* label = Child(QString("label_%1").arg(n).toLatin1().constData());
    ASSERT_NE(label, nullptr) << n;
    EXPECT_FALSE(label->isVisible()) << "label_" << n;
  }
  EXPECT_EQ(Child<QGroupBox>("groupBox_2")->title(), QString::fromUtf8("设备信息"));
  EXPECT_TRUE(Child("treeView")->isVisible());
}

TEST_F(MainWindowTest, SemaphoresStartWithEmptySlots) {
  struct Sem {
    sem_t* sem;
    int value;
  };
  // The static semaphores start as 0 and 1 in each pair; sem_getvalue returns 0 on success.
  for (Sem s : {Sem{&MainWindow::s_semInserted0, 0}, Sem{&MainWindow::s_semInserted1, 1},
                Sem{&MainWindow::s_semRemoved0, 0}, Sem{&MainWindow::s_semRemoved1, 1}}) {
    int value = -1;
    ASSERT_EQ(sem_getvalue(s.sem, &value), 0);
    EXPECT_EQ(value, s.value);
  }
}

TEST_F(MainWindowTest, RefreshButtonWithoutKeysKeepsTheTreeEmpty) {
  StartUp();
  auto* refresh = Child<QPushButton>("pushButton");
  // A real mouse click goes through the button's signal, not a direct call; with no keys the
  // button stays enabled and the tree stays empty.
  QTest::mouseClick(refresh, Qt::LeftButton);
  EXPECT_TRUE(refresh->isEnabled());
  EXPECT_EQ(Model()->rowCount(), 0);
  EXPECT_EQ(g_global.GetDevCount(), 0);
}

#ifdef QUIRNO_HAVE_KEYSIM
// The button re-reads the device directory: keys that came or went meanwhile (without an
// announcement the watch could hear) are shown as they are now.
TEST_F(MainWindowTest, RefreshButtonReReadsTheKeys) {
  // The simulator serves nodes in devDir_ without its control socket; the window starts before any
  // key exists, so the key plugged next has not been read yet.
  keysim::Options options;
  options.control_socket = false;
  keysim::Simulator sim(devDir_.path(), options);
  StartUp();
  ASSERT_EQ(Model()->rowCount(), 0);

  keysim::KeySpec key_spec;
  key_spec.node = "sg1";
  ASSERT_TRUE(sim.Plug(key_spec));
  auto* refresh = Child<QPushButton>("pushButton");
  // Clicked after the plug, the refresh shows the key under its path, selects its device and makes
  // row 0 current.
  QTest::mouseClick(refresh, Qt::LeftButton);
  EXPECT_TRUE(refresh->isEnabled());
  const QString path = QString::fromStdString(devDir_.file("sg1"));
  EXPECT_EQ(guitest::ShownNames(Model()), QStringList{path});
  EXPECT_EQ(g_global.m_pDevice, g_global.GetInstance(0));
  EXPECT_EQ(Tree()->currentIndex(), Model()->index(0, 0));

  // After unplugging, the same button empties the list and clears the selection.
  ASSERT_TRUE(sim.Unplug("sg1"));
  QTest::mouseClick(refresh, Qt::LeftButton);
  EXPECT_EQ(Model()->rowCount(), 0);
  EXPECT_EQ(g_global.GetDevCount(), 0);
  EXPECT_EQ(g_global.m_pDevice, nullptr);
}
#endif

#ifdef QUIRNO_HAVE_KEYSIM
// What the watch threads do with a reported insertion, fed by hand: the key is read, the node
// goes through the mailbox into the list, and the queued refresh shows it at the end. A second
// insertion of the same name replaces the node, and the old one is freed after the refresh.
// A key that can't be read never enters the list.
TEST_F(MainWindowTest, InsertedKeyIsAppendedAndReplacesANodeOfTheSameName) {
  keysim::Options options;
  options.control_socket = false;
  keysim::Simulator sim(devDir_.path(), options);
  keysim::KeySpec key_spec;
  key_spec.node = "sg1";
  key_spec.preset = "demo";
  ASSERT_TRUE(sim.Plug(key_spec));
  const std::string sg1 = devDir_.file("sg1");
  const QString path = QString::fromStdString(sg1);
  StartUp();
  CDevice* first = g_global.GetInstance(sg1.c_str());
  ASSERT_NE(first, nullptr);
  // sg1 is read at start-up before sg2 is added by hand, so the list starts as sg1 then sg2, with
  // sg1 selected.
  g_global.CreateInstance("/nonexistent/sg2");
  Tree()->OnInit();
  ASSERT_EQ(g_global.m_pDevice, first);

  // Mimics a watch thread: the name goes into a zeroed block of kNameBlockSize bytes, which must
  // hold it with its terminator, and the block is handed to the handler and not freed here; join
  // waits for the handler to return.
  auto insert = [](const std::string& name) {
    char* block = new char[MainWindow::kNameBlockSize]();
    std::strcpy(block, name.c_str());
    std::thread(MainWindow::WatchThread_InsertDevice, block).join();
  };
  // sg3 cannot be read and is dropped; the second insertion of sg1 replaces the node read at
  // start-up.
  insert("/nonexistent/sg3");
  insert(sg1);
  // The refresh is queued to the GUI thread, so the check waits for it; the replacement ends after
  // sg2, as row 1, since the old sg1 row is dropped and the new node appended.
  ASSERT_TRUE(guitest::WaitUntil([&] {
    return guitest::ShownNames(Model()) == QStringList({"/nonexistent/sg2", path});
  })) << guitest::ShownNames(Model()).join(",").toStdString();
  CDevice* replacement = g_global.GetInstance(sg1.c_str());
  EXPECT_NE(replacement, first);
  EXPECT_EQ(Model()->item(1)->text(), "Karvel Demo");
  EXPECT_EQ(replacement->GetDevInfo().SerialNumber, std::string("QK2DEMO000000001"));
  // Two devices remain, sg2 and the new sg1, and the retired list is empty because the old sg1
  // node was freed after the refresh.
  EXPECT_EQ(g_global.GetDevCount(), 2);
  EXPECT_EQ(g_global.GetRetiredCount(), 0);
  // The selected node was replaced: the selection moved on to the item now current.
  EXPECT_EQ(g_global.m_pDevice, g_global.GetInstance(0));
}
#endif

// A removal fed by hand. Until the queued refresh runs, the pulled key's item is still in the
// tree: pressing it must reach a live node. After the refresh the item is gone, the selection
// follows the current item, and the node is freed.
TEST_F(MainWindowTest, RemovedKeyStaysAliveUntilTheRefreshThatDropsItsItem) {
  StartUp();
  CDevice* first = g_global.CreateInstance("/nonexistent/sg1");
  CDevice* second = g_global.CreateInstance("/nonexistent/sg2");
  Tree()->OnInit();
  // Pressing sets the global selection, while setCurrentIndex moves the tree's current item, which
  // the later refresh follows; the test needs both.
  window_->on_treeView_pressed(Model()->index(1, 0));
  Tree()->setCurrentIndex(Model()->index(1, 0));
  ASSERT_EQ(g_global.m_pDevice, second);

  char* block = new char[MainWindow::kNameBlockSize]();
  std::strcpy(block, "/nonexistent/sg2");
  std::thread(MainWindow::WatchThread_RemoveDevice1, block).join();
  // Unlinked and handed to its removal thread, which retires it; no refresh has run yet.
  auto retired = [] { return g_global.GetDevCount() == 1 && g_global.GetRetiredCount() == 1; };
  for (int i = 0; i < 3000 && !retired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(retired());
  ASSERT_EQ(Model()->rowCount(), 2);
  // The stale row 1 still carries the retired node, so pressing it must reselect that live object.
  window_->on_treeView_pressed(Model()->index(1, 0));
  EXPECT_EQ(g_global.m_pDevice, second);

  // Once the queued refresh drops row 1, the current item is row 0, so the selection moves to sg1
  // and the retired node is then freed.
  ASSERT_TRUE(guitest::WaitUntil([&] { return Model()->rowCount() == 1; }));
  EXPECT_EQ(guitest::ShownNames(Model()), QStringList{"/nonexistent/sg1"});
  EXPECT_EQ(g_global.m_pDevice, first);
  EXPECT_TRUE(guitest::WaitUntil([] { return g_global.GetRetiredCount() == 0; }));

  // A name no node has changes nothing.
  block = new char[MainWindow::kNameBlockSize]();
  std::strcpy(block, "/nonexistent/sg9");
  std::thread(MainWindow::WatchThread_RemoveDevice1, block).join();
  // Gives any queued refresh a moment to run before checking that the list and selection did not
  // change.
  QTest::qWait(50);
  EXPECT_EQ(g_global.GetDevCount(), 1);
  EXPECT_EQ(g_global.m_pDevice, first);
}

// Both signals reach UpdateTreeView; the device list's signal is queued when it comes from
// another thread, so the window changes only when the GUI thread processes its events.
TEST_F(MainWindowTest, UpdateSignalsRedrawTheWindow) {
  StartUp();
  QLabel* sn = qobject_cast<QLabel*>(StatusWidgets().value(4));
  ASSERT_NE(sn, nullptr);

  sn->setText("stale");
  // A direct OnInit redraws at once, resetting the serial field to its bare caption.
  Tree()->OnInit();
  EXPECT_EQ(sn->text(), QString::fromUtf8("SN："));

  sn->setText("stale");
  // Emitted from another thread, the update is queued: the stale text survives the join and is
  // replaced only by processEvents.
  std::thread([] { g_global.UpdateTree(); }).join();
  EXPECT_EQ(sn->text(), "stale");
  QApplication::processEvents();
  EXPECT_EQ(sn->text(), QString::fromUtf8("SN："));
}

TEST_F(MainWindowTest, ListedDevicesAreShownAndTheFirstIsSelected) {
  StartUp();
  CDevice* first = g_global.CreateInstance("/nonexistent/sg1");
  CDevice* second = g_global.CreateInstance("/nonexistent/sg2");
  // Both hand-added names fail to read, so each row shows the unreadable caption and stores its
  // node at Qt::UserRole + 1 as a void pointer to the IObjTree base.
  Tree()->OnInit();

  QStandardItemModel* model = Model();
  ASSERT_EQ(model->rowCount(), 2);
  const CDevice* nodes[] = {first, second};
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    QStandardItem* item = model->item(row);
    EXPECT_EQ(item->text(), kUnreadable);
    QVariant v = item->data(Qt::UserRole + 1);
    EXPECT_EQ(v.userType(), QMetaType::VoidStar);
    EXPECT_EQ(v.value<void*>(), static_cast<const IObjTree*>(nodes[row]));
    EXPECT_EQ(nodes[row]->GetItem(), item);
  }

  // Row 0 becomes current and its device is selected; the status bar appends the shown name to its
  // caption, while the serial stays bare.
  EXPECT_EQ(Tree()->currentIndex(), model->index(0, 0));
  EXPECT_EQ(g_global.m_pDevice, first);
  QList<QWidget*> status = StatusWidgets();
  EXPECT_EQ(WidgetText(status[2]), QString::fromUtf8("当前设备：") + kUnreadable);
  EXPECT_EQ(WidgetText(status[4]), QString::fromUtf8("SN："));

  // An unreadable key shows zeroed information.
  const std::pair<const char*, const char*> values[] = {
      {"label_3", ""}, {"label_5", "0B"}, {"label_7", "0B"},
      {"label_9", ""}, {"label_11", "0.00"}, {"label_13", "0.00"}};
  // A failed read leaves empty strings and zero sizes and versions, printed as 0B and 0.00.
  for (const auto& v : values) EXPECT_EQ(Child<QLabel>(v.first)->text(), v.second) << v.first;
  for (int n = 2; n <= 13; ++n)
    EXPECT_TRUE(Child(QString("label_%1").arg(n).toLatin1().constData())->isVisible()) << n;
  for (int n = 14; n <= 21; ++n)
    EXPECT_FALSE(Child(QString("label_%1").arg(n).toLatin1().constData())->isVisible()) << n;
  EXPECT_EQ(Child<QGroupBox>("groupBox_2")->title(), QString::fromUtf8("设备信息"));
}

TEST_F(MainWindowTest, PressSelectsItsDeviceUnlessTheTreeIsUpdating) {
  StartUp();
  g_global.CreateInstance("/nonexistent/sg1");
  CDevice* second = g_global.CreateInstance("/nonexistent/sg2");
  Tree()->OnInit();
  CDevice* first = g_global.GetInstance(0);
  ASSERT_EQ(g_global.m_pDevice, first);

  QModelIndex secondIndex = Model()->index(1, 0);
  // While m_bUpdating is set, presses are ignored and the selection stays on the first device.
  g_global.m_bUpdating = true;
  window_->on_treeView_pressed(secondIndex);
  EXPECT_EQ(g_global.m_pDevice, first);

  g_global.m_bUpdating = false;
  window_->on_treeView_pressed(secondIndex);
  EXPECT_EQ(g_global.m_pDevice, second);

  // An item that carries no node selects nothing.
  Model()->appendRow(new QStandardItem("loose"));
  // A row with no node data clears the device selection rather than keeping the old one.
  window_->on_treeView_pressed(Model()->index(2, 0));
  EXPECT_EQ(g_global.m_pDevice, nullptr);
}

TEST_F(MainWindowTest, RefreshKeepsShownItemsDropsGoneOnesAndAppendsNewOnes) {
  StartUp();
  CDevice* first = g_global.CreateInstance("/nonexistent/sg1");
  CDevice* second = g_global.CreateInstance("/nonexistent/sg2");
  Tree()->OnInit();
  // Kept to show that the refresh keeps the existing item object for a node still listed rather
  // than rebuilding it.
  QStandardItem* secondItem = Model()->item(1);

  // The first device goes away while it is selected; a third one arrives.
  g_global.DeleteInstance(first);
  CDevice* third = g_global.CreateInstance("/nonexistent/sg3");
  // The refresh drops sg1's row, keeps sg2's at row 0 and appends sg3; the selection leaves the
  // deleted node for sg2 in the current row.
  Tree()->OnInit();

  QStandardItemModel* model = Model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->item(0), secondItem);
  EXPECT_EQ(model->item(1)->data(Qt::UserRole + 1).value<void*>(),
            static_cast<IObjTree*>(third));
  EXPECT_EQ(g_global.m_pDevice, second);
  EXPECT_EQ(Tree()->currentIndex(), model->index(0, 0));

  // Nothing left: the selection clears and the fields hide again.
  g_global.Exit();
  // After Exit empties the list, the refresh clears the rows and the selection and hides the value
  // labels again.
  Tree()->OnInit();
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(g_global.m_pDevice, nullptr);
  EXPECT_FALSE(Child("label_3")->isVisible());
}

}  // namespace
