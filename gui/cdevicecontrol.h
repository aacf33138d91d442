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
  // Drops every node (OnExit, then delete), the retired ones too, empties the list and clears
  // the window's selection. Call it with the tree emptied: items must not outlive their nodes.
  void Exit();

  // Replaces every node of the same name by `device` (which the list then owns), appended at
  // the end, and signals the window. The replaced nodes are retired.
  void InsertDevice(CDevice* device);
  // Unlinks the first node of that name and signals the window; returns it (or null). The
  // caller owns it and hands it back through RetireDevice.
  CDevice* RemoveDevice(const char* name);
  // Takes over a node that is no longer listed and signals the window. Retired nodes are kept
  // alive until a tree refresh has dropped their items and re-derived the selection (tree
  // items are matched to nodes by address, and a press on a stale item reads its node).
  void RetireDevice(CDevice* device);
  // After the refresh that followed DisplayCertTree: OnRemove() and delete for every node
  // retired before that pass. GUI thread only.
  void ReclaimRemoved();
  // Number of retired nodes not yet reclaimed.
  int GetRetiredCount();

  // Opens a PKCS#12 file as a software key: connects to it, gives the password to its
  // application "Default" and, when the password opens the file, lists it as a node that
  // keeps the password, and signals the window. SAR_PIN_INCORRECT when the password does not
  // open it, SAR_FILE_NOT_EXIST when no such file is there, or the failing SKF result.
  // Enumeration never finds such a key: it stays listed across Exit and Init until
  // ForgetSoftwareKeys.
  ULONG OpenSoftwareKey(const QString& path, const QByteArray& password);
  // Forgets the software keys opened and their passwords (the window that opened them ends).
  void ForgetSoftwareKeys();

  // First node whose name equals name (case-sensitive), or null.
  CDevice* GetInstance(const char* name);
  // Node at that position, or null.
  CDevice* GetInstance(int index);
  // New node for the name, appended to the list.
  CDevice* CreateInstance(const char* name);
  // Unlinks a node; it is freed once the tree no longer shows it (see RetireDevice).
  void DeleteInstance(CDevice* device);
  int GetDevCount();

  // Brings the tree's model in line with the list: items of devices no longer listed are
  // removed, items for devices not shown yet are appended, and the tree is expanded. The
  // nodes retired so far become due for ReclaimRemoved.
  void DisplayCertTree(CUITreeCtrl* tree);
  // Empties the tree's model.
  void ClearCertTree(CUITreeCtrl* tree);
  void UpdateTree();

 signals:
  void UpdateTree_device();

 protected:
  static QList<CDevice*> m_listDev;
  static QMutex m_cs;

 private:
  // Under m_cs: first node of that name, or null.
  static CDevice* FindLocked(const QString& name);
  // Under m_cs: unlinked nodes waiting for a refresh, and those a refresh has made due.
  static QList<CDevice*> m_listRetired;
  // Under m_cs: set by Exit, cleared by Init. A node retired after Exit (by a watch thread
  // that was still on its way) is freed at once: no refresh will come to reclaim it.
  static bool m_bExited;
  static QList<CDevice*> m_listReclaim;
  // Under m_cs: the software keys opened, with their passwords, in the order they were opened.
  struct SoftwareKey {
    QString path;
    QByteArray password;
  };
  static QList<SoftwareKey> m_listSoftware;
};
