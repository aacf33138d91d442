/*
 * Helpers for the SKF call boundary: they map thrown text to an SKF result, apply the SKF
 * output-size rule and build zero-separated name lists.
 */
#include "SkfGuard.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace qk {

namespace {

// Case-insensitive search of `needle` (lower case) in `text`.
bool ContainsNoCase(const char* text, const char* needle) {
  const size_t n = std::strlen(needle);
  for (const char* p = text; *p != '\0'; ++p) {
    size_t i = 0;
    while (i < n && p[i] != '\0' &&
           std::tolower(static_cast<unsigned char>(p[i])) == static_cast<unsigned char>(needle[i])) {
      ++i;
    }
    if (i == n) return true;
  }
  return false;
}

}  // namespace

ULONG ResultForThrownText(const char* text) noexcept {
  if (text == nullptr) return SAR_FAIL;
  // Any of these phrases, in any letter case, marks the text as unsupported; for example "Not
  // Implemented" matches "not implement".
  static const char* const kNotImplemented[] = {"not implement", "no implement", "unimplemented",
                                                "not supported"};
  for (const char* needle : kNotImplemented) {
    if (ContainsNoCase(text, needle)) return SAR_NOTSUPPORTYETERR;
  }
  return SAR_FAIL;
}

bool SkfSizeOnly(size_t n, const void* buffer, ULONG* pulSize, ULONG* result) noexcept {
  // Sizes beyond UINT32_MAX are refused before any size is reported.
  if (n > UINT32_MAX) {
    *result = SAR_INDATALENERR;
    return true;
  }
  // Returns false only when the buffer exists and holds n bytes. Otherwise *pulSize gets n, with
  // SAR_OK for a null buffer and SAR_BUFFER_TOO_SMALL for a short one.
  if (buffer != nullptr && *pulSize >= n) return false;
  *result = buffer == nullptr ? SAR_OK : SAR_BUFFER_TOO_SMALL;
  *pulSize = static_cast<ULONG>(n);
  return true;
}

ULONG SkfCopyOut(const void* data, size_t n, void* buffer, ULONG* pulSize) noexcept {
  if (pulSize == nullptr) return SAR_INVALIDPARAMERR;
  ULONG r = SAR_OK;
  if (SkfSizeOnly(n, buffer, pulSize, &r)) return r;
  // A zero n copies nothing.
  if (n != 0) std::memcpy(buffer, data, n);
  *pulSize = static_cast<ULONG>(n);
  return SAR_OK;
}

std::vector<char> BuildNameList(const std::vector<std::string>& names) {
  std::vector<char> list;
  for (const std::string& name : names) {
    // A name ends at its first zero byte; an empty name would end the list early.
    const size_t len = std::strlen(name.c_str());
    if (len == 0) continue;
    list.insert(list.end(), name.c_str(), name.c_str() + len);
    list.push_back('\0');
  }
  // The closing zero ends the list: names a and b give a, zero, b, zero, zero, and no names give a
  // single zero.
  list.push_back('\0');
  return list;
}

}  // namespace qk
