// Family 0 devices: the tax-control disk over USB (CUKeyMass0VOKVOK) and the PCIe card
// (CUKeyMass0VOKSlot, in its own header).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CUKeyBase.h"

class CApduMass0VOK;

// Keeps the property record read from the device at connect.
class CUKeyMass0Base : public CUKeyBase {
 public:
  const std::vector<unsigned char>& GetPropertyRecord() const { return m_property; }

 protected:
  CUKeyMass0Base() = default;
  std::vector<unsigned char> m_property;
};

// Owns the family-0 APDU builder; reads the label at connect.
class CUKeyMass0VOKBase : public CUKeyMass0Base {
 public:
  ~CUKeyMass0VOKBase() override;
  CApduMass0VOK* GetApduMass0VOK() const { return m_pApdu.get(); }

  // Selects the master file, the device record 4D01, reads it whole into the label and
  // selects the default application 4F01 when the key has one.
  unsigned int LoadDeviceInfo(std::vector<unsigned char>& label) override;

 protected:
  CUKeyMass0VOKBase();
  std::unique_ptr<CApduMass0VOK> m_pApdu;
};

// The USB tax-control disk.
class CUKeyMass0VOKVOK : public CUKeyMass0VOKBase {
 public:
  CUKeyMass0VOKVOK() = default;

  // The node must answer INQUIRY with a key signature, else SAR_FAIL.
  unsigned int checkdev() override;
  // The vendor query b5 f0 aa 1d 69 10 51 61 over the F1 F1 pair; the answer (up to 512
  // bytes) is the property record.
  unsigned int GetProperty() override;
  // Hardware version from the INQUIRY revision "major.minor" (hexadecimal); firmware
  // version (property byte 13 >> 4).0, which is the hardware generation.
  unsigned int MakeVersion() override;
  // "44" and the text at byte 15 of the property record.
  std::string GetSerailNumber() const override;
};
