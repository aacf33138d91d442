/*
 * Models one key as a tree node. Each operation connects to the key by its UTF-8 name, does its
 * work and disconnects, with no handle kept between calls. Read fills the stored device
 * information and, while no subtree is shown, rebuilds the application, container and certificate
 * lists beneath it. For a software key, the stored password is first verified on the application
 * "Default". DisplayCertTree then turns those lists into model items whose data points back at the
 * nodes.
 */
#include "cdevice.h"

#include <QByteArray>
#include <QDebug>
#include <QStandardItem>
#include <QStandardItemModel>
#include <cstring>

#include "capplication.h"
#include "cskfmodule.h"
#include "cuitreectrl.h"

QString DevInfoText(const char* field, size_t size) {
  // Example: a 32-byte field with no zero byte gives 32 bytes of text; a field starting "AB" and
  // then a zero gives "AB".
  return QString::fromUtf8(field, static_cast<int>(strnlen(field, size)));
}

CDevice::CDevice(const QString& name) : m_strName(name) {
  // Zeroed so that GetDevInfo before any successful read returns an all-zero record.
  std::memset(&m_devInfo, 0, sizeof(m_devInfo));
}

CDevice::~CDevice() { m_password.fill('\0'); }

void CDevice::SetPassword(const QByteArray& password) {
  // The old bytes are overwritten before they are replaced, and detach gives the kept copy a
  // buffer not shared with the caller's array.
  m_password.fill('\0');
  m_password = password;
  m_password.detach();
  m_bSoftware = true;
}

namespace {

// Connects to the key of that name (its UTF-8 bytes, as enumeration gave them or as a file's
// path is written). The handle stays null on failure.
ULONG Connect(const QString& name, DEVHANDLE* phDev) {
  QByteArray bytes = name.toUtf8();
  *phDev = nullptr;
  return CSKFModule::Instance()->_SKF_ConnectDev(bytes.data(), phDev);
}

}  // namespace

ULONG CDevice::OnInit() {
  ULONG rvInfo = SAR_OK;
  return Read(&rvInfo);
}

ULONG CDevice::OnInsert() {
  qDebug("CDevice::OnInsert\n");
  ULONG rvInfo = SAR_OK;
  // Unlike OnInit, this also reports a failed device information read when the connect succeeded.
  ULONG rv = Read(&rvInfo);
  return rv != SAR_OK ? rv : rvInfo;
}

ULONG CDevice::Read(ULONG* rvInfo) {
  CSKFModule* skf = CSKFModule::Instance();
  DEVHANDLE hDev = nullptr;
  ULONG rv = Connect(m_strName, &hDev);
  if (rv != SAR_OK) return rv;
  *rvInfo = skf->_SKF_GetDevInfo(hDev, &m_devInfo);
  // A subtree that the tree already shows stays: its items point at its nodes.
  if (*rvInfo == SAR_OK && !(GetItem() && m_apps.GetCount() > 0)) {
    // Reached, for example, for a node with no item yet, or one with an item but no applications;
    // a shown node with two applications skips this block.
    m_apps.Clear();
    // A software key's password opens its files for this reading: the application stays
    // open (and so logged in) while its containers are read, and is closed after.
    HAPPLICATION hApp = nullptr;
    if (m_bSoftware) {
      char appName[] = "Default";
      if (skf->_SKF_OpenApplication(hDev, appName, &hApp) == SAR_OK) {
        // Verified on a private copy that is overwritten right after; the verify's result and
        // tries left are not used.
        QByteArray pin = m_password;
        pin.detach();
        ULONG retry = 0;
        skf->_SKF_VerifyPIN(hApp, USER_TYPE, pin.data(), &retry);
        pin.fill('\0');
      }
    }
    QByteArray name = m_strName.toUtf8();
    // The listing connects again by name while hApp and hDev from above are still open.
    m_apps.EnumApplication(name.constData());
    if (hApp) skf->_SKF_CloseApplication(hApp);
  }
  skf->_SKF_DisConnectDev(hDev);
  return rv;
}

void CDevice::OnRemove() {
  qDebug("CDevice::OnRemove\n");
  m_apps.Clear();
}

void CDevice::OnExit() {
  qDebug("CDevice::OnExit\n");
  m_apps.Clear();
}

QString CDevice::GetLabel() {
  CSKFModule* skf = CSKFModule::Instance();
  DEVHANDLE hDev = nullptr;
  DEVINFO info;
  std::memset(&info, 0, sizeof(info));
  ULONG rv = Connect(m_strName, &hDev);
  if (rv == SAR_OK) rv = skf->_SKF_GetDevInfo(hDev, &info);
  skf->_SKF_DisConnectDev(hDev);  // issued even when the connect failed
  if (rv != SAR_OK) return QString::fromUtf8("未格式化的设备 !!");
  const QString label = DevInfoText(info.Label);
  return label.isEmpty() ? m_strName : label;
}

