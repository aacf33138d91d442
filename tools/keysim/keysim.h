// The key simulator as a library: serves simulated keys as socket nodes in a directory.
// Tests use it in-process; quirno-keysim wraps it as a program.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keysim {

enum class Kind {
  Mass2,     // family 2, INQUIRY product "VEVOVE"
  Mass1,     // family 1
  Mass0,     // family 0 over USB, hardware generation 2
  Mass0Gen1, // family 0 over USB, hardware generation 1 (DES-encrypted frame, F1 F1 pair)
  Pcie,      // family 0 PCIe card, an "sd" disk node
  Stick,     // an ordinary USB memory stick: not a key
};

// "mass2", "mass1", "mass0", "mass0-gen1", "pcie", "stick"; false for an unknown name.
bool ParseKind(const std::string& text, Kind* kind);
const char* KindName(Kind kind);

struct KeySpec {
  std::string node;            // entry name in the directory, e.g. "sg0", "sdb"
  Kind kind = Kind::Mass2;
  std::string preset = "blank";  // "blank" or "demo"
  std::string revision;        // INQUIRY revision (4 characters); empty: the family's default
};

// Parses "NODE=KIND[,PRESET][,rev=XXXX]"; false with a message in *error on bad text.
bool ParseKeySpec(const std::string& text, KeySpec* key_spec, std::string* error);

// Faults a test can inject into one node.
struct Fault {
  bool refuse_open = false;        // every command answers -EACCES, as a node the user may not open
  bool never_answer = false;       // commands get no answer: the client runs into its timeout
  bool malformed_reply = false;    // the reply frame's header is garbage (wrong first byte)
  bool overstated_reply = false;   // the reply frame states more data than it carries
  bool trailing_reply = false;     // the reply frame carries more bytes than it states
  int forced_sw = -1;              // when >= 0, every APDU is answered with this status word
  bool continuation_61 = false;    // responses with data come as 61xx, fetched by GET RESPONSE
  bool continuation_6c = false;    // a command whose Le is wrong is answered 6Cxx first
  // When >= 0: this many further commands are served, then the key is pulled out in the
  // middle of the next one (no answer, connections closed, node removed).
  int pull_out_after = -1;
};

// Parses the words of a "fault" control command ("none", "refuse-open", "sw=6A82", ...) into
// *fault (starting from no fault); false with a message in *error on an unknown word.
bool ParseFault(const std::vector<std::string>& words, Fault* fault, std::string* error);

struct Stats {
  uint64_t exchanges = 0;    // completed write/read pairs
  uint64_t interleaved = 0;  // writes that arrived while the reply of an earlier write was unread
  uint64_t commands = 0;     // every command received, INQUIRY included
  uint64_t protocol_errors = 0;  // unknown commands, malformed request frames, wrong lengths,
                                 // reads with no reply pending
};

struct Options {
  std::string state_dir;    // where card state is kept; empty: in memory only
  bool uevent = false;      // announce plug/unplug on the kernel uevent netlink group
  std::string record_file;  // when set, every exchange is appended to this file
  bool control_socket = true;  // serve ".keysim-control" in the directory (plug/unplug/fault/stats)
};

// Name of the control socket inside the simulator's directory.
extern const char* const kControlSocketName;

class Simulator {
 public:
  // Creates dir when missing. Throws std::runtime_error when the directory, the record file,
  // the uevent socket or the control socket can't be set up (for example when another
  // simulator already serves the directory).
  Simulator(const std::string& dir, const Options& options = Options());
  ~Simulator();  // stops serving and removes every node
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Creates the node and starts serving it. False with a message when the node exists.
  bool Plug(const KeySpec& key_spec, std::string* error = nullptr);
  // Removes the node. False when there is no such node.
  bool Unplug(const std::string& node);
  bool SetFault(const std::string& node, const Fault& fault);
  Stats GetStats(const std::string& node) const;
  std::vector<std::string> Nodes() const;
  const std::string& Dir() const;
  // Runs one control command line ("plug sg1=mass1", "unplug sg1", "fault sg1 sw=6A82",
  // "stats sg1", "nodes"); answers "ok[ details]" or "error <message>".
  std::string Control(const std::string& line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keysim
