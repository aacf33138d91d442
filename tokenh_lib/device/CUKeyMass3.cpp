/*
 * A software device backed by PKCS#12 files on the host. GetFolder turns the device name into a
 * folder or a single file path, and ListFiles maps that path to containers. LoadDeviceInfo and
 * FillDevInfo build the label and device information from the path, a fixed serial text and the
 * fixed version set by MakeVersion. Only names and file types are checked; no PKCS#12 file is
 * opened.
 */
#include "CUKeyMass3.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "DeviceText.h"
#include "skf.h"

namespace {

const char kFolderMark[] = ".PFX";
constexpr size_t kLabelMax = 32;

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// The extension a PKCS#12 file name ends in, or 0.
size_t Pkcs12Extension(const std::string& name) {
  // Both suffixes are four characters, so the result is also the count to strip: "a.P12" gives
  // container "a".
  return EndsWithNoCase(name, ".pfx") || EndsWithNoCase(name, ".p12") ? 4 : 0;
}

bool IsRegular(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last component of a path (trailing '/' ignored).
std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool CUKeyMass3::IsSingleFile() const {
  const std::string name = getDevName();
  // A name starting ".PFX" is always the folder form, even ".PFX/k.p12", whose folder becomes
  // "/k.p12".
  return strncasecmp(name.c_str(), kFolderMark, 4) != 0 && Pkcs12Extension(name) != 0;
}

bool CUKeyMass3::GetFolder(std::string* folder) const {
  const std::string name = getDevName();
  if (folder == nullptr) return false;
  if (IsSingleFile()) {
    *folder = name;
    return true;
  }
  if (name.size() <= 4) return false;
  *folder = name.substr(4);
  return true;
}

unsigned int CUKeyMass3::MakeVersion() {
  SetVersion(0, 0, 1, 0);
  return 0;
}

unsigned int CUKeyMass3::LoadDeviceInfo(std::vector<unsigned char>& label) {
  std::string path;
  // A missing or empty path falls to the fixed label below; "/keys/" gives "keys", and "/" gives
  // empty text.
  std::string text = GetFolder(&path) ? BaseName(path) : std::string();
  if (text.empty()) text = "PFX device, no label";
  if (text.size() > kLabelMax) text.resize(kLabelMax);
  label.assign(text.begin(), text.end());
  return 0;
}

std::string CUKeyMass3::GetSerailNumber() const { return "PFX device, no serail number"; }

unsigned int CUKeyMass3::ListFiles(std::vector<File>* files) const {
  if (files == nullptr) return SAR_INVALIDPARAMERR;
  files->clear();
  std::string path;
  if (!GetFolder(&path)) return SAR_FILE_NOT_EXIST;
  if (IsSingleFile()) {
    if (!IsRegular(path)) return SAR_FILE_NOT_EXIST;
    files->push_back({"Default", path});
    return SAR_OK;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return SAR_FILE_NOT_EXIST;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const size_t ext = Pkcs12Extension(name);
    // A bare ".pfx" is skipped because its container name would be empty.
    if (ext != 0 && name.size() > ext) names.push_back(name);
  }
  closedir(dir);
  // By name, case ignored (then exactly, so that the order never depends on the folder's).
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
  });
  // Avoids a doubled '/': both "/k/" and "/k" give "/k/a.pfx".
  const std::string prefix = path.back() == '/' ? path : path + "/";
  for (const std::string& name : names) {
    const std::string full = prefix + name;
    // This is checked before the duplicate test, so a sub-folder named like a file never takes a
    // container name from a regular file.
    if (!IsRegular(full)) continue;
    const std::string container = name.substr(0, name.size() - Pkcs12Extension(name));
    // Because of the sort, the first of names that differ only by case wins: "Key.pfx" sorts
    // before "key.pfx" and keeps container "Key".
    const bool taken = std::any_of(files->begin(), files->end(), [&](const File& f) {
      return strcasecmp(f.container.c_str(), container.c_str()) == 0;
    });
    if (!taken) files->push_back({container, full});
  }
  return SAR_OK;
}

unsigned int CUKeyMass3::FillDevInfo(Struct_DEVINFO* info) const {
  if (info == nullptr) return SAR_INVALIDPARAMERR;
  Struct_DEVINFO d;
  std::memset(&d, 0, sizeof d);
  device_text::SetMakerFields(&d);
  std::vector<unsigned char> label;
  GetLabel(label);
  // A value as long as the field is copied without a terminator, and a longer one is cut.
  std::memcpy(d.Label, label.data(), std::min(label.size(), sizeof d.Label));
  const std::string serial = GetSerailNumber();
  std::memcpy(d.SerialNumber, serial.data(), std::min(serial.size(), sizeof d.SerialNumber));
  const unsigned char* v = GetVersion();
  d.HWVersion.major = v[0];
  d.HWVersion.minor = v[1];
  d.FirmwareVersion.major = v[2];
  d.FirmwareVersion.minor = v[3];
  *info = d;
  return SAR_OK;
}
