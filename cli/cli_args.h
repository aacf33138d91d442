// The command line of karvel-cli: options may stand before or after the command words.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class Command {
  kHelp,
  kVersion,
  kList,
  kInfo,
  kApps,
  kContainers,
  kCerts,
  kCertExport,
  kPinStatus,
  kPinChange,
  kPinUnblock,
  kDiagnose,
};

struct Args {
  Command command = Command::kHelp;
  std::string command_text;  // the command words as given, "pin status"
  bool json = false;
  bool verbose = false;
  bool admin = false;
  std::optional<std::string> key;
  std::optional<std::string> app;
  std::optional<std::string> container;
  std::optional<std::string> usage;   // sign, enc, ca
  std::string format = "der";         // der, pem
  std::string output = "-";           // a file, or "-" for standard output
  bool output_given = false;
  int pin_fd = -1;                    // -1: read PINs from the terminal
};

// Parses argv[1..argc-1]. Throws CliError (exit status 2) for an unknown command or option,
// a missing or bad value, or an option the command does not take.
Args ParseArgs(int argc, const char* const* argv);

// The usage text of --help.
const char* UsageText();

}  // namespace cli
