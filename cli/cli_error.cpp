/*
 * Builds the CliError values the command line reports, each with an exit status, a short machine
 * code and a message. SkfError turns an SKF result into one. A fixed table maps known SAR values
 * to their status and text. An unlisted value is reported as key_removed when the key's node path
 * no longer exists, and otherwise as a plain failure. Each message ends with the hex result from
 * SarText.
 */
#include "cli_error.h"

#include <skf.h>
#include <sys/stat.h>

#include <cstdio>

namespace cli {

CliError UsageError(const std::string& message) {
  return Failure(kExitUsage, "usage", message);
}

CliError Failure(int exit, const std::string& code, const std::string& message) {
  CliError e;
  e.exit = exit;
  e.code = code;
  e.message = message;
  return e;
}

// Eight upper-case digits after "0x": 255 gives "0x000000FF". The 11 characters with the NUL fit
// in 16.
std::string SarText(uint32_t sar) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(sar));
  return text;
}

namespace {

struct Mapping {
  uint32_t sar;
  int exit;
  const char* code;
  const char* text;
};

// The first entry with a matching sar wins. Several entries share the code "pin_invalid" and
// differ only in their text.
const Mapping kMappings[] = {
    {SAR_PIN_INCORRECT, kExitWrongPin, "pin_incorrect", "wrong PIN"},
    {SAR_PIN_LOCKED, kExitPinLocked, "pin_locked", "the PIN is locked"},
    {SAR_PIN_INVALID, kExitFailure, "pin_invalid", "the PIN is not valid"},
    {SAR_PIN_LEN_RANGE, kExitFailure, "pin_invalid", "the PIN has the wrong length"},
    {QK_ERR_PIN_MISSING, kExitFailure, "pin_invalid", "the PIN is missing"},
    {QK_ERR_PIN_LENGTH, kExitFailure, "pin_invalid", "a PIN must have 6 to 16 characters"},
    {SAR_APPLICATION_NOT_EXISTS, kExitFailure, "not_found", "no such application"},
    {SAR_CONTAINER_NOT_EXISTS, kExitFailure, "not_found", "no such container"},
    {SAR_CERTNOTFOUNTERR, kExitFailure, "not_found", "no such certificate"},
    {SAR_FILE_NOT_EXIST, kExitFailure, "not_found", "no such file"},
    {SAR_KEYNOTFOUNTERR, kExitFailure, "not_found", "no such key pair"},
    {SAR_USER_NOT_LOGGED_IN, kExitFailure, "not_logged_in", "the PIN must be verified first"},
    {SAR_NOTSUPPORTYETERR, kExitFailure, "not_supported", "the key does not support this"},
    {SAR_READFILEERR, kExitIo, "io", "reading from the key failed"},
    {SAR_WRITEFILEERR, kExitIo, "io", "writing to the key failed"},
};

// Only absolute paths are checked; a bare name such as "sg2" or an empty node gives false. Any
// stat failure counts as gone, not only a missing file.
bool NodeGone(const std::string& node) {
  if (node.empty() || node[0] != '/') return false;
  struct stat st;
  return stat(node.c_str(), &st) != 0;
}

}  // namespace

// sar is recorded in every outcome. The table is tried before the node check, so a mapped error is
// never relabelled key_removed even if the key has gone.
CliError SkfError(const std::string& what, uint32_t sar, const std::string& node) {
  CliError e;
  e.sar = sar;
  for (const Mapping& m : kMappings) {
    if (m.sar == sar) {
      e.exit = m.exit;
      e.code = m.code;
      e.message = what + ": " + m.text + " (" + SarText(sar) + ")";
      return e;
    }
  }
  if (NodeGone(node)) {
    e.exit = kExitIo;
    e.code = "key_removed";
    e.message = what + ": the key was removed (" + SarText(sar) + ")";
    return e;
  }
  e.exit = kExitFailure;
  e.code = "failed";
  e.message = what + " failed (" + SarText(sar) + ")";
  return e;
}

}  // namespace cli
