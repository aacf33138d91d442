/*
 * Reads a key's INQUIRY revision through checkdev01 and splits it into two numbers in the caller's
 * base.
 */
#include "DeviceVersion.h"

#include <libDeviceProtocol.h>

#include <cstdlib>

namespace device_version {

bool ReadRevision(const char* path, int base, unsigned int* major, unsigned int* minor) {
  char rev[5] = {0, 0, 0, 0, 0};
  if (checkdev01(path, rev) <= 0) return false;
  char* end = nullptr;
  const unsigned long hi = std::strtoul(rev, &end, base);
  if (end == rev) return false;
  unsigned long lo = 0;
  // A missing minor part gives 0: "3" gives 3.0, and base 16 reads "1A.2" as 26.2. Each part keeps
  // only its low byte.
  if (*end == '.') lo = std::strtoul(end + 1, nullptr, base);
  *major = static_cast<unsigned int>(hi & 0xFF);
  *minor = static_cast<unsigned int>(lo & 0xFF);
  return true;
}

}  // namespace device_version
