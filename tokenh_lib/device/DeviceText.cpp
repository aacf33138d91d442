/*
 * Text helpers for fixed-size record fields. The vector overload clamps the range to the record
 * and calls the pointer form. SetMakerFields fills the shared fields of a device information.
 */
#include "DeviceText.h"

#include <cctype>
#include <cstring>

namespace device_text {

std::string FieldText(const char* p, size_t n) {
  if (p == nullptr) return std::string();
  size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  while (len > 0 && std::isspace(static_cast<unsigned char>(p[len - 1]))) --len;
  return std::string(p, len);
}

std::string FieldText(const std::vector<unsigned char>& record, size_t offset, size_t n) {
  if (offset >= record.size()) return std::string();
  const size_t avail = record.size() - offset;
  // Offset 80 and n 16 on a 90-byte record read only 10 bytes.
  return FieldText(reinterpret_cast<const char*>(record.data() + offset), n < avail ? n : avail);
}

std::string NulText(const std::vector<unsigned char>& record, size_t offset) {
  std::string text;
  for (size_t i = offset; i < record.size() && record[i] != 0; ++i)
    text.push_back(static_cast<char>(record[i]));
  return text;
}

std::vector<unsigned char> FieldBytes(const char* p, size_t n) {
  const std::string text = FieldText(p, n);
  return std::vector<unsigned char>(text.begin(), text.end());
}

void SetMakerFields(Struct_DEVINFO* info) {
  static const char kMaker[] = "QUIRNO";
  info->Version.major = 1;
  info->Version.minor = 0;
  // No terminator is copied, so this relies on the caller having zeroed the structure first.
  std::memcpy(info->Manufacturer, kMaker, sizeof kMaker - 1);
  std::memcpy(info->Issuer, kMaker, sizeof kMaker - 1);
}

}  // namespace device_text
