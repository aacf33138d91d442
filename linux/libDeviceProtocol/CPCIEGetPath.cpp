// The node of the PCIe key: named by a configuration file, or found by its INQUIRY data.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "libDeviceProtocol.h"

namespace {

constexpr char kPcieFile[] = "/etc/quirno/pcie";
constexpr int kPathBuffer = 256;

// Copies the first name of the enumerated list into buffer (capacity cap). Null when
// enumeration fails or the name does not fit; an empty buffer when no node matched.
char* FirstPcieNode(char* buffer, int cap) {
  if (!buffer || cap <= 0) return nullptr;
  try {
    unsigned int size = 0;
    if (sg_enum_pcie(nullptr, sg_pcie_signature, sizeof sg_pcie_signature, &size) != 0)
      return nullptr;
    std::vector<char> list(size ? size : 1, '\0');
    if (sg_enum_pcie(list.data(), sg_pcie_signature, sizeof sg_pcie_signature, &size) != 0)
      return nullptr;
    size_t len = strnlen(list.data(), list.size());
    if (len >= static_cast<size_t>(cap)) return nullptr;
    memcpy(buffer, list.data(), len);
    buffer[len] = '\0';
    return buffer;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

char* CPCIEGetPath::GetPath(char* buffer, int size) {
  if (!buffer || size <= 0) return nullptr;
  const char* name = getenv("QUIRNO_PCIE_FILE");
  if (!name || !*name) name = kPcieFile;
  if (FILE* f = fopen(name, "r")) {
    memset(buffer, 0, static_cast<size_t>(size));
    size_t n = fread(buffer, 1, static_cast<size_t>(size) - 1, f);
    fclose(f);
    for (size_t i = 0; i < n; ++i)
      if (buffer[i] == '\n') buffer[i] = '\0';
    return buffer;
  }
  return FirstPcieNode(buffer, size);
}

char* CPCIEGetPath::GetPathPCIE(char* buffer) { return FirstPcieNode(buffer, kPathBuffer); }

char* CPCIEGetPath::CheckPCIE_GetPath(char* buffer) { return FirstPcieNode(buffer, kPathBuffer); }
