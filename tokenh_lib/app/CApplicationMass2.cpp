/*
 * Builds a family-2 application bound to its device. LoadAppInfo asks the key to open the
 * application by name and keeps the returned status, whose identifier serves later commands.
 */
#include "CApplicationMass2.h"

#include "BehavorAppFileMass2.h"
#include "BehavorAppMass2.h"
#include "BehavorAppPINMass2.h"
#include "CUKeyMass2.h"

CApplicationMass2::CApplicationMass2(CUKeyMass2* ukey)
    : CApplicationBase(ukey), m_pUKeyMass2(ukey), m_apdu(ukey) {
  SetBehavors(std::make_unique<BehavorAppPINMass2>(this), std::make_unique<BehavorAppFileMass2>(this),
              std::make_unique<BehavorAppMass2>(this));
}

CApplicationMass2::~CApplicationMass2() = default;

unsigned int CApplicationMass2::LoadAppInfo() {
  Struct_cosAPPLICATIONINFO_status info{};
  const unsigned int r = m_apdu.OpenApplication(GetAppName(), &info);
  if (r != 0) return r;
  // The status is replaced only on success. After a failure, GetAppId keeps its earlier value.
  m_appInfo = info;
  return 0;
}
