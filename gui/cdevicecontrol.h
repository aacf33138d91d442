// The process-wide list of attached keys. All access goes through m_cs; the window learns of
// changes through the signal UpdateTree_device() (queued when emitted from another thread).
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>

#include "skf.h"

class CDevice;
class CUITreeCtrl;

class CDeviceControl : public QObject {
  Q_OBJECT

 public:
  explicit CDeviceControl(QObject* parent = nullptr);
  ~CDeviceControl() override;

  // Enumerates the keys and creates and reads their nodes; returns the enumeration's result.
  ULONG Init();
  // Drops every node (OnExit, then delete) and empties the list.
  void Exit();

  // First node whose name equals name (case-sensitive), or null.
  CDevice* GetInstance(const char* name);
  // Node at that position, or null.
  CDevice* GetInstance(int index);
  // New node for the name, appended to the list.
  CDevice* CreateInstance(const char* name);
  // Unlinks and deletes a node.
  void DeleteInstance(CDevice* device);
  int GetDevCount();

  // Brings the tree's model in line with the list: items of devices no longer listed are
  // removed, items for devices not shown yet are appended, and the tree is expanded.
  void DisplayCertTree(CUITreeCtrl* tree);
  // Empties the tree's model.
  void ClearCertTree(CUITreeCtrl* tree);
  void UpdateTree();

 signals:
  void UpdateTree_device();

 protected:
  static QList<CDevice*> m_listDev;
  static QMutex m_cs;
};
