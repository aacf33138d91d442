// A main window brought up as main() does, over one simulated key with the demo preset
// (served in-process) in a fresh device directory.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QStandardItemModel>
#include <memory>
#include <string>

#include "cglobal.h"
#include "cuitreectrl.h"
#include "gui_app.h"
#include "keysim.h"
#include "mainwindow.h"
#include "prompt_recorder.h"
#include "test_util.h"

namespace guitest {

inline void ClearSelection() {
  g_global.m_pDevice = nullptr;
  g_global.m_pApplication = nullptr;
  g_global.m_pContainer = nullptr;
  g_global.m_pCert = nullptr;
  g_global.m_bUpdating = false;
}

class DemoKeyTest : public testing::Test {
 protected:
  static constexpr const char* kNode = "sg0";

  // The family of the simulated demo key.
  virtual keysim::Kind KeyKind() const { return keysim::Kind::Mass2; }

  void SetUp() override {
    ASSERT_NE(App(), nullptr);
    ClearSelection();
    keysim::Options options;
    options.control_socket = false;
    sim_ = std::make_unique<keysim::Simulator>(devDir_.path(), options);
    keysim::KeySpec key_spec;
    key_spec.node = kNode;
    key_spec.kind = KeyKind();
    key_spec.preset = "demo";
    std::string error;
    ASSERT_TRUE(sim_->Plug(key_spec, &error)) << error;
    window_ = std::make_unique<MainWindow>();
    window_->setFixedSize(582, 438);
    window_->OnInitDialog();
    window_->show();
    QApplication::processEvents();
  }

  void TearDown() override {
    window_.reset();
    g_global.Exit();
    ClearSelection();
    sim_.reset();
  }

  template <class T = QWidget>
  T* Child(const char* name) {
    return window_->findChild<T*>(QString::fromLatin1(name));
  }
  QString LabelText(const char* name) { return Child<QLabel>(name)->text(); }
  CUITreeCtrl* Tree() { return Child<CUITreeCtrl>("treeView"); }
  QStandardItemModel* Model() { return qobject_cast<QStandardItemModel*>(Tree()->model()); }

  // The item at a path of rows from the top ({0} the key, {0, 0} its first application...).
  QModelIndex At(std::initializer_list<int> rows) {
    QModelIndex index;
    for (int row : rows) index = Model()->index(row, 0, index);
    return index;
  }
  // Presses the item at that path, as the user would.
  void Press(std::initializer_list<int> rows) {
    QModelIndex index = At(rows);
    ASSERT_TRUE(index.isValid());
    Tree()->setCurrentIndex(index);
    window_->on_treeView_pressed(index);
  }

  qtest::TempDir devDir_;
  qtest::TempDir lockDir_;
  qtest::ScopedEnv devEnv_{"QUIRNO_DEV_DIR", devDir_.path()};
  qtest::ScopedEnv lockEnv_{"QUIRNO_LOCK_DIR", lockDir_.path()};
  std::unique_ptr<keysim::Simulator> sim_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace guitest
