// The families' application factories: each makes its family's application object, and
// all open applications alike (FactoryUKeyApp::OpenApp).
#pragma once

#include "FactoryUKeyBase.h"

// Opening by name, shared by every family with application objects.
class FactoryUKeyApp : public FactoryUKeyBase {
 public:
  using FactoryUKeyBase::FactoryUKeyBase;
  // If an application object of that name (case ignored) is open on the device, adds a
  // reference to it; otherwise, under the device lock, CreateApp makes one, names it and
  // opens it on the key. SAR_INVALIDPARAMERR when the family makes no application object;
  // else 0 or the error of opening it.
  unsigned int OpenApp(void* hDev, const char* name, void** phApp) override;
};

// Family 0: CApplicationMass0VOK, found in the key's application directory (the USB key
// and the PCIe card alike).
class FactoryUKey0VOK : public FactoryUKeyApp {
 public:
  using FactoryUKeyApp::FactoryUKeyApp;
  CApplicationBase* CreateApp() override;
};
class FactoryUKey0VOKSlot : public FactoryUKeyApp {
 public:
  using FactoryUKeyApp::FactoryUKeyApp;
  CApplicationBase* CreateApp() override;
};
// Family 1: CApplicationMass1, found in the key's application records.
class FactoryUKey1 : public FactoryUKeyApp {
 public:
  using FactoryUKeyApp::FactoryUKeyApp;
  CApplicationBase* CreateApp() override;
};
class FactoryUKey2 : public FactoryUKeyApp {
 public:
  using FactoryUKeyApp::FactoryUKeyApp;
  CApplicationBase* CreateApp() override;
};
class FactoryUKey3 : public FactoryUKeyApp {
 public:
  using FactoryUKeyApp::FactoryUKeyApp;
  CApplicationBase* CreateApp() override;
};
