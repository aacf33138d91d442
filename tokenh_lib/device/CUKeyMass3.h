// Family 3: a software device whose name designates a folder of PKCS#12 (".PFX") files.
// No device traffic, no APDU builder.
#pragma once

#include <string>
#include <vector>

#include "CUKeyBase.h"

class CUKeyMass3 : public CUKeyBase {
 public:
  CUKeyMass3() = default;

  unsigned int MakeVersion() override;
  unsigned int LoadDeviceInfo(std::vector<unsigned char>& label) override;
  std::string GetSerailNumber() const override;
  // The device name without its first four characters, then one backslash. False for a name
  // shorter than four characters.
  bool GetFolder(std::string* folder) const;
};
