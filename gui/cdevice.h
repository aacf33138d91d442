// One attached key in the device tree: its name as enumerated and the device information
// read when it was found.
#pragma once

#include <QString>

#include "iobjtree.h"
#include "skf.h"

class CUITreeCtrl;

class CDevice : public IObjTree {
 public:
  explicit CDevice(const QString& name);
  ~CDevice() override;

  // Reads the key (device information and its applications). Returns the connect result.
  ULONG OnInit();
  // Drop what was read from the key (the key was pulled out / the list is torn down).
  void OnRemove();
  void OnExit();

  const QString& GetName() const { return m_strName; }
  // Device information as read by OnInit.
  const DEVINFO& GetDevInfo() const { return m_devInfo; }

  // Reads the token label afresh; "未格式化的设备 !!" when the key cannot be read.
  QString GetLabel();
  // Reads the device information afresh into *pInfo; the first failing result or 0.
  ULONG GetTokenInfo(DEVINFO* pInfo);

  // Appends this device's subtree as a new top-level row of the tree's model.
  void DisplayCertTree(CUITreeCtrl* tree, bool unused, bool useName);

 private:
  QString m_strName;
  DEVINFO m_devInfo;
};

// Text of a fixed-size, normally zero-terminated text field of a record (UTF-8). Stops at the
// field's end when the terminator is missing.
QString DevInfoText(const char* field, size_t size);
template <size_t N>
QString DevInfoText(const char (&field)[N]) {
  return DevInfoText(field, N);
}
