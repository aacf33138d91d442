/*
 * Keeps the process-wide list of key nodes in static lists guarded by one mutex, shared by the
 * threads that insert or remove keys and by the tree code. A node leaves the live list in steps.
 * InsertDevice (for a node of the same name), RetireDevice and DeleteInstance put it on the
 * retired list. The next DisplayCertTree moves retired nodes to the reclaim list while it removes
 * their rows, and ReclaimRemoved then frees them. Exit frees every node and marks the control
 * exited. Software keys are remembered by path and password so that Init can list them again.
 */
#include "cdevicecontrol.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>
#include <QStandardItem>
#include <QStandardItemModel>
#include <cstring>
#include <string>
#include <vector>

#include "cdevice.h"
#include "cglobal.h"
#include "cskfmodule.h"
#include "cuitreectrl.h"

QList<CDevice*> CDeviceControl::m_listDev;
QMutex CDeviceControl::m_cs;
QList<CDevice*> CDeviceControl::m_listRetired;
bool CDeviceControl::m_bExited = false;
QList<CDevice*> CDeviceControl::m_listReclaim;
QList<CDeviceControl::SoftwareKey> CDeviceControl::m_listSoftware;

namespace {

// The node an item stands for, as stored in its data (never dereferenced here).
const void* ItemNode(const QStandardItem* item) {
  if (!item) return nullptr;
  QVariant v = item->data(TREE_NODE_ROLE);
  // Stored as a void pointer; a value that is neither that nor convertible to it gives null, so
  // its row counts as stale.
  if (v.userType() != QMetaType::VoidStar && !v.convert(QMetaType::VoidStar)) return nullptr;
  return v.value<void*>();
}

}  // namespace

CDeviceControl::CDeviceControl(QObject* parent) : QObject(parent) {}

CDeviceControl::~CDeviceControl() { ForgetSoftwareKeys(); }

void CDeviceControl::ForgetSoftwareKeys() {
  QMutexLocker lock(&m_cs);
  for (SoftwareKey& key : m_listSoftware) key.password.fill('\0');
  m_listSoftware.clear();
}

namespace {

// Whether the password opens the file: connect, open "Default", verify, close.
ULONG TryPassword(const QString& path, const QByteArray& password) {
  CSKFModule* skf = CSKFModule::Instance();
  QByteArray name = path.toUtf8();
  DEVHANDLE hDev = nullptr;
  ULONG rv = skf->_SKF_ConnectDev(name.data(), &hDev);
  if (rv != SAR_OK) return rv;
  char appName[] = "Default";
  HAPPLICATION hApp = nullptr;
  rv = skf->_SKF_OpenApplication(hDev, appName, &hApp);
  if (rv == SAR_OK) {
    QByteArray pin = password;
    pin.detach();
    ULONG retry = 0;
    rv = skf->_SKF_VerifyPIN(hApp, USER_TYPE, pin.data(), &retry);
    pin.fill('\0');
    skf->_SKF_CloseApplication(hApp);
  }
  skf->_SKF_DisConnectDev(hDev);
  return rv;
}

}  // namespace

ULONG CDeviceControl::OpenSoftwareKey(const QString& path, const QByteArray& password) {
  if (!QFileInfo(path).isFile()) return SAR_FILE_NOT_EXIST;
  // The password is checked before any node exists, so a file that does not open adds nothing.
  const ULONG rv = TryPassword(path, password);
  if (rv != SAR_OK) return rv;
  auto* device = new CDevice(path);
  device->SetPassword(password);
  device->OnInit();
  {
    QMutexLocker lock(&m_cs);
    bool known = false;
    // Each entry with this path gets the new password; a path seen for the first time is appended.
    for (SoftwareKey& key : m_listSoftware) {
      if (key.path != path) continue;
      key.password.fill('\0');
      key.password = password;
      known = true;
    }
    if (!known) m_listSoftware.append({path, password});
  }
  InsertDevice(device);
  return SAR_OK;
}

