/*
 * Turns argv into an Args in one pass, then checks the result against a table of commands.
 * Arguments not starting with '-', and all arguments after "--", are joined with single spaces
 * into the command text. Flags and value options are recognised by every name through two
 * canonicalising helpers, and may stand anywhere. The command is chosen only after the whole line
 * is read, so --help and --version win over missing or unknown command words. The options given
 * are then checked against what that command accepts, and every problem is thrown as UsageError.
 */
#include "cli_args.h"

#include <cstdlib>
#include <set>

#include "cli_error.h"

namespace cli {

namespace {

// One command: its words exactly as typed, single-spaced, and the canonical names of the
// command-specific options it accepts.
struct CommandEntry {
  const char* words;
  Command command;
  // Options besides the global ones (--json, --key, -v, --help, --version).
  std::set<std::string> options;
};

const CommandEntry kCommands[] = {
    {"list", Command::kList, {}},
    {"info", Command::kInfo, {}},
    {"apps", Command::kApps, {}},
    {"containers", Command::kContainers, {"--app"}},
    {"certs", Command::kCerts, {"--app", "--container"}},
    {"cert export", Command::kCertExport, {"--app", "--container", "--usage", "--format", "--output"}},
    {"pin status", Command::kPinStatus, {"--app"}},
    {"pin change", Command::kPinChange, {"--app", "--admin", "--pin-fd"}},
    {"pin unblock", Command::kPinUnblock, {"--app", "--pin-fd"}},
    {"diagnose", Command::kDiagnose, {}},
};

// Options that take a value, by every name they go by.
std::string CanonicalValueOption(const std::string& name) {
  // Returns the canonical name, or "" when the name is not a value option; ParseArgs tries this
  // only after CanonicalFlag has found no match.
  if (name == "--key" || name == "--app" || name == "--container" || name == "--usage" ||
      name == "--format" || name == "--pin-fd")
    return name;
  if (name == "-o" || name == "--output") return "--output";
  return "";
}

// Flags take no value. The canonical name is what ParseArgs compares against, and "" means not a
// flag.
std::string CanonicalFlag(const std::string& name) {
  if (name == "--json") return name;
  if (name == "-v" || name == "--verbose") return "--verbose";
  if (name == "--admin") return name;
  if (name == "-h" || name == "--help") return "--help";
  if (name == "--version") return name;
  return "";
}

// Accepts 1 to 6 decimal digits only, so no sign, space or overflow reaches atoi: "007" gives 7,
// while "-1" and "1234567" are rejected. The largest accepted value, 999999, fits an int.
int ParseFd(const std::string& text) {
  if (text.empty() || text.size() > 6) throw UsageError("--pin-fd needs a descriptor number");
  for (char c : text)
    if (c < '0' || c > '9') throw UsageError("--pin-fd needs a descriptor number, not \"" + text + "\"");
  return std::atoi(text.c_str());
}

}  // namespace

Args ParseArgs(int argc, const char* const* argv) {
  Args args;
  std::vector<std::string> words;
  std::set<std::string> given;  // command-specific options seen
  bool help = false, version = false, options_end = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" (shorter than two characters) counts as a command word, as does every argument
    // after "--".
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    std::string name = arg, value;
    bool inline_value = false;
    const size_t eq = arg.find('=');
    // Only long options split at '=': "--app=A" gives name "--app" and value "A". "-o=x" stays
    // whole, matches nothing, and is reported as unknown.
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const std::string flag = CanonicalFlag(name);
    if (!flag.empty()) {
      // "--json=1" and the like are rejected rather than ignored.
      if (inline_value) throw UsageError(name + " takes no value");
      if (flag == "--json") args.json = true;
      else if (flag == "--verbose") args.verbose = true;
      else if (flag == "--help") help = true;
      else if (flag == "--version") version = true;
      else {
        // The one flag left is --admin, the only command-specific flag. It goes into given so that
        // the command check can reject it; the other flags are global.
        args.admin = true;
        given.insert(flag);
      }
      continue;
    }
    const std::string option = CanonicalValueOption(name);
    if (option.empty()) {
      // Names that look like PIN options get their own message, so users learn where PINs are read
      // from.
      if (name == "--pin" || name == "--admin-pin" || name == "--new-pin")
        throw UsageError("PINs are not taken from the command line (other users could read them); "
                         "type them when asked or give them one per line on --pin-fd N");
      throw UsageError("unknown option " + name);
    }
    if (!inline_value) {
      // The next argument is taken as the value even if it starts with '-': "--app --json" sets
      // app to "--json".
      if (i + 1 >= argc) throw UsageError(name + " needs a value");
      value = argv[++i];
    }
    // --key is global and is kept out of given, so every command accepts it.
    if (option == "--key") {
      args.key = value;
      continue;
    }
    // A repeated option keeps its last value; given is a set, so the repeat does not matter to the
    // command check.
    given.insert(option);
    if (option == "--app") args.app = value;
    else if (option == "--container") args.container = value;
    else if (option == "--usage") {
      if (value != "sign" && value != "enc" && value != "ca")
        throw UsageError("--usage is sign, enc or ca, not \"" + value + "\"");
      args.usage = value;
    } else if (option == "--format") {
      if (value != "der" && value != "pem")
        throw UsageError("--format is der or pem, not \"" + value + "\"");
      args.format = value;
    } else if (option == "--output") {
      // Catches both "-o ''" and "--output=".
      if (value.empty()) throw UsageError("-o needs a file name, or - for standard output");
      args.output = value;
      args.output_given = true;
    } else if (option == "--pin-fd") {
      args.pin_fd = ParseFd(value);
    }
  }

