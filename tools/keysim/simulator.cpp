// The Simulator: the set of plugged nodes in one directory, their card state, the recording,
// the uevent announcements and the control socket.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "card_store.h"
#include "control.h"
#include "device.h"
#include "keysim.h"
#include "node_server.h"
#include "recorder.h"
#include "uevent.h"

namespace keysim {

namespace {

// ParseKind and KindName share this one table, so a kind is spelled the same on the command line
// and in the stored kind entry.
const struct {
  Kind kind;
  const char* name;
} kKinds[] = {
    {Kind::Mass2, "mass2"}, {Kind::Mass1, "mass1"}, {Kind::Mass0, "mass0"},
    {Kind::Mass0Gen1, "mass0-gen1"}, {Kind::Pcie, "pcie"}, {Kind::Stick, "stick"},
};

// The state entry that says which kind of key the state belongs to.
const char kKindEntry[] = "keysim-kind";

// A revision is exactly four printable ASCII characters, from space to tilde.
bool ValidRevision(const std::string& rev) {
  if (rev.size() != 4) return false;
  for (char c : rev)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

bool ValidPreset(const std::string& preset) { return preset == "blank" || preset == "demo"; }

// Splits on any run of whitespace, so leading, trailing or doubled blanks yield no empty words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Disk names after sda (the machine's own disk): sdb, sdc, ..., sdz, sdaa, ...
std::string DiskName(int index) {
  // Bijective base 26. Index 0 gives n 1 and sdb, and index 24 gives sdz. Index 25 gives n 26,
  // which writes a, leaves n 0, writes a again, and so gives sdaa.
  std::string letters;
  int n = index + 1;  // 1 = b
  do {
    letters.insert(letters.begin(), static_cast<char>('a' + n % 26));
    n = n / 26 - 1;
  } while (n >= 0);
  return "sd" + letters;
}

}  // namespace

bool ParseKind(const std::string& text, Kind* kind) {
  for (const auto& k : kKinds) {
    if (text == k.name) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

const char* KindName(Kind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

// The whole spec is written only on success, and on any failure *key_spec is left as it was. For
// example, sg1=mass2,demo,rev=ABCD gives node sg1, kind mass2, preset demo and revision ABCD.
bool ParseKeySpec(const std::string& text, KeySpec* key_spec, std::string* error) {
  auto fail = [error, &text](const std::string& why) {
    if (error) *error = "bad key \"" + text + "\": " + why;
    return false;
  };
  size_t eq = text.find('=');
  if (eq == std::string::npos) return fail("expected NODE=KIND[,PRESET][,rev=XXXX]");
  KeySpec s;
  s.node = text.substr(0, eq);
  if (!ValidNodeName(s.node)) return fail("bad node name");
  std::vector<std::string> parts;
  std::string rest = text.substr(eq + 1);
  // Splits on every comma, so empty pieces survive. mass2, gives the parts mass2 and an empty one,
  // which then fails as an unknown option.
  size_t start = 0;
  while (true) {
    size_t comma = rest.find(',', start);
    size_t len = comma == std::string::npos ? std::string::npos : comma - start;
    parts.push_back(rest.substr(start, len));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!ParseKind(parts[0], &s.kind))
    return fail("unknown kind \"" + parts[0] + "\" (mass2, mass1, mass0, mass0-gen1, pcie, stick)");
  bool have_preset = false, have_rev = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p.compare(0, 4, "rev=") == 0) {
      if (have_rev || !ValidRevision(p.substr(4))) return fail("rev= takes 4 printable characters");
      s.revision = p.substr(4);
      have_rev = true;
    } else if (ValidPreset(p)) {
      if (have_preset) return fail("two presets");
      s.preset = p;
      have_preset = true;
    } else {
      return fail("unknown option \"" + p + "\" (blank, demo, rev=XXXX)");
    }
  }
  *key_spec = s;
  return true;
}

// The words add up into one Fault that starts from defaults, and none adds nothing, so a lone none
// or no words at all gives a fault with nothing on. A later sw= or pull-out-after= overrides an
// earlier one. *fault changes only on success.
bool ParseFault(const std::vector<std::string>& words, Fault* fault, std::string* error) {
  Fault f;
  for (const std::string& w : words) {
    if (w == "none") continue;
    // Bounding sw= to 1 to 4 hex digits and pull-out-after= to 1 to 6 decimal digits keeps
    // std::stoul and std::stoi from throwing or overflowing.
    if (w == "refuse-open") f.refuse_open = true;
    else if (w == "never-answer") f.never_answer = true;
    else if (w == "malformed-reply") f.malformed_reply = true;
    else if (w == "overstated-reply") f.overstated_reply = true;
    else if (w == "trailing-reply") f.trailing_reply = true;
    else if (w == "continuation-61") f.continuation_61 = true;
    else if (w == "continuation-6c") f.continuation_6c = true;
    else if (w.compare(0, 3, "sw=") == 0 && w.size() >= 4 && w.size() <= 7 &&
             w.find_first_not_of("0123456789abcdefABCDEF", 3) == std::string::npos)
      f.forced_sw = static_cast<int>(std::stoul(w.substr(3), nullptr, 16));
    else if (w.compare(0, 15, "pull-out-after=") == 0 && w.size() > 15 && w.size() <= 21 &&
             w.find_first_not_of("0123456789", 15) == std::string::npos)
      f.pull_out_after = std::stoi(w.substr(15));
    else {
      if (error)
        *error = "unknown fault \"" + w +
                 "\" (none, refuse-open, never-answer, malformed-reply, overstated-reply, "
                 "trailing-reply, sw=XXXX, continuation-61, continuation-6c, pull-out-after=N)";
      return false;
    }
  }
  *fault = f;
  return true;
}

// A Stick gets no card state, so its store stays null.
struct PluggedNode {
  KeySpec key_spec;
  DeviceLocation where;
  std::shared_ptr<CardStore> store;
  std::unique_ptr<NodeServer> server;
};

// mu guards nodes, memory and the next_ counters. Plug, Unplug, SetFault, GetStats, Nodes and the
// destructor take it, and Remove expects its caller to hold it.
struct Simulator::Impl {
  std::string dir;
  Options options;
  mutable std::mutex mu;
  std::map<std::string, std::unique_ptr<PluggedNode>> nodes;
  // In-memory card state outlives an unplug: a key plugged in again under the same name
  // still has its contents.
  std::map<std::string, std::shared_ptr<CardStore>> memory;
  std::unique_ptr<Recorder> recorder;
  std::unique_ptr<UeventAnnouncer> uevent;
  std::unique_ptr<ControlServer> control;
  // Each plug takes the next port and host, and a USB key also takes the next disk index. An
  // unplug gives none of them back, so a later plug doesn't get the same location.
  int next_port = 1, next_host = 6, next_disk = 0;

  std::shared_ptr<CardStore> StoreFor(const KeySpec& key_spec, bool* fresh, std::string* error);
  void Remove(std::map<std::string, std::unique_ptr<PluggedNode>>::iterator it);
};

// With a state directory, each plug opens the node's persistent store afresh; otherwise the
// in-memory store kept under the node's name is reused. A stored kind that differs from the one
// being plugged is an error for a persistent store but wipes an in-memory one. A store found empty
// is reported fresh and gets the kind entry at once, so a later plug can tell whose state it
// holds.
std::shared_ptr<CardStore> Simulator::Impl::StoreFor(const KeySpec& key_spec, bool* fresh,
                                                     std::string* error) {
  std::shared_ptr<CardStore> store;
  if (!options.state_dir.empty()) {
    store = std::make_shared<CardStore>();
    if (!store->Open(options.state_dir + "/" + key_spec.node, error)) return nullptr;
  } else {
    std::shared_ptr<CardStore>& slot = memory[key_spec.node];
    if (!slot) slot = std::make_shared<CardStore>();
    store = slot;
  }
  Bytes stored;
  std::string kind;
  if (store->Get(kKindEntry, &stored)) kind.assign(stored.begin(), stored.end());
  if (!kind.empty() && kind != KindName(key_spec.kind)) {
    if (store->Persistent()) {
      if (error) *error = "the state of " + key_spec.node + " belongs to a " + kind + " key";
      return nullptr;
    }
    store->Clear();  // another key plugged in under the same name
  }
  *fresh = store->Empty();
  if (*fresh && !store->Put(kKindEntry, std::string(KindName(key_spec.kind)))) {
    if (error) *error = "can't write the state of " + key_spec.node;
    return nullptr;
  }
  return store;
}

// Stop comes first, so the node stops serving before its PluggedNode is destroyed, and with it the
// server.
void Simulator::Impl::Remove(std::map<std::string, std::unique_ptr<PluggedNode>>::iterator it) {
  PluggedNode& n = *it->second;
  n.server->Stop();
  // A pulled-out key has announced its own removal (final once its thread has ended).
  if (uevent && !n.server->Gone()) uevent->Announce(n.where, false);
  nodes.erase(it);
}

// Each facility opens only when its option asks for it, and any failure throws. The control
// server's callback runs Control on this Simulator.
Simulator::Simulator(const std::string& dir, const Options& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->dir = dir;
  impl_->options = options;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec))
    throw std::runtime_error("can't use directory " + dir);
  std::string error;
  if (!options.record_file.empty()) {
    impl_->recorder = std::make_unique<Recorder>();
    if (!impl_->recorder->Open(options.record_file, &error)) throw std::runtime_error(error);
  }
  if (options.uevent) {
    impl_->uevent = std::make_unique<UeventAnnouncer>();
    if (!impl_->uevent->Open(&error)) throw std::runtime_error(error);
  }
  if (options.control_socket) {
    impl_->control = std::make_unique<ControlServer>(
        dir + "/" + kControlSocketName, [this](const std::string& line) { return Control(line); });
    if (!impl_->control->Start(&error)) throw std::runtime_error(error);
  }
}

// The control server is stopped first. Then every node is removed under mu, each with its remove
// announcement unless it was pulled out.
Simulator::~Simulator() {
  if (impl_->control) impl_->control->Stop();
  std::lock_guard<std::mutex> lock(impl_->mu);
  while (!impl_->nodes.empty()) impl_->Remove(impl_->nodes.begin());
}

// The checks that need no shared state run before mu is taken. A name whose key was pulled out may
// be plugged again at once, because its gone entry is removed first.
bool Simulator::Plug(const KeySpec& key_spec, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!ValidNodeName(key_spec.node)) return fail("bad node name \"" + key_spec.node + "\"");
  if (!ValidPreset(key_spec.preset)) return fail("unknown preset \"" + key_spec.preset + "\"");
  if (!key_spec.revision.empty() && !ValidRevision(key_spec.revision))
    return fail("a revision has 4 printable characters");

  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->nodes.find(key_spec.node);
  if (it != impl_->nodes.end()) {
    if (!it->second->server->Gone()) return fail("node " + key_spec.node + " is plugged");
    impl_->Remove(it);
  }

