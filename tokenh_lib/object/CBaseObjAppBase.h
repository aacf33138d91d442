// The base of the stored objects that belong to an application: containers, keys,
// certificates and files.
#pragma once

#include "CPkcsBase.h"

class CApplicationBase;

class CBaseObjAppBase : public CPkcsBase {
 public:
  CBaseObjAppBase() = default;
  ~CBaseObjAppBase() override;

  // The application object that owns the stored object.
  virtual CApplicationBase* GetApp() const = 0;
};
