#include "FactoryUKeyApp.h"

#include "CApplicationMass0.h"
#include "CApplicationMass1.h"
#include "CApplicationMass2.h"
#include "CApplicationMass3.h"
#include "CUKeyBase.h"
#include "CUKeyMass0Base.h"
#include "CUKeyMass1.h"
#include "CUKeyMass2.h"
#include "CUKeyMass3.h"
#include "Pkcs_UserMutex.h"

unsigned int FactoryUKeyApp::OpenApp(void* hDev, const char* name, void** phApp) {
  if (CApplicationBase* open = CApplicationBase::FindAppByAppNameAddRef(hDev, name)) {
    *phApp = open->GetHandle();
    return SAR_OK;
  }

  CUKeyBase* ukey = GetUKey();
  unsigned int r = ukey->lock(kUserMutexWaitForever);
  if (r != 0) return r;
  struct Unlock {
    CUKeyBase* ukey;
    ~Unlock() { ukey->unlock(); }
  } unlock{ukey};

  // Another thread may have opened it while we waited for the device.
  if (CApplicationBase* open = CApplicationBase::FindAppByAppNameAddRef(hDev, name)) {
    *phApp = open->GetHandle();
    return SAR_OK;
  }
  CApplicationBase* app = CreateApp();
  if (app == nullptr) return SAR_INVALIDPARAMERR;
  app->SetAppName(name);
  // The new object gets its one reference whether or not it follows a create: with none,
  // a second opener's reference would be taken away by the creator's close. Either way the
  // first CloseApplication of a lone user ends it.
  app->AddRef();
  try {
    r = app->Open();
    if (r == 0) r = app->OnOpen();
  } catch (...) {
    app->Release();
    throw;
  }
  if (r != 0) {
    app->Release();
    return r;
  }
  *phApp = app->GetHandle();
  return SAR_OK;
}

CApplicationBase* FactoryUKey0VOK::CreateApp() {
  auto* ukey = dynamic_cast<CUKeyMass0VOKBase*>(GetUKey());
  return ukey != nullptr ? new CApplicationMass0VOK(ukey, false) : nullptr;
}

CApplicationBase* FactoryUKey0VOKSlot::CreateApp() {
  auto* ukey = dynamic_cast<CUKeyMass0VOKBase*>(GetUKey());
  return ukey != nullptr ? new CApplicationMass0VOK(ukey, true) : nullptr;
}

CApplicationBase* FactoryUKey1::CreateApp() {
  auto* ukey = dynamic_cast<CUKeyMass1*>(GetUKey());
  return ukey != nullptr ? new CApplicationMass1(ukey) : nullptr;
}

CApplicationBase* FactoryUKey2::CreateApp() {
  auto* ukey = dynamic_cast<CUKeyMass2*>(GetUKey());
  return ukey != nullptr ? new CApplicationMass2(ukey) : nullptr;
}

CApplicationBase* FactoryUKey3::CreateApp() {
  auto* ukey = dynamic_cast<CUKeyMass3*>(GetUKey());
  return ukey != nullptr ? new CApplicationMass3(ukey) : nullptr;
}
