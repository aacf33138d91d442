#include "CApplicationMass3.h"

#include "BehavorAppFileMass3.h"
#include "BehavorAppMass3.h"
#include "BehavorAppPINMass3.h"
#include "CUKeyMass3.h"

namespace {
void Wipe(std::string& text) {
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

std::string CApplicationMass3::GetFolder() const {
  std::string folder;
  if (m_pUKeyMass3 == nullptr || !m_pUKeyMass3->GetFolder(&folder)) return std::string();
  return folder + GetAppName() + "\\";
}

std::string CApplicationMass3::GetVerifiedPin() const {
  std::lock_guard<std::mutex> lock(m_pinMutex);
  return m_verifiedPin;
}

void CApplicationMass3::SetVerifiedPin(const char* pin) {
  std::lock_guard<std::mutex> lock(m_pinMutex);
  Wipe(m_verifiedPin);
  if (pin != nullptr) m_verifiedPin = pin;
}

void CApplicationMass3::ForgetVerifiedPin() {
  std::lock_guard<std::mutex> lock(m_pinMutex);
  Wipe(m_verifiedPin);
}
