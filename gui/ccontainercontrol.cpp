/*
 * Owns the containers of one application in listing order. EnumContainers queries the list size,
 * fetches the names and keeps a CContainer for each one that opens. Reading appends, so a reread
 * needs Clear first.
 */
#include "ccontainercontrol.h"

#include "ccontainer.h"
#include "cskfmodule.h"
#include "namelist.h"

CContainerControl::CContainerControl() = default;

CContainerControl::~CContainerControl() = default;

ULONG CContainerControl::EnumContainers(HAPPLICATION hApp) {
  CSKFModule* skf = CSKFModule::Instance();
  ULONG size = 0;
  ULONG rv = skf->_SKF_EnumContainer(hApp, nullptr, &size);
  if (rv != SAR_OK) return rv;
  if (size == 0) return SAR_OK;  // no containers
  // The extra zero byte guarantees a terminator after the last name.
  std::vector<char> list(static_cast<size_t>(size) + 1, '\0');
  rv = skf->_SKF_EnumContainer(hApp, list.data(), &size);
  if (rv != SAR_OK) return rv;

  for (const QByteArray& name : SplitNameList(list)) {
    auto container = std::make_unique<CContainer>(name);
    rv = container->EnumCerts(hApp);
    // rv is overwritten for each container, so the return is the last container's result.
    if (rv == SAR_OK) m_list.push_back(std::move(container));
  }
  return rv;
}

CContainer* CContainerControl::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_list[static_cast<size_t>(index)].get();
}

void CContainerControl::DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent) {
  for (const auto& container : m_list) container->DisplayCertTree(tree, parent);
}

void CContainerControl::Clear() { m_list.clear(); }
