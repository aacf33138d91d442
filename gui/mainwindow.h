// The main window: banner, device tree, information pane, buttons and status bar.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <QMainWindow>
#include <QModelIndex>
#include <atomic>

#include "skf.h"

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

  // Status bar, first enumeration of the keys, the device watch, first drawing of the tree.
  void OnInitDialog();

  // Re-reads everything: empties the tree, drops the device list, enumerates the keys again
  // and has the tree redrawn.
  void ReloadDevices();

  // Changes the user PIN of the selected application and reports the outcome.
  void ModifyPassword(QString oldPin, QString newPin);
  // What ModifyPassword reports for a change's result and the tries left it reported.
  static QString ChangePinResultText(ULONG rv, ULONG tries);
  // Selects the first certificate of the tree, as a press on it would. False when there is none.
  bool SelectFirstCertificate();
  // Opens a PKCS#12 file (".pfx", ".p12") as a software key: asks for its password (again
  // after a wrong one, at most kPasswordTries times) and adds the key to the tree. False when
  // the file is not there, the user cancels, or the file does not open; the user has been told.
  bool OpenSoftwareKey(const QString& path);
  static constexpr int kPasswordTries = 3;

  // Size of the name blocks handed between the watch threads (a name and its zero).
  static constexpr int kNameBlockSize = 260;

  // Single-slot mailboxes between the device watch threads: a filled and a free count each.
  static sem_t s_semInserted0;
  static sem_t s_semInserted1;
  static CDevice* s_pDevInserted;
  static sem_t s_semRemoved0;
  static sem_t s_semRemoved1;
  static char s_bufDeviceRemoved[kNameBlockSize];

  // The device watch. The watch thread waits for plug and unplug events and starts one short
  // thread per event: an insertion thread reads the new key into a node and puts it into the
  // insertion mailbox; a removal thread puts the name into the removal mailbox. The two
  // consumer threads take the mailboxes' contents into the device list, which signals the
  // window. Thread arguments: a kNameBlockSize block from new[] (freed by the thread), a node.
  static void* WatchThread(void* arg);
  static void* WatchThread_InsertDevice(void* arg);
  static void* WatchThread_RemoveDevice1(void* arg);
  static void* WatchThread_DeviceControlInserted(void* arg);
  static void* WatchThread_DeviceControlRemoved(void* arg);
  static void* WatchThread_RemoveDevice(void* arg);

 public slots:
  void UpdateStatus();
  void UpdateTreeView();
  void on_treeView_pressed(const QModelIndex& index);
  void on_pushButton_clicked();
  void on_pushButton_2_clicked();
  void on_pushButton_3_clicked();

 private:
  // Starts the watch thread of this window and, once per process, the two consumer threads.
  void ThreadStart();
  // Ends this window's watch thread: cancels its wait until it has ended, then joins it.
  void StopWatch();
  void CreateStatusBar();
  // Places the information pane's caption and value columns for the font in use.
  void FitInfoPane();
  // Distance of the pane's texts from its left and right edges.
  static constexpr int kInfoPaneLeft = 12;
  static constexpr int kInfoPaneRight = 6;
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

  pthread_t m_watchThread{};
  bool m_bWatching = false;
  // Set to end the watch thread; cleared while the thread runs.
  static std::atomic<bool> s_bWatchStop;
  static std::atomic<bool> s_bWatchRunning;
  // The process that set up the mailboxes, and the one that started the consumer threads
  // (GUI thread only).
  static pid_t s_mailboxPid;
  static pid_t s_consumerPid;
};
