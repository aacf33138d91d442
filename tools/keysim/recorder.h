// Appends every command a simulated key receives to a text file, one line per command:
//
//   NODE DIR CDB LEN OUT IN STATUS
//
//   NODE    the node's name (sg0, sdb, ...)
//   DIR     "to" (data to the device), "from" (data from the device) or "none"
//   CDB     the command block in upper-case hexadecimal (6 bytes for INQUIRY, 16 for vendor
//           commands)
//   LEN     the request's data length in decimal: bytes sent, or the reply buffer's size
//   OUT     the data sent to the device in hexadecimal, "-" when none
//   IN      the data returned in hexadecimal, "-" when none
//   STATUS  the answer's status in decimal (0, or a negative errno such as -13), or "none"
//           when no answer went back (a key that never answers, or one pulled out)
//
// Bytes that carry a PIN or a key value are written as "**" (one pair per byte). Lines that
// start with '#' are comments; a new file begins with one naming the format.
#pragma once
#include <cstdio>
#include <mutex>
#include <string>

#include "device.h"

namespace keysim {

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool Open(const std::string& path, std::string* error);
  void Record(const std::string& node, const WireRequest& request, const WireAnswer& answer);

  // One line, without its newline.
  static std::string Line(const std::string& node, const WireRequest& request,
                          const WireAnswer& answer);

 private:
  std::mutex mu_;
  FILE* file_ = nullptr;
};

}  // namespace keysim
