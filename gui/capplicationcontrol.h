// The applications of one key, in the order the key lists them.
#pragma once

#include <QByteArray>
#include <memory>
#include <vector>

#include "skf.h"

class CApplication;
class CUITreeCtrl;
class QStandardItem;

class CApplicationControl {
 public:
  // Result when the application to work on is not on the key.
  static constexpr ULONG kAppNotFound = 0x8A000001;

  CApplicationControl();
  ~CApplicationControl();
  CApplicationControl(const CApplicationControl&) = delete;
  CApplicationControl& operator=(const CApplicationControl&) = delete;

  // Connects to the key of that name, reads its applications, disconnects. The connect's
  // result, else 0.
  ULONG EnumApplication(const char* devName);
  // Lists the connected key's applications and reads each one; an application whose
  // containers cannot be read is left out. The failing list query's result, else the result
  // of the last application.
  ULONG EnumApplication(DEVHANDLE hDev);
  // Changes the user PIN of the application of that name (exact bytes): kAppNotFound when
  // there is none.
  ULONG ChangePIN(DEVHANDLE hDev, const QByteArray& appName, const char* oldPin,
                  const char* newPin, ULONG* retry);

  int GetCount() const { return static_cast<int>(m_list.size()); }
  CApplication* GetAt(int index) const;
  CApplication* Find(const QByteArray& appName) const;
  void DisplayCertTree(CUITreeCtrl* tree, QStandardItem* parent);
  void Clear();

 private:
  std::vector<std::unique_ptr<CApplication>> m_list;
};
