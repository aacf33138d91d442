// Family 3 application: a folder of PKCS#12 files on the host (the device folder, the
// application name, one backslash). Nothing to find on a device; the verified PIN is kept in
// memory, and the containers that registered are told of PIN verification and of the
// clearing of the security state.
#pragma once

#include <mutex>
#include <string>

#include "CAppNotifyList.h"
#include "CApplicationBase.h"

class CUKeyMass3;

class CApplicationMass3 : public CApplicationBase {
 public:
  // With its three behaviours (BehavorAppPINMass3, BehavorAppFileMass3, BehavorAppMass3).
  explicit CApplicationMass3(CUKeyMass3* ukey);
  ~CApplicationMass3() override;

  // The device folder, the application name and one backslash; empty when the device name
  // gives no folder.
  std::string GetFolder() const;

  // The PIN of the last successful verification (empty when none); cleared by
  // ClearSecureState. Never logged.
  std::string GetVerifiedPin() const;
  void SetVerifiedPin(const char* pin);
  void ForgetVerifiedPin();

  // Containers to tell of a PIN verification (IVerifyPIN) and of the clearing of the
  // security state (IClearSecureState).
  CAppNotifyList& VerifyPINList() { return m_verifyList; }
  CAppNotifyList& ClearSecureStateList() { return m_clearList; }

 private:
  CUKeyMass3* m_pUKeyMass3;
  mutable std::mutex m_pinMutex;
  std::string m_verifiedPin;
  CAppNotifyList m_verifyList;
  CAppNotifyList m_clearList;
};
