#include "cdevice.h"

#include <QDebug>
#include <QStandardItem>
#include <QStandardItemModel>
#include <cstring>

#include "cuitreectrl.h"

QString DevInfoText(const char* field, size_t size) {
  return QString::fromUtf8(field, static_cast<int>(strnlen(field, size)));
}

CDevice::CDevice(const QString& name) : m_strName(name) {
  std::memset(&m_devInfo, 0, sizeof(m_devInfo));
}

CDevice::~CDevice() = default;

ULONG CDevice::OnInit() {
  // Reading the key (connect, device information, applications) plugs in here once the
  // middleware can connect to a key; until then the node keeps its zeroed information.
  return SAR_OK;
}

void CDevice::OnRemove() { qDebug("CDevice::OnRemove\n"); }

void CDevice::OnExit() { qDebug("CDevice::OnExit\n"); }

QString CDevice::GetLabel() {
  DEVINFO info;
  std::memset(&info, 0, sizeof(info));
  if (GetTokenInfo(&info) != SAR_OK) return QString::fromUtf8("未格式化的设备 !!");
  return DevInfoText(info.Label);
}

ULONG CDevice::GetTokenInfo(DEVINFO* pInfo) {
  if (!pInfo) return SAR_INVALIDPARAMERR;
  // Connect by name, SKF_GetDevInfo, disconnect: arrives with the middleware's connect
  // function. Until then the record stays as the caller passed it.
  return SAR_NOTSUPPORTYETERR;
}

void CDevice::DisplayCertTree(CUITreeCtrl* tree, bool /*unused*/, bool useName) {
  qDebug("CDevice::DisplayCertTree\n");
  auto* model = tree ? qobject_cast<QStandardItemModel*>(tree->model()) : nullptr;
  if (!model) return;
  auto* item = new QStandardItem(useName ? m_strName : GetLabel());
  item->setData(QVariant::fromValue(static_cast<void*>(static_cast<IObjTree*>(this))),
                TREE_NODE_ROLE);
  SetItem(item);
  // The application, container and certificate items go under the device item here.
  model->appendRow(item);
}
