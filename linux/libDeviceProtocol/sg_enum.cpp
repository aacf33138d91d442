// Enumeration: the key nodes of the device directory as a NUL-separated name list.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "libDeviceProtocol.h"

namespace {

constexpr int kBufferTooSmall = 0x0A000020;
constexpr int kInvalidParam = 0x0A000006;

// Walks the entries whose names begin with `stem`, in directory order, and lists the paths
// that `accept` takes. The running total counts every accepted name; a name is copied only
// while the total stays within the caller's size, so the names that fitted stay in place.
template <typename Accept>
int EnumNodes(const char* stem, char* list, unsigned int* size, Accept accept) {
  if (!size) return kInvalidParam;
  const char* dir_path = sg_dev_dir();
  DIR* dir = opendir(dir_path);
  if (!dir) return errno;
  const size_t stem_len = strlen(stem);
  const unsigned long long cap = *size;
  unsigned long long total = 0;
  char path[PATH_MAX];
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, stem, stem_len) != 0) continue;
    int len = snprintf(path, sizeof path, "%s/%s", dir_path, entry->d_name);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path) continue;
    if (!accept(path)) continue;
    unsigned long long start = total;
    total += static_cast<unsigned long long>(len) + 1;
    if (list && total <= cap) memcpy(list + start, path, static_cast<size_t>(len) + 1);
  }
  closedir(dir);
  unsigned long long needed = total + 1;
  *size = static_cast<unsigned int>(needed);
  if (!list) return 0;
  if (cap < needed) return kBufferTooSmall;
  list[total] = '\0';
  return 0;
}

}  // namespace

extern "C" {

int sg_enum(char* list, unsigned int* size) {
  return EnumNodes("sg", list, size, [](const char* path) { return checkdev(path) == 1; });
}

int sg_enum_pcie(char* list, const unsigned char* prefix, int n, unsigned int* size) {
  return EnumNodes("sd", list, size,
                   [=](const char* path) { return checkdevPCIE(path, prefix, n) == 1; });
}

}  // extern "C"
