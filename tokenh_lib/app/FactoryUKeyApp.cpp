// The application factories of the families that have their application classes here.
#include "CApplicationMass2.h"
#include "CApplicationMass3.h"
#include "CUKeyMass2.h"
#include "CUKeyMass3.h"
#include "FactoryUKeyBase.h"

CApplicationBase* FactoryUKey2::CreateApp() {
  auto* ukey = dynamic_cast<CUKeyMass2*>(GetUKey());
  return ukey != nullptr ? new CApplicationMass2(ukey) : nullptr;
}

CApplicationBase* FactoryUKey3::CreateApp() {
  auto* ukey = dynamic_cast<CUKeyMass3*>(GetUKey());
  return ukey != nullptr ? new CApplicationMass3(ukey) : nullptr;
}
