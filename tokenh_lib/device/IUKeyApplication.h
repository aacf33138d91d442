// The face an application object shows its device: when the device ends, it releases once
// every live object with this face whose GetUKey() is that device (CUKeyBase::ReleaseAll).
// The application base class implements it.
#pragma once

class CUKeyBase;

class IUKeyApplication {
 public:
  virtual ~IUKeyApplication() = default;
  virtual CUKeyBase* GetUKey() const = 0;
};
