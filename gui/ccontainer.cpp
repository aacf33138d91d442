/*
 * Keeps one container of an application by raw and decoded name. EnumCerts opens it on an already
 * open application, fills its certificate slots and closes it. DisplayCertTree hangs the
 * certificates' items under the container's own item.
 */
#include "ccontainer.h"

#include <QStandardItem>
#include <QVariant>

#include "cskfmodule.h"

CContainer::CContainer(const QByteArray& rawName)
    : m_strName(QString::fromUtf8(rawName)), m_rawName(rawName) {}

CContainer::~CContainer() = default;

ULONG CContainer::EnumCerts(HAPPLICATION hApp) {
  CSKFModule* skf = CSKFModule::Instance();
  // A copy: data() then gives a writable buffer apart from m_rawName.
  QByteArray name = m_rawName;
  HCONTAINER hCon = nullptr;
  ULONG rv = skf->_SKF_OpenContainer(hApp, name.data(), &hCon);
  if (rv != SAR_OK) return rv;
  rv = m_certs.EnumCerts(hCon, m_strName);
  skf->_SKF_CloseContainer(hCon);
  return rv;
}

void CContainer::DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent) {
  if (!parent) return;
  auto* item = new QStandardItem(m_strName);
  item->setData(QVariant::fromValue(static_cast<void*>(static_cast<IObjTree*>(this))),
                TREE_NODE_ROLE);
  SetItem(item);
  m_certs.DisplayCertTree(tree, item);
  parent->appendRow(item);
}
