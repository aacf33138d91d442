/*
 * Keeps one application of a key by its raw and decoded name, and opens it only for the span of
 * each call. EnumContainers and ChangePIN each open it on a connected device, do one thing and
 * close it. DisplayCertTree builds its item over its containers' items.
 */
#include "capplication.h"

#include <QStandardItem>
#include <QVariant>

#include "cskfmodule.h"

CApplication::CApplication(const QByteArray& rawName)
    : m_strName(QString::fromUtf8(rawName)), m_rawName(rawName) {}

CApplication::~CApplication() = default;

ULONG CApplication::EnumContainers(DEVHANDLE hDev) {
  CSKFModule* skf = CSKFModule::Instance();
  // A copy, so the writable buffer that data() gives belongs to it and not to m_rawName.
  QByteArray name = m_rawName;
  HAPPLICATION hApp = nullptr;
  ULONG rv = skf->_SKF_OpenApplication(hDev, name.data(), &hApp);
  if (rv != SAR_OK) return rv;
  rv = m_containers.EnumContainers(hApp);
  skf->_SKF_CloseApplication(hApp);
  return rv;
}

ULONG CApplication::ChangePIN(DEVHANDLE hDev, const char* oldPin, const char* newPin,
                              ULONG* retry) {
  CSKFModule* skf = CSKFModule::Instance();
  QByteArray name = m_rawName;
  HAPPLICATION hApp = nullptr;
  ULONG rv = skf->_SKF_OpenApplication(hDev, name.data(), &hApp);
  if (rv != SAR_OK) return rv;
  rv = skf->_SKF_ChangePIN(hApp, USER_TYPE, const_cast<char*>(oldPin), const_cast<char*>(newPin),
                           retry);
  skf->_SKF_CloseApplication(hApp);
  return rv;
}

void CApplication::DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent) {
  if (!parent) return;
  auto* item = new QStandardItem(m_strName);
  // The node is stored as an IObjTree pointer in void form, which is the form tree code compares
  // items against.
  item->setData(QVariant::fromValue(static_cast<void*>(static_cast<IObjTree*>(this))),
                TREE_NODE_ROLE);
  SetItem(item);
  m_containers.DisplayCertTree(tree, item);
  parent->appendRow(item);
}