  auto node = std::make_unique<PluggedNode>();
  node->key_spec = key_spec;
  bool fresh = false;
  std::string why;
  if (key_spec.kind != Kind::Stick) {
    node->store = impl_->StoreFor(key_spec, &fresh, &why);
    if (!node->store) return fail(why);
  }
  auto device = std::make_unique<Device>(key_spec, node->store.get());
  // Only a fresh store gets the preset, so a key plugged in again keeps its contents. A Stick has
  // no store and so is never fresh.
  if (fresh && device->card()) {
    try {
      device->card()->ApplyPreset(key_spec.preset);
    } catch (...) {
      node->store->Clear();  // half a preset is no key: the next plug starts afresh
      return fail("can't fill " + key_spec.node + " with the " + key_spec.preset + " preset");
    }
  }

  // A USB key shows a generic node under the node's name plus the next sdX disk. A PCIe key has no
  // generic node, and its disk is the node's own name. The first USB key plugged gets disk sdb.
  DeviceLocation& w = node->where;
  w.usb = key_spec.kind != Kind::Pcie;
  w.port = impl_->next_port++;
  w.host = impl_->next_host++;
  w.generic = w.usb ? key_spec.node : "";
  w.disk = w.usb ? DiskName(impl_->next_disk++) : key_spec.node;

