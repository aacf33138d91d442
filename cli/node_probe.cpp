/*
 * Probes each "sg" node of the device directory with a SCSI INQUIRY and sorts it into a NodeReport
 * state. ProbeNodes lists and orders the node names and calls ProbeNode for each. ProbeNode stats
 * the path, sends the INQUIRY over a Unix-domain socket when the node is a socket and through the
 * SG_IO ioctl otherwise, then matches the vendor and product fields against a fixed signature
 * table to find the key family. A node refused for permissions gets its family from sysfs instead,
 * and only when the device directory is /dev. FindUdevRule looks for the rule file in a fixed list
 * of directories.
 */
#include "node_probe.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sg_wire.h"

#ifndef KARVEL_INSTALL_PREFIX
// Default install prefix, searched last by FindUdevRule.
#define KARVEL_INSTALL_PREFIX "/usr/local"
#endif

namespace cli {

namespace {

// The standard INQUIRY allocation length: 36 bytes cover vendor (8..15), product (16..31) and
// revision (32..35).
constexpr unsigned kInquiryLen = 36;
constexpr unsigned kTimeoutMs = 5000;
constexpr char kRuleName[] = "60-karvel.rules";

struct Signature {
  int family;
  const char* product;  // INQUIRY bytes 16..31, vendor "QUIRNO"
};

// The products of the key families (the family-0 product ends in two zero bytes).
const Signature kSignatures[] = {
    {2, "VEVOVE"},
    {1, "VOK_SK_Ukey"},
    {0, "VOK vudadazo"},
};

// Copies n bytes and strips trailing blanks, zero bytes and newlines, so fixed-width INQUIRY
// fields and sysfs lines compare as bare strings.
std::string Trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0' || s.back() == '\n')) s.pop_back();
  return s;
}

// Returns the family of the first exactly matching product, or -1 when the vendor differs or
// nothing matches; both inputs must already be trimmed.
int FamilyOfProduct(const std::string& vendor, const std::string& product) {
  if (vendor != "QUIRNO") return -1;
  for (const Signature& s : kSignatures)
    if (product == s.product) return s.family;
  return -1;
}

// INQUIRY over a simulated node (a Unix-domain socket speaking the wire protocol).
int InquirySocket(const std::string& path, unsigned char* data, unsigned* got) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero, so a path of exactly sizeof sun_path bytes is
  // rejected.
  if (path.size() >= sizeof addr.sun_path) return -ENAMETOOLONG;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  timeval tv{};
  // Only whole seconds are set: 5000 ms gives a 5 s limit on each send and each receive.
  tv.tv_sec = kTimeoutMs / 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int result = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    result = -errno;
  } else {
    static const uint8_t cdb[6] = {0x12, 0, 0, 0, kInquiryLen, 0};
    uint8_t hdr[SG_WIRE_REQ_HEADER];
    sg_wire_make_request(hdr, cdb, sizeof cdb, SG_DXFER_FROM_DEV, kInquiryLen);
    uint8_t ans[SG_WIRE_ANS_HEADER];
    // A partial transfer of either the request header or the fixed-size answer header counts as an
    // I/O error.
    if (send(fd, hdr, sizeof hdr, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof hdr) ||
        recv(fd, ans, sizeof ans, MSG_WAITALL) != static_cast<ssize_t>(sizeof ans)) {
      result = -EIO;
    } else {
      const int32_t status = static_cast<int32_t>(sg_wire_get32(ans));
      const uint32_t len = sg_wire_get32(ans + 4);
      // The answer header holds a status (negative errno value on failure) and the data length; a
      // length over 36 would overrun the caller's buffer, so it is refused before any data is
      // read.
      if (status < 0) {
        result = status;
      } else if (len > kInquiryLen) {
        result = -EPROTO;
      } else if (len > 0 && recv(fd, data, len, MSG_WAITALL) != static_cast<ssize_t>(len)) {
        result = -EIO;
      } else {
        *got = len;
      }
    }
  }
  close(fd);
  return result;
}

