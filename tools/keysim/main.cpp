// quirno-keysim: serves simulated keys as socket nodes until SIGTERM or SIGINT, or talks to
// a running simulator through its control socket. See README.md.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "control.h"
#include "keysim.h"

namespace {

const char kUsage[] =
    "usage: quirno-keysim --dir DIR [--state DIR] [--uevent] [--record FILE] "
    "NODE=KIND[,PRESET][,rev=XXXX]...\n"
    "       quirno-keysim --dir DIR plug NODE=KIND[,PRESET][,rev=XXXX]\n"
    "       quirno-keysim --dir DIR unplug NODE\n"
    "       quirno-keysim --dir DIR fault NODE WORD...\n"
    "       quirno-keysim --dir DIR stats NODE\n"
    "       quirno-keysim --dir DIR nodes\n"
    "KIND: mass2 mass1 mass0 mass0-gen1 pcie stick; PRESET: blank (default) or demo\n";

// Returns 2 so that bad usage can be told apart from run-time failures, which exit with 1.
int Usage(const char* why) {
  if (why) std::fprintf(stderr, "quirno-keysim: %s\n", why);
  std::fputs(kUsage, stderr);
  return 2;
}

bool IsControlCommand(const std::string& w) {
  return w == "plug" || w == "unplug" || w == "fault" || w == "stats" || w == "nodes";
}

// Joins the words with single spaces into one control line. A word holding CR or LF is refused,
// because it would split the line.
int RunClient(const std::string& dir, const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (w.find_first_of("\r\n") != std::string::npos) return Usage("bad argument");
    if (!line.empty()) line += ' ';
    line += w;
  }
  std::string answer, error;
  if (!keysim::ControlRequest(dir, line, &answer, &error)) {
    std::fprintf(stderr, "quirno-keysim: %s\n", error.c_str());
    return 1;
  }
  // The text after "ok " is printed, so "ok sg0 sg1" prints "sg0 sg1". A bare "ok" prints nothing.
  if (answer.compare(0, 2, "ok") == 0) {
    if (answer.size() > 3) std::printf("%s\n", answer.c_str() + 3);
    return 0;
  }
  // The "error " prefix is stripped before printing. Any other answer is printed whole.
  std::fprintf(stderr, "quirno-keysim: %s\n",
               answer.compare(0, 6, "error ") == 0 ? answer.c_str() + 6 : answer.c_str());
  return 1;
}

int RunServer(const std::string& dir, const keysim::Options& options,
              const std::vector<std::string>& key_specs) {
  std::vector<keysim::KeySpec> keys;
  for (const std::string& text : key_specs) {
    keysim::KeySpec key_spec;
    std::string error;
    // The first bad spec stops the program before the simulator or any signal setup is made.
    if (!keysim::ParseKeySpec(text, &key_spec, &error)) return Usage(error.c_str());
    keys.push_back(key_spec);
  }
  // SIGTERM and SIGINT are taken synchronously by the main thread; every thread the
  // simulator starts inherits the blocked mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // With SIGPIPE ignored, writing to a socket whose peer has gone fails with EPIPE instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<keysim::Simulator> sim;
  try {
    sim = std::make_unique<keysim::Simulator>(dir, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quirno-keysim: %s\n", e.what());
    return 1;
  }
  for (const keysim::KeySpec& key_spec : keys) {
    std::string error;
    // On a failed plug the function returns, and the destructor of sim removes the nodes already
    // plugged.
    if (!sim->Plug(key_spec, &error)) {
      std::fprintf(stderr, "quirno-keysim: %s\n", error.c_str());
      return 1;
    }
  }
  // The flush makes "ready" visible at once to a parent reading a pipe, after every node is being
  // served.
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  // sigwait returns nonzero only on error, so the loop waits again until SIGTERM or SIGINT
  // arrives.
  while (sigwait(&stop, &sig) != 0) {
  }
  sim.reset();  // removes every node and the control socket
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  keysim::Options options;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i past the option's argument, or yields nullptr when the option is the last word.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--dir") {
      const char* v = value();
      if (!v) return Usage("--dir needs a directory");
      dir = v;
    } else if (a == "--state") {
      const char* v = value();
      if (!v) return Usage("--state needs a directory");
      options.state_dir = v;
    } else if (a == "--record") {
      const char* v = value();
      if (!v) return Usage("--record needs a file");
      options.record_file = v;
    } else if (a == "--uevent") {
      options.uevent = true;
    } else if (a.compare(0, 2, "--") == 0) {
      return Usage(("unknown option " + a).c_str());
    } else {
      // The first word that is not an option ends option parsing. It and everything after it are
      // key specs or a control command.
      rest.assign(argv + i, argv + argc);
      break;
    }
  }
  if (dir.empty()) return Usage("--dir is required");
  // Without a control verb the words are key specs. An empty list starts a server with no nodes.
  if (!rest.empty() && IsControlCommand(rest[0])) return RunClient(dir, rest);
  return RunServer(dir, options, rest);
}
