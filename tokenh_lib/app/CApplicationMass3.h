// Family 3 application: the PKCS#12 files of the device (CUKeyMass3). Nothing to find on a
// device. The application "Default" holds one container per file, made when it opens; any
// other name holds none. The containers check passwords themselves: the application tells
// them of PIN verification and of the clearing of the security state, and keeps the verified
// PIN in memory.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CAppNotifyList.h"
#include "CApplicationBase.h"

class CUKeyMass3;

class CApplicationMass3 : public CApplicationBase {
 public:
  // The retry count reported for the user PIN: a file's password has no retry counter, so
  // the count is fixed and never goes down.
  static constexpr unsigned int kFixedRetry = 10;

  // With its three behaviours (BehavorAppPINMass3, BehavorAppFileMass3, BehavorAppMass3).
  explicit CApplicationMass3(CUKeyMass3* ukey);
  ~CApplicationMass3() override;

  // "Default": one container per file of the device (a folder or a file that is not there
  // gives none). The application holds one reference to each.
  unsigned int LoadObj() override;
  // Passwords take any length.
  bool PinLengthRule() const override { return false; }
  // Tells the containers to let go of their keys before the application closes, whoever
  // still holds them.
  void FinalDestruct() override;

  // The folder of the device's files, or the path of its one file; empty when the device
  // name gives neither.
  std::string GetFolder() const;
  // The names of the containers, in the order of their files.
  std::vector<std::string> GetContainerNames() const;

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
  std::vector<std::string> m_containerNames;
  CAppNotifyList m_verifyList;
  CAppNotifyList m_clearList;
};
