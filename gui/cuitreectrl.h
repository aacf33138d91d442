// The device tree view of the main window.
#pragma once

#include <QTreeView>

class CUITreeCtrl : public QTreeView {
  Q_OBJECT

 public:
  explicit CUITreeCtrl(QWidget* parent = nullptr);

  // First drawing of the tree: asks the window to bring the view in line with the device list.
  void OnInit();

 signals:
  void UpdateTree();
};
