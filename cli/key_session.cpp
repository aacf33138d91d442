/*
 * Wraps the SKF C calls in scoped objects: Device, then Application, then Container. Each
 * constructor opens a handle and throws through Check when the call fails. Each destructor closes
 * only a handle that was set. Name lists come through NameList, which asks for the size and then
 * fetches, and Certificate does the same with bytes. Every SKF call passes through Traced, so -v
 * shows it. SelectKey resolves the target from the EnumDevices result and probes the nodes only
 * when nothing is enumerated.
 */
#include "key_session.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>

#include "cli_error.h"
#include "node_probe.h"

namespace cli {

namespace {

// Set by SetTrace and read by every Traced call.
bool g_trace = false;

// Returns sar unchanged, so wrapping a call in Traced never changes control flow.
ULONG Traced(const std::string& call, ULONG sar) {
  if (g_trace) std::fprintf(stderr, "karvel-cli: %s = %s\n", call.c_str(), SarText(sar).c_str());
  return sar;
}

// Splits a list of names that are separated by NULs and ended by an empty name or by the end of
// the buffer. For example, "a\0bc\0\0" gives {"a", "bc"}.
std::vector<std::string> SplitNames(const std::vector<char>& list) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < list.size() && list[i] != '\0') {
    size_t end = i;
    while (end < list.size() && list[end] != '\0') ++end;
    names.emplace_back(list.data() + i, end - i);
    // Steps over the NUL that separates the names.
    i = end + 1;
  }
  return names;
}

// A name list through the size rule: ask for the size, then fetch; a list that grew in
// between is asked for again.
template <class Call>
std::vector<std::string> NameList(const std::string& what, const std::string& node, Call call) {
  // At most three rounds of asking for the size and then fetching. A list that keeps growing
  // throws BUFFER_TOO_SMALL after the third.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ULONG size = 0;
    Check(what, Traced(what, call(nullptr, &size)), node);
    // A size of 0 means no names, so the fetch is skipped.
    if (size == 0) return {};
    // The extra zero byte past size keeps the list NUL-ended even if the call fills all size
    // bytes.
    std::vector<char> list(size + 1, '\0');
    ULONG got = size;
    const ULONG sar = Traced(what, call(list.data(), &got));
    if (sar == SAR_BUFFER_TOO_SMALL) continue;
    Check(what, sar, node);
    // Keeps no more than size bytes even if got reports more, then appends a NUL so SplitNames
    // stops. For example, size 10 and got 6 keep 6 bytes plus the NUL.
    list.resize(std::min<size_t>(got, size));
    list.push_back('\0');
    return SplitNames(list);
  }
  throw SkfError(what, SAR_BUFFER_TOO_SMALL, node);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/dev/sg2" gives "sg2", and a name with no slash is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void SetTrace(bool on) { g_trace = on; }

void Check(const std::string& what, ULONG sar, const std::string& node) {
  if (sar != SAR_OK) throw SkfError(what, sar, node);
}

// Stops at size when there is no NUL. For example, "ABC \r\0xx" with size 8 gives "ABC".
std::string FieldText(const char* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != '\0') ++n;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\t' || field[n - 1] == '\n' ||
                   field[n - 1] == '\r'))
    --n;
  return std::string(field, n);
}

