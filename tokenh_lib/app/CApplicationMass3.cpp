/*
 * Serves a PKCS#12 device application. Only "Default" gets containers, one for each file the
 * device lists. The PIN that was last verified is held in memory under a mutex, and it is zeroed
 * when replaced, forgotten, finally destructed or destroyed.
 */
#include "CApplicationMass3.h"

#include <strings.h>

#include "BehavorAppFileMass3.h"
#include "BehavorAppMass3.h"
#include "BehavorAppPINMass3.h"
#include "CObjectContainerMass3.h"
#include "CUKeyMass3.h"
#include "SkfTrace.h"

namespace {
void Wipe(std::string& text) {
  // Writes go through a volatile pointer, so the zeroing stores are not dropped before clear
  // releases the contents.
  volatile char* p = text.empty() ? nullptr : &text[0];
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}
}  // namespace

CApplicationMass3::CApplicationMass3(CUKeyMass3* ukey) : CApplicationBase(ukey), m_pUKeyMass3(ukey) {
  SetBehavors(std::make_unique<BehavorAppPINMass3>(this), std::make_unique<BehavorAppFileMass3>(this),
              std::make_unique<BehavorAppMass3>(this));
}

CApplicationMass3::~CApplicationMass3() { ForgetVerifiedPin(); }

unsigned int CApplicationMass3::LoadObj() {
  m_containerNames.clear();
  // The name is compared without regard to case. Any other application, or a missing device, loads
  // nothing and still succeeds.
  if (m_pUKeyMass3 == nullptr || strcasecmp(GetAppName(), "Default") != 0) return 0;
  std::vector<CUKeyMass3::File> files;
  // A listing failure is only traced. The open succeeds with no containers.
  if (m_pUKeyMass3->ListFiles(&files) != 0) {
    QK_INFO << "PKCS#12 device: no folder or file at the path it names";
    return 0;
  }
  for (const CUKeyMass3::File& file : files) {
    // The added reference keeps each container alive, and its name is recorded for
    // GetContainerNames.
    auto* con = new CObjectContainerMass3(this, file.container, file.path);
    con->AddRef();
    m_containerNames.push_back(file.container);
  }
  return 0;
}

void CApplicationMass3::FinalDestruct() {
  // Listeners are told that the secure state is cleared before the PIN is wiped and the base class
  // tears down.
  m_clearList.NotifyClearSecureState(false);
  ForgetVerifiedPin();
  CApplicationBase::FinalDestruct();
}

std::string CApplicationMass3::GetFolder() const {
  std::string folder;
  // Gives an empty string when there is no device or when it reports no folder.
  if (m_pUKeyMass3 == nullptr || !m_pUKeyMass3->GetFolder(&folder)) return std::string();
  return folder;
}

std::vector<std::string> CApplicationMass3::GetContainerNames() const { return m_containerNames; }

std::string CApplicationMass3::GetVerifiedPin() const {
  std::lock_guard<std::mutex> lock(m_pinMutex);
  return m_verifiedPin;
}

void CApplicationMass3::SetVerifiedPin(const char* pin) {
  std::lock_guard<std::mutex> lock(m_pinMutex);
  // The old PIN is wiped before being replaced. A null pin leaves it empty.
  Wipe(m_verifiedPin);
  if (pin != nullptr) m_verifiedPin = pin;
}

void CApplicationMass3::ForgetVerifiedPin() {
  std::lock_guard<std::mutex> lock(m_pinMutex);
  Wipe(m_verifiedPin);
}