ULONG CDeviceControl::Init() {
  qDebug("CDeviceControl::Init\n");
  {
    QMutexLocker lock(&m_cs);
    // Cleared so that, after an earlier Exit, RetireDevice queues nodes again instead of freeing
    // them.
    m_bExited = false;
  }
  CSKFModule* skf = CSKFModule::Instance();
  ULONG size = 0;
  ULONG rv = skf->_SKF_EnumDev(TRUE, nullptr, &size);
  if (rv != SAR_OK) return rv;
  if (size > 0) {
    // One zero byte more than asked for, so that the walk below ends inside the buffer even
    // when the list comes back without its final terminator.
    std::vector<char> list(static_cast<size_t>(size) + 1, '\0');
    rv = skf->_SKF_EnumDev(TRUE, list.data(), &size);
    if (rv != SAR_OK) return rv;

    const char* p = list.data();
    const char* end = list.data() + list.size();
    // Example: a returned list "A", zero, "B", zero, zero yields "A" (n = 1, p moves by 2), then
    // "B", and the empty name at the third zero ends the walk.
    while (p < end && *p) {
      size_t n = strnlen(p, static_cast<size_t>(end - p));
      const QString name = QString::fromUtf8(p, static_cast<int>(n));
      // Looked up and added under one lock: an insertion thread may add the same key meanwhile.
      QMutexLocker lock(&m_cs);
      // A name already listed keeps its node, so repeated Init calls add no duplicates.
      if (!FindLocked(name)) m_listDev.append(new CDevice(name));
      p += n + 1;
    }
  }

  QMutexLocker lock(&m_cs);
  // The software keys opened before: enumeration does not find them.
  for (const SoftwareKey& key : m_listSoftware) {
    if (FindLocked(key.path)) continue;
    auto* device = new CDevice(key.path);
    device->SetPassword(key.password);
    m_listDev.append(device);
  }
  // Every listed node is read, including those from earlier calls, while the lock is held.
  for (CDevice* device : m_listDev) device->OnInit();
  return SAR_OK;
}

void CDeviceControl::Exit() {
  QList<CDevice*> removed;
  {
    QMutexLocker lock(&m_cs);
    m_bExited = true;
    for (CDevice* device : m_listDev) {
      device->OnExit();
      delete device;
    }
    m_listDev.clear();
    // Retired and reclaim nodes are freed only after the lock is released.
    removed = m_listRetired + m_listReclaim;
    m_listRetired.clear();
    m_listReclaim.clear();
  }
  for (CDevice* device : removed) {
    device->OnRemove();
    delete device;
  }
  g_global.m_pDevice = nullptr;
  g_global.m_pApplication = nullptr;
  g_global.m_pContainer = nullptr;
  g_global.m_pCert = nullptr;
}

void CDeviceControl::InsertDevice(CDevice* device) {
  if (!device) return;
  {
    QMutexLocker lock(&m_cs);
    // Walked backwards so that takeAt does not shift indices still to be visited.
    for (int i = m_listDev.size() - 1; i >= 0; --i) {
      if (m_listDev.at(i)->GetName() == device->GetName())
        m_listRetired.append(m_listDev.takeAt(i));
    }
    m_listDev.append(device);
  }
  emit UpdateTree_device();
}

CDevice* CDeviceControl::RemoveDevice(const char* name) {
  if (!name) return nullptr;
  CDevice* device = nullptr;
  {
    QMutexLocker lock(&m_cs);
    device = FindLocked(QString::fromUtf8(name));
    // No list here holds the node afterwards, so the caller must retire or free it; its row goes
    // on the next tree pass.
    if (device) m_listDev.removeOne(device);
  }
  emit UpdateTree_device();
  return device;
}

void CDeviceControl::RetireDevice(CDevice* device) {
  if (!device) return;
  bool late = false;
  {
    QMutexLocker lock(&m_cs);
    late = m_bExited;
    // After Exit the node is not queued but freed at once below.
    if (!late) m_listRetired.append(device);
  }
  if (late) {
    device->OnRemove();
    delete device;
    return;
  }
  emit UpdateTree_device();
}

