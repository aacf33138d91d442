// Family 2 device: its APDU builder (CApduMass2), the serial number read at connect, and the
// device authentication key that the command set keeps here between commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CUKeyBase.h"

class CApduMass2;

class CUKeyMass2 : public CUKeyBase {
 public:
  CUKeyMass2();
  ~CUKeyMass2() override;

  CApduMass2* GetApduMass2() const { return m_pApdu.get(); }
  void SetDevAuthKey(const std::vector<unsigned char>& key) { m_devAuthKey = key; }
  const std::vector<unsigned char>& GetDevAuthKey() const { return m_devAuthKey; }

  // The device information: version, label and serial number (trailing white space removed).
  unsigned int LoadDeviceInfo(std::vector<unsigned char>& label) override;
  std::string GetSerailNumber() const override { return m_serial; }
  // The device information read by the last LoadDeviceInfo (zero before it).
  const Struct_DEVINFO& GetDevInfo() const { return m_devInfo; }

 private:
  std::string m_serial;
  std::unique_ptr<CApduMass2> m_pApdu;
  std::vector<unsigned char> m_devAuthKey;
  Struct_DEVINFO m_devInfo{};
};
