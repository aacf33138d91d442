/*
 * Connect-time reads for family-0 devices. The shared base reads the device record into the label
 * through its APDU builder. The USB class checks the node, fetches the property record with a
 * vendor query, and derives the version and serial from that record. GetProperty must succeed
 * first: without it MakeVersion fails and the serial is only "44".
 */
#include "CUKeyMass0Base.h"

#include <libDeviceProtocol.h>

#include "CApduMass0VOK.h"
#include "DeviceText.h"
#include "DeviceVersion.h"

namespace {

constexpr unsigned char kPropertyQuery[8] = {0xB5, 0xF0, 0xAA, 0x1D, 0x69, 0x10, 0x51, 0x61};
constexpr unsigned int kPropertySize = 512;

}  // namespace

CUKeyMass0VOKBase::CUKeyMass0VOKBase() : m_pApdu(std::make_unique<CApduMass0VOK>(this)) {}

CUKeyMass0VOKBase::~CUKeyMass0VOKBase() = default;

unsigned int CUKeyMass0VOKBase::LoadDeviceInfo(std::vector<unsigned char>& label) {
  unsigned int r = m_pApdu->SelectMF(nullptr);
  unsigned int size = 0;
  // The size returned by selecting the record is the byte count read next, so the label gets the
  // whole record.
  if (r == 0) r = m_pApdu->SelectEF(CApduMass0VOK::kDeviceRecordFid, &size);
  if (r == 0) {
    label.clear();
    r = m_pApdu->BinaryRead(size, label, kMass0Normal);
  }
  // The default application's DF is selected when there is one: a key just initialised has
  // none and must still connect.
  if (r == 0) m_pApdu->SelectDF(CApduMass0VOK::kDefaultAppFid, nullptr);
  return r;
}

unsigned int CUKeyMass0VOKVOK::checkdev() {
  return ::checkdev(getDevName()) <= 0 ? SAR_FAIL : 0;
}

unsigned int CUKeyMass0VOKVOK::GetProperty() {
  std::vector<unsigned char> reply(kPropertySize);
  unsigned int received = 0;
  int r = CDrvIOCTRL::Transmit0(getDevName(), kPropertyQuery, sizeof kPropertyQuery, reply.data(),
                                kPropertySize, &received);
  if (r != 0) return static_cast<unsigned int>(r);
  // A reported count above 512 is cut to the buffer size; otherwise the vector shrinks to the
  // bytes actually received.
  reply.resize(received <= kPropertySize ? received : kPropertySize);
  m_property = std::move(reply);
  return 0;
}

unsigned int CUKeyMass0VOKVOK::MakeVersion() {
  unsigned int major = 0, minor = 0;
  if (!device_version::ReadRevision(getDevName(), 16, &major, &minor)) return SAR_FAIL;
  // Without byte 13 the hardware generation cannot be known.
  if (m_property.size() < 14) return SAR_FAIL;
  SetVersion(static_cast<unsigned char>(major), static_cast<unsigned char>(minor),
             static_cast<unsigned char>(m_property[13] >> 4), 0);
  return 0;
}

std::string CUKeyMass0VOKVOK::GetSerailNumber() const {
  return "44" + device_text::NulText(m_property, 15);
}
