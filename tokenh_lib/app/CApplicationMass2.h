// Family 2 application: found on the key by name (OpenApplication); the 16-bit application
// identifier in the answer names the application in every later command.
#pragma once

#include "CApduMgrMass2.h"
#include "CApplicationBase.h"

class CUKeyMass2;

class CApplicationMass2 : public CApplicationBase {
 public:
  // With its three behaviours (BehavorAppPINMass2, BehavorAppFileMass2, BehavorAppMass2).
  explicit CApplicationMass2(CUKeyMass2* ukey);
  ~CApplicationMass2() override;

  // OpenApplication(name): the application status, kept.
  unsigned int LoadAppInfo() override;

  CUKeyMass2* GetUKeyMass2() const { return m_pUKeyMass2; }
  // The application identifier (valid after Open).
  unsigned short GetAppId() const { return m_appInfo.ApplicationID; }
  const Struct_cosAPPLICATIONINFO_status& GetAppInfo() const { return m_appInfo; }
  // A command builder bound to the application's device.
  CApduMgrMass2& Apdu() { return m_apdu; }

 private:
  CUKeyMass2* m_pUKeyMass2;
  CApduMgrMass2 m_apdu;
  Struct_cosAPPLICATIONINFO_status m_appInfo{};
};
