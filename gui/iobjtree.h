// Common base of the nodes shown in the device tree (device, application, container,
// certificate). A node knows the model item that shows it; the item carries a pointer back
// to the node in role TREE_NODE_ROLE.
#pragma once

#include <Qt>

class QStandardItem;

// Data role of a tree item that holds its node as a void* variant.
constexpr int TREE_NODE_ROLE = Qt::UserRole + 1;

class IObjTree {
 public:
  IObjTree() = default;
  IObjTree(const IObjTree&) = delete;
  IObjTree& operator=(const IObjTree&) = delete;
  virtual ~IObjTree();

  QStandardItem* GetItem() const { return m_pItem; }
  void SetItem(QStandardItem* item) { m_pItem = item; }

 protected:
  QStandardItem* m_pItem = nullptr;  // owned by the model
};
