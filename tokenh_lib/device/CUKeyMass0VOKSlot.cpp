/*
 * The family-0 PCIe card takes its slot number from the device name after the path key and its
 * property record from one APDU checked by its status word. Its serial comes from that record, so
 * GetSerailNumber gives only the placeholder until GetProperty succeeds.
 */
#include "CUKeyMass0VOKSlot.h"

#include <cctype>
#include <cstdlib>

#include "CHelpUtil.h"
#include "DeviceText.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

int CUKeyMass0VOKSlot::GetSlotID() const {
  const std::string name = Upper(getDevName());
  const std::string key = Upper(m_pathKey);
  const size_t at = name.find(key);
  if (at == std::string::npos) return 0;
  // Reads the digits right after the key: key "slot" and name "pcie_Slot3" give 3, and no digits
  // there also give 0.
  return static_cast<int>(std::strtol(name.c_str() + at + key.size(), nullptr, 10));
}

unsigned int CUKeyMass0VOKSlot::GetProperty() {
  unsigned char cmd[] = {0x80, 0xB2, 0x00, 0x00, 0x02, 0x02, 0x00};
  unsigned int cmdLen = sizeof cmd;
  std::vector<unsigned char> resp(1024);
  unsigned int respLen = static_cast<unsigned int>(resp.size());
  unsigned int r = transmit(cmd, &cmdLen, resp.data(), &respLen);
  if (r != 0) return r;
  // Fewer than two bytes cannot hold a status word; on 9000 the two status bytes stay at the end
  // of the stored record.
  if (respLen < 2) return SAR_FAIL;
  const unsigned int sw = static_cast<unsigned int>(resp[respLen - 2]) << 8 | resp[respLen - 1];
  if (sw != 0x9000) return CHelpUtil::CMDToSAR(sw);
  resp.resize(respLen);
  m_property = std::move(resp);
  return 0;
}

unsigned int CUKeyMass0VOKSlot::MakeVersion() {
  SetVersion(1, 0, 2, 0);
  return 0;
}

std::string CUKeyMass0VOKSlot::GetSerailNumber() const {
  if (m_property.size() > 8 && std::isprint(m_property[8])) return device_text::NulText(m_property, 8);
  return "no initial serial number";
}
