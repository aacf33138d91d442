#include "sg_uevent.h"

#include <cstring>
#include <string_view>

namespace sg_uevent {

namespace {

using std::string_view;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// `prefix` followed by one or more characters that `tail` accepts.
template <typename Pred>
bool PrefixThen(string_view s, string_view prefix, Pred tail) {
  if (s.size() <= prefix.size() || s.substr(0, prefix.size()) != prefix) return false;
  for (char c : s.substr(prefix.size()))
    if (!tail(c)) return false;
  return true;
}

// A USB root hub's element: "usb" and its bus number.
bool IsUsbBus(string_view element) { return PrefixThen(element, "usb", IsDigit); }

// Splits a device path ("/devices/a/b") into its elements; false when it does not begin with
// "/devices/", has an empty, "." or ".." element, or more than kMaxElements of them.
constexpr size_t kMaxElements = 64;
bool Split(string_view path, string_view (&out)[kMaxElements], size_t* count) {
  if (path.empty() || path[0] != '/') return false;
  size_t n = 0;
  size_t pos = 1;  // after the leading slash
  for (;;) {
    const size_t slash = path.find('/', pos);
    const string_view element =
        path.substr(pos, slash == string_view::npos ? string_view::npos : slash - pos);
    if (element.empty() || element == "." || element == ".." || n == kMaxElements) return false;
    out[n++] = element;
    if (slash == string_view::npos) break;
    pos = slash + 1;
  }
  *count = n;
  return out[0] == "devices";
}

}  // namespace

Header Parse(const unsigned char* data, size_t size) {
  Header h;
  if (data == nullptr) return h;
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(text, '\0', size);
  const string_view header(text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text)
                                     : size);

  const size_t at = header.find('@');
  if (at == string_view::npos) return h;
  const string_view action = header.substr(0, at);
  if (action == "add")
    h.action = Action::kAdd;
  else if (action == "remove")
    h.action = Action::kRemove;
  else
    return h;

  string_view elements[kMaxElements];
  size_t n = 0;
  if (!Split(header.substr(at + 1), elements, &n) || n < 3) return h;

  bool usb = false;
  for (size_t i = 0; i + 2 < n && !usb; ++i) usb = IsUsbBus(elements[i]);
  if (!usb) return h;

  const string_view subsystem = elements[n - 2];
  const string_view name = elements[n - 1];
  bool valid = false;
  if (subsystem == "scsi_generic") {
    h.node = Node::kGeneric;
    valid = PrefixThen(name, "sg", IsDigit);
  } else if (subsystem == "block") {
    h.node = Node::kDisk;
    valid = PrefixThen(name, "sd", IsLower);
  }
  if (valid && name.size() <= kNodeNameMax) {
    std::memcpy(h.name, name.data(), name.size());
    h.name[name.size()] = '\0';
  }
  return h;
}

}  // namespace sg_uevent