  // Tested after the loop, so a later bad option still throws first, but missing or unknown
  // command words do not.
  if (help) {
    args.command = Command::kHelp;
    return args;
  }
  if (version) {
    args.command = Command::kVersion;
    return args;
  }
  if (words.empty()) throw UsageError("no command given (karvel-cli --help lists them)");

  std::string text;
  // Words "pin" and "status" give "pin status", which must equal a table entry exactly.
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& c : kCommands)
    if (text == c.words) entry = &c;
  if (entry == nullptr) throw UsageError("unknown command \"" + text + "\" (karvel-cli --help lists them)");
  args.command = entry->command;
  args.command_text = text;
  // Options are checked only now that the command is known, because options may come before the
  // command words.
  for (const std::string& option : given)
    if (entry->options.count(option) == 0)
      throw UsageError(text + " does not take " + option);

  // These two have no defaults, unlike format and output, which Args presets to "der" and "-".
  if (args.command == Command::kCertExport) {
    if (!args.container) throw UsageError("cert export needs --container C");
    if (!args.usage) throw UsageError("cert export needs --usage sign|enc|ca");
  }
  return args;
}

const char* UsageText() {
  return "Usage: karvel-cli [--json] [--key NAME|SERIAL] [-v] COMMAND [OPTIONS]\n"
         "\n"
         "Commands:\n"
         "  list                          the keys attached\n"
         "  info                          the device information of the key\n"
         "  apps                          the applications on the key\n"
         "  containers [--app A]          the containers (of every application, or of A)\n"
         "  certs [--app A] [--container C]\n"
         "                                the certificates, with SHA-256 fingerprints\n"
         "  cert export [--app A] --container C --usage sign|enc|ca [--format der|pem] [-o FILE|-]\n"
         "                                writes one certificate (DER by default, to standard output\n"
         "                                unless -o names a file)\n"
         "  pin status [--app A]          tries left of the user and administrator PINs\n"
         "  pin change [--app A] [--admin] [--pin-fd N]\n"
         "                                asks for the old PIN and the new PIN twice\n"
         "  pin unblock [--app A] [--pin-fd N]\n"
         "                                asks for the administrator PIN and a new user PIN twice\n"
         "  diagnose                      the key nodes found, which can be opened, the udev rule\n"
         "\n"
         "Options (before or after the command):\n"
         "  --json            one JSON document on standard output (schema 1)\n"
         "  --key NAME|SERIAL the key to use when several are attached: its node (/dev/sg2 or sg2)\n"
         "                    or its serial number\n"
         "  --app A           the application; may be left out when the key has only one\n"
         "  --pin-fd N        read PINs one per line from descriptor N instead of the terminal\n"
         "  -v, --verbose     report each call to the key on standard error\n"
         "  -h, --help        this text\n"
         "  --version         the version\n"
         "\n"
         "PINs are never taken from the command line.\n"
         "Exit status: 0 success, 1 failure, 2 usage, 3 no key or key not accessible,\n"
         "4 wrong PIN, 5 PIN locked, 6 key removed or I/O error.\n";
}

}  // namespace cli
