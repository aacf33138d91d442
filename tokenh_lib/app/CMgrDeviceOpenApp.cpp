// CMgrDevice::OpenApp: opening an application object of a device by name.
#include "CApplicationBase.h"
#include "CMgrDevice.h"
#include "CUKeyBase.h"
#include "FactoryUKeyBase.h"
#include "Pkcs_UserMutex.h"

unsigned int CMgrDevice::OpenApp(void* hDev, const char* name, void** phApp, char created) {
  CObjectHold hold = CBaseObject::HoldInstanceByHandle(hDev);
  if (!hold) return SAR_INVALIDHANDLEERR;
  auto* ukey = dynamic_cast<CUKeyBase*>(hold.get());
  if (ukey == nullptr || name == nullptr || phApp == nullptr) return SAR_INVALIDPARAMERR;

  if (CApplicationBase* open = CApplicationBase::FindAppByAppNameAddRef(hDev, name)) {
    *phApp = open->GetHandle();
    return SAR_OK;
  }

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
  FactoryUKeyBase* factory = ukey->GetFactoryUKey();
  CApplicationBase* app = factory != nullptr ? factory->CreateApp() : nullptr;
  if (app == nullptr) return SAR_INVALIDPARAMERR;
  app->SetAppName(name);
  // The new object gets its one reference whether or not it follows a create: with none,
  // a second opener's reference would be taken away by the creator's close. Either way the
  // first CloseApplication of a lone user ends it.
  (void)created;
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
