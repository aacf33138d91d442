// The device tree view of the main window.
#pragma once

#include <QTreeView>

class CUITreeCtrl : public QTreeView {
  Q_OBJECT

 public:
  explicit CUITreeCtrl(QWidget* parent = nullptr);

  // First drawing of the tree: asks the window to bring the view in line with the device list.
  void OnInit();

  // The item's whole text when the view shows it cut (its text is wider than the room the
  // item has), else an empty text. The view shows it as the item's tooltip.
  QString CutItemText(const QModelIndex& index) const;

 signals:
  void UpdateTree();

 protected:
  bool viewportEvent(QEvent* event) override;
};
