// An application of a key, with its containers.
#pragma once

#include <QByteArray>
#include <QString>

#include "ccontainercontrol.h"
#include "iobjtree.h"
#include "skf.h"

class CUITreeCtrl;
class QStandardItem;

class CApplication : public IObjTree {
 public:
  // rawName: the name's bytes as the key listed them; they are what goes back to the key.
  explicit CApplication(const QByteArray& rawName);
  ~CApplication() override;

  // Opens the application, reads its containers, closes it. The open's result, else the
  // containers' result.
  ULONG EnumContainers(DEVHANDLE hDev);
  // Opens the application, changes its user PIN, closes it. The open's result, else the
  // change's; *retry gets the tries left that the change reports.
  ULONG ChangePIN(DEVHANDLE hDev, const char* oldPin, const char* newPin, ULONG* retry);

  const QString& GetName() const { return m_strName; }
  const QByteArray& GetRawName() const { return m_rawName; }
  CContainerControl& GetContainers() { return m_containers; }
  const CContainerControl& GetContainers() const { return m_containers; }

  // Appends the application's item and its subtree as the last row of parent.
  void DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent);

 private:
  QString m_strName;
  QByteArray m_rawName;
  CContainerControl m_containers;
};
