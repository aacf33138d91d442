// karvel-cli: the keys, their certificates and PINs from the command line, for people (tables)
// and scripts (--json, stable exit statuses).
#include <cstdio>
#include <exception>

#include "cli_args.h"
#include "cli_error.h"
#include "commands.h"
#include "key_session.h"
#include "output.h"

#ifndef KARVEL_VERSION
// The version the "version" command prints when the build defines none.
#define KARVEL_VERSION "0"
#endif

namespace {

// Scans the raw arguments before parsing and stops at "--". For example, "list -- --json" gives
// false.
bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") return false;
    if (a == "--json") return true;
  }
  return false;
}

int Run(const cli::Args& args) {
  using cli::Command;
  // Set before any command runs, so every SKF call is traced.
  cli::SetTrace(args.verbose);
  switch (args.command) {
    case Command::kHelp: std::fputs(cli::UsageText(), stdout); break;
    case Command::kVersion: std::printf("karvel-cli %s\n", KARVEL_VERSION); break;
    case Command::kList: cli::RunList(args); break;
    case Command::kInfo: cli::RunInfo(args); break;
    case Command::kApps: cli::RunApps(args); break;
    case Command::kContainers: cli::RunContainers(args); break;
    case Command::kCerts: cli::RunCerts(args); break;
    case Command::kCertExport: cli::RunCertExport(args); break;
    case Command::kPinStatus: cli::RunPinStatus(args); break;
    case Command::kPinChange: cli::RunPinChange(args); break;
    case Command::kPinUnblock: cli::RunPinUnblock(args); break;
    case Command::kDiagnose: cli::RunDiagnose(args); break;
  }
  // Failures leave by exception, so reaching this line means success.
  return cli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Known before parsing, so that a usage error is a JSON document too.
  const bool json = WantsJson(argc, argv);
  cli::CliError error;
  try {
    // ParseArgs runs inside the try, so its usage errors get the same handling as command
    // failures.
    return Run(cli::ParseArgs(argc, argv));
  } catch (const cli::CliError& e) {
    error = e;
  } catch (const std::exception& e) {
    // Any other standard exception becomes code "failed" with exit 1.
    error = cli::Failure(cli::kExitFailure, "failed", e.what());
  }
  // With --json the error document is printed, and the message goes through PrintMessage in both
  // modes.
  if (json) cli::PrintJson(cli::ErrorDocument(error));
  cli::PrintMessage(error.message);
  // A usage error in text mode adds a pointer to --help.
  if (error.code == "usage" && !json) std::fputs("Try karvel-cli --help.\n", stderr);
  // The exit status comes from the error: a wrong PIN gives 4.
  return error.exit;
}
