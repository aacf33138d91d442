#include "mainwindow.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "capplication.h"
#include "ccontainer.h"
#include "cdevice.h"
#include "cglobal.h"
#include "crypt_cert.h"
#include "cskfmodule.h"
#include "ctextfit.h"
#include "cuiprompt.h"
#include "cuitreectrl.h"
#include "modifypassworddialog.h"
#include "openpfxdialog.h"
#include "ui_mainwindow.h"

sem_t MainWindow::s_semInserted0;
sem_t MainWindow::s_semInserted1;
CDevice* MainWindow::s_pDevInserted = nullptr;
sem_t MainWindow::s_semRemoved0;
sem_t MainWindow::s_semRemoved1;
char MainWindow::s_bufDeviceRemoved[kNameBlockSize];
std::atomic<bool> MainWindow::s_bWatchStop{false};
std::atomic<bool> MainWindow::s_bWatchRunning{false};
pid_t MainWindow::s_mailboxPid = 0;
pid_t MainWindow::s_consumerPid = 0;

// The images live in a static library; registering them by hand keeps the linker from
// dropping them.
static void InitKarvelResources() { Q_INIT_RESOURCE(karvel); }

namespace {

// What a tree item and its ancestors stand for.
struct Selection {
  CDevice* device = nullptr;
  CApplication* application = nullptr;
  CContainer* container = nullptr;
  Crypt_Cert* cert = nullptr;

  bool operator==(const Selection& o) const {
    return device == o.device && application == o.application && container == o.container &&
           cert == o.cert;
  }
};

// The node stored in an item, or null when the item holds none (or something else).
IObjTree* NodeAt(const QModelIndex& index) {
  QVariant v = index.data(TREE_NODE_ROLE);
  if (v.userType() != QMetaType::VoidStar && !v.convert(QMetaType::VoidStar)) return nullptr;
  return static_cast<IObjTree*>(v.value<void*>());
}

// Walks from the item up to the root and picks up the node of each kind on the way.
Selection SelectionFrom(QModelIndex index) {
  Selection s;
  for (; index.isValid(); index = index.parent()) {
    IObjTree* node = NodeAt(index);
    if (!node) continue;
    if (auto* device = dynamic_cast<CDevice*>(node)) s.device = device;
    if (auto* application = dynamic_cast<CApplication*>(node)) s.application = application;
    if (auto* container = dynamic_cast<CContainer*>(node)) s.container = container;
    if (auto* cert = dynamic_cast<Crypt_Cert*>(node)) s.cert = cert;
  }
  return s;
}

Selection CurrentSelection() {
  Selection s;
  s.device = g_global.m_pDevice;
  s.application = g_global.m_pApplication;
  s.container = g_global.m_pContainer;
  s.cert = g_global.m_pCert;
  return s;
}

void StoreSelection(const Selection& s) {
  g_global.m_pDevice = s.device;
  g_global.m_pApplication = s.application;
  g_global.m_pContainer = s.container;
  g_global.m_pCert = s.cert;
}

constexpr ULONG kEventInserted = 1;
constexpr ULONG kEventRemoved = 2;
// Pause after a failed wait before the next one.
constexpr auto kRetryPause = std::chrono::milliseconds(500);
constexpr auto kPauseSlice = std::chrono::milliseconds(50);

void SemWait(sem_t* sem) {
  while (sem_wait(sem) != 0 && errno == EINTR) {
  }
}

// Starts a detached thread; false (and the debug line) when it can't be created.
bool StartDetached(void* (*body)(void*), void* arg) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, body, arg) != 0) {
    qDebug("pthread_create ERROR!\n");
    return false;
  }
  pthread_detach(thread);
  return true;
}

