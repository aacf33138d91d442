/*
 * The family-2 device reads its device information in one call through its APDU builder and takes
 * the version, label and serial from it.
 */
#include "CUKeyMass2.h"

#include <cstring>

#include "CApduMass2.h"
#include "DeviceText.h"

CUKeyMass2::CUKeyMass2() : m_pApdu(std::make_unique<CApduMass2>(this)) {}

CUKeyMass2::~CUKeyMass2() = default;

unsigned int CUKeyMass2::LoadDeviceInfo(std::vector<unsigned char>& label) {
  Struct_DEVINFO info;
  std::memset(&info, 0, sizeof info);
  unsigned int r = m_pApdu->GetDeviceInfo(&info);
  if (r != 0) return r;
  // Stored only after success, so a failed read leaves the previous information and serial in
  // place.
  m_devInfo = info;
  SetVersion(info.HWVersion.major, info.HWVersion.minor, info.FirmwareVersion.major,
             info.FirmwareVersion.minor);
  label = device_text::FieldBytes(info.Label, sizeof info.Label);
  m_serial = device_text::FieldText(info.SerialNumber, sizeof info.SerialNumber);
  return 0;
}