  // The pull-out callback captures the announcer pointer and a copy of the location, not the
  // PluggedNode.
  UeventAnnouncer* uevent = impl_->uevent.get();
  DeviceLocation where = w;
  node->server = std::make_unique<NodeServer>(
      key_spec.node, impl_->dir + "/" + key_spec.node, std::move(device), impl_->recorder.get(),
      [uevent, where] {
        if (uevent) uevent->Announce(where, false);
      });
  if (!node->server->Start(&why)) return fail(why);
  // The add announcement goes out only after the server has started, and the node joins the map
  // last.
  if (uevent) uevent->Announce(w, true);
  impl_->nodes[key_spec.node] = std::move(node);
  return true;
}

// A pulled-out node is still removed, but the answer is false, as if it weren't there.
bool Simulator::Unplug(const std::string& node) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->nodes.find(node);
  if (it == impl_->nodes.end()) return false;
  bool gone = it->second->server->Gone();
  impl_->Remove(it);
  return !gone;
}

bool Simulator::SetFault(const std::string& node, const Fault& fault) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->nodes.find(node);
  if (it == impl_->nodes.end() || it->second->server->Gone()) return false;
  it->second->server->SetFault(fault);
  return true;
}

// An unknown node gives default Stats. A pulled-out node still in the map keeps reporting its
// counts.
Stats Simulator::GetStats(const std::string& node) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->nodes.find(node);
  return it == impl_->nodes.end() ? Stats() : it->second->server->GetStats();
}