// "major.0minor", as the information pane shows versions.
QString VersionText(const VERSION& v) {
  return QString::number(v.major) + ".0" + QString::number(v.minor);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui_MainWindow) {
  // The mailboxes and their consumer threads serve the whole process: a later window must not
  // re-initialise semaphores that a consumer may be waiting on. (A forked child has no
  // consumers yet, and sets up its own.)
  if (s_mailboxPid != getpid()) {
    sem_init(&s_semInserted0, 0, 0);
    sem_init(&s_semInserted1, 0, 1);
    sem_init(&s_semRemoved0, 0, 0);
    sem_init(&s_semRemoved1, 0, 1);
    s_pDevInserted = nullptr;
    s_mailboxPid = getpid();
  }
  InitKarvelResources();
  ui->setupUi(this);
  FitInfoPane();

  setWindowIcon(QIcon(":/resources/quirno.ico"));

  m_treeView = ui->treeView;
  m_model = new QStandardItemModel(m_treeView);
  m_treeView->setModel(m_model);
  m_treeView->setHeaderHidden(true);

  connect(m_treeView, &CUITreeCtrl::UpdateTree, this, &MainWindow::UpdateTreeView);
  connect(&g_global, &CDeviceControl::UpdateTree_device, this, &MainWindow::UpdateTreeView);

  m_treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

MainWindow::~MainWindow() {
  StopWatch();
  // The nodes live as long as the window that shows them: empty the tree first (its items
  // point at them), then drop every node, retired ones included.
  g_global.ClearCertTree(m_treeView);
  g_global.Exit();
  g_global.ForgetSoftwareKeys();
  delete ui;
}

void MainWindow::FitInfoPane() {
  // Captions take the width their text needs in the font in use; the values get the rest of
  // the pane and are cut with "…" (whole in their tooltips) only when that is not enough.
  const int left = kInfoPaneLeft;
  const int right = ui->groupBox_2->width() - kInfoPaneRight;
  CTextFit::FitColumns({ui->splitter}, {ui->layoutWidget}, left, right);
  CTextFit::FitColumns({ui->layoutWidget2, ui->layoutWidget1},
                       {ui->layoutWidget4, ui->layoutWidget3}, left, right);
  ui->label_22->hide();
}

void MainWindow::OnInitDialog() {
  CreateStatusBar();
  g_global.Init();
  ThreadStart();
  m_treeView->OnInit();
}

void MainWindow::ReloadDevices() {
  g_global.ClearCertTree(m_treeView);
  g_global.Exit();
  g_global.Init();
  g_global.UpdateTree();
}

void MainWindow::ThreadStart() {
  if (!m_bWatching) {
    s_bWatchStop = false;
    s_bWatchRunning = true;
    if (pthread_create(&m_watchThread, nullptr, WatchThread, nullptr) == 0) {
      m_bWatching = true;
    } else {
      s_bWatchRunning = false;
      qDebug("pthread_create ERROR!\n");
    }
  }
  if (s_consumerPid != getpid()) {
    s_consumerPid = getpid();
    StartDetached(WatchThread_DeviceControlInserted, nullptr);
    StartDetached(WatchThread_DeviceControlRemoved, nullptr);
  }
}

void MainWindow::StopWatch() {
  if (!m_bWatching) return;
  s_bWatchStop = true;
  // One cancellation ends the wait in progress or, when none is, the thread's next wait; the
  // thread ends when its wait reports the cancellation, so none is left over for a later watch.
  CSKFModule::Instance()->_SKF_CancelWaitForDevEvent();
  pthread_join(m_watchThread, nullptr);
  m_bWatching = false;
}

void* MainWindow::WatchThread(void*) {
  qDebug("pthread start!\n");
  CSKFModule* skf = CSKFModule::Instance();
  for (;;) {
    char name[kNameBlockSize];
    std::memset(name, 0, sizeof name);
    ULONG length = kNameBlockSize;
    ULONG event = 0;
    const ULONG rv = skf->_SKF_WaitForDevEvent(name, &length, &event);
    qDebug("\nulEvent=%d\n", static_cast<int>(event));
    if (rv == SAR_OK) {
      qDebug("SAR_OK watch thread\n");
      if (event == 0) break;  // the wait was cancelled
      if (event != kEventInserted && event != kEventRemoved) continue;
      if (event == kEventInserted)
        qDebug("Device Insert!\n");
      else
        qDebug("Device Remove!\n");
      // The name goes on in a block of its own, with its zero; one that can't have it is dropped.
      if (length >= static_cast<ULONG>(kNameBlockSize)) continue;
      char* block = new char[kNameBlockSize]();
      std::memcpy(block, name, length);
      if (!StartDetached(event == kEventInserted ? WatchThread_InsertDevice
                                                 : WatchThread_RemoveDevice1,
                         block))
        delete[] block;
    } else if (rv == SAR_CANCEL) {
      qDebug("SAR_CANCEL watch thread\n");
      break;
    } else {
      // A wait that keeps failing never takes the cancellation: stop on the flag instead.
      if (s_bWatchStop) break;
      // A wait that fails at once would otherwise keep a core busy.
      for (auto waited = std::chrono::milliseconds(0); waited < kRetryPause && !s_bWatchStop;
           waited += kPauseSlice)
        std::this_thread::sleep_for(kPauseSlice);
    }
  }
  s_bWatchRunning = false;
  return nullptr;
}

void* MainWindow::WatchThread_InsertDevice(void* arg) {
  char* block = static_cast<char*>(arg);
  qDebug("InsertDevice watch thread\n");
  auto* device = new CDevice(QString::fromUtf8(block));
  delete[] block;
  if (device->OnInsert() != SAR_OK) {
    delete device;  // never listed, never shown
    return nullptr;
  }
  SemWait(&s_semInserted1);
  s_pDevInserted = device;
  sem_post(&s_semInserted0);
  return nullptr;
}

void* MainWindow::WatchThread_RemoveDevice1(void* arg) {
  char* block = static_cast<char*>(arg);
  SemWait(&s_semRemoved1);
  std::memcpy(s_bufDeviceRemoved, block, kNameBlockSize);
  s_bufDeviceRemoved[kNameBlockSize - 1] = '\0';
  sem_post(&s_semRemoved0);
  delete[] block;
  return nullptr;
}

void* MainWindow::WatchThread_DeviceControlInserted(void*) {
  for (;;) {
    SemWait(&s_semInserted0);
    g_global.InsertDevice(s_pDevInserted);
    s_pDevInserted = nullptr;
    sem_post(&s_semInserted1);
  }
  return nullptr;
}

void* MainWindow::WatchThread_DeviceControlRemoved(void*) {
  for (;;) {
    qDebug("WatchThread_DeviceControlRemoved watch thread\n");
    SemWait(&s_semRemoved0);
    CDevice* device = g_global.RemoveDevice(s_bufDeviceRemoved);
    // Without a thread of its own the node is retired here, so that it is still reclaimed.
    if (device && !StartDetached(WatchThread_RemoveDevice, device)) g_global.RetireDevice(device);
    sem_post(&s_semRemoved1);
  }
  return nullptr;
}

void* MainWindow::WatchThread_RemoveDevice(void* arg) {
  qDebug("WatchThread_RemoveDevice watch thread\n");
  // OnRemove() and the delete follow in the GUI thread, once the tree and the selection no
  // longer lead to the node or its subtree.
  g_global.RetireDevice(static_cast<CDevice*>(arg));
  return nullptr;
}

void MainWindow::CreateStatusBar() {
  auto makeLabel = [this](int width, const QString& text) {
    auto* label = new QLabel(this);
    label->setFixedSize(width, 22);
    label->setFrameStyle(QFrame::NoFrame | QFrame::Sunken);
    label->setText(text);
    return label;
  };
  auto makeSeparator = [] {
    auto* separator = new QPushButton();  // the status bar takes it over when it is added
    separator->setFixedSize(1, 22);
    return separator;
  };

  m_labelCompany = makeLabel(100, tr("Quirno"));
  m_labelDevice = makeLabel(241, tr("当前设备："));
  m_labelSN = makeLabel(241, tr("SN："));

  QStatusBar* bar = statusBar();
  bar->addWidget(m_labelCompany, 0);
  bar->addWidget(makeSeparator(), 0);
  bar->addWidget(m_labelDevice, 0);
  bar->addWidget(makeSeparator(), 0);
  bar->addWidget(m_labelSN, 0);
}

void MainWindow::UpdateStatus() {
  CDevice* device = g_global.m_pDevice;
  if (device) {
    CTextFit::SetText(m_labelDevice, tr("当前设备：") + device->GetLabel());
    DEVINFO info;
    std::memset(&info, 0, sizeof(info));
    device->GetTokenInfo(&info);
    CTextFit::SetText(m_labelSN, tr("SN：") + DevInfoText(info.SerialNumber));
  } else {
    CTextFit::SetText(m_labelDevice, tr("当前设备："));
    CTextFit::SetText(m_labelSN, tr("SN："));
  }
  UpdateInfo();
}

void MainWindow::UpdateTreeView() {
  g_global.DisplayCertTree(m_treeView);
  TreeSelectItem();
  // The pass dropped the items of the nodes removed before it, and the selection now comes
  // from the remaining items: those nodes are out of reach.
  g_global.ReclaimRemoved();
  UpdateStatus();
}

void MainWindow::on_treeView_pressed(const QModelIndex& index) {
  if (g_global.m_bUpdating) return;
  StoreSelection(SelectionFrom(index));
  UpdateStatus();
}

void MainWindow::on_pushButton_clicked() {
  ui->pushButton->setEnabled(false);
  ReloadDevices();
  ui->pushButton->setEnabled(true);
}

void MainWindow::on_pushButton_2_clicked() {
  if (!g_global.m_pDevice) {
    CUIPrompt::About(this, tr("修改用户密码"), tr("请选择一个设备"));
    return;
  }
  if (!g_global.m_pApplication) {
    CUIPrompt::About(this, tr("修改用户密码"), tr("请选择一个应用"));
    return;
  }
  m_pModifyDlg = new ModifyPasswordDialog(this);
  // The tries left are shown before the user types.
  ULONG maxTries = 0;
  ULONG triesLeft = 0;
  if (g_global.m_pDevice->GetUserPinInfo(g_global.m_pApplication->GetRawName(), &maxTries,
                                         &triesLeft) == SAR_OK)
    m_pModifyDlg->SetTriesLeft(triesLeft);
  if (CUIPrompt::Exec(m_pModifyDlg) == QDialog::Accepted)
    ModifyPassword(m_pModifyDlg->GetOldPin(), m_pModifyDlg->GetNewPin());
  delete m_pModifyDlg;
  m_pModifyDlg = nullptr;
}

void MainWindow::ModifyPassword(QString oldPin, QString newPin) {
  CDevice* device = g_global.m_pDevice;
  CApplication* application = g_global.m_pApplication;
  if (!device || !application) return;
  const QByteArray oldBytes = oldPin.toLatin1();
  const QByteArray newBytes = newPin.toLatin1();
  ULONG tries = 0;
  const ULONG rv = device->ChangePIN(application->GetRawName(), oldBytes.constData(),
                                     newBytes.constData(), &tries);
  CUIPrompt::About(nullptr, tr("提示"), ChangePinResultText(rv, tries));
}

QString MainWindow::ChangePinResultText(ULONG rv, ULONG tries) {
  if (rv == SAR_OK) return tr("密码修改成功");
  // Only a wrong or locked PIN speaks of tries; any other failure names its code.
  if (rv == SAR_PIN_LOCKED || (rv == SAR_PIN_INCORRECT && tries == 0)) return tr("设备已经锁定");
  if (rv == SAR_PIN_INCORRECT) {
    if (tries == 1) return tr("您还有最后一次尝试机会，再次输入错误会导致您的Tavrin被锁定！");
    return tr("您输入的原用户密码错误请重新输入,您还可以尝试") + QString::number(tries) +
           tr("次机会！");
  }
  return tr("修改密码失败") + " 0x" +
         QString::number(rv, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

void MainWindow::on_pushButton_3_clicked() {
  Crypt_Cert* cert = g_global.m_pCert;
  if (!cert) {
    CUIPrompt::About(this, tr("保存证书"), tr("请选择一个证书"));
    return;
  }
  // The common name comes from the certificate: it must not lead the proposal elsewhere.
  QString name = cert->GetSubjectName();
  name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
  // DER is offered first; the filter chosen decides the format written.
  const QString derFilter = tr("CER Files (*.cer)");
  const QString pemFilter = tr("PEM Files (*.pem)");
  QString chosen = derFilter;
  const QString path =
      CUIPrompt::GetSaveFileName(this, tr("Save As"), QDir::homePath() + "/" + name + ".cer",
                                 derFilter + ";;" + pemFilter, &chosen);
  if (path.isNull()) return;
  const Crypt_Cert::Format format =
      chosen == pemFilter ? Crypt_Cert::Format::Pem : Crypt_Cert::Format::Der;
  const QString text = cert->SaveCert(path, format) == 0 ? tr("保存成功") : tr("保存失败");
  CUIPrompt::Information(nullptr, tr("保存证书"), text);
}

bool MainWindow::OpenSoftwareKey(const QString& path) {
  const QString title = tr("打开证书文件");
  const QFileInfo file(path);
  if (!file.isFile()) {
    CUIPrompt::About(this, title, tr("证书文件不存在：") + path);
    return false;
  }
  for (int attempt = 0; attempt < kPasswordTries; ++attempt) {
    OpenPfxDialog dialog(file.fileName(), this);
    if (CUIPrompt::Exec(&dialog) != QDialog::Accepted) return false;
    QByteArray password = dialog.GetPassword();
    dialog.ClearPassword();
    const ULONG rv = g_global.OpenSoftwareKey(file.absoluteFilePath(), password);
    password.fill('\0');
    if (rv == SAR_OK) return true;
    if (rv != SAR_PIN_INCORRECT) {
      CUIPrompt::About(this, title, tr("无法打开证书文件：") + path);
      return false;
    }
    CUIPrompt::About(this, title, tr("证书文件密码错误"));
  }
  return false;
}

bool MainWindow::SelectFirstCertificate() {
  // Depth first, in row order: the first certificate item of the tree.
  std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) {
    for (int row = 0; row < m_model->rowCount(parent); ++row) {
      QModelIndex index = m_model->index(row, 0, parent);
      if (dynamic_cast<Crypt_Cert*>(NodeAt(index))) return index;
      QModelIndex below = find(index);
      if (below.isValid()) return below;
    }
    return QModelIndex();
  };
  QModelIndex index = find(QModelIndex());
  if (!index.isValid()) return false;
  m_treeView->setCurrentIndex(index);
  on_treeView_pressed(index);
  return true;
}

void MainWindow::TreeSelectItem() {
  QModelIndex current = m_treeView->currentIndex();
  if (!current.isValid()) {
    qDebug("Select First Node!\n");
    QModelIndex first = m_model->index(0, 0);
    m_treeView->setCurrentIndex(first);
    on_treeView_pressed(first);
    return;
  }
  Selection s = SelectionFrom(current);
  if (!(s == CurrentSelection())) StoreSelection(s);
}

void MainWindow::UpdateInfo() {
  if (Crypt_Cert* cert = g_global.m_pCert) {
    UpdateDeviceInfo(false);
    UpdateCertInfo(true);
    // The certificate's texts are shown as they are, never as markup (the issuer's label
    // shows rich text: it gets them escaped).
    CTextFit::SetText(ui->label_18, cert->GetProviderName());
    CTextFit::SetText(ui->label_19, cert->GetSubjectName());
    CTextFit::SetText(ui->label_20, CertTimeText(cert->GetNotBeforeTime()));
    CTextFit::SetText(ui->label_21, CertTimeText(cert->GetNotAfterTime()));
    return;
  }
  if (!g_global.m_pDevice) {
    UpdateDeviceInfo(false);
    UpdateCertInfo(false);
    // With no key at all the pane says so.
    ui->label_22->setVisible(g_global.GetDevCount() == 0);
    return;
  }
  UpdateCertInfo(false);
  UpdateDeviceInfo(true);
  DEVINFO info;
  std::memset(&info, 0, sizeof(info));
  const bool read = g_global.m_pDevice->GetTokenInfo(&info) == SAR_OK;
  QString label = DevInfoText(info.Label);
  // A key without a label goes by its node's name.
  if (read && label.isEmpty()) label = g_global.m_pDevice->GetName();
  CTextFit::SetText(ui->label_3, label);
  CTextFit::SetText(ui->label_5, QString::number(info.TotalSpace) + "B");
  CTextFit::SetText(ui->label_7, QString::number(info.FreeSpace) + "B");
  CTextFit::SetText(ui->label_9, DevInfoText(info.Issuer));
  CTextFit::SetText(ui->label_11, VersionText(info.HWVersion));
  CTextFit::SetText(ui->label_13, VersionText(info.FirmwareVersion));
}

void MainWindow::UpdateDeviceInfo(bool show) {
  if (show) ui->groupBox_2->setTitle(tr("设备信息"));
  ui->label_22->hide();
  for (QLabel* label : {ui->label_2, ui->label_3, ui->label_4, ui->label_5, ui->label_6,
                        ui->label_7, ui->label_8, ui->label_9, ui->label_10, ui->label_11,
                        ui->label_12, ui->label_13})
    label->setVisible(show);
}

void MainWindow::UpdateCertInfo(bool show) {
  if (show) ui->groupBox_2->setTitle(tr("证书信息"));
  for (QLabel* label : {ui->label_14, ui->label_15, ui->label_16, ui->label_17, ui->label_18,
                        ui->label_19, ui->label_20, ui->label_21})
    label->setVisible(show);
}