void CDeviceControl::ReclaimRemoved() {
  QList<CDevice*> due;
  {
    QMutexLocker lock(&m_cs);
    // Swapped out under the lock and freed outside it, so no lock is held while nodes are torn
    // down.
    due.swap(m_listReclaim);
  }
  for (CDevice* device : due) {
    device->OnRemove();
    delete device;
  }
}

int CDeviceControl::GetRetiredCount() {
  QMutexLocker lock(&m_cs);
  return m_listRetired.size() + m_listReclaim.size();
}

CDevice* CDeviceControl::FindLocked(const QString& name) {
  for (CDevice* device : m_listDev) {
    if (device->GetName() == name) return device;
  }
  return nullptr;
}

CDevice* CDeviceControl::GetInstance(const char* name) {
  if (!name) return nullptr;
  const QString wanted = QString::fromUtf8(name);
  QMutexLocker lock(&m_cs);
  return FindLocked(wanted);
}

CDevice* CDeviceControl::GetInstance(int index) {
  QMutexLocker lock(&m_cs);
  if (index < 0 || index >= m_listDev.size()) return nullptr;
  return m_listDev.at(index);
}

CDevice* CDeviceControl::CreateInstance(const char* name) {
  if (!name) return nullptr;
  CDevice* device = new CDevice(QString::fromUtf8(name));
  QMutexLocker lock(&m_cs);
  // There is no name check, so a second node of the same name can be added, and lookups by name
  // return the first.
  m_listDev.append(device);
  return device;
}

void CDeviceControl::DeleteInstance(CDevice* device) {
  if (!device) return;
  QMutexLocker lock(&m_cs);
  if (!m_listDev.removeOne(device)) return;  // not ours: leave it alone
  // Only a node taken from the live list is queued for the next tree pass.
  m_listRetired.append(device);
}

int CDeviceControl::GetDevCount() {
  QMutexLocker lock(&m_cs);
  return m_listDev.size();
}

void CDeviceControl::DisplayCertTree(CUITreeCtrl* tree) {
  auto* model = tree ? qobject_cast<QStandardItemModel*>(tree->model()) : nullptr;
  if (!model) return;
  QMutexLocker lock(&m_cs);
  // Every node retired until now loses its items in this pass; it can be freed after it.
  m_listReclaim += m_listRetired;
  m_listRetired.clear();

  // Which listed devices already have an item; which items stand for no listed device.
  // Items are matched to nodes by identity only: a stale item's node may no longer exist.
  QSet<const void*> listed;
  // Both sides are cast to IObjTree before being compared as void pointers, which matches how each
  // node stores itself in its item's data.
  for (CDevice* device : m_listDev) listed.insert(static_cast<const IObjTree*>(device));
  QSet<const void*> shown;
  QList<int> staleRows;
  for (int row = 0; row < model->rowCount(); ++row) {
    const void* node = ItemNode(model->item(row));
    // Example: with rows for node A, for retired node X and with no node, and with A and B listed,
    // row 0 counts as shown, rows 1 and 2 as stale, and B gets a new item below.
    if (node && listed.contains(node))
      shown.insert(node);
    else
      staleRows.append(row);
  }

  g_global.m_bUpdating = true;
  // Removed from the highest row down, so the row numbers still to be removed stay valid.
  for (int i = staleRows.size() - 1; i >= 0; --i) model->removeRow(staleRows.at(i));
  g_global.m_bUpdating = false;

  for (CDevice* device : m_listDev) {
    if (!shown.contains(static_cast<const IObjTree*>(device)))
      device->DisplayCertTree(tree, false, false);
  }
  tree->expandAll();
}

void CDeviceControl::ClearCertTree(CUITreeCtrl* tree) {
  auto* model = tree ? qobject_cast<QStandardItemModel*>(tree->model()) : nullptr;
  if (!model) return;
  QMutexLocker lock(&m_cs);
  g_global.m_bUpdating = true;
  model->clear();
  g_global.m_bUpdating = false;
}

void CDeviceControl::UpdateTree() { emit UpdateTree_device(); }
