// One attached key in the device tree: its name as enumerated and the device information
// read when it was found.
#pragma once

#include <QByteArray>
#include <QString>

#include "capplicationcontrol.h"
#include "iobjtree.h"
#include "skf.h"

class CUITreeCtrl;

class CDevice : public IObjTree {
 public:
  explicit CDevice(const QString& name);
  // Overwrites the password it keeps.
  ~CDevice() override;

  // A software key (a PKCS#12 file): the password that each reading gives to its application
  // "Default" first, so that the file's certificates show. Kept while the node lives.
  void SetPassword(const QByteArray& password);

  // Reads the key (device information, then its applications, containers and certificates).
  // Returns the connect result.
  ULONG OnInit();
  // The same for a key that was just plugged in; returns the device information's result.
  ULONG OnInsert();
  // Drop the application subtree (the key was pulled out / the list is torn down).
  void OnRemove();
  void OnExit();

  const QString& GetName() const { return m_strName; }
  // Device information as read by OnInit.
  const DEVINFO& GetDevInfo() const { return m_devInfo; }
  // Applications as read by OnInit / OnInsert.
  CApplicationControl& GetApplications() { return m_apps; }

  // Reads the token label afresh; the node's name when the key has no label, and
  // "未格式化的设备 !!" when the key cannot be read.
  QString GetLabel();
  // Reads the device information afresh into *pInfo; the first failing result or 0.
  ULONG GetTokenInfo(DEVINFO* pInfo);
  // Changes the user PIN of the application of that name: connect, open, change, close,
  // disconnect. The connect's result, 0x8A000001 when the application is not known, or the
  // application's result; *retry gets the tries left that a wrong PIN reports.
  ULONG ChangePIN(const QByteArray& appName, const char* oldPin, const char* newPin,
                  ULONG* retry);
  // Tries left of the user PIN of the application "Default".
  ULONG GetPinInfo(ULONG* retry);
  // The user PIN of the application of that name: its most tries and the tries left (connect,
  // open, SKF_GetPINInfo, close, disconnect). The first failing result or 0.
  ULONG GetUserPinInfo(const QByteArray& appName, ULONG* maxTries, ULONG* triesLeft);
  // Sets the token label (UTF-8). The connect's result or the label's; the same in *result
  // when it is given.
  ULONG ChangeLabel(const QString& label, unsigned int* result);

  // Appends this device's subtree as a new top-level row of the tree's model.
  void DisplayCertTree(CUITreeCtrl* tree, bool unused, bool useName);

 private:
  // Connect, device information into the node, disconnect. Returns the connect result; the
  // device information's result goes to *rvInfo.
  ULONG Read(ULONG* rvInfo);

  QString m_strName;
  QByteArray m_password;
  bool m_bSoftware = false;  // SetPassword was called (an empty password is a password too)
  CApplicationControl m_apps;
  DEVINFO m_devInfo;
};

// Text of a fixed-size, normally zero-terminated text field of a record (UTF-8). Stops at the
// field's end when the terminator is missing.
QString DevInfoText(const char* field, size_t size);
template <size_t N>
QString DevInfoText(const char (&field)[N]) {
  return DevInfoText(field, N);
}
