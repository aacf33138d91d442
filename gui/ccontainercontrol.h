// The containers of one application, in the order the key lists them.
#pragma once

#include <memory>
#include <vector>

#include "skf.h"

class CContainer;
class CUITreeCtrl;
class QStandardItem;

class CContainerControl {
 public:
  CContainerControl();
  ~CContainerControl();
  CContainerControl(const CContainerControl&) = delete;
  CContainerControl& operator=(const CContainerControl&) = delete;

  // Lists the open application's containers and reads each one. A container that cannot be
  // opened is left out. Returns the failing list query's result, else the result of the last
  // container. The application stays open.
  ULONG EnumContainers(HAPPLICATION hApp);

  int GetCount() const { return static_cast<int>(m_list.size()); }
  CContainer* GetAt(int index) const;
  void DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent);
  void Clear();

 private:
  std::vector<std::unique_ptr<CContainer>> m_list;
};