// INQUIRY over a SCSI-generic device node.
int InquirySg(const std::string& path, unsigned char* data, unsigned* got) {
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -errno;
  unsigned char cdb[6] = {0x12, 0, 0, 0, kInquiryLen, 0};
  unsigned char sense[32];
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof cdb;
  io.mx_sb_len = sizeof sense;
  io.dxfer_len = kInquiryLen;
  io.dxferp = data;
  io.cmdp = cdb;
  io.sbp = sense;
  io.timeout = kTimeoutMs;
  int result = ioctl(fd, SG_IO, &io) < 0 ? -errno : 0;
  if (result == 0) {
    // resid is the untransferred part of the 36 bytes; the count is clamped to 0..36, e.g. resid 4
    // gives 32 bytes, enough for vendor and product but no revision.
    const int n = static_cast<int>(kInquiryLen) - io.resid;
    *got = n < 0 ? 0 : static_cast<unsigned>(std::min(n, static_cast<int>(kInquiryLen)));
  }
  close(fd);
  return result;
}

// Only the first line, trimmed; a missing file gives an empty string, which matches no vendor.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return Trimmed(line.data(), line.size());
}

// For a node of /dev that may not be opened, the family that sysfs names for it.
int SysfsFamily(const std::string& path) {
  // sysfs describes only real /dev nodes, so a redirected device directory gets no family.
  if (DeviceDirectory() != "/dev") return -1;
  // The last path component names the scsi_generic entry, e.g. /dev/sg3 gives sg3.
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::string base = "/sys/class/scsi_generic/" + name + "/device/";
  return FamilyOfProduct(ReadLine(base + "vendor"), ReadLine(base + "model"));
}

}  // namespace

std::string DeviceDirectory() {
  const char* dir = std::getenv("QUIRNO_DEV_DIR");
  return dir && *dir ? dir : "/dev";
}

NodeReport ProbeNode(const std::string& path) {
  NodeReport r;
  r.path = path;
  unsigned char data[kInquiryLen] = {};
  unsigned got = 0;
  struct stat st;
  int result;
  // A stat failure is handled like an open failure, so EACCES still reaches kRefused.
  if (stat(path.c_str(), &st) != 0) result = -errno;
  else if (S_ISSOCK(st.st_mode)) result = InquirySocket(path, data, &got);
  else result = InquirySg(path, data, &got);

  if (result == -EACCES || result == -EPERM) {
    r.state = NodeReport::State::kRefused;
    r.error = "permission denied";
    r.family = SysfsFamily(path);
    return r;
  }
  if (result < 0) {
    r.state = NodeReport::State::kError;
    r.error = std::strerror(-result);
    return r;
  }
  // At least 32 bytes are needed for vendor and product; the revision is kept only when all 36
  // arrived.
  if (got < 32) {
    r.state = NodeReport::State::kError;
    r.error = "short INQUIRY answer";
    return r;
  }
  r.vendor = Trimmed(reinterpret_cast<const char*>(data + 8), 8);
  r.product = Trimmed(reinterpret_cast<const char*>(data + 16), 16);
  if (got >= kInquiryLen) r.revision = Trimmed(reinterpret_cast<const char*>(data + 32), 4);
  r.family = FamilyOfProduct(r.vendor, r.product);
  r.state = r.family >= 0 ? NodeReport::State::kKey : NodeReport::State::kNotAKey;
  return r;
}

std::vector<NodeReport> ProbeNodes() {
  const std::string dir = DeviceDirectory();
  std::vector<std::string> names;
  // An unreadable directory gives an empty list, not an error.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "sg", 2) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  // sg2 before sg10.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Shorter names first, then equal lengths compared lexically, so numeric suffixes come in
    // numeric order.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<NodeReport> reports;
  for (const std::string& n : names) reports.push_back(ProbeNode(dir + "/" + n));
  return reports;
}

int FamilyOf(const std::string& path) {
  const NodeReport r = ProbeNode(path);
  // Refused nodes also give -1 here, even when sysfs names a family for them.
  return r.state == NodeReport::State::kKey ? r.family : -1;
}

std::string FindUdevRule() {
  // Searched in this order; the first readable file wins.
  const std::string places[] = {
      "/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d",
      std::string(KARVEL_INSTALL_PREFIX) + "/lib/udev/rules.d"};
  for (const std::string& dir : places) {
    const std::string path = dir + "/" + kRuleName;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

const char* StateName(NodeReport::State state) {
  switch (state) {
    case NodeReport::State::kKey: return "key";
    case NodeReport::State::kNotAKey: return "not_a_key";
    case NodeReport::State::kRefused: return "refused";
    case NodeReport::State::kError: return "error";
  }
  return "error";
}

}  // namespace cli
