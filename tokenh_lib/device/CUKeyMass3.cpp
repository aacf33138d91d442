#include "CUKeyMass3.h"

#include <cstring>

unsigned int CUKeyMass3::MakeVersion() {
  SetVersion(0, 0, 1, 0);
  return 0;
}

unsigned int CUKeyMass3::LoadDeviceInfo(std::vector<unsigned char>& label) {
  static const char kLabel[] = "PFX device, no label";
  label.assign(kLabel, kLabel + std::strlen(kLabel));
  return 0;
}

std::string CUKeyMass3::GetSerailNumber() const { return "PFX device, no serail number"; }

bool CUKeyMass3::GetFolder(std::string* folder) const {
  const std::string name = getDevName();
  if (folder == nullptr || name.size() < 4) return false;
  *folder = name.substr(4) + "\\";
  return true;
}