const char* UsageName(CertUsage usage) {
  switch (usage) {
    case CertUsage::kSign: return "sign";
    case CertUsage::kEnc: return "enc";
    case CertUsage::kCa: return "ca";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

std::vector<std::string> EnumDevices() {
  std::vector<std::string> names;
  try {
    names = NameList("SKF_EnumDev", "", [](char* list, ULONG* size) {
      return SKF_EnumDev(TRUE, list, size);
    });
  } catch (const CliError& e) {
    // Enumeration answers the error of a device directory it cannot read: no keys there.
    if (e.sar && (*e.sar == ENOENT || *e.sar == ENOTDIR)) return {};
    throw;
  }
  // Node order (sg2 before sg10), whatever order the directory gives.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Sorts by length first, then as text: "sg2" comes before "sg10" because it is shorter, and
    // names of equal length compare as strings.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  // After sorting, duplicates are adjacent, so each name is kept once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string SelectKey(const Args& args) {
  const std::vector<std::string> names = EnumDevices();
  if (names.empty()) {
    // Runs only when nothing is enumerated, to tell a permission problem apart from no key at all.
    for (const NodeReport& node : ProbeNodes()) {
      // A refused node is ours when sysfs says so; simulated nodes have no sysfs entry.
      if (node.state == NodeReport::State::kRefused &&
          (node.family >= 0 || DeviceDirectory() != "/dev"))
        throw Failure(kExitNoKey, "not_accessible",
                      "a key is attached at " + node.path +
                          " but may not be opened (permission denied); karvel-cli diagnose tells more");
    }
    throw Failure(kExitNoKey, "no_key", "no key is attached");
  }
  if (args.key) {
    const std::string& want = *args.key;
    // Matches the full name or its last part, so --key sg2 finds "/dev/sg2". Node names are
    // checked before any serial number.
    for (const std::string& n : names)
      if (n == want || BaseName(n) == want) return n;
    // Opens each key in turn, and the first whose serial matches wins.
    for (const std::string& n : names) {
      try {
        Device device(n);
        const DEVINFO info = device.Info();
        if (FieldText(info.SerialNumber, sizeof info.SerialNumber) == want) return n;
      } catch (const CliError&) {
        // A key that cannot be asked is not the one named.
      }
    }
    throw Failure(kExitNoKey, "no_key", "no attached key has the node or serial number \"" + want + "\"");
  }
  if (names.size() > 1) {
    std::string list;
    for (const std::string& n : names) list += " " + n;
    // Several keys and no --key give a usage error that names them, separated by spaces. substr(1)
    // drops the leading space.
    throw UsageError("several keys are attached (" + list.substr(1) + "); choose one with --key NAME|SERIAL");
  }
  return names.front();
}

Device::Device(const std::string& name) : name_(name) {
  // A copy, because SKF_ConnectDev takes a non-const char pointer.
  std::string text = name;
  // If this throws, the constructor never finishes, so no destructor runs for this object.
  Check("SKF_ConnectDev " + name, Traced("SKF_ConnectDev " + name, SKF_ConnectDev(&text[0], &handle_)), name);
}

Device::~Device() {
  if (handle_ != nullptr) Traced("SKF_DisConnectDev", SKF_DisConnectDev(handle_));
}

DEVINFO Device::Info() {
  // Zeroed first, so fields the call leaves unset read as empty text.
  DEVINFO info{};
  Check("SKF_GetDevInfo", Traced("SKF_GetDevInfo", SKF_GetDevInfo(handle_, &info)), name_);
  return info;
}

std::vector<std::string> Device::Applications() {
  DEVHANDLE h = handle_;
  return NameList("SKF_EnumApplication", name_, [h](char* list, ULONG* size) {
    return SKF_EnumApplication(h, list, size);
  });
}

std::string Device::ChooseApplication(const Args& args) {
  if (args.app) return *args.app;
  const std::vector<std::string> apps = Applications();
  // Exactly one application is taken on its own. None gives not_found, and several give a usage
  // error that lists them separated by ", ".
  if (apps.size() == 1) return apps.front();
  if (apps.empty()) throw Failure(kExitFailure, "not_found", "the key holds no application");
  std::string list;
  for (const std::string& a : apps) list += ", " + a;
  throw UsageError("the key holds several applications (" + list.substr(2) + "); choose one with --app");
}

// The device's node is kept so that later errors on this application, and on its containers, name
// the key's node.
Application::Application(Device& device, const std::string& name) : name_(name), node_(device.name()) {
  std::string text = name;
  const std::string what = "SKF_OpenApplication " + name;
  Check(what, Traced(what, SKF_OpenApplication(device.handle(), &text[0], &handle_)), node_);
}

Application::~Application() {
  if (handle_ != nullptr) Traced("SKF_CloseApplication", SKF_CloseApplication(handle_));
}

std::vector<std::string> Application::Containers() {
  HAPPLICATION h = handle_;
  return NameList("SKF_EnumContainer", node_, [h](char* list, ULONG* size) {
    return SKF_EnumContainer(h, list, size);
  });
}

PinInfo Application::Pin(ULONG type) {
  ULONG max = 0, left = 0;
  BOOL is_default = FALSE;
  Check("SKF_GetPINInfo", Traced("SKF_GetPINInfo", SKF_GetPINInfo(handle_, type, &max, &left, &is_default)),
        node_);
  return PinInfo{max, left, is_default != FALSE};
}

Container::Container(Application& app, const std::string& name) : name_(name), node_(app.node()) {
  std::string text = name;
  const std::string what = "SKF_OpenContainer " + name;
  Check(what, Traced(what, SKF_OpenContainer(app.handle(), &text[0], &handle_)), node_);
}

Container::~Container() {
  if (handle_ != nullptr) Traced("SKF_CloseContainer", SKF_CloseContainer(handle_));
}

std::string Container::Type() {
  ULONG type = 0;
  Check("SKF_GetContainerType", Traced("SKF_GetContainerType", SKF_GetContainerType(handle_, &type)), node_);
  switch (type) {
    case 1: return "rsa";
    case 2: return "ecc";
    // Any type other than 1 or 2, including 0, is reported as "empty".
    default: return "empty";
  }
}

std::optional<std::vector<uint8_t>> Container::Certificate(CertUsage usage) {
  const std::string what = std::string("export of the ") + UsageName(usage) + " certificate";
  // One lambda covers both export calls. The CA certificate has its own function, and the others
  // pass TRUE for sign and FALSE for enc.
  auto call = [&](BYTE* buf, ULONG* size) -> ULONG {
    if (usage == CertUsage::kCa) return SKF_ExportCACertificate(handle_, buf, size);
    return SKF_ExportCertificate(handle_, usage == CertUsage::kSign ? TRUE : FALSE, buf, size);
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    ULONG size = 0;
    ULONG sar = Traced(what, call(nullptr, &size));
    // Not found, or a zero size, during the size query means there is no certificate. Any other
    // error throws.
    if (sar == SAR_CERTNOTFOUNTERR || (sar == SAR_OK && size == 0)) return std::nullopt;
    Check(what, sar, node_);
    std::vector<uint8_t> cert(size);
    ULONG got = size;
    sar = Traced(what, call(cert.data(), &got));
    if (sar == SAR_BUFFER_TOO_SMALL) continue;
    // The certificate may disappear between the two calls, which also gives nothing.
    if (sar == SAR_CERTNOTFOUNTERR) return std::nullopt;
    Check(what, sar, node_);
    // Keeps no more than size bytes, and fewer when got reports fewer.
    cert.resize(std::min<size_t>(got, size));
    return cert;
  }
  throw SkfError(what, SAR_BUFFER_TOO_SMALL, node_);
}

}  // namespace cli
