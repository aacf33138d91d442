/*
 * The family-1 device takes its version from the INQUIRY revision and its label and serial from
 * the token information its APDU builder reads. The serial stays empty until LoadDeviceInfo
 * succeeds.
 */
#include "CUKeyMass1.h"

#include <libDeviceProtocol.h>

#include "CApduMass1.h"
#include "DeviceText.h"
#include "DeviceVersion.h"

CUKeyMass1::CUKeyMass1() : m_pApdu(std::make_unique<CApduMass1>(this)) {}

CUKeyMass1::~CUKeyMass1() = default;

void CUKeyMass1::SetApduMass1(std::unique_ptr<CApduMass1> apdu) { m_pApdu = std::move(apdu); }

unsigned int CUKeyMass1::MakeVersion() {
  unsigned int major = 0, minor = 0;
  if (!device_version::ReadRevision(getDevName(), 10, &major, &minor)) return SAR_FAIL;
  // Revision "2.5" gives hardware 0.2 and firmware 0.5.
  SetVersion(0, static_cast<unsigned char>(major), 0, static_cast<unsigned char>(minor));
  return 0;
}

unsigned int CUKeyMass1::LoadDeviceInfo(std::vector<unsigned char>& label) {
  std::vector<unsigned char> info;
  unsigned int r = m_pApdu->GetTokenInfo(info);
  if (r != 0) return r;
  const std::string text = device_text::FieldText(info, 0, 32);
  label.assign(text.begin(), text.end());
  m_serial = device_text::FieldText(info, 80, 16);
  return 0;
}
