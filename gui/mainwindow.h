// The main window: banner, device tree, information pane, buttons and status bar.
#pragma once

#include <semaphore.h>

#include <QMainWindow>
#include <QModelIndex>

class QLabel;
class QStandardItemModel;
class CDevice;
class CUITreeCtrl;
class ModifyPasswordDialog;
class Ui_MainWindow;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Status bar, first enumeration of the keys, first drawing of the tree.
  void OnInitDialog();

  // Single-slot mailboxes between the device watch threads: a filled and a free count each.
  static sem_t s_semInserted0;
  static sem_t s_semInserted1;
  static CDevice* s_pDevInserted;
  static sem_t s_semRemoved0;
  static sem_t s_semRemoved1;
  static char s_bufDeviceRemoved[260];

 public slots:
  void UpdateStatus();
  void UpdateTreeView();
  void on_treeView_pressed(const QModelIndex& index);
  void on_pushButton_clicked();
  void on_pushButton_2_clicked();
  void on_pushButton_3_clicked();

 private:
  void CreateStatusBar();
  void TreeSelectItem();
  void UpdateInfo();
  void UpdateDeviceInfo(bool show);
  void UpdateCertInfo(bool show);

  Ui_MainWindow* ui;
  QLabel* m_labelCompany = nullptr;
  QLabel* m_labelDevice = nullptr;
  QLabel* m_labelSN = nullptr;
  QStandardItemModel* m_model = nullptr;
  CUITreeCtrl* m_treeView = nullptr;
  ModifyPasswordDialog* m_pModifyDlg = nullptr;
};
