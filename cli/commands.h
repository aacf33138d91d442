// The commands of karvel-cli. Each prints its result (JSON or text) and throws CliError when
// it fails.
#pragma once
#include "cli_args.h"

namespace cli {

// Keys and nodes (commands_keys.cpp).
void RunList(const Args& args);
void RunInfo(const Args& args);
void RunDiagnose(const Args& args);

// Applications, containers and certificates (commands_objects.cpp).
void RunApps(const Args& args);
void RunContainers(const Args& args);
void RunCerts(const Args& args);
void RunCertExport(const Args& args);

// PINs (commands_pin.cpp).
void RunPinStatus(const Args& args);
void RunPinChange(const Args& args);
void RunPinUnblock(const Args& args);

}  // namespace cli
