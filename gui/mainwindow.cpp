#include "mainwindow.h"

#include <QDebug>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <cstring>

#include "cdevice.h"
#include "cglobal.h"
#include "cuitreectrl.h"
#include "ui_mainwindow.h"

sem_t MainWindow::s_semInserted0;
sem_t MainWindow::s_semInserted1;
CDevice* MainWindow::s_pDevInserted = nullptr;
sem_t MainWindow::s_semRemoved0;
sem_t MainWindow::s_semRemoved1;
char MainWindow::s_bufDeviceRemoved[260];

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
    // Application, container and certificate nodes are picked up here once the tree has them.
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

// "major.0minor", as the information pane shows versions.
QString VersionText(const VERSION& v) {
  return QString::number(v.major) + ".0" + QString::number(v.minor);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui_MainWindow) {
  sem_init(&s_semInserted0, 0, 0);
  sem_init(&s_semInserted1, 0, 1);
  sem_init(&s_semRemoved0, 0, 0);
  sem_init(&s_semRemoved1, 0, 1);
  InitKarvelResources();
  ui->setupUi(this);

  setWindowIcon(QIcon(":/resources/quirno.ico"));

  m_treeView = ui->treeView;
  m_model = new QStandardItemModel(m_treeView);
  m_treeView->setModel(m_model);
  m_treeView->setHeaderHidden(true);

  connect(m_treeView, &CUITreeCtrl::UpdateTree, this, &MainWindow::UpdateTreeView);
  connect(&g_global, &CDeviceControl::UpdateTree_device, this, &MainWindow::UpdateTreeView);

  m_treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

MainWindow::~MainWindow() { delete ui; }

void MainWindow::OnInitDialog() {
  CreateStatusBar();
  g_global.Init();
  // The device watch threads are started here once the hot-plug watch is in place.
  m_treeView->OnInit();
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
    m_labelDevice->setText(tr("当前设备：") + device->GetLabel());
    DEVINFO info;
    std::memset(&info, 0, sizeof(info));
    device->GetTokenInfo(&info);
    m_labelSN->setText(tr("SN：") + DevInfoText(info.SerialNumber));
  } else {
    m_labelDevice->setText(tr("当前设备："));
    m_labelSN->setText(tr("SN："));
  }
  UpdateInfo();
}

void MainWindow::UpdateTreeView() {
  g_global.DisplayCertTree(m_treeView);
  TreeSelectItem();
  UpdateStatus();
}

void MainWindow::on_treeView_pressed(const QModelIndex& index) {
  if (g_global.m_bUpdating) return;
  StoreSelection(SelectionFrom(index));
  UpdateStatus();
}

void MainWindow::on_pushButton_clicked() {
  ui->pushButton->setEnabled(false);
  ui->pushButton->setEnabled(true);
}

void MainWindow::on_pushButton_2_clicked() {
  // Changing the user PIN arrives with the PIN dialog.
}

void MainWindow::on_pushButton_3_clicked() {
  // Saving a certificate arrives with the certificate nodes.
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
  if (g_global.m_pCert) {
    UpdateDeviceInfo(false);
    UpdateCertInfo(true);
    // The certificate's issuer, subject and validity are filled in with the certificate nodes.
    return;
  }
  if (!g_global.m_pDevice) {
    UpdateDeviceInfo(false);
    UpdateCertInfo(false);
    return;
  }
  UpdateCertInfo(false);
  UpdateDeviceInfo(true);
  DEVINFO info;
  std::memset(&info, 0, sizeof(info));
  g_global.m_pDevice->GetTokenInfo(&info);
  ui->label_3->setText(DevInfoText(info.Label));
  ui->label_5->setText(QString::number(info.TotalSpace) + "B");
  ui->label_7->setText(QString::number(info.FreeSpace) + "B");
  ui->label_9->setText(DevInfoText(info.Issuer));
  ui->label_11->setText(VersionText(info.HWVersion));
  ui->label_13->setText(VersionText(info.FirmwareVersion));
}

void MainWindow::UpdateDeviceInfo(bool show) {
  if (show) ui->groupBox_2->setTitle(tr("设备信息"));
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
