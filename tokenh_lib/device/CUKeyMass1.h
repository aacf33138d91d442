// Family 1 device: its APDU builder (CApduMass1) and the serial number read at connect.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CUKeyBase.h"

class CApduMass1;

class CUKeyMass1 : public CUKeyBase {
 public:
  CUKeyMass1();
  ~CUKeyMass1() override;

  CApduMass1* GetApduMass1() const { return m_pApdu.get(); }
  // Replaces the APDU builder (the command set, or a stand-in in tests).
  void SetApduMass1(std::unique_ptr<CApduMass1> apdu);

  // Version from the INQUIRY revision "major.minor" (decimal): hardware 0.major, firmware
  // 0.minor; no revision gives SAR_FAIL.
  unsigned int MakeVersion() override;
  // Label = bytes 0..31, serial = bytes 80..95 of the token information, trailing white
  // space removed.
  unsigned int LoadDeviceInfo(std::vector<unsigned char>& label) override;
  std::string GetSerailNumber() const override { return m_serial; }

 private:
  std::string m_serial;
  std::unique_ptr<CApduMass1> m_pApdu;
};
