// The key through the SKF functions of libquirnoskf: enumeration, choosing the key, and
// handles that close themselves. Every failing call becomes a CliError.
#pragma once
#include <skf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli_args.h"

namespace cli {

// With -v each SKF call and its result go to standard error.
void SetTrace(bool on);

// The names SKF_EnumDev lists.
std::vector<std::string> EnumDevices();

// The key the command works on: --key (node path, node name or serial number), else the one
// key attached. Throws no_key / not_accessible (exit 3) or usage (several keys, exit 2).
std::string SelectKey(const Args& args);

// The text of a fixed-size field: up to the first NUL, trailing blanks removed.
std::string FieldText(const char* field, size_t size);

enum class CertUsage { kSign, kEnc, kCa };
const char* UsageName(CertUsage usage);

class Device {
 public:
  explicit Device(const std::string& name);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }
  DEVHANDLE handle() const { return handle_; }
  DEVINFO Info();
  std::vector<std::string> Applications();
  // --app, or the key's only application.
  std::string ChooseApplication(const Args& args);

 private:
  std::string name_;
  DEVHANDLE handle_ = nullptr;
};

struct PinInfo {
  uint32_t max_tries = 0;
  uint32_t tries_left = 0;
  bool is_default = false;
};

class Application {
 public:
  Application(Device& device, const std::string& name);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const std::string& name() const { return name_; }
  HAPPLICATION handle() const { return handle_; }
  const std::string& node() const { return node_; }
  std::vector<std::string> Containers();
  PinInfo Pin(ULONG type);

 private:
  std::string name_;
  std::string node_;
  HAPPLICATION handle_ = nullptr;
};

class Container {
 public:
  Container(Application& app, const std::string& name);
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // "rsa", "ecc", "empty".
  std::string Type();
  // The certificate of that usage; nothing when the container has none.
  std::optional<std::vector<uint8_t>> Certificate(CertUsage usage);

 private:
  std::string name_;
  std::string node_;
  HCONTAINER handle_ = nullptr;
};

// Throws the CliError of a failed SKF call.
void Check(const std::string& what, ULONG sar, const std::string& node = "");

}  // namespace cli