std::vector<std::string> Simulator::Nodes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<std::string> names;
  for (const auto& n : impl_->nodes)
    if (!n.second->server->Gone()) names.push_back(n.first);
  return names;
}

const std::string& Simulator::Dir() const { return impl_->dir; }

// Every answer begins with ok or error. A command with the wrong number of words falls through to
// the unknown-command error.
std::string Simulator::Control(const std::string& line) {
  std::vector<std::string> w = Words(line);
  if (w.empty()) return "error empty command";
  const std::string& cmd = w[0];
  std::string error;
  if (cmd == "plug" && w.size() == 2) {
    KeySpec key_spec;
    if (!ParseKeySpec(w[1], &key_spec, &error) || !Plug(key_spec, &error)) return "error " + error;
    return "ok";
  }
  if (cmd == "unplug" && w.size() == 2) {
    return Unplug(w[1]) ? "ok" : "error no node " + w[1];
  }
  // The words after the node name make the fault. With none, the node's fault is replaced by a
  // default Fault.
  if (cmd == "fault" && w.size() >= 2) {
    Fault f;
    if (!ParseFault(std::vector<std::string>(w.begin() + 2, w.end()), &f, &error))
      return "error " + error;
    return SetFault(w[1], f) ? "ok" : "error no node " + w[1];
  }
  if (cmd == "stats" && w.size() == 2) {
    // mu is held only inside this block because GetStats takes it again, and one thread can't lock
    // a std::mutex twice. The check makes an unknown node an error instead of a line of zeros.
    bool known;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      known = impl_->nodes.count(w[1]) != 0;
    }
    if (!known) return "error no node " + w[1];
    Stats s = GetStats(w[1]);
    return "ok exchanges=" + std::to_string(s.exchanges) +
           " interleaved=" + std::to_string(s.interleaved) +
           " commands=" + std::to_string(s.commands) +
           " protocol-errors=" + std::to_string(s.protocol_errors);
  }
  if (cmd == "nodes" && w.size() == 1) {
    std::string out = "ok";
    for (const std::string& n : Nodes()) out += " " + n;
    return out;
  }
  return "error unknown command \"" + line +
         "\" (plug NODE=KIND[,PRESET], unplug NODE, fault NODE WORD..., stats NODE, nodes)";
}

}  // namespace keysim
