// Failures of karvel-cli: what went wrong (a stable code for scripts, the SKF result when one
// was involved, a message for people) and the exit status it gives.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// Exit statuses.
enum Exit : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitNoKey = 3,      // no key attached, none by that name, or a key that cannot be opened
  kExitWrongPin = 4,
  kExitPinLocked = 5,
  kExitIo = 6,         // the key was removed, or reading or writing failed
};

struct CliError {
  int exit = kExitFailure;
  std::string code;                    // "pin_incorrect", "no_key", "usage", ...
  std::optional<uint32_t> sar;         // the SKF result code, when an SKF call failed
  std::string message;
  std::optional<uint32_t> tries_left;  // for a wrong PIN
};

CliError UsageError(const std::string& message);
CliError Failure(int exit, const std::string& code, const std::string& message);

// The error for an SKF call `what` that answered `sar` (not SAR_OK). A general failure on a
// key whose node has gone is reported as the key's removal: pass the node path, when known.
CliError SkfError(const std::string& what, uint32_t sar, const std::string& node = "");

// "0x0A000024".
std::string SarText(uint32_t sar);

}  // namespace cli