ULONG CDevice::GetTokenInfo(DEVINFO* pInfo) {
  if (!pInfo) return SAR_INVALIDPARAMERR;
  CSKFModule* skf = CSKFModule::Instance();
  DEVHANDLE hDev = nullptr;
  ULONG rv = Connect(m_strName, &hDev);
  if (rv != SAR_OK) return rv;
  rv = skf->_SKF_GetDevInfo(hDev, pInfo);
  ULONG rvClose = skf->_SKF_DisConnectDev(hDev);
  // The information's error wins; when the read succeeded, a failing disconnect is returned
  // instead.
  return rv != SAR_OK ? rv : rvClose;
}

void CDevice::DisplayCertTree(CUITreeCtrl* tree, bool /*unused*/, bool useName) {
  qDebug("CDevice::DisplayCertTree\n");
  auto* model = tree ? qobject_cast<QStandardItemModel*>(tree->model()) : nullptr;
  if (!model) return;
  // Without useName the label is read from the key, which connects once more for each device
  // shown.
  auto* item = new QStandardItem(useName ? m_strName : GetLabel());
  item->setData(QVariant::fromValue(static_cast<void*>(static_cast<IObjTree*>(this))),
                TREE_NODE_ROLE);
  SetItem(item);
  m_apps.DisplayCertTree(tree, item);
  model->appendRow(item);
}

ULONG CDevice::ChangePIN(const QByteArray& appName, const char* oldPin, const char* newPin,
                         ULONG* retry) {
  CSKFModule* skf = CSKFModule::Instance();
  DEVHANDLE hDev = nullptr;
  ULONG rv = Connect(m_strName, &hDev);
  if (rv != SAR_OK) return rv;
  // Only applications read earlier into m_apps can be found, and names are matched byte for byte.
  rv = m_apps.ChangePIN(hDev, appName, oldPin, newPin, retry);
  skf->_SKF_DisConnectDev(hDev);
  return rv;
}

ULONG CDevice::GetPinInfo(ULONG* retry) {
  CSKFModule* skf = CSKFModule::Instance();
  DEVHANDLE hDev = nullptr;
  ULONG rv = Connect(m_strName, &hDev);
  if (rv != SAR_OK) return rv;
  char appName[] = "Default";
  HAPPLICATION hApp = nullptr;
  rv = skf->_SKF_OpenApplication(hDev, appName, &hApp);
  if (rv == SAR_OK) {
    ULONG maxRetry = 0;
    ULONG remain = 0;
    BOOL isDefault = FALSE;
    rv = skf->_SKF_GetPINInfo(hApp, USER_TYPE, &maxRetry, &remain, &isDefault);
    // retry is optional and is left unchanged on failure.
    if (rv == SAR_OK && retry) *retry = remain;
    skf->_SKF_CloseApplication(hApp);
  }
  skf->_SKF_DisConnectDev(hDev);
  return rv;
}

ULONG CDevice::GetUserPinInfo(const QByteArray& appName, ULONG* maxTries, ULONG* triesLeft) {
  CSKFModule* skf = CSKFModule::Instance();
  DEVHANDLE hDev = nullptr;
  ULONG rv = Connect(m_strName, &hDev);
  if (rv != SAR_OK) return rv;
  QByteArray name = appName;
  HAPPLICATION hApp = nullptr;
  rv = skf->_SKF_OpenApplication(hDev, name.data(), &hApp);
  if (rv == SAR_OK) {
    ULONG most = 0;
    ULONG left = 0;
    BOOL isDefault = FALSE;
    rv = skf->_SKF_GetPINInfo(hApp, USER_TYPE, &most, &left, &isDefault);
    if (rv == SAR_OK) {
      if (maxTries) *maxTries = most;
      if (triesLeft) *triesLeft = left;
    }
    skf->_SKF_CloseApplication(hApp);
  }
  skf->_SKF_DisConnectDev(hDev);
  return rv;
}

ULONG CDevice::ChangeLabel(const QString& label, unsigned int* result) {
  CSKFModule* skf = CSKFModule::Instance();
  DEVHANDLE hDev = nullptr;
  ULONG rv = Connect(m_strName, &hDev);
  if (rv == SAR_OK) {
    QByteArray text = label.toUtf8();
    rv = skf->_SKF_SetLabel(hDev, text.data());
    skf->_SKF_DisConnectDev(hDev);
  }
  // result gets the same value as the return, even when the connect failed.
  if (result) *result = rv;
  return rv;
}
